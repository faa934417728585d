#include "capture/CameraMirror.h"

#include "capture/CameraFeed.h"
#include "capture/CameraMaskView.h"

namespace molvik {

std::unique_ptr<CameraMirror> CameraMirror::make(CameraSession& session)
{
    // Taken now, with no call until switched on.
    const int output = session.addOutput({});
    if (output == 0)
        return nullptr;
    return std::unique_ptr<CameraMirror>(new CameraMirror(session, output));
}

CameraMirror::CameraMirror(CameraSession& session, int output) : m_session(&session), m_output(output)
{
    // The same mirror image as the bubble shows.
    m_layer.setMirrored(true);
}

CameraMirror::~CameraMirror()
{
    if (m_session)
        m_session->removeOutput(m_output);
}

void CameraMirror::display(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    if (!m_session)
        return;
    if (on) {
        m_session->setOutput(m_output, [this](const CameraFrame& frame) { take(frame); });
        return;
    }
    // No call runs once setOutput returns, so the flush is the last word.
    m_session->setOutput(m_output, {});
    m_layer.flush();
}

void CameraMirror::take(const CameraFrame& frame)
{
    if (!m_layer.isReadyForMoreMediaData()) {
        ++m_dropped;
        return;
    }
    ++m_delivered;
    m_layer.enqueue(frame);
}

QWidget* mirrorSurface(CameraMirror& mirror, CameraShape shape, QWidget* parent)
{
    return new CameraSurface(&mirror.layer(), shape, parent);
}

} // namespace molvik
