#include "platform/media/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace molvik {

namespace {

[[noreturn]] void refuse(const char* sentence)
{
    throw MediaError(sentence);
}

// The matrix a picture was made with; an untagged one by its height, as
// players guess.
int colourSpace(const AVFrame* frame)
{
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

bool fullRange(const AVFrame* frame)
{
    if (frame->color_range == AVCOL_RANGE_JPEG)
        return true;
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}

// The full-range form swscale wants named, with the range set apart.
AVPixelFormat unJ(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return AVPixelFormat(format);
    }
}

// A 32-bit picture whose rows are padded to whole 32-pixel blocks: the
// scaler's vector code for pictures of the file's own size writes whole
// blocks, past the end of a row of any other width.
QImage paddedImage(QSize size, QImage::Format format)
{
    const qsizetype row = (qsizetype(size.width()) * 4 + 127) & ~qsizetype(127);
    void* data = std::aligned_alloc(64, size_t(row) * size_t(size.height()));
    if (!data)
        return {};
    return QImage(static_cast<uchar*>(data), size.width(), size.height(), row, format, [](void* p) { std::free(p); },
                  data);
}

} // namespace

VideoDecoder::VideoDecoder(const QString& path, int track, int threads) : m_input(MediaInput::open(path))
{
    const std::vector<MediaTrack> tracks = mediaTracks(m_input, AVMEDIA_TYPE_VIDEO);
    if (track < 0 || size_t(track) >= tracks.size())
        refuse(MediaInput::kDecode);
    m_track = tracks[size_t(track)];
    m_input.keepOnly({m_track.stream});
    m_codec = m_input.openDecoder(m_track.stream, threads);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    m_previous = av_frame_alloc();
    if (!m_packet || !m_frame || !m_previous) {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        av_frame_free(&m_previous);
        refuse(MediaInput::kDecode);
    }
    m_size = codedSize();
    const AVCodecParameters* p = m_input.stream(m_track.stream)->codecpar;
    if (p->codec_id == AV_CODEC_ID_H264 && p->extradata_size >= 7 && p->extradata[0] == 1)
        m_unitLength = (p->extradata[4] & 3) + 1;
    AVStream* stream = m_input.context()->streams[m_track.stream];
    const int entries = avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME)) {
            // In floating point: a damaged file's times may be anything.
            const double delay = double(stream->start_time) - double(entry->timestamp);
            if (stream->start_time != AV_NOPTS_VALUE && delay > 0)
                m_keyDelay = int64_t(std::min(delay, double(std::numeric_limits<int32_t>::max())));
            break;
        }
    }
}

VideoDecoder::~VideoDecoder()
{
    sws_freeContext(m_scaler);
    av_frame_free(&m_frame);
    av_frame_free(&m_previous);
    av_packet_free(&m_packet);
}

QSize VideoDecoder::codedSize() const
{
    const AVCodecParameters* p = m_input.stream(m_track.stream)->codecpar;
    return QSize(p->width, p->height);
}

void VideoDecoder::setOutputSize(QSize size, bool smooth)
{
    if (size.isEmpty() || int64_t(size.width()) * size.height() > MediaInput::kMaxPixels)
        refuse(MediaInput::kPicture);
    m_size = size;
    m_smooth = smooth;
}

std::optional<VideoFrame> VideoDecoder::next()
{
    if (!advance())
        return std::nullopt;
    return picture();
}

std::optional<double> VideoDecoder::advance()
{
    AVFrame* decoded = av_frame_alloc();
    if (!decoded)
        refuse(MediaInput::kDecode);
    struct Free {
        AVFrame*& frame;
        ~Free() { av_frame_free(&frame); }
    } release{decoded};
    for (;;) {
        const int got = avcodec_receive_frame(m_codec.get(), decoded);
        if (got == 0) {
            av_frame_unref(m_previous);
            av_frame_move_ref(m_previous, m_frame);
            av_frame_move_ref(m_frame, decoded);
            return held();
        }
        if (got == AVERROR_EOF)
            return std::nullopt;
        if (got != AVERROR(EAGAIN) && got != AVERROR_INVALIDDATA)
            refuse(MediaInput::kDecode);
        if (got == AVERROR(EAGAIN) && !feed())
            return std::nullopt;
    }
}

std::optional<double> VideoDecoder::held(bool previous) const
{
    const AVFrame* frame = previous ? m_previous : m_frame;
    if (!frame->data[0])
        return std::nullopt;
    const int64_t pts = frame->best_effort_timestamp;
    return pts == AV_NOPTS_VALUE ? 0 : double(pts) * av_q2d(m_track.timeBase);
}

VideoFrame VideoDecoder::picture(bool previous)
{
    const AVFrame* frame = previous ? m_previous : m_frame;
    if (!frame->data[0])
        refuse(MediaInput::kDecode);
    return convert(frame);
}

