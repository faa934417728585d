#pragma once

#include "capture/CameraBubble.h"
#include "capture/NarrationTake.h"
#include "capture/PresenterCapture.h"
#include "capture/RecordingSignal.h"
#include "capture/RecordingStream.h"
#include "platform/Cancel.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class Clock;

// One screen recording from start to saved movie: owns the stream that
// captures and writes it, turns the stream's events into two signals (movie
// started, movie finished) with timed waits, reports the first unplanned end
// once, and saves what can be saved when it finishes. Main thread only.
class RecordingSession {
public:
    static constexpr Duration kStartLimit = std::chrono::seconds(12);
    static constexpr Duration kFinishLimit = std::chrono::seconds(20);
    static constexpr Duration kFinishLimitAfterInterruption = std::chrono::seconds(5);
    // Each of these bytes already in the movie adds a second to those limits.
    static constexpr qint64 kRewrittenPerSecond = qint64(50) << 20;

    RecordingSession(Clock& clock, RecordingStreamFactory makeStream);
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // Run the narration through voice isolation before it is mixed.
    bool isolateVoice = false;
    // The running microphone take; none without narration.
    std::unique_ptr<NarrationTake> narration;
    // What a narrated recording records and cleans its voice with, set
    // before start; without a microphone it is saved without narration.
    AudioInput* microphone = nullptr;
    VoiceEffectFactory isolation;
    // The separate presenter movie, fed by the camera bubble's camera (taken
    // from the bubble when it is shown); none without one. The session gives
    // it the screen's first frame and finishes it against the saved movie;
    // whatever goes wrong with it becomes presenterIssue, never costs the
    // movie.
    std::shared_ptr<PresenterCapture> presenter;

    // Hooks for the narration, set before start:
    // called once, when the first complete screen frame was captured, with
    // its time on the monotonic clock (the clock of Clock::now());
    std::function<void(Duration)> onFirstFrame;
    // awaited by finish() once the movie is saved at its path, before the
    // session lets go of it; the text it returns becomes audioIssue (empty:
    // nothing to report). Its errors are not shown.
    std::function<QCoro::Task<std::optional<QString>>(QString movie)> afterSave;

    // Shows the camera bubble inside bounds (global), first on target; with a
    // presenter maker the camera also goes into a separate presenter movie.
    // Called before start; its errors are the bubble's.
    QCoro::Task<> showCamera(CameraSource& source, QRectF bounds, QRectF target, CameraShape shape,
                             CameraBubble::PresenterMaker presenter, CameraBubble::DidMove didMove);
    // The bubble while it is shown.
    CameraBubble* camera() const { return m_camera.get(); }

    // Opens the microphone's take ahead of the screen, before the countdown:
    // an input that slept delivers only a second or so after it opens, and
    // what it would have heard meanwhile is lost. Its errors are start's.
    QCoro::Task<> openMicrophone(QString destination);
    // Returns once the movie has started and the session is live. A failed
    // start keeps what it made until finish().
    QCoro::Task<> start(CaptureSource source, QString destination, bool microphone,
                        std::function<void(std::exception_ptr)> onInterruption, CancelToken token = {});
    // Stops everything and saves what can be saved; called exactly once,
    // also after a failed start.
    QCoro::Task<> finish();

    bool live() const { return static_cast<bool>(m_onInterruption); }
    const std::optional<QString>& audioIssue() const { return m_audioIssue; }
    const std::optional<QString>& presenterIssue() const { return m_presenterIssue; }
    const std::optional<QString>& destination() const { return m_destination; }
    std::optional<Duration> firstFrame() const { return m_firstFrame; }

    // The narration's failure sentence for a movie whose take is at raw.
    static QString narrationLost(const QString& raw);

private:
    void interrupt(std::exception_ptr error);
    void cameraFailed(std::exception_ptr error);
    Duration finishLimit() const;
    void dropPresenter();
    RecordingStream::Events events();

    Clock& m_clock;
    RecordingStreamFactory m_makeStream;
    std::unique_ptr<RecordingStream> m_stream;
    std::optional<QString> m_destination;
    std::optional<QString> m_audioIssue;
    std::optional<QString> m_presenterIssue;
    RecordingSignal m_started;
    RecordingSignal m_finished;
    bool m_streamStarted = false;
    // The recorder reported the movie's first frame.
    bool m_movieStarted = false;
    bool m_streamStopped = false;
    bool m_wantsNarration = false;
    std::exception_ptr m_interrupted;
    bool m_closing = false;
    std::function<void(std::exception_ptr)> m_onInterruption;
    std::optional<Duration> m_firstFrame;
    std::unique_ptr<CameraBubble> m_camera;
    // Lets an event notice that the session went while it ran.
    std::shared_ptr<RecordingSession*> m_self;
};

} // namespace molvik
