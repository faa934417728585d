#pragma once

#include "capture/CameraShape.h"

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

namespace molvik {

class CameraLayer;

// Shows a camera layer cut to a camera shape, black where the layer has no
// picture yet, optionally with a white ring along the inside of the edge.
// Everything outside the shape is left transparent.
class CameraMaskView : public QWidget {
    Q_OBJECT
public:
    explicit CameraMaskView(QWidget* parent = nullptr);

    CameraLayer* video() const;
    CameraShape shape() const { return m_shape; }
    qreal border() const { return m_border; }

    // Shows the layer in the shape with a ring border wide (0: no ring).
    // Does nothing when all three are as they are.
    virtual void display(CameraLayer* video, CameraShape shape, qreal border);
    // Re-cuts the picture at once; nothing when the shape is the current one.
    virtual void setShape(CameraShape shape);
    // Recomputes the outlines for the view's size and scale; nothing while
    // the view has no size.
    virtual void updateMask();

    // The outlines as last laid out.
    const QPainterPath& mattePath() const { return m_matte; }
    const QPainterPath& ringPath() const { return m_ring; }
    bool ringHidden() const { return m_border <= 0; }
    qreal maskScale() const { return m_scale; }
    // How often the layers were changed: display() with nothing new leaves
    // them alone.
    int layerChanges() const { return m_layerChanges; }

Q_SIGNALS:
    void maskChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    QPointer<CameraLayer> m_video;
    QMetaObject::Connection m_videoChanged;
    CameraShape m_shape = CameraShape::circle;
    qreal m_border = 0;
    QPainterPath m_matte;
    QPainterPath m_ring;
    qreal m_scale = 1;
    int m_layerChanges = 0;
};

// A camera layer in the shape, without a ring, in whatever size its parent
// gives it.
class CameraSurface : public CameraMaskView {
    Q_OBJECT
public:
    CameraSurface(CameraLayer* preview, CameraShape shape, QWidget* parent = nullptr);
    void update(CameraLayer* preview, CameraShape shape) { display(preview, shape, 0); }
};

} // namespace molvik
