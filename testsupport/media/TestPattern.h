#pragma once

#include <QColor>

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

} // namespace molvik::test
