#pragma once

#include "capture/CameraLayer.h"
#include "capture/CameraShape.h"

#include <QPointer>

#include <atomic>
#include <memory>

class QWidget;

namespace molvik {

class CameraSession;

// A second picture of the camera bubble's session for the recording
// controls, drawn only while switched on. A frame that comes while the
// previous one is still waiting to be drawn is dropped, so the mirror never
// holds back the camera or the recording.
class CameraMirror {
public:
    // None when the session takes no more outputs.
    static std::unique_ptr<CameraMirror> make(CameraSession& session);
    ~CameraMirror();

    CameraLayer& layer() { return m_layer; }
    bool enabled() const { return m_enabled; }
    // Main thread. Off forgets the last frame, so it never shows again.
    void display(bool on);

    int framesDropped() const { return m_dropped; }
    int framesDelivered() const { return m_delivered; }

private:
    CameraMirror(CameraSession& session, int output);
    void take(const CameraFrame& frame);

    CameraLayer m_layer;
    QPointer<CameraSession> m_session;
    int m_output;
    bool m_enabled = false;
    std::atomic<int> m_dropped{0};
    std::atomic<int> m_delivered{0};
};

// The mirror's picture cut to the shape, without a ring.
QWidget* mirrorSurface(CameraMirror& mirror, CameraShape shape, QWidget* parent);

} // namespace molvik
