/*
 * Draws a camera layer's picture clipped to a shape, with an optional ring. A new shape or border,
 * a resize or a change of screen leads to updateMask(), which stores the clip and ring outlines
 * for paintEvent() to use. The layer's changed signal only schedules a repaint, so a new frame
 * does not rebuild the outlines.
 */
#include "capture/CameraMaskView.h"

#include "capture/CameraLayer.h"

#include <QEvent>
#include <QPainter>
#include <QWindow>

namespace molvik {

CameraMaskView::CameraMaskView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    // No outline until someone gives it a size.
    resize(0, 0);
}

CameraLayer* CameraMaskView::video() const { return m_video; }

void CameraMaskView::display(CameraLayer* video, CameraShape shape, qreal border)
{
    if (video == m_video && shape == m_shape && border == m_border)
        return;
    ++m_layerChanges;
    if (video != m_video) {
        // The view follows one layer at a time, so the old one must stop causing repaints.
        disconnect(m_videoChanged);
        m_video = video;
        if (video)
            m_videoChanged = connect(video, &CameraLayer::changed, this, qOverload<>(&QWidget::update));
    }
    m_shape = shape;
    m_border = border;
    updateMask();
    update();
}

void CameraMaskView::setShape(CameraShape shape)
{
    if (shape == m_shape)
        return;
    m_shape = shape;
    updateMask();
    update();
}

void CameraMaskView::updateMask()
{
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    if (bounds.isEmpty())
        return;
    // Only kept for maskScale(): the outlines are in the widget's own coordinates and are not
    // multiplied by it.
    m_scale = window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio() : devicePixelRatioF();
    if (m_scale <= 0)
        m_scale = 1;
    m_matte = cameraPath(m_shape, bounds, 0);
    // A pen paints half its width on each side of its path. A border of 4 is inset by 2 and so
    // covers 0 to 4 inside the edge.
    m_ring = cameraPath(m_shape, bounds, m_border * 0.5);
    Q_EMIT maskChanged();
}

void CameraMaskView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateMask();
}

bool CameraMaskView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // A move to a screen of another scale.
    if (event->type() == QEvent::ScreenChangeInternal)
        updateMask();
    return handled;
}

void CameraMaskView::paintEvent(QPaintEvent*)
{
    if (m_matte.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipPath(m_matte);
    p.fillRect(rect(), Qt::black);
    if (m_video && !m_video->image().isNull()) {
        const QImage& picture = m_video->image();
        // Fill the view, keeping the picture's proportions.
        const QSizeF fill = QSizeF(picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        // In a 200×200 view a 640×480 picture grows to about 267×200 and starts near x = -33, so
        // both sides lose the same amount.
        QRectF target(QPointF((width() - fill.width()) / 2, (height() - fill.height()) / 2), fill);
        p.save();
        if (m_video->mirrored()) {
            // Maps x to width() - x. The target is centred, so its mirror image covers the same
            // area.
            p.translate(width(), 0);
            p.scale(-1, 1);
        }
        p.drawImage(target, picture);
        p.restore();
    }
    if (m_border > 0) {
        // The ring already lies inside the outline and needs no clip.
        p.setClipping(false);
        QPen pen(QColor::fromRgbF(1, 1, 1, 0.92));
        pen.setWidthF(m_border);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(m_ring);
    }
}

CameraSurface::CameraSurface(CameraLayer* preview, CameraShape shape, QWidget* parent) : CameraMaskView(parent)
{
    display(preview, shape, 0);
}

} // namespace molvik
