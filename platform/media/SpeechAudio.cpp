/*
 * Decodes the audio tracks of a movie or WAV file and mixes them into one stream of 16-bit mono
 * samples. read() drives it all: it pulls packets through decodeMore(), receive() turns them into
 * frames, and Track::convert() resamples these and queues them by time. The mix then takes what it
 * needs from the queues. Positions are counted in output samples; m_next is the first one not yet
 * handed out, and tracks drop whatever lies before it.
 */
#include "platform/media/SpeechAudio.h"

#include "platform/media/FrameConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

namespace molvik {

namespace {

const char* const kConvert = "Couldn’t convert the sound.";

} // namespace

// One audio track: its decoder, its converter to 16 kHz mono float, and what
// it has made that the mix has not taken yet.
struct SpeechAudio::Track {
    int stream = -1;
    std::shared_ptr<AVCodecContext> codec;
    FrameConverter converter{1, AV_SAMPLE_FMT_FLT, kRate};
    // Placed on the timeline by its first frame's time, then end to end.
    bool placed = false;
    // Timeline position of the next sample the converter gives.
    long long at = 0;
    std::vector<float> pending;
    // Position of pending's first sample; it has no meaning while pending is empty.
    long long pendingStart = 0;
    bool ended = false;

    // Converted samples (nullptr: what the converter still holds), kept from
    // `from` on.
    void convert(const uint8_t** data, int count, long long from)
    {
        SwrContext* swr = converter.context();
        if (!swr)
            return;
        const int room = swr_get_out_samples(swr, count);
        if (room < 0)
            throw MediaError(kConvert);
        if (room == 0)
            return;
        std::vector<float> converted(static_cast<size_t>(room));
        uint8_t* target = reinterpret_cast<uint8_t*>(converted.data());
        const int made = swr_convert(swr, &target, room, data, count);
        if (made < 0)
            throw MediaError::fromCode("Couldn’t convert the sound", made);
        // With at 1000, 400 samples made and from 1100, the first 100 are dropped and 300 are
        // kept, starting at 1100.
        const long long end = at + made;
        const long long first = std::max(at, from);
        if (end > first) {
            if (pending.empty())
                pendingStart = first;
            // A stretch that starts after a gap keeps the gap as silence.
            const long long gap = first - (pendingStart + qsizetype(pending.size()));
            if (gap > 0)
                pending.insert(pending.end(), size_t(gap), 0.0f);
            pending.insert(pending.end(), converted.begin() + (first - at), converted.begin() + made);
        }
        // Moves on even when all samples were dropped, or the later ones would land too early.
        at = end;
    }
};

SpeechAudio::SpeechAudio(const QString& path, double from, MediaKind kind) : m_input(MediaInput::open(path, kind))
{
    // Has to come before keepOnly() and the seek below, since it may read through the file and
    // rewind it.
    const std::vector<MediaTrack> audio = mediaTracks(m_input, AVMEDIA_TYPE_AUDIO);
    for (const MediaTrack& t : audio)
        m_duration = std::max(m_duration, t.startSeconds() + t.seconds());
    // The container's own duration, in microseconds, stands in when the tracks give none.
    if (m_duration <= 0 && m_input.context()->duration > 0)
        m_duration = double(m_input.context()->duration) / AV_TIME_BASE;
    if (kind == MediaKind::movie) {
        const std::vector<int> video = m_input.streams(AVMEDIA_TYPE_VIDEO);
        if (!video.empty()) {
            const AVStream* s = m_input.stream(video.front());
            if (s->start_time != AV_NOPTS_VALUE)
                m_videoStart = double(s->start_time) * av_q2d(s->time_base);
        }
    }
    std::vector<int> wanted;
    for (const MediaTrack& t : audio) {
        auto track = std::make_unique<Track>();
        track->stream = t.stream;
        track->codec = m_input.openDecoder(t.stream);
        wanted.push_back(t.stream);
        m_tracks.push_back(std::move(track));
    }
    m_input.keepOnly(wanted);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_packet || !m_frame) {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        throw MediaError(MediaInput::kDecode);
    }
    // Seconds to samples: 2.5 becomes 40000 at 16 kHz, and the seek target 2500000 microseconds. A
    // negative start counts as 0.
    m_next = std::max<long long>(0, std::llround(from * kRate));
    if (m_next > 0 && !m_tracks.empty()) {
        // Only the stretch asked for is read; what the seek lands before it
        // is dropped as it is converted.
        const int64_t target = av_rescale(m_next, AV_TIME_BASE, kRate);
        av_seek_frame(m_input.context(), -1, target, AVSEEK_FLAG_BACKWARD);
    }
}

// Only a MediaError leads to the second attempt; other exceptions pass straight through.
std::unique_ptr<SpeechAudio> SpeechAudio::openAny(const QString& path, double from)
{
    try {
        return std::make_unique<SpeechAudio>(path, from, MediaKind::movie);
    } catch (const MediaError&) {
        // Not a movie: a WAV sound, or else the movie's complaint stands.
        std::exception_ptr movie = std::current_exception();
        try {
            return std::make_unique<SpeechAudio>(path, from, MediaKind::sound);
        } catch (const MediaError&) {
            std::rethrow_exception(movie);
        }
    }
}

SpeechAudio::~SpeechAudio()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

// How far the mix may go with what this track has: a finished track is
// silent from here on.
long long SpeechAudio::covered(const Track& track) const
{
    // The largest value drops out of the minimum taken in read(), so a finished track does not
    // hold the others back.
    if (track.ended)
        return std::numeric_limits<long long>::max();
    if (track.pending.empty())
        return m_next;
    return track.pendingStart + qsizetype(track.pending.size());
}

