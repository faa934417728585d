/*
 * Turns bursts of speech levels into a timed history and samples it for a row of bars. receive
 * spreads a buffer's levels back from its arrival time and sets the presentation delay; bars steps
 * through evenly spaced moments that far in the past and lets barValue blend or fade between
 * readings. The history has to stay in rising time order, because both the forward search and the
 * neighbour lookup rest on it.
 */
#include "voice/SpeechWaveform.h"

#include <algorithm>
#include <cmath>

namespace molvik {

void SpeechWaveform::reset()
{
    if (m_history.empty() && m_presentationDelay == 0)
        return;
    mutate([&] {
        m_history.clear();
        m_presentationDelay = 0;
    });
}

void SpeechWaveform::receive(const std::vector<float>& levels, double t)
{
    if (levels.empty() || !std::isfinite(t))
        return;
    const auto n = double(levels.size());
    const double gap = t - (m_history.empty() ? t : m_history.back().time);
    // Time went back or stood still, or the audio paused.
    if (gap <= 0 || gap > kWindow)
        reset();
    // Five levels arriving 0.1 s after the last buffer sit 0.02 s apart and fill the gap exactly;
    // after a reset or a longer gap they take kSlice steps.
    const double step = gap > 0 && gap < 0.16 ? gap / n : kSlice;
    mutate([&] {
        m_presentationDelay = std::min((n - 1) * kSlice, 0.08);
        const double first = t - step * (n - 1);
        // Old readings from the new buffer's first moment on are dropped, so appending keeps the
        // time order.
        std::erase_if(m_history, [&](const Reading& r) { return r.time < t - kWindow || r.time >= first; });
        for (size_t j = 0; j < levels.size(); ++j) {
            const float level = std::isfinite(levels[j]) ? std::clamp(levels[j], 0.0f, 1.0f) : 0.0f;
            m_history.push_back({t - step * (n - 1 - double(j)), level});
        }
        if (m_history.size() > kMaxReadings)
            m_history.erase(m_history.begin(), m_history.end() - qsizetype(kMaxReadings));
    });
}

// k is the index of the first reading at or after s, or the history's size when there is none.
float SpeechWaveform::barValue(double s, size_t k) const
{
    if (m_history.empty())
        return 0;
    if (k == 0) {
        const Reading& r = m_history.front();
        return r.level * float(std::max(0.0, 1 - (r.time - s) / kSlice));
    }
    if (k == m_history.size()) {
        // Held for one slice after the newest reading, then fading over the next.
        const Reading& r = m_history.back();
        return r.level * float(std::clamp(2 - (s - r.time) / kSlice, 0.0, 1.0));
    }
    const Reading& a = m_history[k - 1];
    const Reading& b = m_history[k];
    // Across a wide gap each side fades within one slice instead of being joined by a slope.
    if (b.time - a.time > 0.08) {
        return std::max(a.level * float(std::max(0.0, 1 - (s - a.time) / kSlice)),
                        b.level * float(std::max(0.0, 1 - (b.time - s) / kSlice)));
    }
    return a.level + (b.level - a.level) * float((s - a.time) / std::max(b.time - a.time, 0.000001));
}

std::vector<float> SpeechWaveform::bars(double t, int count) const
{
    if (count < 1)
        return {};
    const double base = t - m_presentationDelay;
    std::vector<float> values;
    values.reserve(size_t(count));
    size_t k = 0;
    for (int i = 0; i < count; ++i) {
        const double s = base - kSlice * double(count - 1 - i);
        // Bar times only increase, so the search goes on where it stopped.
        while (k < m_history.size() && m_history[k].time < s)
            ++k;
        values.push_back(barValue(s, k));
    }
    return values;
}

} // namespace molvik
