/*
 * Opens media files under fixed limits, lists their tracks and opens their decoders. Opening
 * checks the path, then the container, then the streams, once from the header and again after
 * FFmpeg has probed them. The resulting object owns the FFmpeg context, and the other calls work
 * on that context, sharing its read position and its per-stream discard flags. Listing tracks may
 * read the whole file and rewind it, so it belongs before any packet reading.
 */
#include "platform/media/MediaInput.h"

#include <QFile>
#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <sys/stat.h>
#include <utility>

namespace molvik {

namespace {

// These ids and the names in kDecoders go together: a codec added here without its decoder's name
// passes check() but is refused when its decoder opens.
constexpr AVCodecID kVideoCodecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MPEG4, AV_CODEC_ID_PRORES,
                                      AV_CODEC_ID_AV1,  AV_CODEC_ID_VP9,  AV_CODEC_ID_MJPEG};
constexpr AVCodecID kAudioCodecs[] = {
    AV_CODEC_ID_AAC,       AV_CODEC_ID_ALAC,      AV_CODEC_ID_MP3,       AV_CODEC_ID_OPUS,      AV_CODEC_ID_PCM_S16LE,
    AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE,
    AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE, AV_CODEC_ID_PCM_U8,
    AV_CODEC_ID_PCM_S8};
// The decoders of those codecs by name; AV1 only through libdav1d.
constexpr const char* kDecoders = "h264,hevc,mpeg4,prores,libdav1d,vp9,mjpeg,"
                                  "aac,alac,mp3float,mp3,opus,libopus,"
                                  "pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,"
                                  "pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be,pcm_u8,pcm_s8";

template <size_t N> bool allowed(const AVCodecID (&list)[N], AVCodecID id)
{
    return std::find(std::begin(list), std::end(list), id) != std::end(list);
}

[[noreturn]] void refuse(const char* sentence)
{
    throw MediaError(sentence);
}

// Cover art is stored as a video stream of its own; without this test it would count as a video
// track.
bool isCover(const AVStream* stream)
{
    return stream->disposition & AV_DISPOSITION_ATTACHED_PIC;
}

// Refuses a stream we would decode that breaks a limit; others are ignored.
void check(AVStream* stream)
{
    const AVCodecParameters* p = stream->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && !isCover(stream)) {
        if (!allowed(kVideoCodecs, p->codec_id))
            refuse(MediaInput::kCodec);
        // Tested before the area, because two negative sides would multiply to a positive one.
        if (p->width <= 0 || p->height <= 0)
            refuse(MediaInput::kDecode);
        // The limit is on the area, not on each side: 16384 × 4096 just passes, 8192 × 8193 does
        // not. The product is taken in 64 bits, as two large sides overflow an int.
        if (int64_t(p->width) * p->height > MediaInput::kMaxPixels)
            refuse(MediaInput::kPicture);
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (!allowed(kAudioCodecs, p->codec_id))
            refuse(MediaInput::kCodec);
        if (p->ch_layout.nb_channels > MediaInput::kMaxChannels)
            refuse(MediaInput::kChannels);
        if (p->sample_rate > MediaInput::kMaxRate)
            refuse(MediaInput::kRate);
        if (p->ch_layout.nb_channels < 1 || p->sample_rate < 1)
            refuse(MediaInput::kDecode);
    } else {
        // Covers land here too, along with subtitles and data: they are no reason to refuse the
        // file, and the demuxer skips their packets.
        stream->discard = AVDISCARD_ALL;
        return;
    }
    if (isCover(stream))
        stream->discard = AVDISCARD_ALL;
}

// Adds the decoding limits to a dictionary the caller frees. libavcodec applies max_pixels to
// sizes found in the coded data as well, which may differ from the size the container states.
void limits(AVDictionary** options, int threads)
{
    av_dict_set(options, "codec_whitelist", kDecoders, 0);
    av_dict_set_int(options, "max_pixels", MediaInput::kMaxPixels, 0);
    av_dict_set_int(options, "threads", threads, 0);
}

// Whether a movie's top level holds fragments ("moof"), read from the box
// headers alone.
bool hasFragments(const QByteArray& name)
{
    QFile file(QFile::decodeName(name));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    qint64 at = 0;
    // Each box starts with a 32-bit big-endian length, which counts the header, and a four-letter
    // type. A 32-byte box at 0 leads to the next header at 32. The cap on boxes bounds the walk
    // through a file of tiny ones.
    for (int boxes = 0; boxes < 1000000 && at + 8 <= size; ++boxes) {
        uchar header[16];
        // Sixteen bytes cover the long form of the header, but eight will do, as the last box may
        // be no longer than that.
        if (!file.seek(at) || file.read(reinterpret_cast<char*>(header), 16) < 8)
            return false;
        uint64_t length = qFromBigEndian<quint32>(header);
        if (std::memcmp(header + 4, "moof", 4) == 0)
            return true;
        // A length of 1 means the real one follows the type as 64 bits; 0 means the box runs to
        // the end of the file, so nothing comes after it.
        if (length == 1) {
            if (size - at < 16)
                return false;
            length = qFromBigEndian<quint64>(header + 8);
        } else if (length == 0) {
            return false;
        }
        // A length below 8 could leave the walk standing still. The upper bound keeps the next
        // position within the file and the cast below from overflowing.
        if (length < 8 || length > uint64_t(size - at))
            return false;
        at += qint64(length);
    }
    return false;
}

