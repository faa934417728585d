#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace molvik::test {

// Reaps a child of this process, killing it first if it has not ended
// within limitMs: a child stuck or deaf to the end asked of it never keeps
// a test waiting for good.
inline void reapWithin(pid_t pid, int limitMs)
{
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0) {
        pollfd ended{handle, POLLIN, 0};
        if (::poll(&ended, 1, limitMs) == 0)
            ::kill(pid, SIGKILL);
        ::close(handle);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace molvik::test
