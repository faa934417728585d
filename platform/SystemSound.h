#pragma once

#include "platform/Clock.h"

#include <memory>

namespace molvik {

// A running capture of sound, read on one thread only.
class SoundCapture {
public:
    virtual ~SoundCapture() = default;
    virtual int rate() const = 0;
    virtual int channels() const = 0;
    // Waits up to a fragment's time (about 20 ms) for sound and fills out
    // with up to frames frames of interleaved 32-bit float samples; returns
    // how many, 0 when none came (an output with nothing to play may send
    // nothing at all). Throws when the capture breaks down.
    virtual int read(float* out, int frames) = 0;
    // When the first frame of the last read was captured, on the monotonic
    // clock, as the sound server's own timing places it.
    virtual Duration heardAt() const = 0;
};

// What the computer plays, as the sound server's monitor of the default
// output gives it.
class SystemSound {
public:
    virtual ~SystemSound() = default;
    // Captures what the default output plays, 48 kHz stereo. Safe on any
    // thread; throws when the sound server cannot give it within a few
    // seconds.
    virtual std::unique_ptr<SoundCapture> captureOutput() = 0;
};

} // namespace molvik