// Works on a copy of the pointer, so the caller's own still holds the old address and must be
// replaced or dropped.
void closeInput(AVFormatContext* context)
{
    if (context)
        avformat_close_input(&context);
}

} // namespace

// AVERROR_INVALIDDATA, for example, gives the caller's words, a colon and "Invalid data found when
// processing input".
MediaError MediaError::fromCode(const char* what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return MediaError(std::string(what) + ": " + text);
}

MediaInput MediaInput::open(const QString& path, MediaKind kind)
{
    const lazy::Use use;
    const QByteArray name = QFile::encodeName(path);
    // Only a regular file: a pipe or a device would block or never end.
    struct stat status;
    // stat follows symbolic links, so a link to a regular file passes.
    if (name.isEmpty() || ::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        refuse(kCannotOpen);
    const char* notKind = kind == MediaKind::movie ? kNotMovie : kNotSound;

    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        refuse(kCannotOpen);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kind == MediaKind::movie ? "mov" : "wav", 0);
    av_dict_set(&options, "codec_whitelist", kDecoders, 0);
    // "file:" first, so no part of the path is ever read as a protocol.
    const QByteArray url = "file:" + name;
    // On failure FFmpeg frees the context itself, so the error path has nothing to close. Options
    // it did not use stay in the dictionary, which is freed either way.
    const int opened = avformat_open_input(&context, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        refuse(opened == AVERROR(ENOENT) || opened == AVERROR(EACCES) ? kCannotOpen : notKind);
    // From here on the object owns the context, and whatever throws below closes the file. The
    // local pointer stays usable beside it.
    MediaInput input(context);
    input.m_fragmented = kind == MediaKind::movie && hasFragments(name);

    // Before probing, because probing may decode: a stream with a codec off the list is refused
    // before a decoder sees it. The header alone must therefore give a valid size, or channels and
    // rate.
    for (unsigned i = 0; i < context->nb_streams; ++i)
        check(context->streams[i]);

    // Probing opens decoders of its own, which take their limits from one dictionary per stream.
    std::vector<AVDictionary*> perStream(context->nb_streams, nullptr);
    for (auto& dictionary : perStream)
        limits(&dictionary, 1);
    const int found = avformat_find_stream_info(context, perStream.data());
    for (auto& dictionary : perStream)
        av_dict_free(&dictionary);
    if (found < 0)
        refuse(notKind);
    // What the first look found out must still keep to the limits.
    for (unsigned i = 0; i < context->nb_streams; ++i)
        check(context->streams[i]);
    return input;
}

// Leaves the other object without a context: it may be destroyed or assigned to, but its stream
// calls would dereference null.
MediaInput::MediaInput(MediaInput&& other) noexcept
    : m_context(std::exchange(other.m_context, nullptr)), m_fragmented(other.m_fragmented)
{
}

MediaInput& MediaInput::operator=(MediaInput&& other) noexcept
{
    // Without this test a self-move would close the context and then keep the dangling pointer.
    if (this != &other) {
        closeInput(m_context);
        m_context = std::exchange(other.m_context, nullptr);
        m_fragmented = other.m_fragmented;
    }
    return *this;
}

MediaInput::~MediaInput()
{
    closeInput(m_context);
}

// Gives null for an index out of range. The stream belongs to the context and goes with it.
const AVStream* MediaInput::stream(int index) const
{
    if (index < 0 || unsigned(index) >= m_context->nb_streams)
        return nullptr;
    return m_context->streams[index];
}

std::vector<int> MediaInput::streams(AVMediaType type) const
{
    std::vector<int> found;
    for (unsigned i = 0; i < m_context->nb_streams; ++i) {
        const AVStream* s = m_context->streams[i];
        if (s->codecpar->codec_type == type && !isCover(s))
            found.push_back(int(i));
    }
    return found;
}

std::shared_ptr<AVCodecContext> MediaInput::openDecoder(int index, int threads) const
{
    const AVStream* s = stream(index);
    if (!s)
        refuse(kDecode);
    const AVCodecID id = s->codecpar->codec_id;
    // For AV1 the general lookup may return another decoder, whose name is not in kDecoders.
    const AVCodec* decoder = id == AV_CODEC_ID_AV1 ? avcodec_find_decoder_by_name("libdav1d") : avcodec_find_decoder(id);
    if (!decoder)
        refuse(kCodec);
    std::shared_ptr<AVCodecContext> codec(avcodec_alloc_context3(decoder), [](AVCodecContext* c) {
        avcodec_free_context(&c);
    });
    if (!codec || avcodec_parameters_to_context(codec.get(), s->codecpar) < 0)
        refuse(kDecode);
    // The decoder needs the time base to correct timestamps when it trims samples from the start
    // of a sound.
    codec->pkt_timebase = s->time_base;
    AVDictionary* options = nullptr;
    limits(&options, std::max(threads, 1));
    const int opened = avcodec_open2(codec.get(), decoder, &options);
    av_dict_free(&options);
    // EINVAL is what avcodec_open2 returns for a decoder outside the whitelist, hence the sentence
    // about the format.
    if (opened < 0)
        refuse(opened == AVERROR(EINVAL) ? kCodec : kDecode);
    return codec;
}

// Sets the flag of every stream, replacing earlier choices: of three streams, {1} leaves 1 on and
// turns 0 and 2 off.
void MediaInput::keepOnly(const std::vector<int>& wanted)
{
    for (unsigned i = 0; i < m_context->nb_streams; ++i) {
        const bool keep = std::find(wanted.begin(), wanted.end(), int(i)) != wanted.end();
        m_context->streams[i]->discard = keep ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
}

// Fills the tracks from the container's index first. If a length is missing or the movie is
// fragmented, a second pass over the packets replaces the time ranges.
std::vector<MediaTrack> mediaTracks(MediaInput& input, AVMediaType type)
{
    AVFormatContext* context = input.context();
    std::vector<MediaTrack> tracks;
    bool unknown = false;
    for (const int index : input.streams(type)) {
        const AVStream* s = context->streams[index];
        MediaTrack track;
        track.stream = index;
        track.timeBase = s->time_base;
        track.start = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
        track.duration = s->duration == AV_NOPTS_VALUE ? 0 : s->duration;
        // One track without a length is enough to have all of them measured.
        unknown = unknown || track.duration <= 0;
        size_t size = 0;
        if (const uint8_t* side = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
            side && size >= 9 * sizeof(int32_t)) {
            // A 3 × 3 matrix in rows, whose first two columns are 16.16 fixed point: 65536 is 1.0.
            // A first row of 0, 65536 and a second of -65536, 0 give (0, 1, -1, 0), a quarter
            // turn.
            int32_t m[9];
            std::copy_n(side, sizeof m, reinterpret_cast<uint8_t*>(m));
            for (int i = 0; i < 2; ++i) {
                track.matrix[i] = double(m[i]) / 65536.0;
                track.matrix[2 + i] = double(m[3 + i]) / 65536.0;
            }
        }
        double width = s->codecpar->width;
        const AVRational aspect = s->codecpar->sample_aspect_ratio;
        // A 1440 × 1080 picture with a 4:3 sample aspect is shown as 1920 × 1080.
        if (aspect.num > 0 && aspect.den > 0)
            width *= av_q2d(aspect);
        track.naturalSize = QSizeF(width, s->codecpar->height);
        const AVRational rate = s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0 ? s->avg_frame_rate
                                                                                      : s->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            track.frameInterval = av_q2d(av_inv_q(rate));
        tracks.push_back(track);
    }
    // A fragmented movie's index does not count its fragments.
    if (!(unknown || input.fragmented()) || tracks.empty())
        return tracks;

    // Walk the packets of these tracks once: the earliest start and the
    // latest end of what they show.
    std::vector<int> wanted;
    for (const auto& track : tracks)
        wanted.push_back(track.stream);
    // keepOnly() overwrites these flags, so they are saved here and put back after the walk.
    std::vector<AVDiscard> before;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        before.push_back(context->streams[i]->discard);
    input.keepOnly(wanted);
    // Extremes, so that a track without a single timed packet ends with last below first and keeps
    // its values from the index.
    std::vector<int64_t> first(tracks.size(), INT64_MAX);
    std::vector<int64_t> last(tracks.size(), INT64_MIN);
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        refuse(MediaInput::kDecode);
    for (;;) {
        const int read = av_read_frame(context, packet);
        if (read < 0)
            break;
        const auto at = std::find(wanted.begin(), wanted.end(), packet->stream_index);
        if (at != wanted.end() && packet->pts != AV_NOPTS_VALUE) {
            const size_t i = size_t(at - wanted.begin());
            // Packets come in decoding order, so neither the first nor the last one read need mark
            // the range. Packets at 0, 2048 and 1024, each 1024 long, give start 0 and duration
            // 3072.
            first[i] = std::min(first[i], packet->pts);
            last[i] = std::max(last[i], packet->pts + std::max<int64_t>(packet->duration, 0));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (last[i] > first[i]) {
            tracks[i].start = first[i];
            tracks[i].duration = last[i] - first[i];
        }
    }
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = before[i];
    // The walk left the file at its end; callers read packets from the start.
    av_seek_frame(context, -1, 0, AVSEEK_FLAG_BACKWARD);
    return tracks;
}

} // namespace molvik
