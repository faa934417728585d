#pragma once

#include "platform/ConsoleState.h"
#include "platform/SessionEvents.h"

#include <memory>

namespace molvik::test {

// Session events a test sends, and the sleep delays it was asked for.
class FakeSessionEvents : public SessionEvents {
public:
    void send(ConsoleEvent event) { emit changed(event); }
    void suspend(ConsoleInterruption i) { send(ConsoleEvent::suspend(i)); }
    void resume(ConsoleInterruption i) { send(ConsoleEvent::resume(i)); }
    void check() { send(ConsoleEvent::check()); }

    std::shared_ptr<void> delaySleep() override
    {
        ++delaysTaken;
        auto held = std::make_shared<int>(0);
        m_held = held;
        return held;
    }
    // A delay was given and its handle is still alive.
    bool delayHeld() const { return !m_held.expired(); }
    int delaysTaken = 0;

private:
    std::weak_ptr<void> m_held;
};

// A console a test sets; an active desktop of user 1000 unless told.
class FakeConsoleState : public ConsoleState {
public:
    std::optional<ConsoleSession> session = ConsoleSession{true, true, 1000, false};
    bool protectedData = true;
    std::optional<ConsoleSession> current() const override { return session; }
    bool protectedDataAvailable() const override { return protectedData; }
};

} // namespace molvik::test
