#pragma once

#include "capture/CameraShape.h"
#include "platform/Observable.h"

#include <QCoroTask>
#include <QRectF>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

// A display the engine can capture.
struct CaptureDisplay {
    quint32 displayID = 0;
    QRectF frame;
    bool operator==(const CaptureDisplay&) const = default;
};

// Records the narration of a running recording.
class NarrationRecorder {
public:
    bool muted() const { return m_muted; }
    void setMuted(bool muted) { m_muted = muted; }

private:
    bool m_muted = false;
};

struct NarrationTake {
    NarrationRecorder recorder;
};

// A running recording.
struct RecordingSession {
    bool isolateVoice = false;
    std::unique_ptr<NarrationTake> narration;
};

// Screen, camera and narration capture. No capture backend is available to
// it yet: it lists no displays, and recordings and screenshots fail with a
// plain sentence.
class CaptureEngine : public Observable {
    Q_OBJECT
public:
    explicit CaptureEngine(QObject* parent = nullptr);
    ~CaptureEngine() override;

    const std::vector<CaptureDisplay>& displays() const { return m_displays; }
    // The running recording; none ever starts.
    RecordingSession* recording() const { return nullptr; }
    const std::optional<QString>& audioIssue() const { return m_audioIssue; }
    const std::optional<QString>& presenterIssue() const { return m_presenterIssue; }

    // Called when a running recording fails on its own.
    std::function<void(std::exception_ptr)> onFailure;

    // Reads the capturable displays; throws CaptureProblem when there are none.
    QCoro::Task<> refresh();
    // Writes one PNG still of the display or of a rectangle in it.
    QCoro::Task<> screenshot(CaptureDisplay display, std::optional<QRectF> region, QString output);
    // Returns once the recording runs; throws CaptureProblem or MacPermission.
    QCoro::Task<> start(CaptureDisplay display, std::optional<QRectF> region, bool camera, bool microphone,
                        bool systemAudio, QString output, std::optional<QString> presenterOutput, bool isolateVoice,
                        CameraShape cameraShape, std::function<QCoro::Task<>()> beforeRecording);
    // Finishes the running recording; throws when none runs.
    QCoro::Task<> stop();
    void setCameraShape(CameraShape shape);

private:
    std::vector<CaptureDisplay> m_displays;
    std::optional<QString> m_audioIssue;
    std::optional<QString> m_presenterIssue;
};

} // namespace molvik
