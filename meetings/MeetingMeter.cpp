/*
 * Paints a centred row of rounded bars whose height and opacity follow one audio level. setLevel
 * clamps the level into m_target, and m_drawn then follows it, through the animation or at once
 * when the widget is hidden or motion is reduced. paintEvent reads m_drawn and not the target, so
 * it paints whatever step the animation has reached.
 */
#include "meetings/MeetingMeter.h"

#include "platform/Look.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace molvik {

namespace meter {

double effective(float level)
{
    // NaN compares false both ways: it falls through to 0.
    if (!(level > 0))
        return 0;
    return level > 1 ? 1.0 : double(level);
}

double barHeight(double e, double gain, bool reduceMotion)
{
    return reduceMotion ? kStillHeight : e * 25 * gain + 3;
}

double opacity(double e)
{
    // Silence still shows at 0.45; a level of 0.5 gives 0.725.
    return 0.45 + 0.55 * e;
}

double width(std::size_t bars)
{
    // Fifteen bars have fourteen gaps: 15 × 2.5 + 14 × 2 = 65.5. Zero is handled apart because the
    // unsigned bars - 1 would wrap around.
    return bars == 0 ? 0 : double(bars) * kBarWidth + double(bars - 1) * kSpacing;
}

QString accessibleValue(double e)
{
    return QString::number(int(std::floor(std::clamp(e, 0.0, 1.0) * 100))) + QStringLiteral(" percent");
}

} // namespace meter

MeetingMeter::MeetingMeter(std::vector<double> gains, QWidget* parent) : QWidget(parent), m_gains(std::move(gains))
{
    setAccessibleName(QStringLiteral("Meeting audio level"));
    setAccessibleDescription(meter::accessibleValue(0));
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(meter::kAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_drawn = value.toDouble();
        update();
    });
}

void MeetingMeter::setLevel(float level)
{
    const double e = meter::effective(level);
    if (e == m_target)
        return;
    m_target = e;
    setAccessibleDescription(meter::accessibleValue(e));
    m_animation->stop();
    if (m_reduceMotion || !isVisible()) {
        m_drawn = e;
        update();
        return;
    }
    // Starts from what is drawn now, so a level that arrives mid-animation causes no jump.
    m_animation->setStartValue(m_drawn);
    m_animation->setEndValue(e);
    m_animation->start();
}

void MeetingMeter::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    // Stopped first, or a later animation step would overwrite the value set below.
    m_animation->stop();
    m_drawn = m_target;
    update();
}

QSize MeetingMeter::sizeHint() const
{
    // 28 is the full-level height of a bar with gain 1: 1 × 25 × 1 + 3.
    return QSize(int(std::ceil(meter::width(m_gains.size()))), 28);
}

void MeetingMeter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(meter::opacity(m_drawn));
    p.setPen(Qt::NoPen);
    p.setBrush(look::coral());
    const double total = meter::width(m_gains.size());
    double x = (width() - total) / 2;
    const double middle = height() / 2.0;
    for (double gain : m_gains) {
        const double h = meter::barHeight(m_drawn, gain, m_reduceMotion);
        const QRectF bar(x, middle - h / 2, meter::kBarWidth, h);
        p.drawRoundedRect(bar, meter::kBarWidth / 2, meter::kBarWidth / 2);
        x += meter::kBarWidth + meter::kSpacing;
    }
}

} // namespace molvik
