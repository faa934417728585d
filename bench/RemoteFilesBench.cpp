// The shared folders' safe copy into an empty folder: 2,000 files of 16 KiB
// and one file of 512 MiB, beside `cp -n --preserve=mode,timestamps,xattr …
// && sync` and `gio copy … && sync` (the file manager's engine) in the same
// run, each with a warm cache, and the floor of any copy that syncs each
// file before its rename. Prints the median wall and CPU time of each and
// the ratios against the goals: big at most 1.1 × cp's wall time; small
// at most 3.5 × gio's wall time and 1.5 × its CPU time.
//   remote-files-bench [ROUNDS] [FOLDER]
#include "health/storage/FileUrl.h"
#include "remote/mac/files/RemoteFiles.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to the shell, which needs its PATH to find cp, gio and sync.
extern char** environ;

using namespace molvik;

namespace {

struct Cost {
    double wall = 0;
    double cpu = 0;
};

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// FTW_DEPTH visits a folder's contents before the folder, as remove() fails on one that is not
// empty; FTW_PHYS removes links themselves instead of following them. A failed removal returns
// nonzero, which stops the walk.
void removeTree(const std::string& path)
{
    ::nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 64,
           FTW_DEPTH | FTW_PHYS);
}

void writeFile(const std::string& path, std::size_t size, unsigned seed)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> block(std::size_t(1) << 20);
    // 131 is odd, so each run of 256 bytes holds each value once, and the seed shifts the pattern:
    // byte 2 is 262 & 0xFF = 6 for seed 0 and 13 for seed 1. Seeds 256 apart give equal contents.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + seed * 7) & 0xFF);
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(block.size(), size - done);
        // 16 KiB take one write, 512 MiB take 512 of 1 MiB. A failed open ends here too, as
        // write() on -1 returns -1.
        if (::write(fd, block.data(), n) != ssize_t(n))
            std::abort();
        done += n;
    }
    ::close(fd);
}

// A shell command in a child process: its wall time and its children's CPU.
Cost run(const std::string& command)
{
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    const double start = now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        std::abort();
    int status = 0;
    // wait4 fills in the shell's own use and that of the children it waited for, so the copy tool
    // and the sync after it both count.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "remote-files-bench: \"%s\" failed\n", command.c_str());
    return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

Cost ours(const QList<QUrl>& sources, const std::string& destination)
{
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const double start = now();
    const RemoteFiles::FolderRef folder = RemoteFiles::Folder::root(FileUrl::fromPath(destination.c_str()).toUrl());
    const RemoteFiles::Copied copied = RemoteFiles::Paste::make(sources, folder).perform();
    const double wall = now() - start;
    ::getrusage(RUSAGE_SELF, &after);
    if (copied.copied != int(sources.size()))
        std::fprintf(stderr, "remote-files-bench: copied %d of %lld\n", copied.copied, qlonglong(sources.size()));
    // RUSAGE_SELF counts from the start of the process, threads included; the difference leaves
    // out the setup and the earlier rounds.
    return {wall, seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime)};
}

// The floor of a copy that syncs each file before its rename: the same
// writes, fsyncs and exclusive renames with nothing checked or read.
Cost syncFloor(const std::string& destination, int files, std::size_t size)
{
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const double start = now();
    const std::vector<char> data(size, 'f');
    for (int i = 0; i < files; ++i) {
        const std::string temporary = destination + "/.t" + std::to_string(i);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // fsync() comes before the rename below, so the final name appears once the file's data
        // has been synced.
        if (fd < 0 || ::write(fd, data.data(), size) != ssize_t(size) || ::fsync(fd) != 0)
            std::abort();
        ::close(fd);
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, (destination + "/f" + std::to_string(i)).c_str(),
                    RENAME_NOREPLACE);
    }
    const double wall = now() - start;
    ::getrusage(RUSAGE_SELF, &after);
    return {wall, seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime)};
}

