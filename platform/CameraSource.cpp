/*
 * Turns camera frames into images and images into frames, and pairs each failure reason with its
 * sentence. Frames in 32-bit pixels are wrapped without copying, with shared ownership passed
 * along; the YUV layouts are converted pixel by pixel into a new image.
 */
#include "platform/CameraSource.h"

#include <algorithm>

namespace molvik {

namespace {

const QString& sentence(CameraUnavailable::Reason reason)
{
    switch (reason) {
    case CameraUnavailable::Reason::missing: return CameraUnavailable::kMissing;
    case CameraUnavailable::Reason::busy: return CameraUnavailable::kBusy;
    case CameraUnavailable::Reason::failed: break;
    }
    return CameraUnavailable::kFailed;
}

uchar clamp8(int v) { return uchar(std::clamp(v, 0, 255)); }

// Studio-range BT.601, which webcams deliver.
QRgb rgb(int y, int u, int v)
{
    // Fixed point with 256 as one; adding 128 rounds before the shift. With neutral chroma, y = 16
    // gives 0 and y = 235 gives (65262 + 128) >> 8 = 255; results outside 0 to 255 are clamped.
    const int c = (y - 16) * 298;
    const int d = u - 128;
    const int e = v - 128;
    return qRgb(clamp8((c + 409 * e + 128) >> 8), clamp8((c - 100 * d - 208 * e + 128) >> 8),
                clamp8((c + 516 * d + 128) >> 8));
}

} // namespace

CameraUnavailable::CameraUnavailable(Reason reason)
    : std::runtime_error(sentence(reason).toStdString()), m_reason(reason), m_message(sentence(reason))
{
}

int CameraFrame::planeCount() const
{
    switch (format) {
    case Format::bgrx:
    case Format::yuyv: return 1;
    case Format::nv12: return 2;
    case Format::yuv420: return 3;
    }
    return 1;
}

QImage CameraFrame::image() const
{
    if (!valid())
        return {};
    const int w = size.width();
    const int h = size.height();
    if (format == Format::bgrx) {
        // The image holds a copy of the frame's keeper, so the pixels outlive
        // the frame if the image does.
        auto* keeper = new std::shared_ptr<const void>(keep);
        // Qt runs the cleanup function when the last image sharing these pixels goes, which
        // releases the keeper's hold.
        return QImage(
            planes[0], w, h, strides[0], QImage::Format_RGB32,
            [](void* info) { delete static_cast<std::shared_ptr<const void>*>(info); }, keeper);
    }
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        const uchar* row = planes[0] + qsizetype(y) * strides[0];
        for (int x = 0; x < w; ++x) {
            int Y = 0, U = 128, V = 128;
            switch (format) {
            case Format::yuyv: {
                // Two pixels share four bytes: x = 5 finds its pair at byte 8, with Y at 10, U at
                // 9 and V at 11.
                const uchar* pair = row + (x / 2) * 4;
                Y = pair[(x & 1) * 2];
                U = pair[1];
                V = pair[3];
                break;
            }
            case Format::nv12: {
                // Chroma is halved both ways: x = 5, y = 3 uses row 1, bytes 4 and 5.
                const uchar* uv = planes[1] + qsizetype(y / 2) * strides[1] + (x / 2) * 2;
                Y = row[x];
                U = uv[0];
                V = uv[1];
                break;
            }
            case Format::yuv420:
                Y = row[x];
                U = planes[1][qsizetype(y / 2) * strides[1] + x / 2];
                V = planes[2][qsizetype(y / 2) * strides[2] + x / 2];
                break;
            case Format::bgrx: break;
            }
            line[x] = rgb(Y, U, V);
        }
    }
    return out;
}

CameraFrame CameraFrame::fromImage(const QImage& image, Duration time)
{
    auto held = std::make_shared<QImage>(image.convertToFormat(QImage::Format_RGB32));
    CameraFrame frame;
    frame.format = Format::bgrx;
    frame.size = held->size();
    // constBits() avoids the deep copy bits() could make. The pointer stays good after held is
    // moved, since the move hands over ownership and leaves the QImage where it is.
    frame.planes[0] = held->constBits();
    frame.strides[0] = int(held->bytesPerLine());
    frame.time = time;
    frame.keep = std::move(held);
    return frame;
}

} // namespace molvik
