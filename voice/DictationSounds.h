#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "voice/DictationSoundSettings.h"
#include "voice/DictationTonePlayer.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class AudioInput;

// Whether the microphone is a Bluetooth headset.
namespace DictationRoute {
// The Bluetooth output when the default input is a Bluetooth device too.
std::optional<BluetoothOutput> headset(const AudioInput* input, const AudioOutput* output);
} // namespace DictationRoute

// Which cue tones sound in one dictation session: ready once the microphone
// is live, stopped when listening ends, error when the session fails; never
// a stopped tone without a ready one, an error right on top of the stop, or
// a tone twice. With a Bluetooth headset as the microphone, the closing cue
// waits until that headset is the output again with the latency it had
// before, and plays there. Main thread.
class DictationSounds : public QObject {
    Q_OBJECT
public:
    using Play = std::function<void(DictationTone tone, float volume)>;
    using Headset = std::function<std::optional<BluetoothOutput>()>;

    static constexpr auto kPoll = std::chrono::milliseconds(30);

    // Plays through the given player (owned); play replaces its play() when
    // set. An empty headset reads as none.
    DictationSounds(Clock& clock, std::unique_ptr<DictationTonePlayer> player, Headset headset = {}, Play play = {},
                    QObject* parent = nullptr);
    ~DictationSounds() override;

    // At the start of every session, before the microphone opens.
    void begin(bool fn, bool whisper, const DictationSoundSettings& settings);
    // now: the monotonic clock's present instant.
    void cue(DictationTone tone, Duration now);

    DictationTonePlayer& player() const { return *m_player; }
    // A cue waits for the headset.
    bool pending() const { return m_pending; }

private:
    QCoro::Task<> waitForHeadset(DictationTone tone, float volume, BluetoothOutput initial, CancelToken token);
    void cancelPending();

    Clock& m_clock;
    std::unique_ptr<DictationTonePlayer> m_player;
    Headset m_headset;
    Play m_play;
    CancelSource m_wait;
    bool m_pending = false;
    std::optional<float> m_volume;
    std::optional<DictationTone> m_last;
    std::optional<Duration> m_stoppedAt;
    std::optional<BluetoothOutput> m_initialOutput;
};

} // namespace molvik
