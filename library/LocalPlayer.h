#pragma once

namespace molvik {

// The local web player process. It is never started yet, so close() has
// nothing to end.
class LocalPlayer {
public:
    bool running() const { return false; }
    void close() {}
};

} // namespace molvik
