#include "voice/SpeechMeter.h"

#include "voice/SpeechWaveform.h"

#include <QPainter>

#include <algorithm>

namespace molvik {

SpeechMeter::SpeechMeter(SpeechWaveform& waveform, int count, std::optional<double>, QWidget* parent)
    : QWidget(parent), m_waveform(waveform), m_count(std::max(1, count))
{
    connect(&m_waveform, &Observable::changed, this, qOverload<>(&QWidget::update));
}

QSize SpeechMeter::sizeHint() const
{
    return {m_count * 5, 24};
}

void SpeechMeter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& levels = m_waveform.levels();
    const double slot = double(width()) / m_count;
    for (int i = 0; i < m_count; ++i) {
        const int from = int(levels.size()) - m_count + i;
        const float level = from >= 0 ? std::clamp(levels[size_t(from)], 0.0f, 1.0f) : 0.0f;
        const double h = std::max(2.0, double(level) * height());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 160));
        p.drawRoundedRect(QRectF(i * slot + 1, (height() - h) / 2, std::max(1.0, slot - 2), h), 1, 1);
    }
}

} // namespace molvik
