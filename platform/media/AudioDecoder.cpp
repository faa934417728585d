/*
 * Decodes one audio track into consecutive stretches of the file's timeline. read() calls
 * decodeMore() until enough is queued or the track ends; each call either takes one frame from the
 * decoder or feeds it more input. accept() converts a frame and queues in m_pending only what lies
 * from m_next on, while silence before the track's start is merely counted in m_gap. Reading goes
 * forward only, as m_next just grows.
 */
#include "platform/media/AudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace molvik {

AudioDecoder::AudioDecoder(const QString& path, int stream, long long from, int maxChannels, MediaKind kind)
    : m_input(MediaInput::open(path, kind)), m_stream(stream), m_next(from)
{
    const AVStream* track = m_input.stream(stream);
    if (!track || track->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        throw MediaError(MediaInput::kDecode);
    m_input.keepOnly({stream});
    m_codec = m_input.openDecoder(stream);
    // At least one channel, so m_pending[0] exists: six channels with a limit of 2 give 2, mono
    // stays 1.
    m_channels = std::clamp(m_codec->ch_layout.nb_channels, 1, std::max(maxChannels, 1));
    m_pending.resize(size_t(m_channels));
    m_converter.emplace(m_channels, AV_SAMPLE_FMT_FLTP, kRate);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_packet || !m_frame) {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        throw MediaError(MediaInput::kDecode);
    }
}

AudioDecoder::~AudioDecoder()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

void AudioDecoder::read(long long count, std::vector<std::vector<float>>& out)
{
    while (m_gap + qsizetype(m_pending[0].size()) < count && !m_ended)
        decodeMore();
    // With count 1000, a gap of 300 and 500 samples queued at the track's end, this appends 300
    // zeros, the 500 samples and 200 more zeros.
    const long long silence = std::min(count, m_gap);
    m_gap -= silence;
    for (size_t c = 0; c < m_pending.size(); ++c) {
        auto& channel = m_pending[c];
        out[c].insert(out[c].end(), size_t(silence), 0.0f);
        const long long have = std::min<long long>(count - silence, qsizetype(channel.size()));
        out[c].insert(out[c].end(), channel.begin(), channel.begin() + have);
        out[c].insert(out[c].end(), size_t(count - silence - have), 0.0f);
        channel.erase(channel.begin(), channel.begin() + have);
    }
    m_next += count;
}

void AudioDecoder::decodeMore()
{
    const int got = avcodec_receive_frame(m_codec.get(), m_frame);
    if (got == 0) {
        accept();
        av_frame_unref(m_frame);
        return;
    }
    if (got == AVERROR_EOF) {
        m_ended = true;
        return;
    }
    // Damaged data is treated like a request for more input, so decoding goes on with the next
    // packet.
    if (got != AVERROR(EAGAIN) && got != AVERROR_INVALIDDATA)
        throw MediaError::fromCode("Couldn’t decode the sound", got);
    if (m_drained) {
        m_ended = true;
        return;
    }
    // Skips other tracks' packets and stops after feeding one of ours, so its frames are received
    // before the next is sent.
    for (;;) {
        const int read = av_read_frame(m_input.context(), m_packet);
        if (read == AVERROR_EOF) {
            m_drained = true;
            // The null packet makes the decoder release the frames it still holds, which later
            // calls collect.
            avcodec_send_packet(m_codec.get(), nullptr);
            return;
        }
        if (read < 0)
            throw MediaError::fromCode("Couldn’t read the sound", read);
        const bool ours = m_packet->stream_index == m_stream;
        const int sent = ours ? avcodec_send_packet(m_codec.get(), m_packet) : 0;
        av_packet_unref(m_packet);
        if (sent < 0 && sent != AVERROR_INVALIDDATA)
            throw MediaError::fromCode("Couldn’t decode the sound", sent);
        if (ours)
            return;
    }
}

// A decoded frame: converted, placed on the timeline by the first one's
// time and end to end after it, and cut to what lies from m_next on.
void AudioDecoder::accept()
{
    // Has to be asked before follow(), which creates the context.
    const bool first = !m_converter->context();
    m_converter->follow(m_frame);
    if (first) {
        const long long when = m_frame->best_effort_timestamp;
        const AVRational base = m_input.stream(m_stream)->time_base;
        m_at = when == AV_NOPTS_VALUE ? 0 : samplesAt(when, base, kRate);
        // What came before the wanted stretch starts, as silence (counted,
        // never stored: the time comes from the file).
        if (m_at > m_next)
            m_gap = m_at - m_next;
    }
    // An upper bound that includes samples buffered in the resampler; only the first `made` of
    // them are used.
    const int room = swr_get_out_samples(m_converter->context(), m_frame->nb_samples);
    if (room < 0)
        throw MediaError("Couldn’t convert the sound.");
    std::vector<std::vector<float>> converted(size_t(m_channels), std::vector<float>(size_t(room), 0.0f));
    std::vector<uint8_t*> targets;
    for (auto& channel : converted)
        targets.push_back(reinterpret_cast<uint8_t*>(channel.data()));
    const int made = swr_convert(m_converter->context(), targets.data(), room, const_cast<const uint8_t**>(m_frame->extended_data),
                                 m_frame->nb_samples);
    if (made < 0)
        throw MediaError::fromCode("Couldn’t convert the sound", made);
    // Frames before m_next (in file time) are not part of the stretch.
    const long long queued = m_gap + qsizetype(m_pending[0].size());
    // m_next + queued is the file time where the queue ends. With m_next 48000, nothing queued,
    // m_at 47500 and 1024 made, the first 500 are dropped and 524 kept; a frame wholly before that
    // time is dropped entirely.
    const long long drop = std::clamp<long long>(m_next + queued - m_at, 0, made);
    for (size_t c = 0; c < converted.size(); ++c)
        m_pending[c].insert(m_pending[c].end(), converted[c].begin() + drop, converted[c].begin() + made);
    // Dropped samples count too, as the next frame follows end to end.
    m_at += made;
}

} // namespace molvik
