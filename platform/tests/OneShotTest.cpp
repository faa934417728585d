/*
 * Checks that a OneShot keeps its first value and that settling resumes a waiter at once, without
 * an event loop.
 */
#include "platform/OneShot.h"

#include <gtest/gtest.h>

using molvik::OneShot;

namespace {
// Takes a copy, yet settling the caller's shot resumes it: copies share state.
QCoro::Task<> take(OneShot<int> shot, std::optional<int>& out)
{
    const int value = co_await shot.wait();
    out = value;
}
} // namespace

TEST(OneShot, TheFirstSettleWinsWhetherItComesBeforeOrAfterTheWait)
{
    OneShot<int> later;
    std::optional<int> got;
    auto waiting = take(later, got);
    EXPECT_FALSE(got);
    EXPECT_TRUE(later.settle(7));
    EXPECT_EQ(got, 7);
    EXPECT_FALSE(later.settle(8));
    EXPECT_EQ(got, 7);

    OneShot<int> early;
    EXPECT_TRUE(early.settle(3));
    std::optional<int> at;
    auto ready = take(early, at);
    EXPECT_EQ(at, 3);
}
