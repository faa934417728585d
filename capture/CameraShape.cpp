/*
 * Converts camera shapes to and from their raw strings and builds the outline that a picture or
 * ring follows.
 */
#include "capture/CameraShape.h"

#include <algorithm>

namespace molvik {

QString rawValue(CameraShape shape)
{
    switch (shape) {
    case CameraShape::circle: return QStringLiteral("circle");
    case CameraShape::rounded: return QStringLiteral("rounded");
    case CameraShape::square: return QStringLiteral("square");
    }
    // Reached only by a value outside the enumeration; cameraShape() turns the empty string into
    // nullopt.
    return {};
}

std::optional<CameraShape> cameraShape(const QString& raw)
{
    if (raw == QLatin1String("circle"))
        return CameraShape::circle;
    if (raw == QLatin1String("rounded"))
        return CameraShape::rounded;
    if (raw == QLatin1String("square"))
        return CameraShape::square;
    return std::nullopt;
}

} // namespace molvik

namespace molvik {

qreal cornerRadius(CameraShape shape, const QRectF& rect, qreal inset)
{
    if (shape != CameraShape::rounded)
        return 0;
    // For a 200×120 rect and an inset of 3 this is 120 * 0.225 - 3 = 24. An inset of 27 or more
    // would go below zero and gives square corners instead.
    return std::max<qreal>(0, std::min(rect.width(), rect.height()) * 0.225 - inset);
}

QPainterPath cameraPath(CameraShape shape, const QRectF& rect, qreal inset)
{
    const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    switch (shape) {
    case CameraShape::circle: path.addEllipse(r); break;
    case CameraShape::rounded: {
        // Takes rect, not r: cornerRadius() subtracts the inset itself, and r would count it
        // twice.
        const qreal radius = cornerRadius(shape, rect, inset);
        path.addRoundedRect(r, radius, radius);
        break;
    }
    case CameraShape::square: path.addRect(r); break;
    }
    return path;
}

} // namespace molvik
