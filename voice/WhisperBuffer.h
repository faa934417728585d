#pragma once

#include "platform/Audio.h"

// The quiet-speech boost: a gain curve that raises quiet samples up to
// sevenfold and bends loud ones back so that none leaves -1...1. Pure; runs
// on the capture thread for every buffer while the boost is on.
namespace molvik::WhisperBuffer {

constexpr float kLowerThreshold = 0.0001f;
constexpr float kRampWidth = 0.0008f;
constexpr float kExtraGain = 6;
constexpr float kUpperBound = 1;

// A new buffer with the boosted samples; the source is left as it was.
// Buffers of integer samples come back as an unchanged copy.
PcmBuffer copyEnhancing(const PcmBuffer& source);
// The boost in place; nothing for a buffer without float samples.
void enhance(PcmBuffer& buffer);
// One sample through the curve.
float boosted(float x);

} // namespace molvik::WhisperBuffer
