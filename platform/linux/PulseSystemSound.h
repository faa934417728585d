#pragma once

#include "platform/SystemSound.h"

namespace molvik {

// The sound server (PulseAudio, or PipeWire's PulseAudio service): what the
// default output plays comes from that output's monitor source.
class PulseSystemSound final : public SystemSound {
public:
    std::unique_ptr<SoundCapture> captureOutput() override;
};

} // namespace molvik
