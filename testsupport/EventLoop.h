#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <poll.h>

namespace molvik::test {

// Runs the event loop until done() holds, for work that crosses a real
// socket (the loopback answers in microseconds); gives up after ten seconds
// (or the given milliseconds, for real work such as a recogniser on a busy
// machine) so a fault fails the test instead of hanging it. Time on the
// injected clock does not move.
template <typename Pred> bool pumpUntil(Pred done, qint64 giveUpAfterMs = 10000)
{
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < giveUpAfterMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Waits for another process's state (a window manager, a bus, a window)
// without running this one's event loop, looking again every 20 ms; gives
// up after limitMs.
template <typename Done> bool waitUntil(Done done, int limitMs = 10000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs)
            return false;
        ::poll(nullptr, 0, 20);
    }
    return true;
}

} // namespace molvik::test
