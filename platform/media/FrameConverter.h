#pragma once

#include "platform/lazy/LazyLibrary.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVFrame;
struct SwrContext;

namespace molvik {

// A sound converter to one fixed output that follows its input: a stream may
// change its layout or rate on the way, so each frame is read as what it is.
class FrameConverter {
public:
    FrameConverter(int channels, AVSampleFormat format, int rate)
        : m_channels(channels), m_format(format), m_rate(rate)
    {
    }
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Ready for this frame; sets up anew when it differs from the last.
    // Throws MediaError when the frame cannot be converted.
    void follow(AVFrame* frame);
    // None before the first frame.
    SwrContext* context() const { return m_swr; }

private:
    lazy::Use m_lazy;
    int m_channels;
    AVSampleFormat m_format;
    int m_rate;
    SwrContext* m_swr = nullptr;
    int m_inFormat = -1;
    int m_inRate = 0;
    AVChannelLayout m_inLayout{};
};

// A time in a stream's base as a count of samples at rate, to the nearest.
long long samplesAt(long long value, AVRational base, int rate);

} // namespace molvik
