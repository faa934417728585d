#include <gtest/gtest.h>

#include <cstdlib>

// The two cases run in this order when the binary runs whole: what the
// first sets, changes or removes is as before when the second starts.
TEST(EnvironmentGuard, ACaseMayChangeTheEnvironment)
{
    ::setenv("MOLVIK_GUARD_ADDED", "1", 1);
    ::setenv("HOME", "/nowhere", 1);
    ::unsetenv("PATH");
    SUCCEED();
}

TEST(EnvironmentGuard, TheNextCaseStartsWithTheEnvironmentAsItWas)
{
    EXPECT_EQ(std::getenv("MOLVIK_GUARD_ADDED"), nullptr);
    ASSERT_NE(std::getenv("PATH"), nullptr);
    EXPECT_STRNE(std::getenv("HOME"), "/nowhere");
}
