#pragma once

#include "capture/CameraShape.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QToolButton;

namespace molvik {

class CameraPreview;
class CameraSurface;

// The 120-point camera viewfinder: the live preview in the user's shape, or
// "Starting…" until the preview has a picture, with a button that turns the
// camera off.
class CameraViewfinder : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 120;

    CameraViewfinder(CameraPreview& preview, CameraShape shape, std::function<void()> turnOff,
                     QWidget* parent = nullptr);

    CameraShape shape() const { return m_shape; }
    void setShape(CameraShape shape);
    QSize sizeHint() const override;
    // Whether the live picture shows (else "Starting…").
    bool showsLive() const;
    QToolButton* turnOffButton() const { return m_off; }

    static qreal cornerRadius(CameraShape shape);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Border;
    void sync();
    QRectF face() const;

    CameraPreview& m_preview;
    CameraShape m_shape;
    std::function<void()> m_turnOff;
    CameraSurface* m_surface = nullptr;
    QWidget* m_starting = nullptr;
    QWidget* m_border = nullptr;
    QToolButton* m_off = nullptr;
};

} // namespace molvik
