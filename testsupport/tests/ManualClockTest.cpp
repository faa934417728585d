/*
 * Checks that a zero-delay callback waits for runDue() and does not run inside schedule(), and
 * that advance() moves a wall time set by hand.
 */
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

using namespace molvik;

TEST(ManualClock, ZeroDelayRunsOnTheNextTurnNotInline)
{
    test::ManualClock clock;
    bool ran = false;
    auto t = clock.schedule(0s, [&] { ran = true; });
    EXPECT_FALSE(ran);
    clock.runDue();
    EXPECT_TRUE(ran);
}

TEST(ManualClock, WallTimeCanBeSetAndMovesWithAdvance)
{
    test::ManualClock clock;
    const QDateTime at(QDate(2026, 12, 21), QTime(10, 0), Qt::UTC);
    clock.setWallNow(at);
    clock.advance(90s);
    EXPECT_EQ(clock.wallNow(), at.addSecs(90));
}
