#pragma once

namespace molvik {

class AudioInput;
class AudioOutput;
class Clock;

// The clock and the sound ports dictation runs on. The clock is required
// (it times the cues); a missing port reads as no device.
struct DictationDevices {
    Clock* clock = nullptr;
    AudioInput* input = nullptr;
    AudioOutput* output = nullptr;
};

} // namespace molvik
