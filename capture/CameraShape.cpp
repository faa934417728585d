#include "capture/CameraShape.h"

namespace molvik {

QString rawValue(CameraShape shape)
{
    switch (shape) {
    case CameraShape::circle: return QStringLiteral("circle");
    case CameraShape::rounded: return QStringLiteral("rounded");
    case CameraShape::square: return QStringLiteral("square");
    }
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