// Appends at most the given number of samples and may append fewer; false means nothing was added.
bool SpeechAudio::read(long long frames, std::vector<qint16>& out)
{
    if (m_tracks.empty() || frames <= 0)
        return false;
    const long long want = m_next + frames;
    // A track whose packets lag far behind the others' (a file not
    // interleaved) is taken as silent meanwhile, so that no more than
    // kMaxAhead is ever held; what it brings for times already read is
    // dropped.
    bool lagging = false;
    for (;;) {
        // reach is how far the slowest unfinished track allows the mix to go, ahead how much the
        // fullest queue holds past m_next.
        long long reach = std::numeric_limits<long long>::max();
        long long ahead = 0;
        for (const auto& t : m_tracks) {
            reach = std::min(reach, covered(*t));
            if (!t->pending.empty())
                ahead = std::max(ahead, t->pendingStart + qsizetype(t->pending.size()) - m_next);
        }
        if (reach >= want || m_drained)
            break;
        if (ahead >= kMaxAhead) {
            lagging = true;
            break;
        }
        decodeMore();
    }
    long long end = want;
    bool anyLeft = false;
    for (const auto& t : m_tracks) {
        // A lagging track still limits the mix while it has samples queued. Once its queue is
        // empty it is passed over, and the others go on without it.
        if (!t->ended && !(lagging && t->pending.empty()))
            end = std::min(end, covered(*t));
        anyLeft = anyLeft || !t->ended || !t->pending.empty();
    }
    if (std::all_of(m_tracks.begin(), m_tracks.end(), [](const auto& t) { return t->ended; })) {
        // All tracks are done: the mix ends with the last of their sound.
        long long last = m_next;
        for (const auto& t : m_tracks)
            if (!t->pending.empty())
                last = std::max(last, t->pendingStart + qsizetype(t->pending.size()));
        // If 16000 samples are wanted but the last sound ends at 9000, the mix stops there instead
        // of padding with silence.
        end = std::min(end, last);
    }
    if (!anyLeft || end <= m_next)
        return false;

    // Divided by the number of tracks, finished ones included, so the sum stays in range and the
    // level does not jump when one ends.
    const float share = 1.0f / float(m_tracks.size());
    const size_t count = size_t(end - m_next);
    std::vector<float> mix(count, 0.0f);
    for (const auto& t : m_tracks) {
        if (t->pending.empty())
            continue;
        const long long from = std::max(m_next, t->pendingStart);
        const long long to = std::min(end, t->pendingStart + qsizetype(t->pending.size()));
        for (long long i = from; i < to; ++i)
            mix[size_t(i - m_next)] += share * t->pending[size_t(i - t->pendingStart)];
        // Drops what the mix has passed: with a start of 100, 500 samples and end 400, 300 go and
        // 200 remain from 400 on. A queue that starts after end gives a negative count, clamped to
        // 0.
        const long long used = std::clamp<long long>(end - t->pendingStart, 0, qsizetype(t->pending.size()));
        t->pending.erase(t->pending.begin(), t->pending.begin() + used);
        t->pendingStart += used;
    }
    out.reserve(out.size() + count);
    // Clamped before scaling, since the resampler can overshoot 1.0 and the result would not fit
    // 16 bits.
    for (const float v : mix)
        out.push_back(qint16(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
    m_next = end;
    return true;
}

// Handles one packet, which may yield no sound; read() calls it until it has enough.
void SpeechAudio::decodeMore()
{
    const int read = av_read_frame(m_input.context(), m_packet);
    if (read == AVERROR_EOF) {
        drain();
        return;
    }
    if (read < 0)
        throw MediaError::fromCode("Couldn’t read the sound", read);
    const auto at = std::find_if(m_tracks.begin(), m_tracks.end(),
                                 [&](const auto& t) { return t->stream == m_packet->stream_index; });
    if (at == m_tracks.end()) {
        av_packet_unref(m_packet);
        return;
    }
    const int sent = avcodec_send_packet((*at)->codec.get(), m_packet);
    av_packet_unref(m_packet);
    // A damaged packet is skipped rather than ending the sound.
    if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN))
        throw MediaError::fromCode("Couldn’t decode the sound", sent);
    receive(**at);
}

// Takes frames until the decoder asks for more input, which leaves it ready for the next packet.
void SpeechAudio::receive(Track& track)
{
    for (;;) {
        const int got = avcodec_receive_frame(track.codec.get(), m_frame);
        if (got == AVERROR(EAGAIN))
            return;
        // Comes only after drain() has sent the null packet: the converter's tail is queued before
        // the track counts as ended.
        if (got == AVERROR_EOF) {
            track.convert(nullptr, 0, m_next);
            track.ended = true;
            return;
        }
        if (got == AVERROR_INVALIDDATA)
            continue;
        if (got < 0)
            throw MediaError::fromCode("Couldn’t decode the sound", got);
        track.converter.follow(m_frame);
        // Only the first frame's timestamp is used, and a missing one counts as 0. Later frames
        // follow by sample count, so rounding in their timestamps cannot open gaps.
        if (!track.placed) {
            const long long when = m_frame->best_effort_timestamp;
            const AVStream* s = m_input.stream(track.stream);
            track.at = when == AV_NOPTS_VALUE ? 0 : samplesAt(when, s->time_base, kRate);
            track.placed = true;
        }
        track.convert(const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples, m_next);
        av_frame_unref(m_frame);
    }
}

void SpeechAudio::drain()
{
    m_drained = true;
    for (auto& t : m_tracks) {
        if (t->ended)
            continue;
        // A null packet makes the decoder release the frames it still holds back.
        avcodec_send_packet(t->codec.get(), nullptr);
        receive(*t);
        // Set even if receive() returned before the decoder's end, as no more packets will come.
        t->ended = true;
    }
}

} // namespace molvik
