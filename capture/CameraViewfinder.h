#pragma once

#include "capture/CameraShape.h"

#include <QWidget>

#include <functional>

namespace molvik {

class CameraPreview;

// Shows the camera preview in its shape with a control that turns it off.
class CameraViewfinder : public QWidget {
    Q_OBJECT
public:
    CameraViewfinder(CameraPreview& preview, CameraShape shape, std::function<void()> turnOff,
                     QWidget* parent = nullptr);

    CameraShape shape() const { return m_shape; }
    void setShape(CameraShape shape);
    QSize sizeHint() const override { return {160, 160}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CameraPreview& m_preview;
    CameraShape m_shape;
    std::function<void()> m_turnOff;
};

} // namespace molvik
