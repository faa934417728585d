#pragma once

#include "platform/VoiceEffect.h"

#include <deque>
#include <memory>
#include <vector>

namespace molvik::test {

// A voice effect that delays each channel by a known number of frames and
// scales it, and remembers the blocks it was given.
class FakeVoiceEffect final : public VoiceEffect {
public:
    struct Script {
        long long delayFrames = 0;
        float gain = 1.0f;
        // Reported in place of delayFrames / rate when set (may be nonsense).
        std::optional<double> reportedLatency;
        bool refusePrepare = false;
        // The block of this index (0-based) is refused.
        int refuseBlock = -1;
    };
    struct Log {
        double rate = 0;
        int channels = 0;
        int maxFrames = 0;
        std::vector<int> blocks;
        bool destroyed = false;
    };

    FakeVoiceEffect(Script script, std::shared_ptr<Log> log) : m_script(script), m_log(std::move(log)) {}
    ~FakeVoiceEffect() override { m_log->destroyed = true; }

    bool prepare(double sampleRate, int channels, int maxFrames) override
    {
        m_log->rate = sampleRate;
        m_log->channels = channels;
        m_log->maxFrames = maxFrames;
        m_lines.assign(size_t(channels), std::deque<float>(size_t(m_script.delayFrames), 0.0f));
        return !m_script.refusePrepare;
    }
    std::optional<double> latency() const override
    {
        if (m_script.reportedLatency)
            return m_script.reportedLatency;
        return double(m_script.delayFrames) / m_log->rate;
    }
    bool process(const float* const* in, float* const* out, int frames) override
    {
        if (int(m_log->blocks.size()) == m_script.refuseBlock)
            return false;
        m_log->blocks.push_back(frames);
        for (size_t c = 0; c < m_lines.size(); ++c) {
            for (int i = 0; i < frames; ++i) {
                m_lines[c].push_back(in[c][i] * m_script.gain);
                out[c][i] = m_lines[c].front();
                m_lines[c].pop_front();
            }
        }
        return true;
    }

    // A factory of such effects sharing one log.
    static VoiceEffectFactory factory(Script script, std::shared_ptr<Log> log)
    {
        return [script, log]() -> std::unique_ptr<VoiceEffect> { return std::make_unique<FakeVoiceEffect>(script, log); };
    }

private:
    Script m_script;
    std::shared_ptr<Log> m_log;
    std::vector<std::deque<float>> m_lines;
};

} // namespace molvik::test
