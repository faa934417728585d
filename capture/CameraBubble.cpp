/*
 * Builds the floating camera window and keeps three things in step: where it stands, whether the
 * mirror stands in for it, and what the owner is told. make claims the feed and builds the window
 * hidden; show then starts the camera, and close stops it. Both a drag and a new target end in
 * check, which compares m_frame with m_target. m_moved decides whether a new target moves the
 * window or only repeats that check. The coroutines hold the feed themselves and look whether the
 * bubble still exists after each wait.
 */
#include "capture/CameraBubble.h"

#include "capture/CameraFeed.h"
#include "capture/CameraLayer.h"
#include "capture/CameraMirror.h"
#include "capture/CaptureProblem.h"
#include "platform/FloatingWindow.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace molvik {

CameraDragView::CameraDragView(QWidget* parent) : CameraMaskView(parent) {}

void CameraDragView::setDragBounds(const QRectF& bounds)
{
    dragBounds = bounds;
    if (dragBounds.isEmpty())
        unsetCursor();
    else
        setCursor(Qt::OpenHandCursor);
}

// In bounds from 0 to 1000, a window 200 wide grabbed at 50 with the pointer at 900 would go to
// 850 and is held at 800. If the window is wider than the bounds, the right limit wins and it
// sticks out on the left.
QPointF CameraDragView::dragOrigin(const QRectF& bounds, QSizeF size, QPointF offset, QPointF global)
{
    // The window system's y grows downwards, so the top limit is the
    // smallest y and goes last, as the right one does.
    double x = std::max(bounds.left(), global.x() - offset.x());
    x = std::min(bounds.right() - size.width(), x);
    double y = std::min(bounds.bottom() - size.height(), global.y() - offset.y());
    y = std::max(bounds.top(), y);
    return {x, y};
}

void CameraDragView::mousePressEvent(QMouseEvent* event)
{
    // Where in the window the pointer took hold; subtracting it on each move keeps that point
    // under the pointer.
    m_offset = event->position();
    event->accept();
}

