#pragma once

#include "remote/mac/ssh/MolvikSSHSession.h"
#include "testsupport/ManualClock.h"

#include <poll.h>

namespace molvik::test {

// Waits for the child to print, hang up or exit: a real wait on its
// descriptors, bounded so a fault fails rather than hangs. Once it has hung
// up and said all it had, only its exit is news.
inline void awaitChild(int master, int pidfd)
{
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {master, POLLIN, 0}};
    ::poll(fds, master >= 0 ? 2 : 1, 10000);
    if (master >= 0 && (fds[1].revents & (POLLHUP | POLLIN)) == POLLHUP && !(fds[0].revents & POLLIN))
        ::poll(fds, 1, 10000);
}

// Lets the session's polling timer run each time its child has news.
template <typename Done> bool runSessionUntil(MolvikSSHSession& session, ManualClock& clock, Done done)
{
    for (int turn = 0; turn < 2000 && !done() && session.terminal(); ++turn) {
        awaitChild(session.terminal()->master(), session.terminal()->pidfd());
        clock.advance(MolvikSSHSession::kPollInterval);
    }
    return done();
}

} // namespace molvik::test