// Wall and CPU are sorted apart, so the two may come from different rounds. Walls of 3, 1 and 2 s
// give 2; an even number of rounds gives the upper of the middle two. The list must not be empty,
// which main ensures by running at least one round.
Cost median(std::vector<Cost> costs)
{
    std::vector<double> walls, cpus;
    for (const Cost& c : costs) {
        walls.push_back(c.wall);
        cpus.push_back(c.cpu);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is no number gives 0 from atoi() and so one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string base = argc > 2 ? argv[2] : QDir::tempPath().toStdString();
    std::string root = base + "/remote-files-bench-XXXXXX";
    if (!::mkdtemp(root.data()))
        return 1;
    const std::string small = root + "/small", big = root + "/big.bin";
    ::mkdir(small.c_str(), 0755);
    QList<QUrl> smallUrls;
    std::string smallArgs;
    for (int i = 0; i < 2000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%04d.dat", i);
        writeFile(small + name, 16384, unsigned(i));
        smallUrls << FileUrl::fromPath((small + name).c_str()).toUrl();
    }
    // The quotes keep a path with spaces in one piece; the star stands outside them so that the
    // shell expands it to the 2,000 files.
    smallArgs = "'" + small + "'/*";
    writeFile(big, std::size_t(512) << 20, 1);
    // Flushes the setup's writes, which would otherwise compete with the first measured copy for
    // the disk.
    run("sync");

    // The order must match names and the second index of results; the first index is the load, 0
    // for the small files and 1 for the big one.
    enum Tool { mine, cp, gio };
    const char* names[] = {"molvik", "cp", "gio"};
    std::vector<Cost> results[2][3];
    std::vector<Cost> floors;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            // The first tool moves on by one each round: molvik, cp, gio, then cp, gio, molvik,
            // then gio, molvik, cp. Over three rounds each tool takes each place once, so none
            // keeps the gain or loss of its position.
            const Tool tool = Tool((turn + round) % 3);
            for (int load = 0; load < 2; ++load) {
                const std::string dest = root + "/dest";
                ::mkdir(dest.c_str(), 0755);
                const std::string from = load == 0 ? smallArgs : "'" + big + "'";
                Cost cost;
                switch (tool) {
                case mine: cost = ours(load == 0 ? smallUrls : QList<QUrl>{FileUrl::fromPath(big.c_str()).toUrl()}, dest); break;
                // The sync is part of the measured time, as cp can return while its data is still
                // in the page cache.
                case cp: cost = run("cp -n --preserve=mode,timestamps,xattr " + from + " '" + dest + "' && sync"); break;
                case gio: cost = run("gio copy " + from + " '" + dest + "' && sync"); break;
                }
                results[load][tool].push_back(cost);
                // Done after the cost is taken: the next copy finds an empty folder and none of
                // this one's writes pending.
                removeTree(dest);
                run("sync");
            }
        }
        const std::string dest = root + "/floor";
        ::mkdir(dest.c_str(), 0755);
        // The same number and size of files as the small load, so that the two can be compared.
        floors.push_back(syncFloor(dest, 2000, 16384));
        removeTree(dest);
        run("sync");
    }
    const char* loads[] = {"2,000 × 16 KiB", "512 MiB"};
    for (int load = 0; load < 2; ++load) {
        std::printf("%s:\n", loads[load]);
        for (int tool = 0; tool < 3; ++tool) {
            const Cost m = median(results[load][tool]);
            std::printf("  %-7s wall %6.3f s  CPU %6.3f s\n", names[tool], m.wall, m.cpu);
        }
    }
    const Cost floor = median(floors);
    std::printf("2,000 × 16 KiB written, each synced and renamed (the floor of a synced copy): wall %.3f s  CPU %.3f s\n",
                floor.wall, floor.cpu);
    const Cost smallOurs = median(results[0][mine]), smallGio = median(results[0][gio]);
    const Cost bigOurs = median(results[1][mine]), bigCp = median(results[1][cp]);
    std::printf("big wall / cp: %.2f (goal ≤ 1.1)\n", bigOurs.wall / bigCp.wall);
    std::printf("small wall / gio: %.2f (goal ≤ 3.5)\n", smallOurs.wall / smallGio.wall);
    std::printf("small CPU / gio: %.2f (goal ≤ 1.5)\n", smallOurs.cpu / smallGio.cpu);
    removeTree(root);
    // The goals are printed beside the ratios but not enforced: a missed one still ends with 0.
    return 0;
}
