#pragma once

#include "platform/VoiceEffect.h"

#include <QString>

#include <atomic>

namespace molvik {

// Cleans the voice in a narration file offline: the whole file once through
// the voice effect, in blocks of 4096 frames, into a new CAF file of exactly
// the source's length that lines up with it sample for sample.
namespace VoiceIsolation {

inline constexpr int kBlock = 4096;
// The longest delay an effect may report.
inline constexpr double kLatencyLimit = 10.0;
inline const QString kFailure = QStringLiteral("Couldn’t isolate the voice in this recording.");

// Writes output (a new path ending in ".caf", any case) from input; input is
// untouched. Throws CaptureProblem(kFailure), MediaError or std::system_error
// of a file, or CaptureCancelled once stop is set (checked on entry, before
// every block and before the final move). Leaves nothing at output on failure.
// Blocking: runs off the main thread.
void process(const QString& input, const QString& output, const VoiceEffectFactory& effect,
             const std::atomic_bool& stop);

// The frames to drop for a latency in seconds at a rate: rounded, halves away
// from zero. Throws CaptureProblem(kFailure) for a latency that is not finite,
// negative or over the limit.
long long delayFrames(double latency, double sampleRate);

} // namespace VoiceIsolation
} // namespace molvik
