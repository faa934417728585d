/*
 * Turns decoded movie frames into upright RGB images on the processor. pictureOf() maps a frame
 * held in ordinary memory, picks a reader by pixel layout (alpha-first RGB, an RGB layout QImage
 * knows, or 4:2:0 with planar or interleaved chroma) and then applies the mirroring and scan
 * direction of the frame's format. Valid frames it cannot map or read go to Qt's toImage().
 * upright() is a separate step on the finished picture and takes the player's orientation value.
 */
#include "platform/linux/VideoPicture.h"

#include <QTransform>
#include <QVariant>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cmath>

namespace molvik {

namespace {

// Y'CbCr to R'G'B' in 16.16 fixed point.
struct Matrix {
    int luma, lumaOffset, redV, greenU, greenV, blueU;
};

Matrix matrixFor(const QVideoFrameFormat& format)
{
    QVideoFrameFormat::ColorSpace space = format.colorSpace();
    // Unmarked streams follow the usual convention: HD pictures are BT.709.
    if (space == QVideoFrameFormat::ColorSpace_Undefined)
        space = format.frameHeight() >= 720 ? QVideoFrameFormat::ColorSpace_BT709 : QVideoFrameFormat::ColorSpace_BT601;
    // The BT.601 weights, which also stand for any colour space not handled below.
    double kr = 0.299, kb = 0.114;
    if (space == QVideoFrameFormat::ColorSpace_BT709) {
        kr = 0.2126;
        kb = 0.0722;
    } else if (space == QVideoFrameFormat::ColorSpace_BT2020) {
        kr = 0.2627;
        kb = 0.0593;
    }
    const double kg = 1 - kr - kb;
    const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    // Video range luma runs from 16 to 235 and chroma spans 224 steps, so both are stretched to
    // 255. Luma 235 without chroma gives (235 - 16) * 76309, which channel() rounds to 255.
    const double lumaScale = full ? 1.0 : 255.0 / 219.0;
    const double chromaScale = full ? 1.0 : 255.0 / 224.0;
    auto fixed = [](double v) { return int(std::lround(v * 65536)); };
    return {fixed(lumaScale),
            full ? 0 : 16,
            fixed(2 * (1 - kr) * chromaScale),
            fixed(-2 * (1 - kb) * kb / kg * chromaScale),
            fixed(-2 * (1 - kr) * kr / kg * chromaScale),
            fixed(2 * (1 - kb) * chromaScale)};
}

inline uint channel(int fixedValue)
{
    // Adding half of 65536 rounds to the nearest value. The clamp catches Y'CbCr combinations that
    // lie outside the RGB range.
    return uint(std::clamp((fixedValue + 32768) >> 16, 0, 255));
}

// Full-resolution luma, chroma halved both ways; step is 1 for separate
// planes and 2 for interleaved ones.
QImage from420(const QVideoFrame& frame, const uchar* y, int yStride, const uchar* u, const uchar* v, int chromaStride,
               int step)
{
    const Matrix m = matrixFor(frame.surfaceFormat());
    const int width = frame.width(), height = frame.height();
    QImage out(width, height, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    for (int row = 0; row < height; ++row) {
        const uchar* luma = y + qsizetype(row) * yStride;
        // Two rows and two columns share one chroma sample: pixels 4 and 5 both read sample 2,
        // which is byte 4 when step is 2.
        const uchar* cb = u + qsizetype(row / 2) * chromaStride;
        const uchar* cr = v + qsizetype(row / 2) * chromaStride;
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(row));
        for (int x = 0; x < width; ++x) {
            const int l = (luma[x] - m.lumaOffset) * m.luma;
            const int du = cb[(x / 2) * step] - 128, dv = cr[(x / 2) * step] - 128;
            line[x] = 0xff000000u | channel(l + m.redV * dv) << 16 | channel(l + m.greenU * du + m.greenV * dv) << 8 |
                      channel(l + m.blueU * du);
        }
    }
    return out;
}

// Four bytes a pixel with the alpha (or padding) first, which no QImage
// format matches on a little-endian computer; red, green and blue at the
// given offsets. Movies are opaque, so alpha is dropped.
QImage fromAlphaFirst(const QVideoFrame& frame, int red, int green, int blue)
{
    QImage out(frame.width(), frame.height(), QImage::Format_RGB32);
    for (int row = 0; row < out.height(); ++row) {
        const uchar* p = frame.bits(0) + qsizetype(row) * frame.bytesPerLine(0);
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(row));
        for (int x = 0; x < out.width(); ++x, p += 4)
            line[x] = qRgb(p[red], p[green], p[blue]);
    }
    return out;
}

} // namespace

