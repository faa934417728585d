#pragma once

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

#include "platform/Cancel.h"

#include <QCoroTask>

namespace molvik {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

// A scheduled call; destroying the handle cancels it.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    virtual void cancel() = 0;
    virtual bool active() const = 0;
};

// The one source of time. Production runs on Qt's event loop; tests advance a
// manual clock by hand, so nothing ever waits for real time.
class Clock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Monotonic time; stops while the machine sleeps.
    virtual Duration now() const = 0;
    // Continuous time; counts through sleep.
    virtual Duration continuousNow() const = 0;
    // Wall-clock time, for dates that are stored or shown.
    virtual QDateTime wallNow() const = 0;

    // Calls fn once after delay (zero or negative: on the next turn).
    virtual std::unique_ptr<ClockTimer> schedule(Duration delay, std::function<void()> fn) = 0;
    // The same with the delay counted on the continuous clock, so time the
    // machine spends asleep counts. A clock that never sleeps keeps schedule().
    virtual std::unique_ptr<ClockTimer> scheduleContinuous(Duration delay, std::function<void()> fn)
    {
        return schedule(delay, std::move(fn));
    }

    // Calls fn every interval until the handle goes away.
    std::unique_ptr<ClockTimer> every(Duration interval, std::function<void()> fn);

    class Sleep;
    // co_await clock.sleep(d, token): true when the time passed, false when
    // cancelled. A task rather than a bare awaiter, so that it is safe as a
    // temporary anywhere (GCC 12 mishandles awaiter temporaries in conditions).
    QCoro::Task<bool> sleep(Duration delay, CancelToken token = {});
    // The same on the continuous clock: time the machine spends asleep
    // counts, so a wait across a sleep ends when it falls due, not later.
    QCoro::Task<bool> sleepContinuous(Duration delay, CancelToken token = {});
    // Until an instant of continuousNow(); one already past ends at once.
    QCoro::Task<bool> sleepUntilContinuous(Duration instant, CancelToken token = {});
};

class Clock::Sleep {
public:
    enum class Kind { monotonic, continuous };
    Sleep(Clock& clock, Duration delay, CancelToken token, Kind kind = Kind::monotonic);
    Sleep(Sleep&&) = default;
    ~Sleep();

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume() const noexcept;

private:
    struct State;
    Clock* m_clock;
    Duration m_delay;
    CancelToken m_token;
    Kind m_kind;
    std::shared_ptr<State> m_state;
};

inline std::chrono::milliseconds toMilliseconds(Duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

inline double toSeconds(Duration d)
{
    return std::chrono::duration<double>(d).count();
}

inline Duration fromSeconds(double seconds)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

} // namespace molvik
