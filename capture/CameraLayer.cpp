/*
 * Carries the newest camera frame over to the main thread. enqueue() keeps a single waiting frame
 * and posts a single show(), which publishes whatever is waiting by then; flush() raises the
 * generation, so a show() posted earlier does nothing. The mutex guards the waiting frame, the
 * posted flag and the generation, but not the shown picture, which belongs to the main thread.
 */
#include "capture/CameraLayer.h"

#include "capture/CameraFeed.h"

namespace molvik {

CameraLayer::CameraLayer(QObject* parent) : QObject(parent) {}

CameraLayer::~CameraLayer()
{
    // First, so no frame is posted to a layer being destroyed.
    if (m_session && m_output)
        m_session->removeOutput(m_output);
}

std::unique_ptr<CameraLayer> CameraLayer::preview(CameraSession& session)
{
    auto layer = std::make_unique<CameraLayer>();
    CameraLayer* raw = layer.get();
    layer->m_session = &session;
    layer->m_output = session.addOutput([raw](const CameraFrame& frame) { raw->enqueue(frame); });
    return layer;
}

bool CameraLayer::isReadyForMoreMediaData() const
{
    std::lock_guard lock(m_mutex);
    return !m_posted;
}

void CameraLayer::enqueue(const CameraFrame& frame)
{
    std::lock_guard lock(m_mutex);
    m_waiting = frame;
    // Three frames arriving before show() runs cost one call, which shows the third.
    if (m_posted)
        return;
    m_posted = true;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(this, [this, generation] { show(generation); }, Qt::QueuedConnection);
}

void CameraLayer::show(quint64 generation)
{
    CameraFrame frame;
    {
        std::lock_guard lock(m_mutex);
        // m_posted is left as it is: after a flush it may already stand for a newer show().
        if (generation != m_generation)
            return;
        frame = std::move(m_waiting);
        m_waiting = {};
        m_posted = false;
    }
    m_shown = frame.image();
    ++m_framesShown;
    Q_EMIT changed();
}

void CameraLayer::flush()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_waiting = {};
        m_posted = false;
    }
    const bool had = !m_shown.isNull();
    m_shown = QImage();
    if (had)
        Q_EMIT changed();
}

} // namespace molvik
