#pragma once

#include "platform/Cancel.h"
#include "voice/DictationTone.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace molvik {

class AudioOutput;
class AudioPlayback;
class Clock;

// The default output when it is a Bluetooth device.
struct BluetoothOutput {
    quint32 id = 0;
    // Output latency in seconds, when known.
    std::optional<double> latency;

    bool operator==(const BluetoothOutput&) const = default;

    // None without an output port, a default output, or when that output is
    // not Bluetooth.
    static std::optional<BluetoothOutput> current(const AudioOutput* output);
};

// Plays one cue tone at a time: through the Bluetooth cue when the output is
// a Bluetooth device, otherwise as an ordinary sound with one retry 0.13 s
// later. Failures are only logged. Main thread.
class DictationTonePlayer : public QObject {
    Q_OBJECT
public:
    static constexpr auto kRetryDelay = std::chrono::milliseconds(130);

    // Without an output nothing plays.
    DictationTonePlayer(AudioOutput* output, Clock& clock, QObject* parent = nullptr);
    ~DictationTonePlayer() override;

    void play(DictationTone tone, float volume);
    void stop();
    // A tone is playing or about to.
    bool active() const;

private:
    bool startPlayer(DictationTone tone, float volume, bool retried);
    void startFailed(DictationTone tone, float volume, bool retried);
    QCoro::Task<> retry(DictationTone tone, float volume, CancelToken token);
    QCoro::Task<> wireless(DictationTone tone, float volume, BluetoothOutput output, CancelToken token);

    AudioOutput* m_output;
    Clock& m_clock;
    std::unique_ptr<AudioPlayback> m_current;
    bool m_currentPlaying = false;
    CancelSource m_retry;
    bool m_retrying = false;
    CancelSource m_wireless;
    bool m_wirelessPlaying = false;
};

// A tone on a Bluetooth output while that output stays the default: the
// buffer's leading silence warms the output up, and an interruption during
// it gets one retry 0.12 s later. Never throws; failures are logged.
namespace BluetoothCue {

enum class Event { played, reconfigured, timeout, failed };

constexpr auto kRetryDelay = std::chrono::milliseconds(120);
constexpr auto kTimeout = std::chrono::seconds(2);
constexpr double kWarmUpSeconds = 0.36;

// A render that did not get through: the output refused to start (its
// code), or an event came while the warm-up silence still played (code 0).
class PlaybackError : public std::runtime_error {
public:
    explicit PlaybackError(long code);
    long code() const { return m_code; }
    bool interruptedDuringWarmup() const { return m_code == 0; }

private:
    long m_code;
};

QCoro::Task<> play(AudioOutput& output, Clock& clock, DictationTone tone, float volume, BluetoothOutput on,
                   CancelToken token);
// Plays one prepared buffer on that output once; throws PlaybackError.
QCoro::Task<> render(AudioOutput& output, Clock& clock, PcmBuffer buffer, float volume, BluetoothOutput on,
                     CancelToken token);

} // namespace BluetoothCue

} // namespace molvik
