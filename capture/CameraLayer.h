#pragma once

#include "platform/CameraSource.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <memory>
#include <mutex>

namespace molvik {

class CameraSession;

// A camera picture that views draw: the latest frame handed to it, shown on
// the main thread. Frames come from any thread; while one waits to be shown
// the layer is not ready for more, so a consumer that cares drops frames
// instead of queueing them.
class CameraLayer : public QObject {
    Q_OBJECT
public:
    explicit CameraLayer(QObject* parent = nullptr);
    ~CameraLayer() override;

    // A layer fed every frame of the session while both exist.
    static std::unique_ptr<CameraLayer> preview(CameraSession& session);

    // Drawn as a mirror image (the user sees themself as in a mirror).
    bool mirrored() const { return m_mirrored; }
    void setMirrored(bool mirrored) { m_mirrored = mirrored; }

    // Any thread.
    bool isReadyForMoreMediaData() const;
    void enqueue(const CameraFrame& frame);

    // Main thread: forgets the frame shown and any still waiting, so neither
    // shows again.
    void flush();
    // Main thread: the picture to draw; null before the first frame.
    const QImage& image() const { return m_shown; }
    int framesShown() const { return m_framesShown; }

Q_SIGNALS:
    // A new picture, or none after flush().
    void changed();

private:
    void show(quint64 generation);

    mutable std::mutex m_mutex;
    CameraFrame m_waiting;
    bool m_posted = false;
    quint64 m_generation = 0;
    QImage m_shown;
    int m_framesShown = 0;
    bool m_mirrored = false;
    QPointer<CameraSession> m_session;
    int m_output = 0;
};

} // namespace molvik
