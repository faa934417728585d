#pragma once

#include <QCoroTask>
#include <QObject>
#include <QRectF>

#include <optional>

class QScreen;

namespace molvik {

// Lets the user drag out an area of a screen. The overlay is not available
// yet: every selection ends as cancelled.
class RegionPicker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QCoro::Task<std::optional<QRectF>> select(QScreen* screen);
};

} // namespace molvik
