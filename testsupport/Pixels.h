#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdlib>

namespace molvik::test {

// How many pixels of a region lie within tolerance of a colour in each of
// red, green and blue: what a render test looks for in a picture.
inline int pixelsNear(const QImage& image, const QRect& region, const QColor& colour, int tolerance = 32)
{
    int count = 0;
    const QRect area = region.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

// A colour of some opacity laid over an opaque one.
inline QColor over(const QColor& top, const QColor& below)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)),
                            float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

} // namespace molvik::test