void CameraDragView::mouseMoveEvent(QMouseEvent* event)
{
    if (dragBounds.isEmpty() || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF origin = dragOrigin(dragBounds, QSizeF(size()), m_offset, event->globalPosition());
    // The view may be a child in a window or, as make builds it, the window itself.
    if (QWidget* w = window(); w && w != this)
        w->move(origin.toPoint());
    else if (isWindow())
        move(origin.toPoint());
    if (moved)
        moved();
}

// The corner size is 19% of the shorter side, held between 72 and 190 but at most half that side.
// For 1920 by 1080 that is 205.2, so 190, with a margin of 24, at (24, 866). For a side of 120 it
// is 22.8, raised to 72 and cut to 60, with a margin of 20.
QRectF CameraBubble::placement(const QRectF& bounds, const QRectF& target, bool separate)
{
    if (separate || bounds.contains(target))
        return target;
    const double side = std::min(bounds.width(), bounds.height());
    double s = side * 0.19;
    s = s < 72 ? 72 : std::min(s, 190.0);
    const double size = std::floor(std::min(side * 0.5, s));
    const double margin = std::floor(std::min((side - size) / 3, 24.0));
    return QRectF(bounds.left() + margin, bounds.bottom() - margin - size, size, size);
}

bool CameraBubble::onTarget(const QRectF& target, const QRectF& frame)
{
    // The slack absorbs rounding, since the window's geometry is in whole pixels while the target
    // may not be. A smaller frame inside the target also counts.
    return target.adjusted(-1, -1, 1, 1).contains(frame);
}

CameraBubble::CameraBubble(std::shared_ptr<CameraFeed> feed, QRectF bounds, QRectF target, DidMove didMove)
    : m_feed(std::move(feed)), m_captureBounds(bounds), m_didMove(std::move(didMove)), m_target(target)
{
}

CameraBubble::~CameraBubble()
{
    for (const auto& connection : m_observers)
        disconnect(connection);
    if (m_mirror)
        m_mirror->display(false);
    // The layer and the mirror go while m_feed still holds the session they were made from.
    m_layer.reset();
    m_mirror.reset();
    delete m_panel;
}

CameraSession& CameraBubble::session() const { return m_feed->session(); }

QCoro::Task<std::unique_ptr<CameraBubble>> CameraBubble::make(CameraSource& source, QRectF bounds, QRectF target,
                                                              PresenterMaker presenter, DidMove didMove,
                                                              std::function<bool()> authorized)
{
    const bool separate = bool(presenter);
    std::shared_ptr<CameraFeed> feed = co_await CameraFeed::make(source, separate, std::move(authorized));
    std::unique_ptr<CameraBubble> bubble(new CameraBubble(feed, bounds, target, std::move(didMove)));
    // The presenter maker may throw; the bubble then goes with its unique_ptr, and its panel is
    // still null.
    if (separate)
        bubble->m_presenter = presenter(feed->session());
    else
        bubble->m_mirror = CameraMirror::make(feed->session());

    const QRectF frame = placement(bounds, target, separate);
    auto* panel = new CameraDragView;
    panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setWindowTitle(QStringLiteral("Camera"));
    floatOnEveryWorkspace(panel);
    bubble->m_panel = panel;
    bubble->m_view = panel;
    panel->setDragBounds(separate ? QRectF() : bounds);

    bubble->m_layer = CameraLayer::preview(feed->session());
    bubble->m_layer->setMirrored(true);
    panel->display(bubble->m_layer.get(), CameraShape::circle, 2);
    CameraBubble* raw = bubble.get();
    connect(panel, &CameraMaskView::maskChanged, raw, &CameraBubble::reshape);
    QPointer<CameraBubble> weak(raw);
    panel->moved = [weak] {
        if (weak)
            weak->dragged();
    };
    // Comes after maskChanged is connected, so that reshape can hear of the first mask.
    bubble->setFrame(frame);
    co_return bubble;
}

void CameraBubble::reshape()
{
    // The window itself takes the outline, so nothing around it covers the
    // screen, with or without a compositor.
    const QPainterPath& matte = m_view->mattePath();
    if (matte.isEmpty())
        return;
    // Every pixel the outline touches, so the antialiased edge and the ring
    // are not cut off.
    QBitmap bits(m_panel->size());
    bits.fill(Qt::color0);
    QPainter p(&bits);
    p.setPen(QPen(Qt::color1, 1));
    p.setBrush(Qt::color1);
    p.drawPath(matte);
    p.end();
    m_panel->setMask(bits);
}

void CameraBubble::setFrame(const QRectF& frame)
{
    m_frame = frame;
    // Rounds outwards to whole pixels, while m_frame keeps the exact rectangle until a drag
    // replaces it.
    m_panel->setGeometry(frame.toAlignedRect());
    m_view->updateMask();
}

void CameraBubble::dragged()
{
    // From now on position() leaves the window where the user put it, until resetPosition() clears
    // this.
    m_moved = true;
    m_frame = QRectF(m_panel->geometry());
    check();
}

void CameraBubble::check()
{
    const bool inside = onTarget(m_target, m_frame);
    if (m_mirror)
        m_mirror->display(!inside);
    // The owner gets the mirror only while it is showing, and null when the bubble is on its
    // target or there is no mirror.
    if (m_didMove)
        m_didMove(m_mirror && !inside ? m_mirror.get() : nullptr);
}

void CameraBubble::position(const QRectF& target)
{
    m_target = target;
    if (!m_moved)
        resetPosition();
    else
        check();
}

void CameraBubble::resetPosition()
{
    m_moved = false;
    setFrame(placement(m_captureBounds, m_target, m_presenter != nullptr));
    check();
}

QCoro::Task<> CameraBubble::show(std::function<void(std::exception_ptr)> onFailure)
{
    // The bubble may be destroyed during the wait, so a guarded pointer is checked afterwards, and
    // the local feed keeps the camera session alive until then.
    QPointer<CameraBubble> self(this);
    std::shared_ptr<CameraFeed> feed = m_feed;
    const bool running = co_await feed->setRunning(true);
    if (!self)
        co_return;
    if (!running)
        throw CaptureProblem(kDidNotStart);
    // Queued, so onFailure runs from the event loop and not inside the session's signal, where it
    // might tear down the bubble. Connected once the camera runs, so a failed start is reported by
    // the throw alone.
    m_observers.push_back(connect(
        &feed->session(), &CameraSession::interrupted, this,
        [onFailure] {
            if (onFailure)
                onFailure(std::make_exception_ptr(CaptureProblem(kDisconnected)));
        },
        Qt::QueuedConnection));
    m_panel->show();
    m_panel->raise();
    check();
    if (m_panel->winId() == 0 || !m_panel->isVisible())
        throw CaptureProblem(kNotShown);
}

QCoro::Task<> CameraBubble::close()
{
    QPointer<CameraBubble> self(this);
    // The observers go first, so that stopping the camera on purpose is not reported as a
    // disconnection.
    for (const auto& connection : m_observers)
        disconnect(connection);
    m_observers.clear();
    m_panel->hide();
    if (m_mirror)
        m_mirror->display(false);
    if (m_didMove)
        m_didMove(nullptr);
    std::shared_ptr<CameraFeed> feed = m_feed;
    m_layer.reset();
    m_view->display(nullptr, m_view->shape(), m_view->border());
    // The result is dropped because the bubble is already off screen and closing goes on either
    // way.
    const bool running = co_await feed->setRunning(false);
    Q_UNUSED(running);
    if (self)
        m_panel->close();
}

} // namespace molvik
