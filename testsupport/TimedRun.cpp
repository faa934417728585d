/*
 * Measures one run of a program from just before it is spawned until it has closed its output and
 * been reaped. The parent reads the output through a pipe and throws it away, so only the time
 * comes back; the exit status is not reported.
 */
#include "testsupport/TimedRun.h"

#include <QElapsedTimer>

#include <cmath>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace molvik::test {

double timedRun(const QString& program, const QStringList& arguments, const QString& inputFile)
{
    std::vector<QByteArray> storage{program.toLocal8Bit()};
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    // Taken only once storage is full, since a growing vector could move the arrays these pointers
    // lead to.
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0)
        return NAN;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputFile.toLocal8Bit().constData(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (failed) {
        ::close(out[0]);
        return NAN;
    }
    char buffer[65536];
    // Keeps the pipe drained, or a program with much output would block on it. The end comes only
    // because the parent closed its own write end above.
    while (::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace molvik::test
