#include "remote/mac/viewer/RemoteVideo.h"

#include "remote/protocol/FrameProbe.h"
#include "remote/protocol/RemoteSession.h"

#include <QPaintEvent>
#include <QPainter>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <mutex>
#include <optional>

namespace molvik {

// Where the library's thread leaves pictures for the widget. The widget
// clears `target` before it goes, under the lock, so nothing is posted to
// it afterwards.
struct RemoteVideo::Inbox {
    std::mutex lock;
    RemoteVideo* target = nullptr;
    std::optional<webrtc::VideoFrame> frame;
    bool posted = false;
    // What the main thread drew from; only touched there.
    std::optional<webrtc::VideoFrame> current;
};

RemoteVideo::RemoteVideo(RemoteSession& session, QWidget* parent) : RemoteVideo(nullptr, parent)
{
    m_session = &session;
    connect(&session, &Observable::changed, this, [this] {
        if (m_session && m_session->videoProbe() != m_probe)
            setProbe(m_session->videoProbe());
    });
    setProbe(session.videoProbe());
}

RemoteVideo::RemoteVideo(std::shared_ptr<remote::FrameProbe> probe, QWidget* parent)
    : QWidget(parent), m_inbox(std::make_shared<Inbox>())
{
    m_inbox->target = this;
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setProbe(std::move(probe));
}

RemoteVideo::~RemoteVideo()
{
    {
        std::lock_guard lock(m_inbox->lock);
        m_inbox->target = nullptr;
    }
    if (m_probe)
        m_probe->detach(m_attachment);
    sws_freeContext(m_scaler);
}

void RemoteVideo::setProbe(std::shared_ptr<remote::FrameProbe> probe)
{
    if (m_probe)
        m_probe->detach(m_attachment);
    {
        std::lock_guard lock(m_inbox->lock);
        m_inbox->frame.reset();
    }
    m_inbox->current.reset();
    m_shown = QImage();
    m_pictureSize = QSize();
    m_probe = std::move(probe);
    update();
    if (!m_probe)
        return;
    // A new track is a new picture: anything of the old one still queued
    // was dropped above, and the probe primes this view with its latest.
    const std::weak_ptr<Inbox> weak = m_inbox;
    m_attachment = m_probe->attach([weak](const webrtc::VideoFrame& frame) {
        const auto inbox = weak.lock();
        if (!inbox)
            return;
        std::lock_guard lock(inbox->lock);
        if (!inbox->target)
            return;
        inbox->frame = frame;
        if (!std::exchange(inbox->posted, true))
            QMetaObject::invokeMethod(inbox->target, &RemoteVideo::take, Qt::QueuedConnection);
    });
}

void RemoteVideo::take()
{
    std::optional<webrtc::VideoFrame> frame;
    {
        std::lock_guard lock(m_inbox->lock);
        m_inbox->posted = false;
        frame = std::exchange(m_inbox->frame, std::nullopt);
    }
    if (!frame)
        return;
    const QSize size(frame->width, frame->height);
    m_inbox->current = std::move(frame);
    m_stale = true;
    update();
    if (size != m_pictureSize) {
        m_pictureSize = size;
        Q_EMIT pictureSizeChanged(size);
    }
}

QRect RemoteVideo::fit(QSize picture, QRect bounds)
{
    if (picture.isEmpty() || bounds.isEmpty())
        return {};
    const QSize fitted = picture.scaled(bounds.size(), Qt::KeepAspectRatio);
    const QSize size(std::max(1, fitted.width()), std::max(1, fitted.height()));
    return QRect(bounds.topLeft() + QPoint((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2),
                 size);
}

void RemoteVideo::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    const auto& frame = m_inbox->current;
    // Device pixels, so a scaled screen gets a sharp picture.
    const qreal ratio = devicePixelRatioF();
    const QRect target = pictureRect();
    if (!frame || target.isEmpty())
        return;
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
    if (m_stale || m_shown.size() != pixels) {
        const int w = frame->width, h = frame->height;
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        if (frame->i420.size() < qsizetype(w) * h + 2 * qsizetype(cw) * ch)
            return;
        m_scaler = sws_getCachedContext(m_scaler, w, h, AV_PIX_FMT_YUV420P, pixels.width(), pixels.height(),
                                        AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_scaler)
            return;
        // The host encodes BT.709 in video range.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(m_scaler, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
        // One picture reused frame after frame: a new one each time would
        // map and fault in megabytes per frame.
        if (m_shown.size() != pixels)
            m_shown = QImage(pixels, QImage::Format_RGB32);
        const auto* y = reinterpret_cast<const uint8_t*>(frame->i420.constData());
        const uint8_t* const planes[3] = {y, y + qsizetype(w) * h, y + qsizetype(w) * h + qsizetype(cw) * ch};
        const int strides[3] = {w, cw, cw};
        uint8_t* out[1] = {m_shown.bits()};
        const int outStrides[1] = {int(m_shown.bytesPerLine())};
        sws_scale(m_scaler, planes, strides, 0, h, out, outStrides);
        m_shown.setDevicePixelRatio(ratio);
        m_stale = false;
    }
    painter.drawImage(target.topLeft(), m_shown);
}

} // namespace molvik
