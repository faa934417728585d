/*
 * Checks the timers and coroutine sleeps of Clock, nearly all on a ManualClock, whose time stands
 * still until the test moves it. advance() moves awake time, while sleepMachine() moves the
 * continuous and wall clocks and leaves the monotonic one alone. A sleep yields true when its time
 * has passed and false when the CancelSource behind its token is cancelled or destroyed, and small
 * coroutines turn that into numbers the tests can compare. One test runs SystemClock on the real
 * event loop.
 */
#include "platform/Cancel.h"
#include "platform/linux/SystemClock.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"

#include <QCoreApplication>
#include <QStringList>

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::ManualClock;

namespace {

// Marks 1 while the sleep runs, then 2 when its time passed or 3 when cancelled.
QCoro::Task<> markAfter(QCoro::Task<bool> sleep, int& state)
{
    // Runs before the first suspension, and QCoro tasks start when called, so the caller sees 1 as
    // soon as it holds the task.
    state = 1;
    const bool elapsed = co_await std::move(sleep);
    state = elapsed ? 2 : 3;
}

// Not a coroutine itself: it starts the sleep and passes its task on to markAfter(). The state is
// written through a reference, so it must outlive the task.
QCoro::Task<> sleepThenMark(Clock& clock, CancelToken token, int& state)
{
    return markAfter(clock.sleep(15s, std::move(token)), state);
}

} // namespace

