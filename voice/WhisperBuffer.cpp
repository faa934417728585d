/*
 * Raises quiet float audio with a gain that depends on each sample's own level, in place or on a
 * fresh copy; both routes end in the same curve, which carries nothing from one sample to the
 * next.
 */
#include "voice/WhisperBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace molvik::WhisperBuffer {

float boosted(float x)
{
    const float a = std::fabs(x);
    // NaN fails both comparisons and stays as it is.
    if (!(a > kLowerThreshold && a < kUpperBound))
        return x;
    const float g = 1 + kExtraGain * std::min((a - kLowerThreshold) / kRampWidth, 1.0f);
    // Dividing by this keeps loud samples in range: at 0.5 the gain is 7, so 3.5 / (0.5 * 6 + 1) =
    // 0.875. As the magnitude nears 1 the divisor nears the gain, and the result nears 1.
    return x * g / (a * (g - 1) + 1);
}

PcmBuffer copyEnhancing(const PcmBuffer& source)
{
    PcmBuffer copy(source.format(), source.frameLength());
    copy.setFrameLength(source.frameLength());
    copy.time = source.time;
    for (int i = 0; i < source.bufferCount(); ++i) {
        const auto from = source.bytes(i);
        const auto to = copy.bytes(i);
        if (!from.empty() && !to.empty())
            std::memcpy(to.data(), from.data(), std::min(from.size(), to.size()));
    }
    enhance(copy);
    return copy;
}

void enhance(PcmBuffer& buffer)
{
    const int stride = buffer.format().stride();
    for (int c = 0; c < buffer.format().channels; ++c) {
        float* samples = buffer.floatChannel(c);
        if (!samples)
            return;
        for (qsizetype j = 0; j < buffer.frameLength(); ++j)
            samples[j * stride] = boosted(samples[j * stride]);
    }
}

} // namespace molvik::WhisperBuffer
