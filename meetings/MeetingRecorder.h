#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class AudioCapture;
class AudioInput;
class SystemSound;
struct Platform;

// The recorder of one meeting, as the meeting session drives it. Every
// operation is called on the main thread; a recorder records once.
class MeetingAudioRecording {
public:
    using Interrupted = std::function<void(const QString& message)>;

    virtual ~MeetingAudioRecording() = default;

    // Called on the main thread with a sentence when recording is cut
    // short (the microphone or the other apps' sound went away); the
    // recorder keeps what it has and stop() still finishes the file.
    const Interrupted& interrupted() const { return m_interrupted; }
    void setInterrupted(Interrupted callback) { m_interrupted = std::move(callback); }

    // Records into destination, which must be a new local file: the
    // microphone alone (an .m4a), or with includeApps the other apps' sound
    // and the microphone as two tracks (a .mov). Throws MeetingError with
    // the sentence to show, or MeetingCancelled when token was cancelled
    // first; a failed start leaves the recorder idle.
    virtual QCoro::Task<> start(QString destination, bool includeApps, CancelToken token = {}) = 0;
    // Pauses or resumes; nothing of a pause reaches the file. Throws
    // MeetingError ("Meeting audio stopped." when nothing records).
    virtual void setPaused(bool paused) = 0;
    // The display level from 0 to 1 since the last reading; 0 while idle
    // or paused.
    virtual float readLevel() = 0;
    // Finishes the file. The result is a warning about it (audio lost, a
    // track missing), or none. Throws MeetingError when no file was kept;
    // on an idle recorder it returns none.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;

    // Whether sound was dropped because it could not be handled in time.
    virtual bool dropped() const = 0;
    // The file being written; empty before a successful start.
    virtual QString destination() const = 0;

protected:
    Interrupted m_interrupted;
};

// Makes a fresh recorder for every meeting, on the main thread.
using MeetingRecorderFactory = std::function<std::shared_ptr<MeetingAudioRecording>()>;

// The meeting recorder over the microphone and the other apps' sound.
class MeetingRecorder : public QObject, public MeetingAudioRecording {
    Q_OBJECT
public:
    static inline const QString kNewDestination = QStringLiteral("A new local destination is required.");
    static inline const QString kMicrophoneAccess =
        QStringLiteral("Allow microphone access for Molvik in Settings.");
    static inline const QString kMicrophoneDidNotStart = QStringLiteral("The microphone could not start.");
    static inline const QString kStopped = QStringLiteral("Meeting audio stopped.");
    // For a session made without a way to record.
    static inline const QString kUnavailable = QStringLiteral("Meeting recording is not available yet.");
    static inline const QString kMicrophoneResume =
        QStringLiteral("The microphone couldn’t resume. Saving the audio captured so far.");
    static inline const QString kMicrophoneStopped =
        QStringLiteral("The microphone stopped. Check the recording for missing audio.");
    static inline const QString kMicrophoneInterrupted =
        QStringLiteral("The microphone was interrupted. Check the recording for missing audio.");
    // Call mode.
    static inline const QString kNoSystemSound = QStringLiteral("No sound output available for system audio.");
    static inline const QString kCannotOpen = QStringLiteral("Couldn’t open the meeting file.");
    static inline const QString kCannotSave = QStringLiteral("Couldn’t save meeting audio.");
    static inline const QString kInterrupted = QStringLiteral("Recording interrupted. ");
    static inline const QString kCallMicrophoneStopped = QStringLiteral("The microphone stopped.");
    static inline const QString kNothingCaptured = QStringLiteral("No meeting audio was captured.");
    static inline const QString kCannotFinish = QStringLiteral("Couldn’t finish the recording.");
    // Warnings of a finished file.
    static inline const QString kDropped = QStringLiteral("Some audio was dropped during recording.");
    static inline const QString kOnlySystemSound = QStringLiteral("Only system sound was captured.");
    static inline const QString kOnlyMicrophone = QStringLiteral("Only the microphone produced audio.");

    // The microphone's buffers; a microphone that delivers none for
    // kStalledLimit has stopped (the sound server lost it). Buffers of
    // silence are sound: a quiet room is never an interruption.
    static constexpr qsizetype kCaptureFrames = 1024;
    static constexpr Duration kStalledLimit = std::chrono::seconds(3);
    // Sound waiting to be written; more is dropped.
    static constexpr std::size_t kQueueLimit = 512;

    // The microphone-only file: 44.1 kHz mono AAC at 96 kbit/s. The call's
    // movie: the other apps' sound as 48 kHz stereo at 192 kbit/s, then
    // the microphone as 48 kHz mono at 96 kbit/s.
    static constexpr int kMicrophoneRate = 44100;
    static constexpr int kCallRate = 48000;

    // The ports are not owned and outlive the recorder; without sound
    // (null) only the microphone can be recorded.
    MeetingRecorder(AudioInput& input, SystemSound* sound, Clock& clock);
    ~MeetingRecorder() override;

    // The default factory: a new recorder over the platform's ports.
    static MeetingRecorderFactory factory(const Platform& platform);

    QCoro::Task<> start(QString destination, bool includeApps, CancelToken token = {}) override;
    void setPaused(bool paused) override;
    float readLevel() override;
    QCoro::Task<std::optional<QString>> stop() override;
    bool dropped() const override;
    QString destination() const override;

    // A recording left fragmented by a recorder that died, put in order
    // in its place up to its last whole fragment. Throws when it cannot.
    static void repair(const QString& path);
    // Blocking: repairs each of the recordings still fragmented, and
    // answers those repaired. One that cannot be is left as it is (it plays
    // to its last whole fragment).
    static QStringList repairUnfinished(const QStringList& recordings);

    struct Take;

private:
    void watchMicrophone();

    AudioInput& m_input;
    SystemSound* m_sound;
    Clock& m_clock;
    QString m_destination;
    bool m_used = false;
    bool m_dropped = false;
    std::shared_ptr<Take> m_take;
    std::unique_ptr<AudioCapture> m_microphone;
    std::unique_ptr<ClockTimer> m_watch;
};

} // namespace molvik
