#pragma once

#include <QtGlobal>

#include <memory>
#include <span>
#include <vector>

namespace molvik {

// Mono float audio at any rate to the 16 kHz signed 16-bit samples that
// speech work takes (recognition, the remote microphone), through libsoxr.
// One stream: its filter state carries from call to call. Not for more than
// one thread at a time.
class SpeechResampler {
public:
    static constexpr int kRate = 16000;

    // None when the rate cannot be converted (not finite, not positive, or
    // refused by the converter).
    static std::unique_ptr<SpeechResampler> make(double inputRate);
    ~SpeechResampler();
    SpeechResampler(const SpeechResampler&) = delete;
    SpeechResampler& operator=(const SpeechResampler&) = delete;

    double inputRate() const { return m_rate; }
    // Appends what the samples convert to; false when the converter failed.
    bool convert(std::span<const float> samples, std::vector<qint16>& out);
    // Appends what is still held inside, at the end of the stream.
    bool flush(std::vector<qint16>& out);

private:
    struct State;
    SpeechResampler(double rate, std::unique_ptr<State> state);
    bool run(std::span<const float> samples, bool flush, std::vector<qint16>& out);

    double m_rate;
    std::unique_ptr<State> m_state;
};

} // namespace molvik
