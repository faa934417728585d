#pragma once

#include "platform/Clock.h"

namespace molvik {

// CLOCK_MONOTONIC and CLOCK_BOOTTIME, timers on Qt's event loop.
class SystemClock final : public Clock {
    Q_OBJECT
public:
    using Clock::Clock;

    Duration now() const override;
    Duration continuousNow() const override;
    QDateTime wallNow() const override;
    std::unique_ptr<ClockTimer> schedule(Duration delay, std::function<void()> fn) override;
    // A CLOCK_BOOTTIME timerfd on the event loop.
    std::unique_ptr<ClockTimer> scheduleContinuous(Duration delay, std::function<void()> fn) override;
};

} // namespace molvik
