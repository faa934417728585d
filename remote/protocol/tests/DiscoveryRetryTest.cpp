/*
 * Checks how long a retry waits: the doubling delay, the reading of a Retry-After text, and a long
 * wait that a network path coming back may cut short. The first tests call plain functions and
 * compare tables. The later ones start the wait as a coroutine on a manual clock, with a path
 * source and a cancel source that the test drives. Nothing runs by itself there: the wait moves on
 * inside advance(), update() or cancel(), so the result can be read right after the call.
 */
#include "remote/protocol/RemoteDiscoveryRetry.h"
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;

TEST(RemoteDiscoveryRetry, DoublesFromOneSecondToAMinuteAndStartsAgainWhenReplaced)
{
    // Ten calls are made so that the cap is seen to hold: doubling 32 s would give 64 s, and 60 s
    // is expected from the seventh call on. The step stays at 6 after that, so it does not grow
    // with the number of failures.
    RemoteDiscoveryRetry retry;
    std::vector<Duration> delays;
    for (int i = 0; i < 10; ++i)
        delays.push_back(retry.nextDelay());
    EXPECT_EQ(delays, (std::vector<Duration>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s, 60s}));
    EXPECT_EQ(retry.step, 6);
    // A new object is the way back to 1 s.
    retry = RemoteDiscoveryRetry();
    EXPECT_EQ(retry.nextDelay(), 1s);
}

