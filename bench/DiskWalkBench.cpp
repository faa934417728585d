// The disk walk over a generated tree of a million entries (folders, files,
// some hard links), warm cache, against du -sx and gdu -np on the same tree:
// the median of five runs of each for wall time, CPU time and peak memory,
// and the ratios.

#include "health/storage/DiskWalker.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace molvik;

namespace {

struct Run {
    double wall = -1, cpu = -1;
    long peakKb = -1;
    bool ok = false;
};

// Runs a program to its end with its output discarded.
Run measure(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    Run run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Folders of 20 to 60 entries, three levels of them and files below;
// one file in fifty is a second link to another, one in ten has data.
long generate(const std::string& root, long wanted)
{
    ::mkdir(root.c_str(), 0755);
    long made = 0;
    unsigned seed = 7;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    const std::string block(4096, 'x');
    std::string lastFile;
    for (int a = 0; made < wanted; ++a) {
        const std::string da = root + "/d" + std::to_string(a);
        ::mkdir(da.c_str(), 0755);
        ++made;
        for (int b = 0; b < 40 && made < wanted; ++b) {
            const std::string db = da + "/s" + std::to_string(b);
            ::mkdir(db.c_str(), 0755);
            ++made;
            const int files = 20 + int(next() % 40);
            for (int f = 0; f < files && made < wanted; ++f, ++made) {
                const std::string file = db + "/f" + std::to_string(f);
                if (!lastFile.empty() && next() % 50 == 0) {
                    ::link(lastFile.c_str(), file.c_str());
                    continue;
                }
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (next() % 10 == 0)
                    (void)!::write(fd, block.data(), block.size());
                ::close(fd);
                lastFile = file;
            }
        }
    }
    return made;
}

int walk(const char* path, unsigned threads)
{
    DiskWalker::Options options;
    options.threads = threads;
    const auto results = DiskWalker::measure({FileUrl::fromPath(path, true)}, {}, options);
    if (!results)
        return 1;
    std::printf("%lld bytes, %lld skipped\n", (long long)results->front().bytes, (long long)results->front().skipped);
    return 0;
}

// Each figure's median on its own; failed when any run failed.
Run median(std::vector<Run> runs)
{
    Run out;
    out.ok = !runs.empty();
    for (const Run& run : runs)
        out.ok = out.ok && run.ok;
    if (!out.ok)
        return out;
    const auto middle = [&runs](auto field) {
        std::vector<std::decay_t<decltype(runs[0].*field)>> values;
        for (const Run& run : runs)
            values.push_back(run.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    out.wall = middle(&Run::wall);
    out.cpu = middle(&Run::cpu);
    out.peakKb = middle(&Run::peakKb);
    return out;
}

bool have(const char* program)
{
    const std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

void line(const char* name, const Run& run)
{
    if (!run.ok) {
        std::printf("%-8s failed\n", name);
        return;
    }
    std::printf("%-8s wall %6.2f s   cpu %6.2f s   peak %7.1f MB\n", name, run.wall, run.cpu, double(run.peakKb) / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    // One walk, optionally with a given number of threads; a tree kept for
    // trying things out.
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--walk")
        return walk(argv[2], argc == 4 ? unsigned(std::atoi(argv[3])) : 0);
    if (argc == 4 && std::string(argv[1]) == "--generate")
        return generate(argv[3], std::atol(argv[2])) > 0 ? 0 : 1;
    // A tree kept from --generate, and another build's bench whose walker
    // takes its turn beside this one's.
    const bool kept = argc >= 3 && std::string(argv[1]) == "--tree";
    const std::string other = kept && argc > 3 ? argv[3] : "";
    char folder[4096] = {};
    std::string tree;
    if (kept) {
        tree = argv[2];
    } else {
        const long entries = argc > 1 ? std::atol(argv[1]) : 1'000'000;
        const char* base = std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/var/tmp";
        std::snprintf(folder, sizeof folder, "%s/molvik-walk-bench-XXXXXX", base);
        if (!::mkdtemp(folder)) {
            std::perror("mkdtemp");
            return 1;
        }
        tree = std::string(folder) + "/tree";
        std::printf("Generating %ld entries in %s …\n", entries, tree.c_str());
        std::fflush(stdout);
        generate(tree, entries);
    }

    const std::string self = "/proc/self/exe";
    char exe[4096];
    const ssize_t n = ::readlink(self.c_str(), exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    const bool gdu = have("gdu");
    // Warm the cache: every tool then reads metadata from memory.
    measure({"du", "-sx", tree});
    measure({exe, "--walk", tree});

    // Five rounds, the tools taking turns, so drift in the machine's load
    // falls on all of them alike.
    constexpr int kRounds = 5;
    std::vector<Run> ours, du, gduRuns, others;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(measure({exe, "--walk", tree}));
        if (!other.empty())
            others.push_back(measure({other, "--walk", tree}));
        du.push_back(measure({"du", "-sx", tree}));
        if (gdu)
            gduRuns.push_back(measure({"gdu", "-np", tree}));
    }
    const Run walker = median(ours), duRun = median(du), gduRun = gdu ? median(gduRuns) : Run{};
    std::printf("median of %d runs each:\n", kRounds);
    line("walker", walker);
    if (!other.empty())
        line("other", median(others));
    line("du -sx", duRun);
    if (gdu)
        line("gdu -np", gduRun);
    else
        std::printf("gdu -np  not installed (./scripts/deps.sh --bench installs it)\n");

    if (gdu && gduRun.ok)
        std::printf("wall / gdu's wall: %.2f (goal at most 0.8)\n", walker.wall / gduRun.wall);
    std::printf("wall / du's wall: %.2f\n", walker.wall / duRun.wall);
    std::printf("cpu / du's cpu: %.2f (goal at most 1.0)\n", walker.cpu / duRun.cpu);
    if (!other.empty() && median(others).ok)
        std::printf("the other build's cpu / du's cpu: %.2f\n", median(others).cpu / duRun.cpu);
    std::printf("peak memory: %.1f MB (goal under 64 MB)\n", double(walker.peakKb) / 1024);
    if (kept)
        return 0;

    const std::string clean = std::string("rm -rf '") + folder + "'";
    return std::system(clean.c_str()) == 0 ? 0 : 1;
}
