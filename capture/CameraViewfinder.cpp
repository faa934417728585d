#include "capture/CameraViewfinder.h"

#include "capture/CameraPreview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace molvik {

CameraViewfinder::CameraViewfinder(CameraPreview& preview, CameraShape shape, std::function<void()> turnOff,
                                   QWidget* parent)
    : QWidget(parent), m_preview(preview), m_shape(shape), m_turnOff(std::move(turnOff))
{
    auto* off = new QToolButton(this);
    off->setText(QStringLiteral("×"));
    off->setToolTip(QStringLiteral("Turn off camera"));
    off->move(4, 4);
    connect(off, &QToolButton::clicked, this, [this] {
        if (m_turnOff)
            m_turnOff();
    });
    connect(&m_preview, &Observable::changed, this, qOverload<>(&QWidget::update));
}

void CameraViewfinder::setShape(CameraShape shape)
{
    m_shape = shape;
    update();
}

void CameraViewfinder::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    switch (m_shape) {
    case CameraShape::circle: path.addEllipse(r); break;
    case CameraShape::rounded: path.addRoundedRect(r, r.width() * 0.2, r.height() * 0.2); break;
    case CameraShape::square: path.addRect(r); break;
    }
    p.fillPath(path, QColor(255, 255, 255, 17));
    p.setPen(QColor(255, 255, 255, 160));
    p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap,
               m_preview.running() ? QString() : QStringLiteral("The camera is not available yet."));
}

} // namespace molvik
