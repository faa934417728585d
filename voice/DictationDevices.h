#pragma once

namespace molvik {

class AudioInput;
class AudioOutput;
class Clock;
class HoldKeyMonitor;

// The clock and the ports dictation runs on. The clock is required (it
// times the cues and the session); a missing port reads as no device.
struct DictationDevices {
    Clock* clock = nullptr;
    AudioInput* input = nullptr;
    AudioOutput* output = nullptr;
    // Sees the hold key anywhere on the desktop; none: the shortcut cannot start.
    HoldKeyMonitor* holdKey = nullptr;
};

} // namespace molvik
