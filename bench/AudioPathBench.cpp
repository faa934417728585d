// The dictation tap's work on one 1024-frame microphone buffer at 48 kHz:
// the quiet-speech boost, the speech levels, and the conversion into the
// 16 kHz take, against the buffer's own duration.
#include "platform/Audio.h"
#include "voice/SpeechLevelSampler.h"
#include "voice/WhisperBuffer.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

using namespace molvik;

namespace {

constexpr double kRate = 48000;
constexpr qsizetype kFrames = 1024;

// STAND-IN for the take's conversion (the 16 kHz mono take is built
// elsewhere): a 48-tap low-pass FIR decimating by three, 16-bit samples
// appended to a growing buffer, as much work as the take has to do.
class TakeStandIn {
public:
    TakeStandIn()
    {
        const int n = int(m_taps.size());
        for (int i = 0; i < n; ++i) {
            const double x = i - (n - 1) / 2.0;
            const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x / 3) / (std::numbers::pi * x / 3);
            const double window = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (n - 1));
            m_taps[size_t(i)] = float(sinc * window / 3);
        }
        m_pcm.reserve(1920000);
    }

    void append(const PcmBuffer& buffer)
    {
        const auto samples = buffer.mono();
        m_history.insert(m_history.end(), samples.begin(), samples.end());
        const size_t n = m_taps.size();
        size_t at = 0;
        for (; at + n <= m_history.size(); at += 3) {
            float sum = 0;
            for (size_t k = 0; k < n; ++k)
                sum += m_history[at + k] * m_taps[k];
            const auto sample = qint16(std::lround(std::clamp(sum, -1.0f, 1.0f) * 32767));
            m_pcm.append(reinterpret_cast<const char*>(&sample), 2);
        }
        m_history.erase(m_history.begin(), m_history.begin() + qsizetype(at));
    }
    qsizetype size() const { return m_pcm.size(); }

private:
    std::array<float, 48> m_taps{};
    std::vector<float> m_history;
    QByteArray m_pcm;
};

// Ten seconds of something like quiet speech: voiced harmonics in bursts
// over a little noise.
std::vector<float> signal()
{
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
    TakeStandIn take;
    for (int round = 0; round < 5; ++round) {
        for (size_t at = 0; at + kFrames <= input.size(); at += kFrames) {
            PcmBuffer buffer(AudioFormat::floatMono(kRate), kFrames);
            buffer.setFrameLength(kFrames);
            std::copy_n(input.begin() + qsizetype(at), kFrames, buffer.floatChannel(0));
            const auto start = Clock::now();
            const PcmBuffer boosted = WhisperBuffer::copyEnhancing(buffer);
            take.append(boosted);
            levels += SpeechLevelSampler::levels(boosted).size();
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    const double p99 = micros[micros.size() * 99 / 100];
    const double duration = kFrames / kRate * 1e6;
    std::printf("audio path per 1024-frame buffer at 48 kHz (boost, resample, level, append; %zu buffers, "
                "%zu levels, %lld bytes taken)\n",
                micros.size(), levels, static_cast<long long>(take.size()));
    std::printf("  median %.1f us, 99th percentile %.1f us; buffer duration %.0f us (%.2f %% of it); goal under "
                "1000 us\n",
                median, p99, duration, 100 * median / duration);
    std::printf("  resample and append: stand-in FIR decimator, not the take's own converter\n");
    return 0;
}
