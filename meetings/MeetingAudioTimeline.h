#pragma once

#include "platform/Clock.h"

#include <QString>

#include <optional>
#include <span>

namespace molvik {

class PcmBuffer;

// Cuts the paused stretches out of a meeting's audio: what is captured while
// paused never reaches the file, and everything after a pause moves back by
// the total paused time, so the recording plays without gaps. Times are
// capture times on the monotonic clock.
class MeetingAudioTimeline {
public:
    static inline const QString kClockChanged = QStringLiteral("The meeting clock changed. Saving recorded audio.");

    // A second pause keeps the first pause time; a resume while running
    // does nothing. A resume before the pause began throws MeetingError
    // (kClockChanged) and changes nothing.
    void setPaused(bool paused, Duration at);
    // Where sound captured at `at` goes once the pauses are cut out; none
    // while paused and for sound from before the last resume.
    std::optional<Duration> adjusted(Duration at) const;

    bool paused() const { return m_pauseStart.has_value(); }
    Duration omitted() const { return m_omitted; }

private:
    std::optional<Duration> m_pauseStart;
    std::optional<Duration> m_minimumSourceTime;
    Duration m_omitted{};
};

// The meeting's level meter reading of a stretch of sound, 0 to 1.
namespace MeetingAudioMeter {

// The display level of a power in decibels: -55 dB and below read 0, -6 dB
// and above 1, on a curve between; a reading that is not a number reads 0.
float level(double decibels);
// The level of the root mean square of the samples.
float strength(std::span<const float> samples);
// The same for a buffer of 32-bit float or 16-bit samples, its channels
// together; any other layout reads 0.
float strength(const PcmBuffer& buffer);

} // namespace MeetingAudioMeter

} // namespace molvik
