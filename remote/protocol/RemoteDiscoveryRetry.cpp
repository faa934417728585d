/*
 * Spaces out connection attempts and sleeps between them in a coroutine. nextDelay and retryAfter
 * only compute a duration, from the step count or from text the server sent; wait then sleeps for
 * the one its caller passes. Inside wait, a timer, a cancel token and, for long waits, a path
 * watcher share one state, and the first of them to finish it resumes the coroutine. The later
 * ones find it done or gone and do nothing.
 */
#include "remote/protocol/RemoteDiscoveryRetry.h"

#include "voice/UnicodeText.h"

#include <algorithm>
#include <array>

namespace molvik {

namespace {
// Step 6 would give 64 s, which the cap cuts to 60, so the delays run 1, 2, 4, 8, 16, 32, 60, 60
// s.
constexpr qint64 kLongestStep = 6;
constexpr std::chrono::seconds kLongestDelay(60);
constexpr qint64 kLongestRetryAfter = 86400;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits only; none past the largest signed 64-bit value.
std::optional<qint64> deltaSeconds(const QByteArray& text)
{
    qint64 n = 0;
    for (const char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        // The text may hold up to 64 digits, so each step is checked; plain signed arithmetic
        // would be undefined once it overflowed.
        if (__builtin_mul_overflow(n, qint64(10), &n) || __builtin_add_overflow(n, qint64(c - '0'), &n))
            return std::nullopt;
    }
    return n;
}

// Reads without checking the length, so the caller must know that the text reaches at + digits.
// With at most four digits asked for, the int cannot overflow.
std::optional<int> number(const QByteArray& text, qsizetype at, qsizetype digits)
{
    int n = 0;
    for (qsizetype i = at; i < at + digits; ++i) {
        if (!isDigit(text[i]))
            return std::nullopt;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

template <size_t N> std::optional<int> indexOf(const std::array<const char*, N>& names, const QByteArray& word)
{
    for (size_t i = 0; i < N; ++i)
        if (word == names[i])
            return int(i);
    return std::nullopt;
}

// "Sun, 06 Nov 1994 08:49:37 GMT": fixed width, names in English, case as
// written. The day name is checked for form only, as date parsers do.
std::optional<QDateTime> imfFixdate(const QByteArray& text)
{
    static constexpr std::array<const char*, 7> days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // 0123456789012345678901234567 8
    // Sun, 06 Nov 1994 08:49:37 GMT
    if (text.size() != 29 || text.mid(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':' || text.mid(25) != " GMT")
        return std::nullopt;
    // The length of 29 was settled above, so these fixed positions all exist.
    const auto day = number(text, 5, 2);
    const auto month = indexOf(months, text.mid(8, 3));
    const auto year = number(text, 12, 4);
    const auto hour = number(text, 17, 2);
    const auto minute = number(text, 20, 2);
    const auto second = number(text, 23, 2);
    if (!indexOf(days, text.left(3)) || !day || !month || !year || !hour || !minute || !second)
        return std::nullopt;
    // Month indexes start at 0: "Nov" is 10 and becomes month 11. Impossible values such as 31 Feb
    // or second 60 get past the digit checks and are refused by isValid.
    const QDate date(*year, *month + 1, *day);
    const QTime time(*hour, *minute, *second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}
} // namespace

Duration RemoteDiscoveryRetry::nextDelay()
{
    // The field is public, so the clamp keeps the shift within 0 to 62 whatever an owner stored
    // there; a negative or larger shift would be undefined or overflow.
    const Duration delay = std::min<Duration>(std::chrono::seconds(qint64(1) << std::clamp<qint64>(step, 0, 62)),
                                              kLongestDelay);
    step = std::min(step + 1, kLongestStep);
    return delay;
}

std::optional<Duration> RemoteDiscoveryRetry::retryAfter(const std::optional<QString>& text, const QDateTime& now)
{
    if (!text)
        return std::nullopt;
    const QByteArray trimmed = text::trimmed(*text).toUtf8();
    if (trimmed.isEmpty() || trimmed.size() > 64)
        return std::nullopt;
    // A count of 100000 is cut to 86400 s. One too large for 64 bits falls through to the date
    // parser, which refuses it, so the result is none and not a day.
    if (std::all_of(trimmed.begin(), trimmed.end(), isDigit)) {
        if (const auto n = deltaSeconds(trimmed))
            return std::chrono::seconds(std::min(*n, kLongestRetryAfter));
    }
    const auto date = imfFixdate(trimmed);
    if (!date)
        return std::nullopt;
    // Without a valid current time no distance can be measured, so a well-formed date then means
    // no delay.
    if (!now.isValid())
        return Duration::zero();
    // A date already past gives a negative distance, which becomes 0.
    const qint64 ms = std::clamp<qint64>(now.msecsTo(*date), 0, kLongestRetryAfter * 1000);
    return std::chrono::milliseconds(ms);
}

namespace {
// One wait: whichever of the timer, the path and the token comes first ends
// it. Callbacks hold the state weakly and keep it alive while they finish.
struct WaitState {
    std::coroutine_handle<> handle;
    std::unique_ptr<ClockTimer> timer;
    std::shared_ptr<void> watching;
    RemoteDiscoveryRetry::PathWatch path;
    CancelToken token;
    int cancelId = 0;
    bool done = false;
    // Tells a wait that ran out or was cut short by the path (true) from a cancelled one (false);
    // await_resume hands it on.
    bool over = false;

    // The first call decides the result. done is set before anything else, so a callback set off
    // by the clean-up below returns at once. The coroutine is resumed last, because it may run to
    // its end and drop its reference to this state; the caller's locked pointer keeps the state
    // alive until then. An empty handle means the coroutine has not suspended yet, and await_ready
    // will then see done and skip the suspension.
    void finish(bool ended)
    {
        if (done)
            return;
        done = true;
        over = ended;
        token.forget(cancelId);
        cancelId = 0;
        if (timer)
            timer->cancel();
        watching.reset();
        if (handle)
            std::exchange(handle, {}).resume();
    }
};

struct WaitAwaiter {
    std::shared_ptr<WaitState> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->handle = handle; }
    bool await_resume() const noexcept { return state->over; }
};
} // namespace

QCoro::Task<bool> RemoteDiscoveryRetry::wait(Clock& clock, Duration delay, CancelToken token, PathWatcher watchPath)
{
    if (token.cancelled())
        co_return false;
    // The coroutine holds the owning reference and the callbacks only weak ones. A strong one in
    // the timer's callback could form a cycle, since the state owns the timer.
    auto state = std::make_shared<WaitState>();
    state->token = token;
    const std::weak_ptr<WaitState> weak = state;
    state->timer = clock.scheduleContinuous(delay, [weak] {
        if (const auto s = weak.lock())
            s->finish(true);
    });
    if (delay >= kWatchPathFrom && watchPath) {
        // PathWatch starts as usable, so the first report alone cannot end the wait; it takes a
        // false followed by a true.
        state->watching = watchPath([weak](bool usable) {
            const auto s = weak.lock();
            if (s && !s->done && s->path.over(usable))
                s->finish(true);
        });
    }
    state->cancelId = token.onCancel([weak] {
        if (const auto s = weak.lock())
            s->finish(false);
    });
    WaitAwaiter awaiter{state};
    const bool over = co_await std::move(awaiter);
    // The token is asked again because it may be cancelled after the timer or path has already
    // ended the wait; cancellation wins then too.
    co_return over && !token.cancelled();
}

// Detects the change from down to up: for true, false, false, true only the last call returns
// true.
bool RemoteDiscoveryRetry::PathWatch::over(bool usable)
{
    const bool back = !previous && usable;
    previous = usable;
    return back;
}

} // namespace molvik
