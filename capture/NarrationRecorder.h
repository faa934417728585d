#pragma once

#include "capture/AudioFile.h"
#include "platform/Audio.h"
#include "platform/Clock.h"

#include <QCoroTask>
#include <QString>

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace molvik {

class AudioCapture;
class AudioInput;
class Resampler;

// What a kept microphone take delivers besides its file.
struct NarrationResult {
    // Seconds from the movie's first frame to the file's first sample;
    // negative when the microphone started first.
    double offset = 0;
    // Empty when the whole take is in the file; otherwise the sentence that
    // says why it ends early.
    QString notice;
};

// What a take's working folder says of the take while it is recorded, so a
// start after a crash can still mix it into its movie: the file the take was
// to become and where its first sample lies. Written once the first sample
// is in the file; gone when writing failed, since the file is then no whole
// take.
struct NarrationRecord {
    static inline const QString kName = QStringLiteral("take.json");
    static inline const QString kSound = QStringLiteral("voice.caf");
    // The name the take was to have beside its movie ("X.voice.caf").
    QString take;
    NarrationResult placed;

    // False when it cannot be written.
    bool write(const QString& folder) const;
    // None when the folder holds no readable record.
    static std::optional<NarrationRecord> read(const QString& folder);
};

// The sink of one narration take: learns when the screen recording's first
// complete frame was captured, and writes the microphone's 48 kHz mono float
// buffers into a CAF file whose first frame lies at a known time from it.
// Gaps are filled with silence, overlaps dropped, muted stretches written as
// silence of their real length. Times are on the monotonic clock. Not
// locked: its owner serialises every call.
class NarrationSamples {
public:
    static constexpr int kRate = 48000;
    // Up to 1 ms of drift either way is written as it comes.
    static constexpr long long kDriftFrames = 48;
    // A longer gap (5 s) means the capture was interrupted.
    static constexpr long long kGapFrames = 240000;
    static constexpr qsizetype kLargestBuffer = 48000;

    static inline const QString kWrongDestination = QStringLiteral("Choose a local CAF file for the microphone.");
    static inline const QString kUnsupportedFormat =
        QStringLiteral("The microphone changed to an unsupported format.");
    static inline const QString kInterrupted = QStringLiteral("Microphone capture was interrupted.");
    static inline const QString kNothingCaptured =
        QStringLiteral("No microphone audio was captured with the screen.");
    // Follows kUnsupportedFormat or kInterrupted when what came before is kept.
    static inline const QString kKeptBefore = QStringLiteral(" The narration up to then is in the recording.");

    explicit NarrationSamples(QString destination);
    ~NarrationSamples();
    NarrationSamples(const NarrationSamples&) = delete;
    NarrationSamples& operator=(const NarrationSamples&) = delete;

    const QString& destination() const { return m_destination; }
    // The private working folder beside the destination, made with the
    // first buffer.
    const QString& folder() const { return m_folder; }

    // Throws CaptureProblem(kWrongDestination), or std::system_error(EEXIST)
    // when a file is already there.
    void checkDestination() const;
    // A complete screen frame; only the first one counts. Its news comes by
    // way of another thread, so buffers that arrive before it are held (up
    // to kGapFrames) and placed once it is known.
    void screenFrame(Duration at);
    // A microphone buffer whose first frame was captured at `at`.
    void append(const PcmBuffer& buffer, Duration at);
    void setMuted(bool muted, Duration now);
    bool muted() const { return m_muted; }
    // Moves the file to the destination (0600, never replacing a file) and
    // returns where it lies. A gap or a change of format stops the take but
    // keeps what came before, with a notice. Throws CaptureProblem, MediaError
    // or std::system_error; then nothing of the take is left.
    NarrationResult finish();
    // Discards everything written.
    void cancel();
    bool closed() const { return m_closed; }
    // Frames in the file so far.
    long long written() const { return m_file ? m_file->frames() : 0; }

private:
    void record(std::exception_ptr error);
    void writeSilence(long long frames, qsizetype chunk);

    QString m_destination;
    QString m_folder;
    bool m_ownsFolder = false;
    std::optional<AudioFile> m_file;
    std::optional<Duration> m_origin;
    std::optional<Duration> m_first;
    std::deque<std::pair<PcmBuffer, Duration>> m_held;
    long long m_heldFrames = 0;
    bool m_muted = false;
    std::optional<Duration> m_audibleFrom;
    std::exception_ptr m_failure;
    // A gap or a format change: the take ends there but keeps its file.
    QString m_stoppedBy;
    bool m_closed = false;
    std::vector<float> m_scratch;
};

// Where a microphone's buffers lie in time. The sound server stamps each
// buffer when it arrives, a little late and by a varying amount; placing
// them by those stamps would fill or drop samples at every wobble. Buffers
// are placed end to end from the first one instead, and the place moves
// only when the earliest arrivals of a window show that the device's clock
// went its own way by more than a millisecond (drift), or that samples were
// lost (a gap). Lateness is trusted only when two windows in a row agree, so
// one slow stretch of the machine moves nothing.
class MicrophoneTimeline {
public:
    static constexpr int kWindow = 48;
    static constexpr Duration kDeadBand = std::chrono::milliseconds(1);

    explicit MicrophoneTimeline(double rate) : m_rate(rate) {}
    // The capture time of the first of frames that finished arriving at
    // `arrived`.
    Duration place(qsizetype frames, Duration arrived);

private:
    Duration span(long long frames) const;

    double m_rate;
    bool m_started = false;
    Duration m_anchor{};
    long long m_count = 0;
    int m_inWindow = 0;
    Duration m_windowLow = Duration::max();
    Duration m_previousLow{};
};

// The microphone narration of one screen recording: the default input, at
// whatever rate it runs, turned into 48 kHz mono and written by a
// NarrationSamples beside the movie. Created -> attached (to the screen
// stream) -> running -> closed, which is final. Thread-safe: the capture
// delivers on the sound server's thread.
class NarrationRecorder {
public:
    static constexpr qsizetype kCaptureFrames = 1024;

    static inline const QString kInUse = QStringLiteral("This microphone take is already in use.");
    static inline const QString kNotAttached = QStringLiteral("Attach the microphone to a new screen recording.");
    static inline const QString kNoMicrophone =
        QStringLiteral("Allow microphone access and connect a microphone to record narration.");
    static inline const QString kUnavailable = QStringLiteral("This microphone is unavailable.");
    static inline const QString kCannotRecord = QStringLiteral("Can’t record from this microphone.");
    static inline const QString kDidNotStart = QStringLiteral("Couldn’t start the microphone.");
    static inline const QString kNotRecording = QStringLiteral("The microphone isn’t recording.");

    // destination: the take's file. The input is used on the calling thread.
    NarrationRecorder(QString destination, AudioInput& input, Clock& clock);
    // Discards the take unless it was stopped.
    ~NarrationRecorder();
    NarrationRecorder(const NarrationRecorder&) = delete;
    NarrationRecorder& operator=(const NarrationRecorder&) = delete;

    // Before the screen stream starts; throws CaptureProblem(kInUse).
    void attach();
    // The screen stream's complete frames (only the first one counts).
    void screenFrame(Duration at);
    // Starts the microphone. Throws CaptureProblem or std::system_error.
    void start();
    // The same, without holding up the main thread while the sound server
    // answers.
    QCoro::Task<> startLater();
    // Ends the take and delivers the file. Throws; nothing is left then.
    NarrationResult stop();
    // Ends the take and removes everything it wrote.
    void cancel();
    // From the main thread, while the user toggles the microphone.
    void setMuted(bool muted);
    bool muted() const;

    const QString& destination() const { return m_samples.destination(); }

private:
    // With m_lock held: the capture opened, or what prevents it.
    void prepare();
    // With m_lock held: throws when the capture did not start.
    void started(const QString& failure);
    void close();
    void deliver(const PcmBuffer& buffer);

    AudioInput& m_input;
    Clock& m_clock;
    // Guards the state below; taken before m_queue, never inside it.
    mutable std::mutex m_lock;
    bool m_attached = false;
    bool m_closed = false;
    std::unique_ptr<AudioCapture> m_capture;
    // Serialises the samples between the capture's thread and the callers.
    mutable std::mutex m_queue;
    NarrationSamples m_samples;
    std::unique_ptr<Resampler> m_resampler;
    std::optional<MicrophoneTimeline> m_timeline;
    std::vector<std::vector<float>> m_converted;
    // A start still waiting for the server finds this false once it is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace molvik
