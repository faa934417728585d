/*
 * Suppresses noise in float audio by cutting blocks of varying length into the fixed 10 ms frames
 * the preprocessor takes. Each channel has its own preprocessor state and two queues: process
 * appends input to one, runs each whole frame through a shared 16-bit buffer, and hands out as
 * many samples as came in from the other. prepare has to succeed before process is used, and is
 * refused once states exist.
 */
#include "platform/linux/SpeexVoiceEffect.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace molvik {
namespace {

// Noise is pressed down this far; the preprocessor's own default (-15 dB)
// leaves a room's hum plainly audible under speech.
constexpr int kSuppressDecibels = -30;

class SpeexVoiceEffect final : public VoiceEffect {
public:
    ~SpeexVoiceEffect() override
    {
        for (SpeexPreprocessState* state : m_states)
            speex_preprocess_state_destroy(state);
    }

    bool prepare(double sampleRate, int channels, int maxFrames) override
    {
        // The negated comparison refuses NaN too. Fractional rates are turned away because the
        // library takes the rate as an int.
        if (!m_states.empty() || channels < 1 || maxFrames < 1 || !(sampleRate >= 8000) || sampleRate > 192000 ||
            sampleRate != std::floor(sampleRate))
            return false;
        m_rate = sampleRate;
        // A hundredth of a second, rounded down: 480 samples at 48000 Hz, 110 at 11025 Hz.
        m_frame = int(sampleRate) / 100;
        for (int c = 0; c < channels; ++c) {
            SpeexPreprocessState* state = speex_preprocess_state_init(m_frame, int(sampleRate));
            if (!state)
                return false;
            m_states.push_back(state);
            int on = 1;
            int off = 0;
            int level = kSuppressDecibels;
            speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
            speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &level);
            speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC, &off);
            speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DEREVERB, &off);
        }
        m_in.assign(size_t(channels), {});
        // Blocks need not be whole frames: the output starts a frame less one
        // sample behind, so a block always finds enough output waiting.
        m_out.assign(size_t(channels), std::deque<float>(size_t(m_frame - 1), 0.0f));
        m_work.assign(size_t(m_frame), 0);
        return true;
    }

    // The preprocessor's overlap of one frame and the block queue's frame
    // less a sample.
    std::optional<double> latency() const override
    {
        if (m_states.empty())
            return std::nullopt;
        // At 48000 Hz this is 959 samples, just under 20 ms.
        return double(2 * m_frame - 1) / m_rate;
    }

    bool process(const float* const* in, float* const* out, int frames) override
    {
        if (m_states.empty() || frames < 0)
            return false;
        for (size_t c = 0; c < m_states.size(); ++c) {
            std::deque<float>& pending = m_in[c];
            std::deque<float>& ready = m_out[c];
            // The input is copied before output is written, so a channel's out may be the same
            // buffer as its in.
            pending.insert(pending.end(), in[c], in[c] + frames);
            while (pending.size() >= size_t(m_frame)) {
                for (int i = 0; i < m_frame; ++i) {
                    // Clamped before narrowing: 1.0 scales to 32768, one more than 16 bits hold,
                    // while 0.5 becomes 16384.
                    const float scaled = std::clamp(pending[size_t(i)] * 32768.0f, -32768.0f, 32767.0f);
                    m_work[size_t(i)] = spx_int16_t(std::lrint(scaled));
                }
                pending.erase(pending.begin(), pending.begin() + m_frame);
                speex_preprocess_run(m_states[c], m_work.data());
                for (spx_int16_t sample : m_work)
                    ready.push_back(float(sample) / 32768.0f);
            }
            // Between blocks the two queues together hold a frame less one sample. With frames of
            // 480, a first block of 100 leaves 100 pending and 379 ready; at the fifth, 500
            // pending yield one frame, leaving 20 and 459.
            if (ready.size() < size_t(frames))
                return false;
            std::copy_n(ready.begin(), frames, out[c]);
            ready.erase(ready.begin(), ready.begin() + frames);
        }
        return true;
    }

private:
    double m_rate = 0;
    int m_frame = 0;
    std::vector<SpeexPreprocessState*> m_states;
    std::vector<std::deque<float>> m_in;
    std::vector<std::deque<float>> m_out;
    std::vector<spx_int16_t> m_work;
};

} // namespace

std::unique_ptr<VoiceEffect> makeSpeexVoiceEffect()
{
    return std::make_unique<SpeexVoiceEffect>();
}

} // namespace molvik
