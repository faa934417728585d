#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace molvik {

// A prepared player of the countdown sound.
class CountdownPlayer {
public:
    virtual ~CountdownPlayer() = default;
    virtual void play() = 0;
    virtual void stop() = 0;
};

// The countdown sound. No audio player is available here yet, so player
// stays empty and the countdown runs silently.
struct RecordingCountdown {
    std::shared_ptr<CountdownPlayer> player;

    // url empty: the application's resource "Countdown.wav".
    explicit RecordingCountdown(bool sound, std::optional<QString> url = std::nullopt);
    static std::optional<QString> defaultURL();
};

} // namespace molvik
