#pragma once

#include <QObject>

#include <optional>

namespace molvik {

enum class DictationTone { ready, stopped, error };

// The default output when it is a Bluetooth device. This system reports none.
struct BluetoothOutput {
    quint32 deviceID = 0;
    double latency = 0;

    static std::optional<BluetoothOutput> current();
};

// Plays the dictation cue tones. No audio output is available to it yet, so
// nothing plays; failures are never reported to the caller.
class DictationTonePlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void play(DictationTone tone, float volume);
    void stop() {}
    // Whether a tone is playing or about to.
    bool active() const { return false; }
};

} // namespace molvik
