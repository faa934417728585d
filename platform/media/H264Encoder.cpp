/*
 * Opens an x264 encoder and turns raw pictures into frames it accepts. The encoder comes first,
 * since the converter takes its target size and pixel format from the encoder's context. A
 * conversion draws a buffer from a pool, fills it through the scaler or a faster direct path, and
 * hands it out as a shared, read-only frame.
 */
#include "platform/media/H264Encoder.h"
#include "platform/media/Yuv420.h"

#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace molvik {

// The caller owns the returned context and releases it with avcodec_free_context.
AVCodecContext* openH264(const H264Settings& settings)
{
    const lazy::Use use;
    // The encoder's own notes (its settings, statistics) stay out of the log.
    av_log_set_level(AV_LOG_ERROR);
    // Asked for by name, since the preset, crf and x264-params options below belong to libx264,
    // not to H.264 encoders in general.
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264)
        throw std::runtime_error("The H.264 encoder is missing.");
    AVCodecContext* v = avcodec_alloc_context3(x264);
    if (!v)
        throw std::runtime_error("Can’t start the H.264 encoder.");
    v->width = settings.size.width();
    v->height = settings.size.height();
    v->pix_fmt = settings.pixels;
    v->time_base = settings.timeBase;
    v->framerate = AVRational{settings.framesPerSecond, 1};
    // Key pictures are at most two seconds apart at the nominal rate: 60 pictures at 30 a second.
    v->gop_size = 2 * settings.framesPerSecond;
    v->thread_count = std::max(1, settings.threads);
    // These four only label the stream; PictureConverter does the matching conversion. Changing
    // one without the other shifts the colours on playback.
    v->colorspace = AVCOL_SPC_BT709;
    v->color_primaries = AVCOL_PRI_BT709;
    v->color_trc = AVCOL_TRC_BT709;
    v->color_range = AVCOL_RANGE_MPEG;
    v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (!settings.reordering)
        v->max_b_frames = 0;
    // libx264 reads its private options while opening, so they must be set before avcodec_open2.
    av_opt_set(v->priv_data, "preset", settings.preset.toUtf8().constData(), 0);
    av_opt_set_double(v->priv_data, "crf", settings.quality, 0);
    // Every picture in the encoder's look-ahead and in each of its threads is
    // a full-size copy: a short look-ahead keeps a 1080p take near 250 MB.
    // The look-ahead keeps its own thread, so the capture thread never waits
    // for it.
    std::string parameters = settings.reordering ? "rc-lookahead=5" : "rc-lookahead=5:bframes=0";
    if (settings.lookaheadThreads > 0)
        parameters += ":lookahead-threads=" + std::to_string(settings.lookaheadThreads);
    av_opt_set(v->priv_data, "x264-params", parameters.c_str(), 0);
    const int opened = avcodec_open2(v, x264, nullptr);
    if (opened < 0) {
        avcodec_free_context(&v);
        MediaError::check(opened, "Can’t start the H.264 encoder");
    }
    return v;
}

PictureConverter::PictureConverter(QSize source, const AVCodecContext& encoder, AVPixelFormat from)
    : m_source(source), m_size(encoder.width, encoder.height), m_format(encoder.pix_fmt)
{
    // Rows are padded to 64 bytes: for a width of 1000, luma rows take 1024 bytes and chroma rows
    // 512. convert() must lay out its planes with the same alignment to fit the buffer.
    const int bytes = av_image_get_buffer_size(m_format, m_size.width(), m_size.height(), 64);
    MediaError::check(bytes, "Can’t prepare the picture conversion");
    m_pool = av_buffer_pool_init(size_t(bytes), nullptr);
    m_scaler = sws_getContext(source.width(), source.height(), from, m_size.width(), m_size.height(),
                              m_format, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // The destructor does not run when a constructor throws, so whichever of the two was made is
    // released here.
    if (!m_pool || !m_scaler) {
        sws_freeContext(m_scaler);
        av_buffer_pool_uninit(&m_pool);
        throw std::runtime_error("Can’t prepare the picture conversion.");
    }
    // Full-range RGB in, limited-range BT.709 out, contrast and saturation at 1.0 in 16.16 fixed
    // point. By default the scaler would use the BT.601 matrix, against the encoder's labels.
    sws_setColorspaceDetails(m_scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709),
                             0, 0, 1 << 16, 1 << 16);
    const bool thirtyTwo = from == AV_PIX_FMT_BGRA || from == AV_PIX_FMT_BGR0;
    // The scaler's filter differs at the edges of very short pictures.
    const bool even = m_size.width() % 2 == 0 && m_size.height() % 2 == 0 && m_size.height() >= 8;
    // A 4:2:0 chroma sample covers two by two pixels, hence the even sizes. With a 1920 × 1080
    // BGR0 source, a planar encoder of that size qualifies; a 1280 × 720 one needs the scaler.
    if (thirtyTwo && even && source == m_size && m_format == AV_PIX_FMT_YUV420P && Yuv420::available())
        m_fast = std::make_unique<Yuv420>(m_size.width(), m_size.height());
}

PictureConverter::~PictureConverter()
{
    sws_freeContext(m_scaler);
    av_buffer_pool_uninit(&m_pool);
}

EncoderPicture PictureConverter::convert(const uchar* pixels, int stride)
{
    const uchar* const planes[1] = {pixels};
    const int strides[1] = {stride};
    return convert(planes, strides);
}

EncoderPicture PictureConverter::convert(const uchar* const planes[], const int strides[])
{
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        throw std::runtime_error("Can’t convert the picture.");
    // The frame may outlive this converter; its pool and buffers keep the
    // libraries loaded until it goes.
    EncoderPicture picture(frame, [use = m_lazy](const AVFrame* f) {
        AVFrame* owned = const_cast<AVFrame*>(f);
        av_frame_free(&owned);
    });
    frame->format = m_format;
    frame->width = m_size.width();
    frame->height = m_size.height();
    // This reference owns the memory; the plane pointers set next merely point into it. Freeing
    // the frame drops it.
    frame->buf[0] = av_buffer_pool_get(m_pool);
    if (!frame->buf[0])
        throw std::runtime_error("Can’t convert the picture.");
    MediaError::check(av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, m_format, m_size.width(),
                               m_size.height(), 64),
          "Can’t convert the picture");
    if (m_fast)
        m_fast->convert(planes[0], strides[0], frame->data, frame->linesize);
    else
        sws_scale(m_scaler, planes, strides, 0, m_source.height(), frame->data, frame->linesize);
    return picture;
}

} // namespace molvik
