/*
 * Changes the sample rate of planar float audio through libswresample. Input goes in block by
 * block with convert(), and a final flush() brings out the tail the filter still holds. Both
 * append to the caller's vectors through run().
 */
#include "platform/media/Resampler.h"

#include "platform/media/MediaError.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace molvik {

Resampler::Resampler(int inRate, int outRate, int channels)
    : m_inRate(inRate), m_outRate(outRate), m_channels(channels)
{
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    const int made = swr_alloc_set_opts2(&m_context, &layout, AV_SAMPLE_FMT_FLTP, outRate, &layout,
                                         AV_SAMPLE_FMT_FLTP, inRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    // The destructor does not run after a throw, so a context that was made but not started is
    // freed here.
    if (made < 0 || !m_context || swr_init(m_context) < 0) {
        swr_free(&m_context);
        throw MediaError("Couldn’t convert the sound’s sample rate.");
    }
}

Resampler::~Resampler()
{
    swr_free(&m_context);
}

void Resampler::run(const float* const* in, int frames, std::vector<std::vector<float>>& out)
{
    // An upper bound that counts samples held from earlier calls; the surplus is cut off after the
    // conversion. With 100 samples already in out, room for 1040 and 1024 made, a channel ends at
    // 1124.
    const int room = swr_get_out_samples(m_context, frames);
    if (room < 0)
        throw MediaError("Couldn’t convert the sound’s sample rate.");
    out.resize(size_t(m_channels));
    std::vector<uint8_t*> targets;
    std::vector<size_t> starts;
    for (auto& channel : out) {
        starts.push_back(channel.size());
        channel.resize(channel.size() + size_t(room));
    }
    for (size_t c = 0; c < out.size(); ++c)
        targets.push_back(reinterpret_cast<uint8_t*>(out[c].data() + starts[c]));
    const int made = swr_convert(m_context, targets.data(), room, reinterpret_cast<const uint8_t**>(const_cast<const float**>(in)),
                                 frames);
    if (made < 0)
        throw MediaError("Couldn’t convert the sound’s sample rate.");
    for (size_t c = 0; c < out.size(); ++c)
        out[c].resize(starts[c] + size_t(made));
}

void Resampler::convert(const float* const* in, int frames, std::vector<std::vector<float>>& out)
{
    if (frames > 0)
        run(in, frames, out);
}

void Resampler::flush(std::vector<std::vector<float>>& out)
{
    // A null input tells libswresample that the stream has ended.
    run(nullptr, 0, out);
}

long long Resampler::delay() const
{
    return swr_get_delay(m_context, m_outRate);
}

} // namespace molvik