TEST(Clock, CoroutineSleepsFifteenSecondsInVirtualTime)
{
    ManualClock clock;
    CancelSource owner;
    int state = 0;
    auto task = sleepThenMark(clock, owner.token(), state);
    EXPECT_EQ(state, 1);
    // One millisecond short of the 15 s, to show that the sleep does not end early.
    clock.advance(14999ms);
    EXPECT_EQ(state, 1);
    clock.advance(1ms);
    EXPECT_EQ(state, 2);
    EXPECT_TRUE(task.isReady());
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(Clock, CancellingTheOwnerEndsTheSleepAndItsTimer)
{
    ManualClock clock;
    int state = 0;
    {
        CancelSource owner;
        auto task = sleepThenMark(clock, owner.token(), state);
        clock.advance(5s);
        owner.cancel();
        // The coroutine resumes inside cancel(), so the mark is already there with no further
        // advance of the clock.
        EXPECT_EQ(state, 3);
        EXPECT_EQ(clock.pendingTimers(), 0);
        // A token taken after cancel() is fresh.
        EXPECT_FALSE(owner.token().cancelled());
    }
    int later = 0;
    {
        // Held by pointer so that the source can be destroyed while the sleeping task is still
        // alive.
        auto owner = std::make_unique<CancelSource>();
        auto task = sleepThenMark(clock, owner->token(), later);
        owner.reset(); // the owner goes away
        EXPECT_EQ(later, 3);
    }
    // Goes past the 15 s both sleeps asked for, so a leftover timer would get its chance to fire.
    clock.advance(30s);
    EXPECT_EQ(state, 3);
}

TEST(Clock, AlreadyCancelledTokenDoesNotSleep)
{
    ManualClock clock;
    CancelSource owner;
    // Taken before the cancel on purpose, as a token taken afterwards would be fresh and the sleep
    // would start.
    CancelToken token = owner.token();
    owner.cancel();
    int state = 0;
    auto task = sleepThenMark(clock, token, state);
    EXPECT_EQ(state, 3);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(Clock, TimersFireInDueOrderAtTheirOwnTime)
{
    ManualClock clock;
    std::vector<std::pair<int, Duration>> fired;
    const Duration start = clock.now();
    // Scheduled first but due last, so the order of firing cannot come from the order of
    // scheduling.
    auto a = clock.schedule(3s, [&] { fired.emplace_back(1, clock.now() - start); });
    auto b = clock.schedule(1s, [&] { fired.emplace_back(2, clock.now() - start); });
    auto c = clock.schedule(1s, [&] { fired.emplace_back(3, clock.now() - start); });
    // Scheduled while firing and due inside the window: runs in the same advance.
    std::unique_ptr<ClockTimer> d;
    auto e = clock.schedule(2s, [&] { d = clock.schedule(500ms, [&] { fired.emplace_back(4, clock.now() - start); }); });
    clock.advance(10s);
    // The two timers due at 1 s run in the order they were scheduled. The one at 2 s adds another
    // for 2.5 s, which still comes before the one at 3 s. Callbacks see now() at their own due
    // time, not at the 10 s where the advance ends.
    const std::vector<std::pair<int, Duration>> expected{{2, 1s}, {3, 1s}, {4, 2500ms}, {1, 3s}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.now() - start, 10s);
}

TEST(Clock, DestroyedOrCancelledTimersNeverFire)
{
    ManualClock clock;
    int calls = 0;
    auto kept = clock.schedule(1s, [&] { ++calls; });
    clock.schedule(1s, [&] { calls += 100; }); // handle dropped at once
    // The handle is kept but the timer is cancelled, the other way to stop it besides dropping the
    // handle.
    kept->cancel();
    EXPECT_FALSE(kept->active());
    clock.advance(2s);
    EXPECT_EQ(calls, 0);
}

TEST(Clock, RepeatingTimerKeepsItsPeriodAndStopsWithItsHandle)
{
    ManualClock clock;
    int ticks = 0;
    auto every = clock.every(15s, [&] { ++ticks; });
    // 44 s contains the ticks at 15 and 30 s; the next second reaches the one at 45 s.
    clock.advance(44s);
    EXPECT_EQ(ticks, 2);
    clock.advance(1s);
    EXPECT_EQ(ticks, 3);
    every.reset();
    clock.advance(60s);
    EXPECT_EQ(ticks, 3);

    // Stopping from inside its own call.
    std::unique_ptr<ClockTimer> self;
    int count = 0;
    // The callback destroys the handle of the timer that is running it, so the clock must not
    // touch that timer afterwards or schedule it again. Without the reset, the 10 s below would
    // give ten calls.
    self = clock.every(1s, [&] {
        if (++count == 2)
            self.reset();
    });
    clock.advance(10s);
    EXPECT_EQ(count, 2);
}

TEST(Clock, MachineSleepMovesContinuousTimeOnly)
{
    ManualClock clock;
    const Duration mono = clock.now();
    const Duration cont = clock.continuousNow();
    const QDateTime wall = clock.wallNow();
    clock.sleepMachine(1h);
    // Monotonic time does not move while the machine sleeps.
    EXPECT_EQ(clock.now(), mono);
    EXPECT_EQ(clock.continuousNow() - cont, 1h);
    EXPECT_EQ(wall.secsTo(clock.wallNow()), 3600);
    clock.advance(2s);
    // 3600 s asleep and 2 s awake both count on the wall clock.
    EXPECT_EQ(wall.secsTo(clock.wallNow()), 3602);
}

TEST(Clock, ContinuousTimersCountTheMachinesSleep)
{
    ManualClock clock;
    QStringList fired;
    auto toast = clock.scheduleContinuous(4s, [&] { fired << "continuous"; });
    auto plain = clock.schedule(4s, [&] { fired << "monotonic"; });
    clock.advance(1s);
    // 1 s awake and 2.999 s asleep leave the continuous timer 1 ms short of its 4 s, while the
    // plain one has counted 1 s.
    clock.sleepMachine(2999ms);
    EXPECT_TRUE(fired.isEmpty());
    EXPECT_TRUE(toast->active());
    clock.sleepMachine(1ms);
    EXPECT_EQ(fired, QStringList{"continuous"});
    EXPECT_FALSE(toast->active());
    // Brings the awake time to 4 s, which is when the plain timer is due.
    clock.advance(3s);
    EXPECT_EQ(fired, (QStringList{"continuous", "monotonic"}));

    // Awake, both kinds run in due order; a cancelled one never does.
    fired.clear();
    auto later = clock.scheduleContinuous(2s, [&] { fired << "c2"; });
    auto sooner = clock.schedule(1s, [&] { fired << "m1"; });
    auto gone = clock.scheduleContinuous(1500ms, [&] { fired << "cancelled"; });
    gone->cancel();
    // At 1.999 s the plain timer at 1 s has run, the cancelled one at 1.5 s has been passed over
    // and the continuous one is 1 ms away.
    clock.advance(1999ms);
    EXPECT_EQ(fired, QStringList{"m1"});
    clock.advance(1ms);
    EXPECT_EQ(fired, (QStringList{"m1", "c2"}));
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(Clock, ContinuousSleepsEndAcrossMachineSleepAndOnCancel)
{
    ManualClock clock;
    CancelSource owner;
    // 15 s of which 1 h asleep: it ends as the machine wakes.
    int across = 0;
    auto a = markAfter(clock.sleepContinuous(15s, owner.token()), across);
    clock.advance(5s);
    clock.sleepMachine(1h);
    EXPECT_EQ(across, 2);

    // Until an instant: sleep and awake time both count; a past one ends on
    // the next turn.
    int until = 0;
    auto b = markAfter(clock.sleepUntilContinuous(clock.continuousNow() + 120s, owner.token()), until);
    // 100 s asleep and 19 s awake make 119 of the 120 s, so one more second ends the sleep.
    clock.sleepMachine(100s);
    clock.advance(19s);
    EXPECT_EQ(until, 1);
    clock.advance(1s);
    EXPECT_EQ(until, 2);
    int past = 0;
    auto c = markAfter(clock.sleepUntilContinuous(clock.continuousNow() - 1s, owner.token()), past);
    // Even an instant already past does not finish the sleep within the call; runDue() does so
    // without moving the time.
    EXPECT_EQ(past, 1);
    clock.runDue();
    EXPECT_EQ(past, 2);

    int cancelled = 0;
    auto d = markAfter(clock.sleepContinuous(60s, owner.token()), cancelled);
    owner.cancel();
    EXPECT_EQ(cancelled, 3);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(Clock, TheSystemsContinuousTimerRunsOnTheEventLoop)
{
    SystemClock clock;
    int fired = 0;
    std::unique_ptr<ClockTimer> timer;
    // Its handle may go inside its own call.
    timer = clock.scheduleContinuous(1ms, [&] {
        ++fired;
        timer.reset();
    });
    // Due at once, but cancelled before the event loop runs. Had it fired, the count would be 10
    // or more.
    auto cancelled = clock.scheduleContinuous(0ms, [&] { fired += 10; });
    cancelled->cancel();
    EXPECT_TRUE(test::pumpUntil([&] { return fired > 0; }));
    // Gives the loop another turn, in which a timer that wrongly fired twice would show.
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(cancelled->active());
}

namespace {

// Counts the seconds slept until the token is cancelled, then returns. The clock and the counter
// are references and must outlive the task.
QCoro::Task<> pollUntilCancelled(Clock& clock, CancelToken token, int& ticks)
{
    for (;;) {
        // The token is passed on without a move because the next round needs it again.
        const bool elapsed = co_await clock.sleep(1s, token);
        if (!elapsed)
            co_return;
        ++ticks;
    }
}

} // namespace

TEST(Clock, SleepingInALoopConditionEndsCleanlyOnCancel)
{
    ManualClock clock;
    int ticks = 0;
    auto owner = std::make_unique<CancelSource>();
    auto task = pollUntilCancelled(clock, owner->token(), ticks);
    // One advance covers three rounds: the coroutine resumes at each second and starts its next
    // sleep inside the same call.
    clock.advance(3s);
    EXPECT_EQ(ticks, 3);
    // Destroying the source ends the pending sleep with false, so the loop returns and the task is
    // ready.
    owner.reset();
    clock.advance(3s);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(task.isReady());
}
