#pragma once

#include "platform/lazy/LazyLibrary.h"

#include <vector>

struct SwrContext;

namespace molvik {

// Converts planar float audio from one rate to another, keeping the
// channels; a stream's state carries from call to call.
class Resampler {
public:
    // Throws MediaError when the conversion cannot be set up.
    Resampler(int inRate, int outRate, int channels);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Appends the converted frames to out (one vector per channel).
    void convert(const float* const* in, int frames, std::vector<std::vector<float>>& out);
    // Appends what is still held inside.
    void flush(std::vector<std::vector<float>>& out);
    // Frames at the output rate held inside, not yet handed out.
    long long delay() const;

private:
    void run(const float* const* in, int frames, std::vector<std::vector<float>>& out);

    lazy::Use m_lazy;
    SwrContext* m_context = nullptr;
    int m_inRate;
    int m_outRate;
    int m_channels;
};

} // namespace molvik
