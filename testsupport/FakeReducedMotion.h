/*
 * Reports the reduced motion setting from a flag the test flips, off at first.
 */
#pragma once

#include "platform/ReducedMotion.h"

namespace molvik::test {

class FakeReducedMotion final : public ReducedMotion {
public:
    bool reduced() const override { return still; }
    bool still = false;
};

} // namespace molvik::test
