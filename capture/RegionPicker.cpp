/*
 * Runs one drag selection at a time on a full-screen overlay and hands the result to a waiting
 * coroutine. select() stores a one-shot answer, shows the panel and suspends; the panel's mouse,
 * key and activation handlers report through a callback to finish(), which settles the answer.
 * Screen changes and cancellation take the same path, but through a queued call. Once resumed,
 * select() drops its watches, clears the shared state and retires the panel. The geometry lives in
 * plain functions that the panel calls while handling input and painting.
 */
#include "capture/RegionPicker.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace molvik {

namespace region {

// Min and max order the edges, so the drag's direction does not matter: (10.6, 20.2) to (5.3,
// 40.7) spans 5 to 11 and 20 to 41, an area of 6 by 21.
std::optional<QRectF> fromDrag(QPointF anchor, QPointF point, QSizeF view)
{
    const double left = std::floor(std::min(anchor.x(), point.x()));
    const double top = std::floor(std::min(anchor.y(), point.y()));
    const double right = std::ceil(std::max(anchor.x(), point.x()));
    const double bottom = std::ceil(std::max(anchor.y(), point.y()));
    const QRectF area = QRectF(QPointF(left, top), QPointF(right, bottom)) & QRectF(QPointF(0, 0), view);
    // A drag wholly outside the view intersects to an empty rectangle and ends here too.
    if (std::min(area.width(), area.height()) < 2)
        return std::nullopt;
    return area;
}

QString sizeText(const QRectF& area)
{
    return QStringLiteral("%1 × %2 px").arg(qint64(area.width())).arg(qint64(area.height()));
}

QPointF sizeLabelCentre(const QRectF& area)
{
    // The pill is 34 high, 17 either side of its centre. With the area's top at 51 it spans 8 to
    // 42, clear of the screen edge and the area; at 50 or less it goes below instead. For an area
    // that fills the screen, labelPill() then pulls it back inside the view.
    return QPointF(area.center().x(), area.top() > 50 ? area.top() - 26 : area.bottom() + 26);
}

QPointF promptCentre(QSizeF view)
{
    return QPointF(view.width() / 2, 82);
}

QRect labelPill(QPointF centre, QSizeF text, QSizeF view)
{
    const double width = text.width() + 30;
    // The outer max runs last, which is what lets the left edge win: a text 90 wide in a view 100
    // wide gives a pill of 120, a right limit of -28 and so x = 8.
    const double x = std::max(std::min(centre.x() - width / 2, view.width() - width - 8), 8.0);
    // 42 is the pill's height of 34 plus the margin of 8.
    const double y = std::max(std::min(centre.y() - 17, view.height() - 42), 8.0);
    // std::round takes halves away from zero.
    return QRect(int(std::round(x)), int(std::round(y)), int(std::round(width)), 34);
}

QPoint labelTextOrigin(const QRect& pill, QSizeF text)
{
    // 15 is half of the 30 that labelPill() adds to the text's width, so both must change
    // together. A text 16 high starts 9 below the pill's top.
    return QPoint(pill.x() + 15, pill.y() + int(std::round((34 - text.height()) / 2)));
}

} // namespace region

namespace {

// The overlay: covers its screen above every ordinary window (the window
// manager neither places nor sizes it) and draws the selection.
class SelectionPanel : public QWidget {
public:
    using Complete = std::function<void(std::optional<QRectF>)>;

    SelectionPanel(QScreen& screen, Complete complete) : m_complete(std::move(complete))
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                       Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::CrossCursor);
        setScreen(&screen);
        // Covering the screen exactly makes widget positions equal to positions in the screen's
        // own space, so the selection is reported without any mapping.
        setGeometry(screen.geometry());
        // Without a compositing manager a translucent window shows black, so
        // the screen as it is now is drawn under the dim where it can be read.
        m_still = screen.grabWindow(0);
    }

    // The picker has answered: nothing more goes to it.
    void detach() { m_complete = nullptr; }

protected:
    // Losing activation cancels, but only once it has been gained; a deactivation that arrives
    // while the panel is still being shown must not end the call.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate)
            m_wasActive = true;
        else if (event->type() == QEvent::WindowDeactivate && m_wasActive)
            complete(std::nullopt);
        return QWidget::event(event);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::RightButton) {
            complete(std::nullopt);
            return;
        }
        if (event->button() != Qt::LeftButton)
            return;
        // The previous selection stays until the pointer moves.
        m_anchor = event->position();
        update();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_anchor)
            return;
        m_selection = region::fromDrag(*m_anchor, event->position(), size());
        update();
    }

    // A click without a drag spans less than 2, so fromDrag() gives nullopt and the call ends as
    // cancelled. The area is worked out again here because the release may be at a point no move
    // event reported.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        if (m_anchor) {
            m_selection = region::fromDrag(*m_anchor, event->position(), size());
            update();
        }
        complete(m_selection);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            complete(std::nullopt);
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        // Source replaces pixels instead of blending, so the transparent fill really clears what
        // was painted before; blended, it would change nothing.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (m_still.isNull())
            painter.fillRect(event->rect(), Qt::transparent);
        else
            painter.drawPixmap(rect(), m_still);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

        QPainterPath dim;
        // With the odd-even rule the selection, lying inside the full rectangle, counts twice and
        // becomes a hole, so the chosen area stays undimmed.
        dim.setFillRule(Qt::OddEvenFill);
        dim.addRect(rect());
        if (m_selection)
            dim.addRect(*m_selection);
        painter.fillPath(dim, QColor::fromRgbF(0, 0, 0, 0.38f));

        if (!m_selection) {
            drawLabel(painter, region::kPrompt, region::promptCentre(size()));
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(Qt::NoBrush);
        // Moved out by half a pixel, the 1 wide line lies just outside the area: for a left edge
        // at 100 it covers 99 to 100.
        painter.drawRect(m_selection->adjusted(-0.5, -0.5, 0.5, 0.5));
        painter.setPen(Qt::NoPen);
        painter.setBrush(kCoral);
        for (const QPointF corner : {m_selection->topLeft(), m_selection->topRight(), m_selection->bottomLeft(),
                                     m_selection->bottomRight()})
            painter.drawEllipse(corner, 3, 3);
        drawLabel(painter, region::sizeText(*m_selection), region::sizeLabelCentre(*m_selection));
    }

