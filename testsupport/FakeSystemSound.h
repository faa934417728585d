/*
 * Produces a stereo sine tone in place of captured sound, or throws on capture while output is
 * off. Each capture starts a tone of its own from sample zero.
 */
#pragma once

#include "platform/SystemSound.h"

#include <cmath>
#include <stdexcept>

namespace molvik::test {

// An output that plays a tone, or none.
class FakeSystemSound final : public SystemSound {
public:
    bool output = true;

    std::unique_ptr<SoundCapture> captureOutput() override
    {
        if (!output)
            throw std::runtime_error("no sound server");
        return std::make_unique<Tone>();
    }

private:
    class Tone final : public SoundCapture {
    public:
        int rate() const override { return 48000; }
        int channels() const override { return 2; }
        int read(float* out, int frames) override
        {
            // Asking for 4096 frames yields 960, which is 20 ms at 48000 Hz.
            const int n = std::min(frames, 960);
            // A step of 0.0576 radians at 48000 Hz gives about 440 Hz; m_sample runs on across
            // calls, so blocks join without a jump.
            for (int i = 0; i < n; ++i, ++m_sample)
                out[2 * i] = out[2 * i + 1] = float(0.25 * std::sin(m_sample * 0.0576));
            return n;
        }
        Duration heardAt() const override { return Duration::zero(); }

    private:
        long long m_sample = 0;
    };
};

} // namespace molvik::test
