/*
 * Draws a row of bars whose heights and opacities come from the shared waveform at a given time.
 * While the widget is shown, a clock timer asks for repaints, and each paint has layout() work out
 * the bars anew. With a preview time no timer is started.
 */
#include "voice/SpeechMeter.h"

#include "platform/Clock.h"
#include "platform/Palette.h"
#include "voice/SpeechWaveform.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace molvik {

SpeechMeter::SpeechMeter(SpeechWaveform& waveform, Clock& clock, int count, std::optional<double> previewTime,
                         QWidget* parent)
    : QWidget(parent), m_waveform(waveform), m_clock(clock), m_count(std::max(0, count)), m_previewTime(previewTime)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    // Decoration only: nothing for assistive technology to read.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

// Defined here because the header only forward-declares ClockTimer, and destroying the unique_ptr
// needs the full type.
SpeechMeter::~SpeechMeter() = default;

QSize SpeechMeter::sizeHint() const
{
    // Bars are 4 wide and start every 6, with no gap after the last: 5 bars take 28. Zero bars
    // would give -2, hence the floor.
    return {std::max(0, m_count * 6 - 2), kHeight};
}

void SpeechMeter::setReduceMotion(bool value)
{
    m_reduceMotion = value;
    update();
}

std::vector<SpeechMeter::Bar> SpeechMeter::layout(double time) const
{
    const std::vector<float> values = m_waveform.bars(time, m_count);
    float peak = 0;
    for (size_t i = values.size() >= 3 ? values.size() - 3 : 0; i < values.size(); ++i)
        peak = std::max(peak, values[i]);
    const double height = kHeight;
    std::vector<Bar> bars;
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // At the height of 22, a value of 0 gives a stick of 4, 0.5 gives 13 and 1 fills the
        // frame. Opacity rises from 0.5 and is full from a value of 0.5 on.
        const double h = m_reduceMotion ? 5 : (height - 4) * v + 4;
        const double opacity = m_reduceMotion ? 0.35 + 0.65 * peak : std::min(v, 0.5) + 0.5;
        bars.push_back({QRectF(6.0 * double(i), (height - h) / 2, 4, h), opacity});
    }
    return bars;
}

void SpeechMeter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QSize frame = sizeHint();
    p.translate((width() - frame.width()) / 2.0, (height() - frame.height()) / 2.0);
    const double time = m_previewTime.value_or(toSeconds(m_clock.now()));
    for (const Bar& bar : layout(time)) {
        QColor color = Color::coral();
        color.setAlphaF(float(bar.opacity));
        p.setBrush(color);
        p.drawRoundedRect(bar.rect, 2, 2);
    }
}

void SpeechMeter::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_previewTime)
        m_redraw = m_clock.every(std::chrono::milliseconds(25), [this] { update(); });
}

void SpeechMeter::hideEvent(QHideEvent* event)
{
    // A hidden meter keeps no timer; showEvent() starts a new one.
    m_redraw.reset();
    QWidget::hideEvent(event);
}

} // namespace molvik