private:
    void complete(std::optional<QRectF> area)
    {
        if (m_complete)
            m_complete(area);
    }

    void drawLabel(QPainter& painter, const QString& text, QPointF centre)
    {
        QFont font = painter.font();
        font.setPixelSize(13);
        font.setWeight(QFont::Medium);
        // Measured with the same font that is painted below, or the pill would not fit its text.
        const QFontMetricsF metrics(font);
        const QSizeF textSize(metrics.horizontalAdvance(text), metrics.height());
        const QRect pill = region::labelPill(centre, textSize, size());
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.28f), 1));
        painter.setBrush(QColor::fromRgbF(0.09f, 0.09f, 0.09f, 0.97f));
        // Inset by half a pixel so the border stays within the pill; 17 is half its height, which
        // makes the ends round.
        painter.drawRoundedRect(QRectF(pill).adjusted(0.5, 0.5, -0.5, -0.5), 17, 17);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(region::labelTextOrigin(pill, textSize), textSize), Qt::AlignLeft | Qt::AlignTop,
                         text);
        painter.restore();
    }

    static inline const QColor kCoral = QColor::fromRgbF(1.0f, 0.44f, 0.25f, 1.0f);

    Complete m_complete;
    // Grabbed before the panel is shown, so the panel is not in it. When null, the background is
    // cleared to transparent instead.
    QPixmap m_still;
    // Where the left button went down; empty until then, so moves without a press are ignored.
    std::optional<QPointF> m_anchor;
    // What a release reports; while empty, the prompt is painted.
    std::optional<QRectF> m_selection;
    bool m_wasActive = false;
};

} // namespace

RegionPicker::~RegionPicker()
{
    // A call still waiting stays suspended: resuming it would touch this.
    delete m_panel.data();
}

void RegionPicker::finish(std::optional<QRectF> area)
{
    if (!m_selection)
        return;
    // settle() resumes select(), which clears m_selection.
    OneShot<std::optional<QRectF>> selection = *m_selection;
    selection.settle(area);
}

void RegionPicker::finishLater()
{
    // Queued with this as its context, so it runs on the picker's thread and is dropped if the
    // picker is destroyed first.
    QMetaObject::invokeMethod(this, [this]() { finish(std::nullopt); }, Qt::QueuedConnection);
}

QCoro::Task<std::optional<QRectF>> RegionPicker::select(QScreen* screen, CancelToken token)
{
    if (m_selection || !screen || token.cancelled())
        co_return std::nullopt;
    OneShot<std::optional<QRectF>> answer;
    // Set before the first suspension: from here until the reset below, a second select() is
    // turned away.
    m_selection = answer;

    // The panel and the token hold callbacks, which find null here once the picker is gone.
    const QPointer<RegionPicker> self(this);
    auto* panel = new SelectionPanel(*screen, [self](std::optional<QRectF> area) {
        if (self)
            self->finish(area);
    });
    m_panel = panel;

    // Any change of the displays makes the chosen area meaningless.
    std::vector<QMetaObject::Connection> watches;
    watches.push_back(connect(qApp, &QGuiApplication::screenAdded, this, &RegionPicker::finishLater));
    watches.push_back(connect(qApp, &QGuiApplication::screenRemoved, this, &RegionPicker::finishLater));
    for (QScreen* each : QGuiApplication::screens())
        watches.push_back(connect(each, &QScreen::geometryChanged, this, &RegionPicker::finishLater));
    // The token may be cancelled on any thread; finishLater posts to ours.
    const int cancelWatch = token.onCancel([self]() {
        if (self)
            self->finishLater();
    });

    panel->show();
    panel->raise();
    // Esc arrives only with keyboard focus, and the window manager does not hand it to a window
    // that bypasses it, so the panel asks for it.
    panel->activateWindow();
    panel->setFocus(Qt::ActiveWindowFocusReason);

    const std::optional<QRectF> area = co_await answer.wait();

    token.forget(cancelWatch);
    for (const QMetaObject::Connection& watch : watches)
        disconnect(watch);
    m_selection.reset();
    // Hiding can deactivate the panel, which event() would report as a cancel; detaching first
    // drops that report.
    panel->detach();
    panel->hide();
    // The answer may come from inside one of the panel's own events.
    panel->deleteLater();
    // From here deleteLater() owns the deletion; the destructor must not delete the panel as well,
    // perhaps within its own event.
    m_panel.clear();
    co_return area;
}

} // namespace molvik
