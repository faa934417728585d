#pragma once

namespace molvik {

// Whether the desktop asks applications to keep still: views then skip their
// springs, hops and moving bars.
class ReducedMotion {
public:
    virtual ~ReducedMotion() = default;
    virtual bool reduced() const = 0;
};

} // namespace molvik
