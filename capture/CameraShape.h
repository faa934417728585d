#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>

namespace molvik {

// The outline the camera picture is cut to.
enum class CameraShape { circle, rounded, square };

inline constexpr std::array<CameraShape, 3> kCameraShapes{CameraShape::circle, CameraShape::rounded,
                                                          CameraShape::square};

QString rawValue(CameraShape shape);
// Exactly the three raw values, case-sensitive.
std::optional<CameraShape> cameraShape(const QString& raw);

// The corner radius of the outline of rect inset by inset: a quarter-ish of
// the shorter side for rounded, taken from the uninset rect so an inset ring
// runs parallel to the outline; 0 for a square, and unused for a circle.
qreal cornerRadius(CameraShape shape, const QRectF& rect, qreal inset);
// The outline in rect inset by inset on every side (negative grows it).
QPainterPath cameraPath(CameraShape shape, const QRectF& rect, qreal inset);

} // namespace molvik
