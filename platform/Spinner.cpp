/*
 * Paints eight spokes around the widget's centre and turns them by a repeating clock timer that
 * showEvent() starts and hideEvent() drops, so a hidden spinner asks for no repaints.
 */
#include "platform/Spinner.h"

#include "platform/Clock.h"
#include "platform/Look.h"

#include <QPainter>

namespace molvik {

Spinner::Spinner(Clock& clock, QWidget* parent) : QWidget(parent), m_clock(clock)
{
    setFixedSize(16, 16);
}

Spinner::~Spinner() = default;

void Spinner::showEvent(QShowEvent*)
{
    m_turn = m_clock.every(80ms, [this] {
        // Twelve steps of 30 degrees make a full turn in 960 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void Spinner::hideEvent(QHideEvent*)
{
    m_turn.reset();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(m_angle);
    for (int i = 0; i < 8; ++i) {
        // The value rises from 0.25 to 0.85 around the ring.
        p.setPen(QPen(look::white(0.25 + 0.6 * i / 7.0), 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
        p.rotate(45);
    }
}

} // namespace molvik
