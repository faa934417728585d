#pragma once

#include <QRectF>
#include <QSize>

namespace molvik {

// An area of a display in points, and the pixel size of what is made of it.
struct CaptureArea {
    QRectF rect;

    // Movies: at most the display's own density, at most 2560 pixels on the
    // long side and 1600 on the short one, both sides even; throws
    // CaptureProblem below 32 pixels. Screenshots: the area times the scale,
    // rounded, at least one pixel a side.
    QSize pixelSize(double scale, bool movie) const;
};

} // namespace molvik
