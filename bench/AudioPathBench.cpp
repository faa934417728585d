// The dictation tap's work on one 1024-frame microphone buffer at 48 kHz:
// the quiet-speech boost, the speech levels, and the conversion into the
// 16 kHz take, against the buffer's own duration.
#include "platform/Audio.h"
#include "voice/SpeechLevelSampler.h"
#include "voice/WhisperBuffer.h"
#include "voice/WhisperTake.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

using namespace molvik;

namespace {

// Builds ten seconds of synthetic speech once, cuts it into 1024-frame buffers and times the
// boost, the resampling append and the level pass on each. The input is walked five times through
// a single take, so the take's state carries over from round to round. The timings are sorted at
// the end, and their median and 99th percentile are set against the time a microphone needs to
// fill one buffer.
constexpr double kRate = 48000;
constexpr qsizetype kFrames = 1024;

// Ten seconds of something like quiet speech: voiced harmonics in bursts
// over a little noise.
std::vector<float> signal()
{
    // The fixed seed repeats the same noise on each run, so figures can be compared.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 0.002f);
    std::vector<float> out(size_t(kRate * 10));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kRate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
        double voiced = 0;
        for (int h = 1; h <= 6; ++h)
            voiced += std::sin(2 * std::numbers::pi * 140 * h * t) / h;
        out[i] = float(0.02 * envelope * voiced) + noise(random);
    }
    return out;
}

} // namespace

int main()
{
    using Clock = std::chrono::steady_clock;
    const std::vector<float> input = signal();
    std::vector<double> micros;
    size_t levels = 0;
    long long taken = 0;
    WhisperTake take(kRate, [&taken](std::span<const qint16> pcm) { taken += qsizetype(pcm.size()) * 2; });
    for (int round = 0; round < 5; ++round) {
        // Only whole buffers are used: 480000 samples give 468 per round and leave out the last
        // 768, so five rounds make 2340 timings.
        for (size_t at = 0; at + kFrames <= input.size(); at += kFrames) {
            PcmBuffer buffer(AudioFormat::floatMono(kRate), kFrames);
            buffer.setFrameLength(kFrames);
            std::copy_n(input.begin() + qsizetype(at), kFrames, buffer.floatChannel(0));
            // The clock starts once the buffer is filled, so allocating it and copying the input
            // stay out of the figure.
            const auto start = Clock::now();
            const PcmBuffer boosted = WhisperBuffer::copyEnhancing(buffer);
            take.append(boosted.mono(), kRate);
            levels += SpeechLevelSampler::levels(boosted).size();
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    const double p99 = micros[micros.size() * 99 / 100];
    // kRate is a double, so nothing is truncated: 1024 / 48000 s is about 21333 us.
    const double duration = kFrames / kRate * 1e6;
    std::printf("audio path per 1024-frame buffer at 48 kHz (boost, resample, level, append; %zu buffers, "
                "%zu levels, %lld bytes taken)\n",
                micros.size(), levels, taken);
    std::printf("  median %.1f us, 99th percentile %.1f us; buffer duration %.0f us (%.2f %% of it); goal under "
                "1000 us\n",
                median, p99, duration, 100 * median / duration);
    return 0;
}
