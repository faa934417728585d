#pragma once

#include <QByteArray>
#include <QColor>

#include <algorithm>
#include <cmath>

namespace molvik::test {

// The known picture the pattern program draws for pixel comparisons: eight
// vertical stripes over the top three quarters, a one-pixel checkerboard
// below, so any scaling, shift or colour change shows.
inline QRgb knownPixel(int x, int y, int width, int height)
{
    static constexpr QRgb stripes[8] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                                        0x00ffff, 0xff00ff, 0x804020, 0x20c080};
    if (y < height * 3 / 4)
        return stripes[(x * 8) / width] | 0xff000000u;
    return ((x + y) % 2 ? 0xffffffu : 0x000000u) | 0xff000000u;
}

// The colour at a point of a tightly packed 4:2:0 picture in BT.709 video
// range, as a viewer shows it.
inline QColor decodedColour(const QByteArray& i420, int width, int height, int x, int y)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(i420.constData());
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const double Y = bytes[y * width + x] - 16.0;
    const double U = bytes[width * height + (y / 2) * cw + x / 2] - 128.0;
    const double V = bytes[width * height + cw * ch + (y / 2) * cw + x / 2] - 128.0;
    const auto clamp = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
    return QColor(clamp(1.164 * Y + 1.793 * V), clamp(1.164 * Y - 0.213 * U - 0.533 * V), clamp(1.164 * Y + 2.112 * U));
}

} // namespace molvik::test
