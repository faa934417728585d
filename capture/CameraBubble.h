#pragma once

#include "capture/CameraMaskView.h"

#include <QCoroTask>
#include <QRectF>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace molvik {

class CameraFeed;
class CameraLayer;
class CameraMirror;
class CameraSession;
class CameraSource;
class PresenterCapture;

// The bubble's picture, which the user can drag about inside dragBounds.
class CameraDragView : public CameraMaskView {
    Q_OBJECT
public:
    explicit CameraDragView(QWidget* parent = nullptr);

    // Empty: the bubble cannot be dragged.
    QRectF dragBounds;
    // Called after every drag step.
    std::function<void()> moved = [] {};

    // Where a window of size, grabbed at offset (from its top-left corner),
    // goes when the pointer is at global: inside bounds, the right and top
    // limits applied last.
    static QPointF dragOrigin(const QRectF& bounds, QSizeF size, QPointF offset, QPointF global);
    void setDragBounds(const QRectF& bounds);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPointF m_offset;
};

// The floating camera picture of a recording: a frameless window on top of
// every other, on every workspace, cut to the camera shape and recorded with
// the screen. It sits on the recording controls' camera spot (its target),
// or in the lower-left corner of the recorded area when that spot lies
// outside it; the user may drag it anywhere inside the area. While it is
// away from the spot, the mirror shows the camera there instead. With a
// separate presenter movie it only previews the camera on the spot.
// Rectangles are in global logical pixels. Main thread.
class CameraBubble : public QObject {
    Q_OBJECT
public:
    static inline const QString kDidNotStart =
        QStringLiteral("The camera didn’t start. Check other apps using it, or turn the camera off.");
    static inline const QString kDisconnected = QStringLiteral("The camera disconnected or stopped responding.");
    static inline const QString kNotShown = QStringLiteral("The camera preview couldn’t be shown.");

    using DidMove = std::function<void(CameraMirror* mirror)>;
    // Attaches the presenter movie's capture to the session; throws when it
    // cannot.
    using PresenterMaker = std::function<std::shared_ptr<PresenterCapture>(CameraSession& session)>;

    // Claims the camera; with a presenter maker, for a separate presenter
    // movie. Throws the camera's and the presenter's errors.
    static QCoro::Task<std::unique_ptr<CameraBubble>> make(CameraSource& source, QRectF bounds, QRectF target,
                                                           PresenterMaker presenter, DidMove didMove,
                                                           std::function<bool()> authorized = {});
    ~CameraBubble() override;

    // The rectangle the bubble takes for a recorded area and a target.
    static QRectF placement(const QRectF& bounds, const QRectF& target, bool separate);
    // Whether a bubble at frame lies on the target (1 point of slack).
    static bool onTarget(const QRectF& target, const QRectF& frame);

    // Starts the camera and puts the bubble on screen; throws CaptureProblem.
    // onFailure hears of a camera that goes away later.
    QCoro::Task<> show(std::function<void(std::exception_ptr)> onFailure);
    // A new camera spot: followed unless the user moved the bubble.
    void position(const QRectF& target);
    // Back to the placement; later targets move it again.
    void resetPosition();
    // Takes the bubble off screen and lets the camera go. Never fails.
    QCoro::Task<> close();

    QWidget* panel() const { return m_panel; }
    CameraDragView* view() const { return m_view; }
    CameraMirror* mirror() const { return m_mirror.get(); }
    const std::shared_ptr<PresenterCapture>& presenter() const { return m_presenter; }
    CameraSession& session() const;
    QRectF frame() const { return m_frame; }
    QRectF target() const { return m_target; }
    bool moved() const { return m_moved; }
    QRectF captureBounds() const { return m_captureBounds; }

private:
    CameraBubble(std::shared_ptr<CameraFeed> feed, QRectF bounds, QRectF target, DidMove didMove);
    void setFrame(const QRectF& frame);
    void check();
    void dragged();
    void reshape();

    QWidget* m_panel = nullptr;
    CameraDragView* m_view = nullptr;
    std::shared_ptr<CameraFeed> m_feed;
    QRectF m_captureBounds;
    std::unique_ptr<CameraMirror> m_mirror;
    DidMove m_didMove;
    QRectF m_target;
    bool m_moved = false;
    std::shared_ptr<PresenterCapture> m_presenter;
    std::vector<QMetaObject::Connection> m_observers;
    std::unique_ptr<CameraLayer> m_layer;
    QRectF m_frame;
};

} // namespace molvik
