#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <poll.h>

namespace molvik::test {

// How long a wait gives up after by default: far longer than any awaited
// work takes on a machine loaded to twice its cores under the sanitizers,
// so that only a fault (what is awaited never comes) ends one.
inline constexpr int kGiveUpMs = 60000;

// Runs the event loop until done() holds, sleeping until the next event
// instead of spinning (one spinning test per core would double a loaded
// machine's load); a timer looks again every few milliseconds for state
// that changes without an event, such as another thread's flag. Gives up
// after giveUpAfterMs so that a fault fails the test instead of hanging it.
// Time on the injected clock does not move. The sanitizer's check of an
// object's type is left out here: it needs a free descriptor, and tests that
// use up every descriptor wait here too.
template <typename Pred>
__attribute__((no_sanitize("vptr"))) bool pumpUntil(Pred done, qint64 giveUpAfterMs = kGiveUpMs)
{
    QElapsedTimer guard;
    guard.start();
    const bool canSleep = QAbstractEventDispatcher::instance() != nullptr;
    QTimer look;
    if (canSleep)
        look.start(5);
    const auto flags = canSleep ? QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents;
    while (!done() && guard.elapsed() < giveUpAfterMs)
        QCoreApplication::processEvents(flags);
    return done();
}

// Waits for another process's state (a window manager, a bus, a window)
// without running this one's event loop, looking again every 20 ms; gives
// up after limitMs.
template <typename Done> bool waitUntil(Done done, int limitMs = kGiveUpMs)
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
