/*
 * Turns captured float samples into loudness values: each slice of about 20 ms takes the RMS of
 * its loudest channel, mapped through decibels and a power curve to 0...1.
 */
#include "voice/SpeechLevelSampler.h"

#include <algorithm>
#include <cmath>

namespace molvik::SpeechLevelSampler {

namespace {

float rms(const float* samples, qsizetype from, qsizetype to, int stride)
{
    if (to <= from)
        return 0;
    double sum = 0;
    for (qsizetype j = from; j < to; ++j) {
        const double x = samples[j * stride];
        sum += x * x;
    }
    return float(std::sqrt(sum / double(to - from)));
}

float level(float value)
{
    // The floor keeps log10 away from zero. An RMS of 0.1 is -20 dB, so x is 35/49, about 0.71,
    // and the level about 0.61.
    const float decibels = 20 * std::log10(std::max(value, 0.00001f));
    const float x = std::clamp((decibels + 55) / 49, 0.0f, 1.0f);
    return std::pow(x, 1.45f);
}

} // namespace

std::vector<float> levels(const PcmBuffer& buffer)
{
    const qsizetype frames = buffer.frameLength();
    const AudioFormat& format = buffer.format();
    if (frames <= 0 || !buffer.floatChannel(0) || !(format.sampleRate > 0))
        return {};
    // 1000 frames at 16 kHz last 62.5 ms and give 3 slices, cut at frames 333 and 666, so no frame
    // is dropped.
    const auto slices = std::max<qsizetype>(1, qsizetype(std::lround(double(frames) / format.sampleRate / 0.02)));
    std::vector<float> result;
    result.reserve(size_t(slices));
    for (qsizetype i = 0; i < slices; ++i) {
        const qsizetype from = frames * i / slices;
        const qsizetype to = frames * (i + 1) / slices;
        float loudest = 0;
        for (int c = 0; c < format.channels; ++c) {
            const float value = rms(buffer.floatChannel(c), from, to, format.stride());
            if (std::isfinite(value))
                loudest = std::max(loudest, value);
        }
        result.push_back(level(loudest));
    }
    return result;
}

} // namespace molvik::SpeechLevelSampler