QImage pictureOf(const QVideoFrame& source)
{
    if (!source.isValid())
        return {};
    QVideoFrame frame = source;
    const QVideoFrameFormat::PixelFormat layout = frame.pixelFormat();
    const QImage::Format rgb = QVideoFrameFormat::imageFormatFromPixelFormat(layout);
    using F = QVideoFrameFormat;
    // These layouts are named in byte order: XRGB has red at byte 1, XBGR has blue there and red
    // at byte 3.
    const bool rgbFirst = layout == F::Format_XRGB8888 || layout == F::Format_ARGB8888 ||
                          layout == F::Format_ARGB8888_Premultiplied;
    const bool bgrFirst = layout == F::Format_XBGR8888 || layout == F::Format_ABGR8888;
    const bool yuv = layout == QVideoFrameFormat::Format_YUV420P || layout == QVideoFrameFormat::Format_YV12 ||
                     layout == QVideoFrameFormat::Format_NV12 || layout == QVideoFrameFormat::Format_NV21;
    // map() is tried last, so each way into toImage() leaves nothing mapped to undo.
    if ((rgb == QImage::Format_Invalid && !yuv && !rgbFirst && !bgrFirst) || frame.handleType() != QVideoFrame::NoHandle ||
        !frame.map(QVideoFrame::ReadOnly))
        return source.toImage();
    QImage out;
    if (rgbFirst || bgrFirst) {
        out = rgbFirst ? fromAlphaFirst(frame, 1, 2, 3) : fromAlphaFirst(frame, 3, 2, 1);
    } else if (rgb != QImage::Format_Invalid) {
        // The inner QImage only borrows the mapped memory, so its pixels are copied before
        // unmap().
        out = QImage(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0), rgb).copy();
    } else if (layout == QVideoFrameFormat::Format_NV12 || layout == QVideoFrameFormat::Format_NV21) {
        const uchar* chroma = frame.bits(1);
        // NV21 stores V before U in each pair, so the two start offsets trade places.
        const bool swapped = layout == QVideoFrameFormat::Format_NV21;
        out = from420(frame, frame.bits(0), frame.bytesPerLine(0), chroma + (swapped ? 1 : 0), chroma + (swapped ? 0 : 1),
                      frame.bytesPerLine(1), 2);
    } else {
        // YV12 holds the V plane ahead of the U plane.
        const bool swapped = layout == QVideoFrameFormat::Format_YV12;
        out = from420(frame, frame.bits(0), frame.bytesPerLine(0), frame.bits(swapped ? 2 : 1),
                      frame.bits(swapped ? 1 : 2), frame.bytesPerLine(1), 1);
    }
    frame.unmap();
    const bool mirrored = frame.surfaceFormat().isMirrored();
    const bool upward = frame.surfaceFormat().scanLineDirection() == QVideoFrameFormat::BottomToTop;
    if (mirrored || upward)
        out = out.mirrored(mirrored, upward);
    return out;
}

QImage upright(QImage picture, const QVariant& orientation)
{
    if (picture.isNull() || !orientation.isValid())
        return picture;
    QString named = orientation.toString();
    const bool mirrored = named.startsWith(QLatin1String("flip-"));
    // "flip-rotate-90" loses 5 characters here and 7 below, leaving 90. Text that is no number
    // gives 0, no turn.
    if (mirrored)
        named = named.mid(5);
    int degrees = 0;
    if (named.startsWith(QLatin1String("rotate-")))
        degrees = named.mid(7).toInt();
    else if (orientation.canConvert<int>())
        degrees = orientation.toInt();
    if (mirrored)
        picture = picture.mirrored(true, false);
    // Brings the angle into 0 to 359, as % keeps the sign: -90 becomes 270 and 450 becomes 90.
    degrees = ((degrees % 360) + 360) % 360;
    if (degrees != 0)
        picture = picture.transformed(QTransform().rotate(degrees));
    return picture;
}

} // namespace molvik
