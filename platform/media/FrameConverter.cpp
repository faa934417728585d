/*
 * Keeps a libswresample context matched to the incoming frames, with follow() called before each
 * conversion to rebuild it when sample format, rate or channel layout changes, and turns stream
 * times into sample counts.
 */
#include "platform/media/FrameConverter.h"

#include "platform/media/MediaError.h"
#include "platform/media/MediaInput.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace molvik {

FrameConverter::~FrameConverter()
{
    av_channel_layout_uninit(&m_inLayout);
    swr_free(&m_swr);
}

void FrameConverter::follow(AVFrame* frame)
{
    if (m_swr && m_inFormat == frame->format && m_inRate == frame->sample_rate &&
        av_channel_layout_compare(&m_inLayout, &frame->ch_layout) == 0)
        return;
    swr_free(&m_swr);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, m_channels);
    const int made = swr_alloc_set_opts2(&m_swr, &layout, m_format, m_rate, &frame->ch_layout,
                                         AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    // The rate is checked ahead of swr_init(), which runs only when it is within range.
    if (made < 0 || frame->sample_rate <= 0 || frame->sample_rate > MediaInput::kMaxRate || swr_init(m_swr) < 0)
        throw MediaError("Couldn’t convert the sound.");
    m_inFormat = frame->format;
    m_inRate = frame->sample_rate;
    av_channel_layout_uninit(&m_inLayout);
    // A deep copy, since a custom layout can own memory that is released with the frame.
    if (av_channel_layout_copy(&m_inLayout, &frame->ch_layout) < 0)
        throw MediaError("Couldn’t convert the sound.");
}

long long samplesAt(long long value, AVRational base, int rate)
{
    // Halves round away from zero: 1001 in 1/90000 is 533.87 samples at 48000, so 534. PASS_MINMAX
    // lets the extreme values, AV_NOPTS_VALUE among them, through unscaled.
    return av_rescale_q_rnd(value, base, AVRational{1, rate}, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

} // namespace molvik
