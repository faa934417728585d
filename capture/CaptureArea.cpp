/*
 * Converts an area in points to pixels: plain rounding for stills, a capped and evened size for
 * movies.
 */
#include "capture/CaptureArea.h"

#include "capture/CaptureProblem.h"

#include <algorithm>
#include <cmath>

namespace molvik {

QSize CaptureArea::pixelSize(double scale, bool movie) const
{
    const double w = rect.width();
    const double h = rect.height();
    if (!movie) {
        const auto side = [scale](double points) { return std::max<long>(1, std::lround(points * scale)); };
        return QSize(int(side(w)), int(side(h)));
    }
    // One factor for both sides keeps the proportions: 1440 × 900 at scale 2 is capped to 1.78,
    // giving 2560 × 1600.
    const double factor = std::min({scale, 2560.0 / std::max(w, h), 1600.0 / std::min(w, h)});
    // The tolerance keeps 1440 points × (2560 / 1440) at 2560, not 2558.
    const auto even = [factor](double points) { return 2 * int(std::trunc(points * factor / 2 + 1e-9)); };
    const QSize size(even(w), even(h));
    // Tested after evening: 33 points at scale 1 give 32 and pass, 31 give 30 and throw.
    if (std::min(size.width(), size.height()) < 32)
        throw CaptureProblem(CaptureProblem::kAreaTooSmall);
    return size;
}

} // namespace molvik
