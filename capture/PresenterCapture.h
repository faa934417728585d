#pragma once

#include "platform/media/H264Encoder.h"
#include "platform/CameraSource.h"
#include "platform/Clock.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace molvik {

class CameraSession;

// A length in seconds as value / scale, as a movie file states it.
struct MovieLength {
    int64_t value = 0;
    int64_t scale = 1;
    double seconds() const { return scale > 0 ? double(value) / double(scale) : 0; }
};

// The presenter movie: the camera alone, H.264 in a QuickTime movie whose
// time scale is 60000, cut or held to exactly the screen movie's length.
// Written beside its destination under a hidden name and moved into place
// only when complete. Used from one thread at a time.
class PresenterWriter {
public:
    static constexpr int64_t kTimeScale = 60000;
    // The camera's first frame must come within this of the screen's, and
    // its last within this of the screen movie's end.
    static constexpr Duration kSyncLimit = std::chrono::milliseconds(800);

    static inline const QString kNotInSync = QStringLiteral("The camera didn’t start in sync with the display.");
    static inline const QString kFormatUnavailable = QStringLiteral("Camera format unavailable.");
    static inline const QString kFrameFailed = QStringLiteral("Couldn’t write a presenter frame.");
    static inline const QString kNoFrames = QStringLiteral("No presenter frames were captured.");
    static inline const QString kCameraStopped = QStringLiteral("The camera stopped before the screen.");
    static inline const QString kNotFinished = QStringLiteral("Couldn’t finish the presenter video.");
    static inline const QString kNotSaved = QStringLiteral("Couldn’t save the presenter video.");
    static inline const QString kNotSynchronized = QStringLiteral("The presenter video couldn’t be synchronized.");
    static inline const QString kNoScreenLength = QStringLiteral("Couldn’t read the screen recording’s length.");

    explicit PresenterWriter(const QString& destination);
    ~PresenterWriter();
    PresenterWriter(const PresenterWriter&) = delete;
    PresenterWriter& operator=(const PresenterWriter&) = delete;

    const QString& destination() const { return m_destination; }
    const QString& partial() const { return m_partial; }

    // One frame, elapsed after the screen's first frame. Never fails to the
    // caller: the first problem is kept, and later frames are then ignored.
    // 4:2:0 pictures go to the encoder as they are; the others are
    // converted. Frames of another size or layout than the first are dropped.
    void append(const CameraFrame& frame, Duration elapsed);
    // Brings the movie to length and moves it to the destination; throws
    // what went wrong. Always ends with cancel().
    void finish(MovieLength length);
    // Stops and discards: nothing is left at the partial name.
    void cancel();

    // In the movie's time scale.
    std::optional<int64_t> lastTime() const { return m_lastTime; }
    bool failed() const { return static_cast<bool>(m_failure); }

private:
    struct Media;
    struct Held {
        EncoderPicture picture;
        int64_t time;
    };
    void begin(const CameraFrame& frame);
    EncoderPicture picture(const CameraFrame& frame);
    void encode(const EncoderPicture& picture, int64_t time);
    void writePackets(std::optional<int64_t> end);
    void release(std::optional<int64_t> end);

    QString m_destination;
    QString m_partial;
    std::unique_ptr<Media> m_media;
    // Converted pictures not yet encoded: the newest are held back, so the
    // ones past the screen movie's end can still be left out.
    std::deque<Held> m_held;
    EncoderPicture m_lastPicture;
    std::optional<int64_t> m_lastTime;
    std::exception_ptr m_failure;
};

// Records the camera beside a screen recording. The screen's first complete
// frame sets the origin; camera frames after it go, stamped with their time
// since then, to the writer on a thread of the capture's own, so the camera
// never waits for the encoder (a frame that finds it busy is dropped).
class PresenterCapture {
public:
    static inline const QString kNoOutput = QStringLiteral("This camera can’t save a separate presenter video.");

    // Takes the frames of the camera's session (main thread); throws
    // kNoOutput when the session takes no more outputs.
    PresenterCapture(CameraSession& session, const QString& destination);
    // Frames are handed in by the caller.
    explicit PresenterCapture(const QString& destination);
    ~PresenterCapture();
    PresenterCapture(const PresenterCapture&) = delete;
    PresenterCapture& operator=(const PresenterCapture&) = delete;

    // Any thread. The first call after creation counts.
    void screenFrame(Duration at);
    // The camera's thread; returns at once.
    void cameraFrame(const CameraFrame& frame);
    // Returns once every frame handed in so far has reached the writer.
    void flush();
    // Stops accepting frames; returns once no frame can reach the writer.
    void freeze();
    // Freezes, reads the screen movie's length and finishes the writer to
    // it, off the calling thread; throws what went wrong.
    QCoro::Task<> finish(QString matching);
    // Freezes and discards the presenter movie.
    void cancel();

    PresenterWriter& writer() { return *m_writer; }

private:
    void run();

    std::shared_ptr<PresenterWriter> m_writer;
    QPointer<CameraSession> m_session;
    int m_output = 0;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<Duration> m_origin;
    bool m_accepting = true;
    bool m_busy = false;
    bool m_quit = false;
    std::deque<CameraFrame> m_queue;
    std::thread m_thread;
};

// The length of a movie's first video track; throws when it has none.
MovieLength videoLength(const QString& movie);

} // namespace molvik
