#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

// An offline voice cleaner for recorded narration: float samples in, one
// output frame for every input frame, the output running latency() behind
// the input. One instance serves one pass over one file.
class VoiceEffect {
public:
    virtual ~VoiceEffect() = default;

    // Sets the stream before the first block: its rate, its channels and the
    // largest block process() will get. False when the effect refuses it.
    virtual bool prepare(double sampleRate, int channels, int maxFrames) = 0;
    // How far the output lags the input, in seconds, once prepared; none when
    // the effect cannot tell.
    virtual std::optional<double> latency() const = 0;
    // One block: a pointer per channel into and out of, frames samples each.
    // False when the effect refuses the block.
    virtual bool process(const float* const* in, float* const* out, int frames) = 0;
};

// Makes the effect for one pass; null when there is none on this system.
using VoiceEffectFactory = std::function<std::unique_ptr<VoiceEffect>()>;

} // namespace molvik
