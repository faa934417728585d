#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace molvik::test {

// On CI the test command starts every real service a test needs, so a
// missing one is a fault of the run, not a reason to skip.
inline bool onCI()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// The same for what only root is given (a private mount namespace): CI runs
// as root, so there a missing one is a fault too.
inline bool onCIAsRoot()
{
    return onCI() && ::geteuid() == 0;
}

} // namespace molvik::test

// Ends the test when a service the test command provides is missing: a
// failure where the predicate holds (on CI), elsewhere a skip that says
// what is missing.
#define MOLVIK_NEEDS_SERVICE_WHERE(failsHere, message)                                                               \
    do {                                                                                                             \
        if (failsHere)                                                                                               \
            GTEST_FAIL() << message << " (the test command provides it on CI)";                                     \
        else                                                                                                         \
            GTEST_SKIP() << message;                                                                                 \
    } while (false)

#define MOLVIK_NEEDS_SERVICE(message) MOLVIK_NEEDS_SERVICE_WHERE(::molvik::test::onCI(), message)
// What only root is given (a private mount namespace): CI runs as root.
#define MOLVIK_NEEDS_ROOT_SERVICE(message) MOLVIK_NEEDS_SERVICE_WHERE(::molvik::test::onCIAsRoot(), message)
