/*
 * Paints the held picture, scaled to fit and centred on black, after preparePicture() has had its
 * chance to replace it.
 */
#include "platform/linux/PictureSurface.h"

#include <QPainter>

namespace molvik {

PictureSurface::PictureSurface(QWidget* parent) : QWidget(parent)
{
    // Each paint fills the whole widget, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureSurface::setPicture(QImage picture)
{
    m_picture = std::move(picture);
    update();
}

void PictureSurface::paintEvent(QPaintEvent*)
{
    preparePicture();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_picture.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // 1920x1080 in an 800x800 widget becomes 800x450, drawn 175 pixels down.
    const QSize fitted = m_picture.size().scaled(size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
                      m_picture);
}

} // namespace molvik
