/*
 * Cuts planar float samples into encoder-sized frames and writes the resulting AAC packets to the
 * output file. write() queues samples per channel and hands each full frame to encode(), which
 * stamps it and has drain() move finished packets into the file. The output's header has to be
 * written between construction and the first write(). finish() comes last: the destructor only
 * frees, so samples still queued would be lost without it.
 */
#include "platform/media/AacEncoder.h"

#include "platform/media/MediaError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>

namespace molvik {

AacEncoder::AacEncoder(AVFormatContext* output, int channels, int rate, long long bitRate)
    : m_output(output), m_channels(channels), m_rate(rate)
{
    const AVRational base{1, rate};
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder || channels < 1 || channels > 8 || rate <= 0)
        throw MediaError("Couldn’t prepare the AAC encoder.");
    m_codec.reset(avcodec_alloc_context3(encoder), [](AVCodecContext* c) { avcodec_free_context(&c); });
    if (!m_codec)
        throw MediaError("Couldn’t prepare the AAC encoder.");
    m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_codec->sample_rate = rate;
    av_channel_layout_default(&m_codec->ch_layout, channels);
    m_codec->bit_rate = bitRate > 0 ? bitRate : channels == 1 ? 128000 : 192000;
    m_codec->time_base = base;
    // Such containers keep the codec's setup data in their header, so the flag must be set before
    // avcodec_open2() for that data to reach the parameters copied below.
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(m_codec.get(), encoder, nullptr);
    if (opened < 0)
        throw MediaError::fromCode("Couldn’t open the AAC encoder", opened);
    m_stream = avformat_new_stream(output, nullptr);
    if (!m_stream || avcodec_parameters_from_context(m_stream->codecpar, m_codec.get()) < 0)
        throw MediaError("Couldn’t add a sound track.");
    m_stream->time_base = base;
    if (m_codec->frame_size > 0)
        m_frameSize = m_codec->frame_size;
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_frame || !m_packet) {
        // The destructor does not run when a constructor throws, so these raw pointers are freed
        // here; m_codec frees itself.
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        throw MediaError("Couldn’t prepare the AAC encoder.");
    }
    m_held.resize(size_t(channels));
}

AacEncoder::~AacEncoder()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

void AacEncoder::write(const float* const* planar, long long count)
{
    for (size_t c = 0; c < m_held.size(); ++c)
        m_held[c].insert(m_held[c].end(), planar[c], planar[c] + count);
    // m_taken advances instead of erasing after each frame: with 2500 samples held and frames of
    // 1024, two are encoded, m_taken reaches 2048, and the other 452 move to the front for the
    // next call.
    while (qsizetype(m_held[0].size()) - m_taken >= m_frameSize)
        encode(m_frameSize);
    for (auto& channel : m_held)
        channel.erase(channel.begin(), channel.begin() + m_taken);
    m_taken = 0;
}

void AacEncoder::finish()
{
    if (qsizetype(m_held[0].size()) > m_taken)
        encode(int(qsizetype(m_held[0].size()) - m_taken));
    for (auto& channel : m_held)
        channel.clear();
    m_taken = 0;
    // A null frame starts draining, after which the encoder takes no more input, so the short last
    // frame has to go first.
    avcodec_send_frame(m_codec.get(), nullptr);
    drain();
}

void AacEncoder::encode(int count)
{
    // The encoder may still hold the previous buffer, so each frame gets a new one; unref also
    // clears the fields, which must be set again before av_frame_get_buffer().
    av_frame_unref(m_frame);
    m_frame->format = AV_SAMPLE_FMT_FLTP;
    m_frame->sample_rate = m_rate;
    m_frame->nb_samples = count;
    if (av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout) < 0 || av_frame_get_buffer(m_frame, 0) < 0)
        throw MediaError("Couldn’t prepare the sound for encoding.");
    for (size_t c = 0; c < m_held.size(); ++c)
        std::copy_n(m_held[c].begin() + m_taken, count, reinterpret_cast<float*>(m_frame->extended_data[c]));
    m_taken += count;
    m_frame->pts = m_written;
    m_written += count;
    const int sent = avcodec_send_frame(m_codec.get(), m_frame);
    if (sent < 0)
        throw MediaError::fromCode("Couldn’t encode the sound", sent);
    drain();
}

void AacEncoder::drain()
{
    for (;;) {
        const int got = avcodec_receive_packet(m_codec.get(), m_packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return;
        if (got < 0)
            throw MediaError::fromCode("Couldn’t encode the sound", got);
        // The muxer may have changed the stream's time base when writing the header: 1024 in
        // 1/48000 becomes 1920 in 1/90000.
        av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        // Takes over the packet's reference and leaves it blank even on failure, so no unref is
        // needed.
        const int written = av_interleaved_write_frame(m_output, m_packet);
        if (written < 0)
            throw MediaError::fromCode("Couldn’t write the sound", written);
    }
}

} // namespace molvik
