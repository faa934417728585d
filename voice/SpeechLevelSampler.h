#pragma once

#include "platform/Audio.h"

#include <vector>

// Loudness levels of one captured buffer, one for every 20 ms of audio, each
// 0...1: -55 dB and below give 0, -6 dB and louder give 1. Pure; runs on the
// capture thread.
namespace molvik::SpeechLevelSampler {

// Empty when the buffer has no frames, no float samples or no sample rate.
std::vector<float> levels(const PcmBuffer& buffer);

} // namespace molvik::SpeechLevelSampler
