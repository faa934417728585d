#pragma once

#include "capture/CameraShape.h"
#include "capture/RecordingSession.h"
#include "capture/RecordingStream.h"
#include "platform/Cancel.h"
#include "platform/Observable.h"
#include "platform/ScreenSource.h"
#include "setup/MacPermission.h"

#include <QCoroTask>
#include <QImage>
#include <QRectF>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

class AudioInput;
class AudioOutput;
class Clock;
class SystemSound;

// A display the engine can capture.
using CaptureDisplay = ScreenDisplay;

// What the engine records with; a missing part reads as none.
struct CaptureSystem {
    ScreenSource* screen = nullptr;
    SystemSound* sound = nullptr;
    // The microphone, whose default input a narrated recording needs.
    AudioInput* microphone = nullptr;
    // Makes each recording's stream; empty: the real movie stream over screen and sound.
    RecordingStreamFactory makeStream;
    // Whether the user allows a device (microphone, camera); empty: allowed.
    std::function<bool(MacPermission)> authorized;
    // Cleans the narration's voice; empty: no voice isolation here.
    VoiceEffectFactory isolation = {};
    // Plays the countdown sound; none: the countdown is silent.
    AudioOutput* speaker = nullptr;
    // The camera of the camera bubble; none: no camera.
    CameraSource* camera = nullptr;
    // The recording controls' camera spot (global) for a recording on a
    // screen; none: no place for the camera there.
    std::function<std::optional<QRectF>(const CaptureDisplay& screen)> cameraSpot = {};
    // Attaches the separate presenter movie, written to the file, to the
    // bubble's camera session; empty: no presenter movies here.
    std::function<std::shared_ptr<PresenterCapture>(CameraSession& session, const QString& output)> presenter = {};
};

// The one object through which the application records the screen and takes
// screenshots. It checks a request, builds the capture source, and hands it
// to a RecordingSession, which it holds from the start request until the stop
// has finished. Main thread only.
class CaptureEngine : public Observable {
    Q_OBJECT
public:
    static inline const QString kPresenterPrefix =
        QStringLiteral("The screen recording was saved without a separate presenter video. ");

    explicit CaptureEngine(Clock& clock, QObject* parent = nullptr);
    ~CaptureEngine() override;

    void setSystem(CaptureSystem system);
    const CaptureSystem& system() const { return m_system; }

    // The capturable displays, main display first, then by display number.
    const std::vector<CaptureDisplay>& displays() const { return m_displays; }
    // The recording being prepared or running, if any.
    RecordingSession* recording() const { return m_recording.get(); }
    const std::optional<QString>& audioIssue() const { return m_audioIssue; }
    const std::optional<QString>& presenterIssue() const { return m_presenterIssue; }

    // Called once a running recording has been interrupted and wound up.
    std::function<void(std::exception_ptr)> onFailure;
    // Handed each new session before it starts (the narration's hooks).
    std::function<void(RecordingSession&)> prepareSession;

    // Reads the capturable displays; throws CaptureProblem when there are none.
    QCoro::Task<> refresh();
    // Writes one PNG still of the display or of a rectangle in it, without
    // the pointer; never replaces a file.
    QCoro::Task<> screenshot(CaptureDisplay display, std::optional<QRectF> region, QString output);
    // Returns once the recording runs. beforeRecording (the countdown) runs
    // after every check; a cancelled token ends the start with
    // CaptureCancelled after it and again once the source is built.
    QCoro::Task<> start(CaptureDisplay display, std::optional<QRectF> region, bool camera, bool microphone,
                        bool systemAudio, QString output, std::optional<QString> presenterOutput, bool isolateVoice,
                        CameraShape cameraShape, std::function<QCoro::Task<>()> beforeRecording,
                        CancelToken token = {});
    // A still of the display or of a rectangle in it, without the pointer.
    QCoro::Task<QImage> picture(CaptureDisplay display, std::optional<QRectF> region);
    // Finishes the running recording and sets the two issues.
    QCoro::Task<> stop();
    void setCameraShape(CameraShape shape);
    // The running bubble's new target, or its own placement again; nothing
    // without a bubble.
    void positionCamera(const QRectF& target);
    void resetCameraPosition();
    // The camera picture for the recording controls while the bubble is away
    // from their camera spot, as the bubble last reported it.
    CameraMirror* cameraMirror() const { return m_cameraMirror; }

    // Whether recordings leave this application's windows out (all but the
    // camera bubble); where the screen cannot, they show in the movie.
    bool hidesOwnWindows() const;

    // Whether a file reads as a movie with pictures, or as an image.
    static bool readable(const QString& file, bool movie);
    // Encodes an image as PNG into a new file (created exclusively, 0600).
    static void writePNG(const QImage& image, const QString& output);
    // Where a movie or screenshot comes from, checked against the displays
    // now on screen. Throws CaptureProblem.
    CaptureSource source(const CaptureDisplay& display, std::optional<QRectF> region, bool movie) const;

private:
    QCoro::Task<> windUp(RecordingSession* session, std::exception_ptr error);
    QCoro::Task<> abandon(std::exception_ptr error);

    Clock& m_clock;
    CaptureSystem m_system;
    std::vector<CaptureDisplay> m_displays;
    std::optional<QString> m_audioIssue;
    std::optional<QString> m_presenterIssue;
    std::unique_ptr<RecordingSession> m_recording;
    std::unique_ptr<ClockTimer> m_windUp;
    CameraMirror* m_cameraMirror = nullptr;
    CancelSource m_work;
};

} // namespace molvik
