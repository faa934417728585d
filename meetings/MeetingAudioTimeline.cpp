/*
 * Keeps two helpers for meeting sound: a timeline that takes pauses out of source times, and a
 * meter that turns samples into a level from 0 to 1. The timeline sums the length of finished
 * pauses and subtracts it from each later time, while sound from before the latest resume is
 * refused. Both strength() overloads compute a root mean square and reach level() by way of
 * fromRms().
 */
#include "meetings/MeetingAudioTimeline.h"

#include "meetings/MeetingError.h"
#include "platform/Audio.h"

#include <algorithm>
#include <cmath>

namespace molvik {

void MeetingAudioTimeline::setPaused(bool paused, Duration at)
{
    if (paused) {
        // A repeated pause keeps the first start, so the whole stretch is left out.
        if (!m_pauseStart)
            m_pauseStart = at;
        return;
    }
    if (!m_pauseStart)
        return;
    // Thrown before any state changes, so the timeline stays paused.
    if (at < *m_pauseStart)
        throw MeetingError(kClockChanged);
    // Paused at 10 s and resumed at 14 s, 4 s are omitted: sound at 15 s lands at 11 s, and late
    // sound stamped 13 s is dropped by the minimum set below.
    m_omitted += at - *m_pauseStart;
    m_pauseStart.reset();
    m_minimumSourceTime = at;
}

std::optional<Duration> MeetingAudioTimeline::adjusted(Duration at) const
{
    if (m_pauseStart || (m_minimumSourceTime && at < *m_minimumSourceTime))
        return std::nullopt;
    return at - m_omitted;
}

namespace MeetingAudioMeter {

namespace {

// Silence reads as this, so the logarithm stays finite.
constexpr double kFloor = 0.00001;

float fromRms(double rms)
{
    if (!std::isfinite(rms))
        return 0;
    return level(20.0 * std::log10(std::max(rms, kFloor)));
}

} // namespace

float level(double decibels)
{
    if (!std::isfinite(decibels))
        return 0;
    // -55 dB and below read 0, -6 dB and above read 1. Halfway, -30.5 dB gives 0.5 to the power
    // 1.45, about 0.37.
    return float(std::pow(std::clamp((decibels + 55.0) / 49.0, 0.0, 1.0), 1.45));
}

float strength(std::span<const float> samples)
{
    if (samples.empty())
        return 0;
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * double(s);
    return fromRms(std::sqrt(sum / double(samples.size())));
}

float strength(const PcmBuffer& buffer)
{
    const AudioFormat& format = buffer.format();
    // The storage reaches past the frames in use.
    const auto inUse = size_t(buffer.frameLength()) * size_t(format.stride());
    double loudest = 0;
    // The loudest buffer counts rather than the mean, so a silent one does not pull the level
    // down. Other sample formats leave count at 0 and read as silence.
    for (int b = 0; b < buffer.bufferCount(); ++b) {
        const std::span<const std::byte> bytes = buffer.bytes(b);
        double sum = 0;
        qsizetype count = 0;
        if (format.sample == AudioFormat::Sample::float32) {
            count = qsizetype(std::min(bytes.size() / sizeof(float), inUse));
            const auto* s = reinterpret_cast<const float*>(bytes.data());
            for (qsizetype i = 0; i < count; ++i)
                sum += double(s[i]) * double(s[i]);
        } else if (format.sample == AudioFormat::Sample::int16) {
            count = qsizetype(std::min(bytes.size() / sizeof(qint16), inUse));
            const auto* s = reinterpret_cast<const qint16*>(bytes.data());
            for (qsizetype i = 0; i < count; ++i) {
                const double v = double(s[i]) / 32767.0;
                sum += v * v;
            }
        }
        if (count == 0)
            continue;
        const double rms = std::sqrt(sum / double(count));
        // One NaN or infinite sample spoils its whole buffer's sum, so that buffer is passed over
        // and the others still count.
        if (std::isfinite(rms))
            loudest = std::max(loudest, rms);
    }
    return fromRms(loudest);
}

} // namespace MeetingAudioMeter

} // namespace molvik