// One packet to the decoder; false when there is nothing more to give.
bool VideoDecoder::feed()
{
    if (m_drained)
        return false;
    for (;;) {
        const int read = av_read_frame(m_input.context(), m_packet);
        if (read < 0) {
            // The end, or a file cut short: what was read is all there is.
            m_drained = true;
            avcodec_send_packet(m_codec.get(), nullptr);
            return true;
        }
        if (m_packet->stream_index != m_track.stream) {
            av_packet_unref(m_packet);
            continue;
        }
        bool unwanted = false;
        if (m_packet->pts != AV_NOPTS_VALUE) {
            const double at = double(m_packet->pts) * av_q2d(m_track.timeBase);
            unwanted = (m_skipBefore && at < *m_skipBefore) || (m_unwanted && m_unwanted(at));
        }
        if (unwanted && disposable(m_packet)) {
            av_packet_unref(m_packet);
            continue;
        }
        m_codec->skip_frame = unwanted ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        const int sent = avcodec_send_packet(m_codec.get(), m_packet);
        av_packet_unref(m_packet);
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN))
            refuse(MediaInput::kDecode);
        return true;
    }
}

// Whether an H.264 packet holds slices of a picture no other refers to
// (nal_ref_idc 0) and nothing else the decoder keeps: only supplemental
// information, delimiters and filler beside them.
bool VideoDecoder::disposable(const AVPacket* packet) const
{
    if (m_unitLength == 0)
        return false;
    const uint8_t* at = packet->data;
    size_t left = size_t(packet->size);
    bool slice = false;
    while (left > 0) {
        if (left < size_t(m_unitLength))
            return false;
        size_t size = 0;
        for (int i = 0; i < m_unitLength; ++i)
            size = size << 8 | at[i];
        at += m_unitLength;
        left -= size_t(m_unitLength);
        if (size == 0 || size > left)
            return false;
        const int type = at[0] & 0x1f;
        const bool referred = (at[0] & 0x60) != 0;
        if (type == 1) {
            if (referred)
                return false;
            slice = true;
        } else if (type != 6 && type != 9 && type != 12) {
            return false;
        }
        at += size;
        left -= size;
    }
    return slice;
}

VideoFrame VideoDecoder::convert(const AVFrame* frame)
{
    if (frame->width <= 0 || frame->height <= 0 || int64_t(frame->width) * frame->height > MediaInput::kMaxPixels)
        refuse(MediaInput::kDecode);
    const AVPixelFormat format = unJ(frame->format);
    // QImage's 32-bit layout in memory, whatever the byte order.
    SwsContext* scaler = sws_getCachedContext(m_scaler, frame->width, frame->height, format, m_size.width(),
                                              m_size.height(), AV_PIX_FMT_RGB32, m_smooth ? SWS_AREA : SWS_BILINEAR,
                                              nullptr, nullptr, nullptr);
    if (!scaler)
        refuse(MediaInput::kDecode);
    const int space = colourSpace(frame);
    const bool full = fullRange(frame);
    // Setting the matrix rebuilds tables: only when something changed (a
    // new context may come back at the old one's address).
    const ScaleKey key{frame->width, frame->height, int(format), m_size, m_smooth, space, full};
    if (scaler != m_scaler || !(key == m_key)) {
        sws_setColorspaceDetails(scaler, sws_getCoefficients(space), full ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        m_key = key;
    }
    m_scaler = scaler;

    // A picture with its own alpha comes out straight and is premultiplied
    // after; every other is opaque, which is premultiplied already.
    const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(format);
    const bool alpha = described && (described->flags & AV_PIX_FMT_FLAG_ALPHA);
    VideoFrame out;
    out.image = paddedImage(m_size, alpha ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
    if (out.image.isNull())
        refuse(MediaInput::kPicture);
    uint8_t* planes[4] = {out.image.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(out.image.bytesPerLine()), 0, 0, 0};
    sws_scale(m_scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (alpha)
        out.image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const int64_t pts = frame->best_effort_timestamp;
    out.seconds = pts == AV_NOPTS_VALUE ? 0 : double(pts) * av_q2d(m_track.timeBase);
    return out;
}

// The index holds when each packet is decoded; a key picture shows later
// by the reordering behind it, which the first key picture's delay says. A
// seek lands on the last key picture that shows by the time asked.
std::optional<double> VideoDecoder::keyBefore(double seconds) const
{
    AVStream* stream = m_input.context()->streams[m_track.stream];
    const double units = std::floor(seconds / av_q2d(m_track.timeBase)) - double(m_keyDelay);
    if (!std::isfinite(units))
        return std::nullopt;
    const int found = av_index_search_timestamp(stream, int64_t(std::clamp(units, -9e18, 9e18)), AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = found < 0 ? nullptr : avformat_index_get_entry(stream, found);
    if (!entry)
        return std::nullopt;
    return (double(entry->timestamp) + double(m_keyDelay)) * av_q2d(m_track.timeBase);
}

void VideoDecoder::seek(double seconds)
{
    const double units = std::floor(seconds / av_q2d(m_track.timeBase));
    const int64_t target = std::isfinite(units) ? int64_t(std::clamp(units, -9e18, 9e18)) : m_track.start;
    if (av_seek_frame(m_input.context(), m_track.stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(m_input.context(), m_track.stream, m_track.start, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(m_codec.get());
    av_frame_unref(m_frame);
    av_frame_unref(m_previous);
    m_drained = false;
}

} // namespace molvik
