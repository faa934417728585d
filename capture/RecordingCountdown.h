#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace molvik {

class AudioOutput;

// A prepared player of the countdown sound.
class CountdownPlayer {
public:
    virtual ~CountdownPlayer() = default;
    virtual void play() = 0;
    virtual void stop() = 0;
};

// The sound that runs with the three-second countdown before a recording:
// loaded once and ready to play, or nothing when the sound is off, missing,
// unreadable or not shorter than the countdown.
struct RecordingCountdown {
    static constexpr double kLongest = 3.0;

    std::shared_ptr<CountdownPlayer> player;

    // The application's own countdown sound on the output.
    RecordingCountdown(bool sound, AudioOutput* output);
    // A 16-bit PCM WAV file (or resource) of the caller's; none: no sound.
    RecordingCountdown(bool sound, AudioOutput* output, std::optional<QString> url);
    // The application's resource "Countdown.wav"; none when it lacks it.
    static std::optional<QString> defaultURL();
};

} // namespace molvik