TEST(RemoteDiscoveryRetry, ReadsRetryAfterAsSecondsOrAnImfFixdate)
{
    // The 250 ms show that a date is measured to the millisecond: 12:00:30 less 12:00:00.250 is
    // 29750 ms.
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 0, 250), Qt::UTC);
    // No value means that the text is not usable, which differs from 0 s, a valid wait of no
    // length that a past date also gives. Waits are cut to 86400 s, one day. Digits are taken up
    // to the largest signed 64-bit number, and one more is refused. Length has a limit as well: 63
    // zeros and a 1 make 64 characters and pass, 65 do not.
    const std::pair<std::optional<QString>, std::optional<Duration>> cases[] = {
        {std::nullopt, std::nullopt},
        {"120", 120s},
        {"  120 \n", 120s},
        {"\t120\r\n", 120s},
        {"0", 0s},
        {"86400", 86400s},
        {"999999", 86400s},
        {"9223372036854775807", 86400s},
        {QString(63, u'0') + "1", 1s},
        {QString(64, u'0') + "1", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"+5", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"١٢٠", std::nullopt}, // digits, not ASCII ones
        {"Sun, 01 Mar 2026 12:00:30 GMT", 29750ms},
        {"Sun, 01 Mar 2026 11:00:00 GMT", 0s},
        {"Tue, 03 Mar 2026 12:00:00 GMT", 86400s},
        {" Sun, 01 Mar 2026 12:01:00 GMT\n", 59750ms},
        // The weekday is read for its form only.
        {"Mon, 01 Mar 2026 12:00:30 GMT", 29750ms},
        // Other date forms, and near misses of this one.
        {"Sunday, 01-Mar-26 12:00:30 GMT", std::nullopt},
        {"Sun Mar  1 12:00:30 2026", std::nullopt},
        {"Sun, 01 Mar 2026 12:00:30 UTC", std::nullopt},
        {"Sun, 01 Mar 2026 12:00:30 +0000", std::nullopt},
        {"Sun, 1 Mar 2026 12:00:30 GMT", std::nullopt},
        {"sun, 01 mar 2026 12:00:30 GMT", std::nullopt},
        {"Sun, 01 Mar 2026 24:00:00 GMT", std::nullopt},
        {"Sun, 30 Feb 2026 12:00:00 GMT", std::nullopt},
        {"Sun, 01 Mar 2026 12:00:60 GMT", std::nullopt},
        {"Sun, 01 Mar 2026 12:00:30 GMT ", 29750ms},
        {"Sun, 01 Mar 2026 12:00:3x GMT", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(RemoteDiscoveryRetry::retryAfter(text, now), expected) << text.value_or("(none)").toStdString();
    // A clock that cannot say the time gives no wait rather than a guess.
    EXPECT_EQ(RemoteDiscoveryRetry::retryAfter(QString("Sun, 01 Mar 2026 12:00:30 GMT"), QDateTime()), 0s);
}

TEST(RemoteDiscoveryRetry, ALongWaitEndsOnlyWhenThePathComesBackAfterBeingDown)
{
    struct Case {
        std::vector<bool> updates;
        int endsAt; // index of the update that ends the wait, -1 for none
    };
    // An update of true ends the wait only after a false has been seen. So {true, true} ends
    // nothing, and in {false, false, false, true, true} the first true, at index 3, does.
    const Case cases[] = {
        {{true, true}, -1},
        {{false, true}, 1},
        {{true, false, true}, 2},
        {{false, false, false, true, true}, 3},
        {{}, -1},
    };
    for (const Case& c : cases) {
        RemoteDiscoveryRetry::PathWatch watch;
        int ended = -1;
        for (size_t i = 0; i < c.updates.size() && ended < 0; ++i)
            if (watch.over(c.updates[i]))
                ended = int(i);
        EXPECT_EQ(ended, c.endsAt);
    }
}

namespace {

// The shared pointer is copied into the coroutine's frame, so there is somewhere to write the
// outcome for as long as the coroutine lives. An empty optional means still waiting, true a wait
// that ended by time or path, false a cancelled one.
QCoro::Task<> keep(QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> out)
{
    const bool over = co_await std::move(task);
    *out = over;
}

// A path source the test drives; it says whether a watch was started and
// whether it still runs.
struct Paths {
    std::function<void(bool)> update;
    int started = 0;
    // Watches the handle given out below without keeping it alive, so it expires when the wait
    // lets go of its own copy.
    std::weak_ptr<void> alive;

    RemoteDiscoveryRetry::PathWatcher watcher()
    {
        // The function captures this, so a Paths must stay where it is while a wait uses it.
        return [this](std::function<void(bool)> fn) {
            ++started;
            update = std::move(fn);
            // The number means nothing; the handle exists to be held and released.
            auto handle = std::make_shared<int>(0);
            alive = handle;
            return std::shared_ptr<void>(handle);
        };
    }
    bool running() const { return !alive.expired(); }
};

// The task is declared last and therefore destroyed first, before the clock, cancel source and
// paths it was started with.
struct Waiting {
    test::ManualClock clock;
    CancelSource cancel;
    Paths paths;
    std::shared_ptr<std::optional<bool>> result = std::make_shared<std::optional<bool>>();
    QCoro::Task<> task;

    // A QCoro task runs at once up to its first suspension, so when this returns the timer and any
    // path watch are already set up.
    void start(Duration delay) { task = keep(RemoteDiscoveryRetry::wait(clock, delay, cancel.token(), paths.watcher()), result); }
};

} // namespace

TEST(RemoteDiscoveryRetry, AShortWaitIsOneSleepOnTheContinuousClock)
{
    Waiting w;
    w.start(3900ms);
    // 3.9 s is too short for a path watch, while the 30 s wait in the next test starts one.
    EXPECT_EQ(w.paths.started, 0);
    w.clock.advance(3800ms);
    EXPECT_FALSE(*w.result);
    w.clock.advance(100ms);
    EXPECT_EQ(*w.result, true);

    // Time asleep counts.
    Waiting asleep;
    asleep.start(2s);
    asleep.clock.sleepMachine(2s);
    EXPECT_EQ(*asleep.result, true);
}

TEST(RemoteDiscoveryRetry, ALongWaitEndsEarlyOnlyWhenThePathComesBack)
{
    struct Case {
        std::vector<bool> updates; // one a second from the start
        Duration endsAfter;
    };
    const Case cases[] = {
        {{true, true}, 30s},
        {{false, true}, 2s},
        {{true, false, true}, 3s},
        {{}, 30s},
    };
    for (const Case& c : cases) {
        Waiting w;
        w.start(30s);
        ASSERT_EQ(w.paths.started, 1);
        Duration elapsed{};
        // The path is reported after the clock has moved, so update number n comes at n seconds.
        // For {false, true} the path is down at 1 s and back at 2 s, and the wait must end at 2 s.
        for (const bool usable : c.updates) {
            w.clock.advance(1s);
            elapsed += 1s;
            if (w.paths.running())
                w.paths.update(usable);
        }
        // The 60 s bound keeps a wait that never finishes from hanging the test.
        while (!*w.result && elapsed < 60s) {
            w.clock.advance(1s);
            elapsed += 1s;
        }
        EXPECT_EQ(*w.result, true);
        EXPECT_EQ(elapsed, c.endsAfter);
        EXPECT_FALSE(w.paths.running());
    }
}

TEST(RemoteDiscoveryRetry, CancellingEndsEitherWaitAndItsWatch)
{
    // The two delays cover both kinds of wait, without and with a path watch. Neither may leave a
    // timer on the clock.
    for (const Duration delay : {Duration(1s), Duration(30s)}) {
        Waiting w;
        w.start(delay);
        w.clock.advance(500ms);
        w.cancel.cancel();
        EXPECT_EQ(*w.result, false);
        EXPECT_FALSE(w.paths.running());
        EXPECT_EQ(w.clock.pendingTimers(), 0);
    }
    // A token cancelled beforehand must end the wait with false inside the call itself, before any
    // watch is started.
    Waiting already;
    const CancelToken token = already.cancel.token();
    already.cancel.cancel();
    already.task = keep(RemoteDiscoveryRetry::wait(already.clock, 30s, token, already.paths.watcher()), already.result);
    EXPECT_EQ(*already.result, false);
    EXPECT_EQ(already.paths.started, 0);
}
