/*
 * Paints one digit over a grey track and a coral arc; the digit is fixed at construction, so
 * another number needs another widget.
 */
#include "app/CountdownIndicator.h"

#include "platform/Palette.h"

#include <QPainter>

#include <algorithm>

namespace molvik {

CountdownIndicator::CountdownIndicator(int digit, QWidget* parent) : QWidget(parent), m_digit(digit)
{
    setFixedSize(kSide, kSide);
    setAccessibleName(tr("Recording in ") + QString::number(digit));
}

void CountdownIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 2-point strokes lie inside the frame.
    const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);

    QPen track(Color::rule(), 2);
    painter.setPen(track);
    painter.drawEllipse(ring);

    // Qt counts angles from three o'clock, anticlockwise, in 1/16 degree.
    const double share = std::clamp(m_digit / 3.0, 0.0, 1.0);
    QPen arc(Color::coral(), 2);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // The start is the top, 90 × 16, and a negative span runs clockwise. Digit 2 gives a share of
    // 2/3 and a span of −3840, which is 240 degrees; 3 or more closes the ring.
    painter.drawArc(ring, 90 * 16, -qRound(share * 360 * 16));

    QFont font = this->font();
    font.setPixelSize(16);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, QString::number(m_digit));
}

} // namespace molvik
