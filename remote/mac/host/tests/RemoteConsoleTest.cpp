/*
 * Checks three parts that decide whether the console can be used: the classification of a login
 * session, the tracker of interruptions with its polling task, and the viewer's parking.
 * Interruptions are recorded by suspend and removed by resume events, and the strongest one left
 * is the block. With no block, retry() polls on a table of delays until its callback says stop,
 * the table ends or another event arrives. The viewer parks on the first interruption and resumes
 * once, at once or at a poll. Time comes from a manual clock.
 */
#include "remote/mac/host/RemoteConsole.h"
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;
using I = ConsoleInterruption;
using Block = RemoteDesktopReturn::Block;

namespace {

// Finishes without waiting, so a poll takes no clock time of its own. True asks the task to go on.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

} // namespace

TEST(RemoteConsole, ClassifiesTheLoginManagersSession)
{
    struct Case {
        const char* name;
        std::optional<ConsoleSession> session;
        bool protectedData;
        RemoteConsole expected;
    };
    // 1000 is the user asking. The first flag of a session or the second being false gives
    // elsewhere even for that user. A missing lock hint counts as unlocked, whereas lost protected
    // data gives locked although the hint says unlocked.
    const Case cases[] = {
        {"no session", std::nullopt, true, RemoteConsole::unknown},
        {"another seat's turn", ConsoleSession{false, true, 1000, false}, true, RemoteConsole::elsewhere},
        {"the greeter", ConsoleSession{true, false, 1000, false}, true, RemoteConsole::elsewhere},
        {"no user", ConsoleSession{true, true, std::nullopt, false}, true, RemoteConsole::unknown},
        {"another user", ConsoleSession{true, true, 1001, false}, true, RemoteConsole::unknown},
        {"protected data gone", ConsoleSession{true, true, 1000, false}, false, RemoteConsole::locked},
        {"locked", ConsoleSession{true, true, 1000, true}, true, RemoteConsole::locked},
        {"no lock hint", ConsoleSession{true, true, 1000, std::nullopt}, true, RemoteConsole::active},
        {"active", ConsoleSession{true, true, 1000, false}, true, RemoteConsole::active},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyConsole(c.session, 1000, c.protectedData), c.expected) << c.name;
    EXPECT_EQ(currentConsole(nullptr), RemoteConsole::unknown) << "no login manager";
}

TEST(RemoteDesktopReturn, TheStrongestInterruptionBlocks)
{
    RemoteDesktopReturn desktop;
    EXPECT_FALSE(desktop.block());
    desktop.receive(ConsoleEvent::suspend(I::sleep));
    desktop.receive(ConsoleEvent::suspend(I::lock));
    // The lock came after the sleep and wins by rank, not by arrival. The ranks run from inactive
    // through locked to asleep, so removing them one by one uncovers the next.
    EXPECT_EQ(desktop.block(), Block::locked);
    desktop.receive(ConsoleEvent::suspend(I::inactiveSession));
    EXPECT_EQ(desktop.block(), Block::inactive) << "an inactive session wins over everything";
    desktop.receive(ConsoleEvent::resume(I::inactiveSession));
    desktop.receive(ConsoleEvent::resume(I::lock));
    EXPECT_EQ(desktop.block(), Block::asleep) << "unlocked, still asleep";
    desktop.receive(ConsoleEvent::resume(I::displaySleep));
    EXPECT_EQ(desktop.block(), Block::asleep) << "ending what never began changes nothing";
    desktop.receive(ConsoleEvent::resume(I::sleep));
    EXPECT_FALSE(desktop.block());
    desktop.receive(ConsoleEvent::suspend(I::protectedData));
    EXPECT_EQ(desktop.block(), Block::locked);
}

TEST(RemoteDesktopReturn, ResumeTaskPollsThroughTheTableForFiveMinutes)
{
    const auto& delays = RemoteDesktopReturn::delays();
    Duration total{};
    for (std::size_t i = 0; i < delays.size(); ++i) {
        total += delays[i];
        // The first two delays add up to 2 s and the first 31 to 60 s. The remaining 48 fill the
        // other 240 s, 5 s each on average.
        if (i == 1) {
            EXPECT_EQ(total, 2s);
        }
        if (i == 30) {
            EXPECT_EQ(total, 60s);
        }
    }
    EXPECT_EQ(total, 300s);

    test::ManualClock clock;
    RemoteDesktopReturn desktop;
    std::vector<Duration> polls;
    const Duration start = clock.continuousNow();
    RemoteDesktopReturn::WhileWaiting keep = [&] {
        polls.push_back(clock.continuousNow() - start);
        return answer(true);
    };
    TaskHandle task = desktop.retry(continuousSleep(clock), keep);
    ASSERT_TRUE(task);
    clock.advance(749ms);
    EXPECT_TRUE(polls.empty());
    clock.advance(1ms);
    EXPECT_EQ(polls, std::vector<Duration>{750ms});
    // Up to 500 s in steps of 250 ms, so a task that does not end fails the test instead of
    // hanging it.
    for (int i = 0; i < 2000 && !task->finished(); ++i)
        clock.advance(250ms);
    EXPECT_TRUE(task->finished());
    // One poll after each delay: 79 delays, the last ending at 300 s. The callback has said go on
    // each time, so the end of the table stops the task.
    EXPECT_EQ(polls.size(), 79u);
    EXPECT_EQ(polls.back(), 300s);
    EXPECT_FALSE(desktop.pending()) << "a finished task is forgotten";
}

