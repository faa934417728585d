#include "platform/media/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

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
    if (!m_packet || !m_frame) {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        refuse(MediaInput::kDecode);
    }
    m_size = codedSize();
}

VideoDecoder::~VideoDecoder()
{
    sws_freeContext(m_scaler);
    av_frame_free(&m_frame);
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
    for (;;) {
        const int got = avcodec_receive_frame(m_codec.get(), m_frame);
        if (got == 0) {
            VideoFrame frame = convert(m_frame);
            av_frame_unref(m_frame);
            return frame;
        }
        if (got == AVERROR_EOF)
            return std::nullopt;
        if (got != AVERROR(EAGAIN) && got != AVERROR_INVALIDDATA)
            refuse(MediaInput::kDecode);
        if (got == AVERROR(EAGAIN) && !feed())
            return std::nullopt;
    }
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
        const bool early = m_skipBefore && m_packet->pts != AV_NOPTS_VALUE &&
                           double(m_packet->pts) * av_q2d(m_track.timeBase) < *m_skipBefore;
        m_codec->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        const int sent = avcodec_send_packet(m_codec.get(), m_packet);
        av_packet_unref(m_packet);
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN))
            refuse(MediaInput::kDecode);
        return true;
    }
}

VideoFrame VideoDecoder::convert(const AVFrame* frame)
{
    if (frame->width <= 0 || frame->height <= 0 || int64_t(frame->width) * frame->height > MediaInput::kMaxPixels)
        refuse(MediaInput::kDecode);
    const AVPixelFormat format = unJ(frame->format);
    SwsContext* scaler = sws_getCachedContext(m_scaler, frame->width, frame->height, format, m_size.width(),
                                              m_size.height(), AV_PIX_FMT_BGRA, m_smooth ? SWS_AREA : SWS_BILINEAR,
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

    VideoFrame out;
    out.image = QImage(m_size, QImage::Format_ARGB32_Premultiplied);
    if (out.image.isNull())
        refuse(MediaInput::kPicture);
    uint8_t* planes[4] = {out.image.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(out.image.bytesPerLine()), 0, 0, 0};
    sws_scale(m_scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    const int64_t pts = frame->best_effort_timestamp;
    out.seconds = pts == AV_NOPTS_VALUE ? 0 : double(pts) * av_q2d(m_track.timeBase);
    return out;
}

void VideoDecoder::seek(double seconds)
{
    const double units = std::floor(seconds / av_q2d(m_track.timeBase));
    const int64_t target = std::isfinite(units) ? int64_t(std::clamp(units, -9e18, 9e18)) : m_track.start;
    if (av_seek_frame(m_input.context(), m_track.stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(m_input.context(), m_track.stream, m_track.start, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(m_codec.get());
    m_drained = false;
}

} // namespace molvik
