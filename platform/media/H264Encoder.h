#pragma once

#include "platform/lazy/LazyLibrary.h"
#include "platform/media/MediaError.h"

#include <QSize>
#include <QString>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;
struct SwsContext;
}

#include <memory>
#include <stdexcept>

namespace molvik {

class Yuv420;

// The H.264 encoder every movie of ours is written with (x264, 4:2:0,
// BT.709), and the conversion of 32-bit pictures for it.
struct H264Settings {
    QSize size;
    AVRational timeBase{1, 30};
    // The nominal rate, for rate control; pictures may come at any time.
    int framesPerSecond = 30;
    // A fast preset at the encoder's default quality; a bounded number of
    // encoder threads keeps memory low.
    QString preset = QStringLiteral("veryfast");
    int quality = 23;
    int threads = 3;
    // Threads of the look-ahead; 0 leaves it to the encoder (one for every
    // six of the others).
    int lookaheadThreads = 0;
    // Off: every picture is stored in the order it is shown.
    bool reordering = true;
    // What the encoder is handed: 4:2:0 planar, or with U and V interleaved.
    AVPixelFormat pixels = AV_PIX_FMT_YUV420P;
};

// An open encoder whose parameters go into a file's header; throws when the
// encoder is missing or refuses the settings.
AVCodecContext* openH264(const H264Settings& settings);

// A picture converted for the encoder; every frame that shows it shares it.
using EncoderPicture = std::shared_ptr<const AVFrame>;

// Converts pictures of one size and layout (32-bit, blue first, unless told)
// for one encoder, scaling them when the sizes differ. Any number of
// pictures may be kept.
class PictureConverter {
public:
    PictureConverter(QSize source, const AVCodecContext& encoder, AVPixelFormat from = AV_PIX_FMT_BGR0);
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    QSize source() const { return m_source; }
    EncoderPicture convert(const uchar* pixels, int stride);
    EncoderPicture convert(const uchar* const planes[], const int strides[]);

private:
    lazy::Use m_lazy;
    QSize m_source;
    QSize m_size;
    AVPixelFormat m_format;
    SwsContext* m_scaler = nullptr;
    // Same-size 32-bit pictures to planar 4:2:0 skip the scaler.
    std::unique_ptr<Yuv420> m_fast;
    // A buffer returns to the pool when the last frame sharing it goes.
    AVBufferPool* m_pool = nullptr;
};

} // namespace molvik
