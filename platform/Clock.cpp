/*
 * Builds repeating timers and cancellable coroutine sleeps on the one-shot schedule() and
 * scheduleContinuous() of a clock backend. The sleep functions co_await a Sleep, whose State is
 * reached by two callbacks, one from the timer and one from the cancel token. Whichever runs first
 * finishes the State and resumes the coroutine, and the result tells which it was.
 */
#include "platform/Clock.h"

namespace molvik {

namespace {

// Re-arms a single-shot timer after every call, so every backend gets
// repetition from one primitive.
class RepeatingTimer : public ClockTimer {
public:
    RepeatingTimer(Clock& clock, Duration interval, std::function<void()> fn)
        : m_clock(clock), m_interval(interval), m_fn(std::move(fn))
    {
        arm();
    }
    void cancel() override
    {
        m_cancelled = true;
        m_next.reset();
    }
    bool active() const override { return !m_cancelled; }

private:
    void arm()
    {
        m_next = m_clock.schedule(m_interval, [this] {
            // Arm first: the call may cancel us.
            auto fired = std::move(m_next);
            // Assigning m_next destroys the handle it holds; the timer now firing was moved into
            // fired so that it outlives this call.
            arm();
            m_fn();
            (void)fired;
        });
    }

    Clock& m_clock;
    Duration m_interval;
    std::function<void()> m_fn;
    std::unique_ptr<ClockTimer> m_next;
    bool m_cancelled = false;
};

} // namespace

std::unique_ptr<ClockTimer> Clock::every(Duration interval, std::function<void()> fn)
{
    return std::make_unique<RepeatingTimer>(*this, interval, std::move(fn));
}

QCoro::Task<bool> Clock::sleep(Duration delay, CancelToken token)
{
    Sleep awaiter(*this, delay, std::move(token));
    const bool elapsed = co_await std::move(awaiter);
    co_return elapsed;
}

QCoro::Task<bool> Clock::sleepContinuous(Duration delay, CancelToken token)
{
    Sleep awaiter(*this, delay, std::move(token), Sleep::Kind::continuous);
    const bool elapsed = co_await std::move(awaiter);
    co_return elapsed;
}

QCoro::Task<bool> Clock::sleepUntilContinuous(Duration instant, CancelToken token)
{
    // At 10 s, an instant of 12 s gives a delay of 2 s; one of 9 s gives -1 s, which falls due on
    // the next turn.
    Sleep awaiter(*this, instant - continuousNow(), std::move(token), Sleep::Kind::continuous);
    const bool elapsed = co_await std::move(awaiter);
    co_return elapsed;
}

struct Clock::Sleep::State {
    std::coroutine_handle<> handle;
    std::unique_ptr<ClockTimer> timer;
    CancelToken token;
    int cancelId = 0;
    bool done = false;
    bool elapsed = false;

    void finish(bool timeElapsed)
    {
        // Time and cancellation can both arrive, but the handle may be resumed only once.
        if (done)
            return;
        done = true;
        elapsed = timeElapsed;
        token.forget(cancelId);
        cancelId = 0;
        if (!timeElapsed && timer)
            timer->cancel();
        // Comes last, because the resumed coroutine may destroy the Sleep; the callback's locked
        // pointer keeps this State alive until the call returns.
        handle.resume();
    }
};

Clock::Sleep::Sleep(Clock& clock, Duration delay, CancelToken token, Kind kind)
    : m_clock(&clock), m_delay(delay), m_token(std::move(token)), m_kind(kind), m_state(std::make_shared<State>())
{
}

Clock::Sleep::~Sleep()
{
    // Null after a move, when the other Sleep has taken the State over.
    if (m_state) {
        m_state->token.forget(m_state->cancelId);
        if (m_state->timer)
            m_state->timer->cancel();
    }
}

bool Clock::Sleep::await_ready() const noexcept
{
    return m_token.cancelled();
}

void Clock::Sleep::await_suspend(std::coroutine_handle<> handle)
{
    m_state->handle = handle;
    m_state->token = m_token;
    // The State owns the timer, so a callback holding it strongly could form a cycle and keep both
    // alive.
    std::weak_ptr<State> weak = m_state;
    std::function<void()> due = [weak] {
        if (auto s = weak.lock())
            s->finish(true);
    };
    m_state->timer = m_kind == Kind::continuous ? m_clock->scheduleContinuous(m_delay, std::move(due))
                                                : m_clock->schedule(m_delay, std::move(due));
    m_state->cancelId = m_token.onCancel([weak] {
        if (auto s = weak.lock())
            s->finish(false);
    });
}

bool Clock::Sleep::await_resume() const noexcept
{
    return m_state->elapsed;
}

} // namespace molvik