TEST(RemoteDesktopReturn, EveryEventCancelsTheTaskAndABlockStartsNone)
{
    test::ManualClock clock;
    RemoteDesktopReturn desktop;
    int polls = 0;
    RemoteDesktopReturn::WhileWaiting keep = [&] {
        ++polls;
        return answer(true);
    };
    TaskHandle task = desktop.retry(continuousSleep(clock), keep);
    // Even an event that records nothing cancels the pending task. The cancelled task finishes
    // without having polled.
    desktop.receive(ConsoleEvent::check());
    EXPECT_FALSE(desktop.block()) << "a check changes nothing else";
    clock.advance(10s);
    EXPECT_EQ(polls, 0);
    EXPECT_TRUE(task->finished());

    desktop.receive(ConsoleEvent::suspend(I::displaySleep));
    // With a block in force there is no task to return, and none is kept as pending.
    EXPECT_FALSE(desktop.retry(continuousSleep(clock), keep));
    EXPECT_FALSE(desktop.pending());

    // A block that begins while the task sleeps ends it at its next wake.
    desktop.receive(ConsoleEvent::resume(I::displaySleep));
    task = desktop.retry(continuousSleep(clock), keep);
    clock.advance(750ms);
    EXPECT_EQ(polls, 1);
    EXPECT_FALSE(task->finished());
    {
        // Destroyed while its task still sleeps; the handle outlives it. The same callback is
        // used, so a poll from the orphan would show in the count.
        RemoteDesktopReturn gone;
        TaskHandle orphan = gone.retry(continuousSleep(clock), keep);
        ASSERT_TRUE(orphan);
    }
    // From 750 ms to 5.75 s the live task polls at 2 s and 4 s, which takes the count from 1 to 3.
    clock.advance(5s);
    EXPECT_EQ(polls, 3) << "only the live tracker's task polls";
}

TEST(RemoteViewerReturn, ParksOnceAndResumesOnceWhenTheConsoleIsReady)
{
    test::ManualClock clock;
    RemoteViewerReturn viewer;
    int parks = 0, resumes = 0;
    bool ready = false;
    const auto park = [&] { ++parks; };
    const auto resume = [&] { ++resumes; };
    const auto isReady = [&] { return ready; };
    const auto feed = [&](ConsoleEvent e, bool viewing) {
        return viewer.receive(e, viewing, park, resume, isReady, continuousSleep(clock));
    };

    feed(ConsoleEvent::suspend(I::lock), false);
    feed(ConsoleEvent::resume(I::lock), false);
    EXPECT_EQ(parks, 0) << "not viewing: never parked";

    // Parks at the first interruption. The second is recorded without parking again, so both have
    // to end before resuming is considered.
    feed(ConsoleEvent::suspend(I::lock), true);
    feed(ConsoleEvent::suspend(I::sleep), true);
    EXPECT_EQ(parks, 1) << "a second interruption while parked";
    // The lock is still in force, so this starts nothing to wait for.
    feed(ConsoleEvent::resume(I::sleep), true);
    TaskHandle task = feed(ConsoleEvent::resume(I::lock), true);
    ASSERT_TRUE(task) << "console not ready yet: polls";
    // Covers the polls at 750 ms and 2 s, both of which find the console not ready.
    clock.advance(750ms + 1250ms);
    EXPECT_EQ(resumes, 0);
    ready = true;
    // Being ready does not resume by itself. The third poll is due 2 s after the second, at 4 s,
    // and 1999 ms stops just short of it.
    clock.advance(1999ms);
    EXPECT_EQ(resumes, 0);
    clock.advance(1ms);
    EXPECT_EQ(resumes, 1) << "at the first poll that finds it ready";
    EXPECT_FALSE(viewer.parked());
    EXPECT_TRUE(task->finished());
    // The viewer is no longer parked, so a check, even with the console ready, has nothing to
    // resume.
    feed(ConsoleEvent::check(), true);
    clock.advance(60s);
    EXPECT_EQ(resumes, 1);

    // Ready at once: resumed without a task.
    feed(ConsoleEvent::suspend(I::inactiveSession), true);
    // ready is still true from above, so the resume happens within the call and the empty handle
    // says that nothing is left to poll.
    EXPECT_FALSE(feed(ConsoleEvent::resume(I::inactiveSession), true));
    EXPECT_EQ(parks, 2);
    EXPECT_EQ(resumes, 2);
}
