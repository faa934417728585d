// One full sample of every process of this machine, against the process
// listing of ps over the same processes, both in CPU time. A few hundred
// sleeping processes are started first so the table is not trivially small.
// The table keeps its stat files open between samples up to its cap; the
// figure is measured with that cap.

#include "health/activity/MacCPUSampler.h"
#include "health/activity/ProcessListing.h"
#include "platform/linux/ProcFileSystem.h"

#include <QDateTime>

#include <cstdio>
#include <ctime>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace molvik;

namespace {

constexpr int kSleepers = 300;
constexpr int kRounds = 20;

double cpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double psOnce()
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execlp("ps", "ps", "-e", "-o", "pid,ppid,pcpu,time,etime,comm", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::size_t sample(ProcFileSystem& table, const ProcessTable::Snapshot& before, ProcessTable::Snapshot& now)
{
    now = table.snapshot().value_or(ProcessTable::Snapshot{});
    const QString text = ProcessListing::columns(&before, now, table.ticksPerSecond());
    const auto top = MacCPUSampler::topProcesses(text, ProcessListing::lookups(table, {}, ::getuid(), ::getpid()),
                                                 QDateTime::currentDateTimeUtc());
    return top.size();
}

} // namespace

int main()
{
    std::vector<pid_t> sleepers;
    for (int i = 0; i < kSleepers; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
        if (pid > 0)
            sleepers.push_back(pid);
    }
    ::usleep(200'000);

    ProcFileSystem table;
    // The first sample of a run opens every file and reads twice.
    double start = cpuSeconds();
    ProcessTable::Snapshot before = table.snapshot().value_or(ProcessTable::Snapshot{});
    ProcessTable::Snapshot now;
    sample(table, before, now);
    const double first = cpuSeconds() - start;

    start = cpuSeconds();
    std::size_t listed = 0;
    for (int i = 0; i < kRounds; ++i) {
        before = std::move(now);
        listed = sample(table, before, now);
    }
    const double ours = (cpuSeconds() - start) / kRounds;

    double ps = 0;
    for (int i = 0; i < kRounds; ++i)
        ps += psOnce();
    ps /= kRounds;

    for (const pid_t pid : sleepers) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    std::printf("processes: %zu (top %zu listed)\n", now.entries.size(), listed);
    std::printf("stat files kept between samples: %zu (cap %zu)\n", table.kept(), table.keptBudget());
    std::printf("activity sample: %.2f ms CPU (first of a run: %.2f ms)\n", ours * 1000, first * 1000);
    std::printf("ps -e -o pid,ppid,pcpu,time,etime,comm: %.2f ms CPU\n", ps * 1000);
    std::printf("ratio: %.3f (goal: at most 0.2)\n", ps > 0 ? ours / ps : 0.0);
    return 0;
}
