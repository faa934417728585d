#pragma once

#include "platform/VoiceEffect.h"

namespace molvik {

// The voice effect on speexdsp's preprocessor: its noise suppressor, run on
// 10 ms frames of each channel.
std::unique_ptr<VoiceEffect> makeSpeexVoiceEffect();

} // namespace molvik
