#pragma once

#include <QString>

#include <optional>

namespace molvik {

enum class CameraShape { circle, rounded, square };

QString rawValue(CameraShape shape);
std::optional<CameraShape> cameraShape(const QString& raw);

} // namespace molvik
