/*
 * Draws preview stills of an edit, keeps the latest one and paints it in a widget. show() starts
 * drawing() for a changed key; drawing() waits, draws on a worker thread and stores the picture
 * through mutate(), and the view repaints on the changed signal. Each drawing carries a cancel
 * token and asks it before it stores anything, so an older drawing that finishes late can't
 * replace a newer picture.
 */
#include "edit/CardArt.h"

#include "edit/EditTimeline.h"
#include "edit/FrameArt.h"
#include "edit/FrameInstruction.h"
#include "platform/Clock.h"

#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>

namespace molvik {

namespace cardart {

namespace {

// The whole extent of a picture scaled by a fraction: partly covered pixels count.
QImage scaledBy(const QImage& image, double scale)
{
    // Rounding up keeps a partly covered pixel: 1920 × 0.44 is 844.8 and gives 845. The 1e-9 stops
    // floating-point noise just above a whole number from adding a pixel.
    const QSize size(int(std::ceil(image.width() * scale - 1e-9)), int(std::ceil(image.height() * scale - 1e-9)));
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage cardNow(EditStyle style, const QString& title, bool portrait)
{
    EditPlan plan;
    plan.title = title;
    // One unlabelled two-second scene, so that the timeline has something to follow the opening.
    plan.segments.push_back(EditSegment{0, 2, QString()});
    const EditTimeline timeline(plan, style);
    const FrameArt art{portrait ? QSizeF(1080, 1920) : QSizeF(1920, 1080), style};
    FrameInstruction::Art images;
    images.background = art.backdrop();
    images.decoration = art.decoration();
    if (timeline.intro() > 0)
        images.opening = art.title(plan.title);
    if (timeline.ending() > 0)
        images.ending = art.title(plan.outro);
    // Tags go in by segment order, one for each segment even when its label is empty, so the
    // indexes of both lists agree.
    for (size_t i = 0; i < plan.segments.size(); ++i)
        images.tags.push_back(art.tag(plan.segments[i].label, int(i)));
    const FrameInstruction frames(timeline, art, std::move(images), DisplayMatrix{}, std::nullopt,
                                  PresenterLayout::beside);
    return scaledBy(frames.frame(MediaTime::fromSeconds(0.86), nullptr, nullptr), kCardScale);
}

QImage thumbnailNow(EditStyle style)
{
    const FrameArt art{QSizeF(1760, 992), style};
    QImage out = art.backdrop().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage decoration = art.decoration();
    // Moved by (−1000, −403.84) in y-up pixels, which puts the decoration's
    // pivot at the thumbnail's centre; rows run downwards here.
    const double top = out.height() - (-403.84 + decoration.height());
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QPointF(-1000, top), decoration);
    painter.end();
    return scaledBy(out, kThumbnailScale);
}

} // namespace

QString key(EditStyle style, const QString& title, bool portrait)
{
    return rawValue(style) + title + (portrait ? QStringLiteral("true") : QStringLiteral("false"));
}

std::optional<QImage> card(EditStyle style, const QString& title, bool portrait)
{
    try {
        return cardNow(style, title, portrait);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QImage> thumbnail(EditStyle style)
{
    try {
        return thumbnailNow(style);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QImage> picture(EditStyle style, const QString& title, bool portrait)
{
    return title.isEmpty() ? thumbnail(style) : card(style, title, portrait);
}

} // namespace cardart

CardArt::CardArt(Clock& clock, Draw draw, QObject* parent)
    : Observable(parent)
    , m_clock(clock)
    , m_draw(std::move(draw))
{
    // A stale drawing may still run beside the current one.
    m_drawings.setMaxThreadCount(2);
    // The faces go into the font database here, not on a worker.
    loadCardFaces();
}

CardArt::~CardArt() = default;

void CardArt::show(EditStyle style, const QString& title, bool portrait)
{
    QString next = cardart::key(style, title, portrait);
    // Repeating a request neither restarts the wait nor redraws. m_shown lets the first call
    // through whatever m_key holds.
    if (m_shown && next == m_key)
        return;
    m_shown = true;
    m_key = std::move(next);
    // Cancel comes before token(): a token taken first would be cancelled together with the older
    // drawing's.
    m_current.cancel();
    drawing(style, title, portrait, m_current.token());
}

// The title is taken by value because the coroutine goes on after show() has returned, when a
// reference could dangle.
QCoro::Task<> CardArt::drawing(EditStyle style, QString title, bool portrait, CancelToken cancel)
{
    // A burst of typing draws only its last text.
    const bool waited = co_await m_clock.sleepContinuous(kWait, cancel);
    if (!waited || cancel.cancelled())
        co_return;
    // The work carries its own copies of the function and arguments, so the worker doesn't touch
    // the model's members. It catches exceptions itself; otherwise the future would rethrow them
    // into the coroutine.
    std::function<std::optional<QImage>()> work = [draw = m_draw, style, title, portrait]() -> std::optional<QImage> {
        try {
            return draw(style, title, portrait);
        } catch (...) {
            return std::nullopt;
        }
    };
    QFuture<std::optional<QImage>> future = QtConcurrent::run(&m_drawings, std::move(work));
    std::optional<QImage> drawn = co_await future;
    // A newer key, or this model gone: the picture is stale.
    if (cancel.cancelled())
        co_return;
    // A failed drawing ends here too: it replaces the former picture with none, and the view then
    // shows plain black.
    mutate([&] { m_frame = std::move(drawn); });
}

CardArtView::CardArtView(CardArt& art, QWidget* parent)
    : QWidget(parent)
    , m_art(art)
{
    connect(&m_art, &Observable::changed, this, qOverload<>(&QWidget::update));
}

void CardArtView::setCorners(double radius, double borderWidth)
{
    m_radius = radius;
    m_borderWidth = borderWidth;
    update();
}

void CardArtView::setBorder(const QColor& colour)
{
    if (colour == m_border)
        return;
    m_border = colour;
    update();
}

void CardArtView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.setClipPath(outline);
    painter.fillRect(rect(), Qt::black);
    if (const std::optional<QImage>& frame = m_art.frame(); frame && !frame->isNull()) {
        // A picture of 845 × 476 in a widget of 400 × 400 becomes 400 × 225.3, with about 87.3 of
        // black above and below.
        const QSizeF fitted = QSizeF(frame->size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, *frame);
    }
    if (m_borderWidth > 0 && m_border.alpha() > 0) {
        // A pen is centred on its path, so the path moves in by half the width to keep the whole
        // border inside the clip. With radius 10 and width 2 the path has radius 9, and the
        // border's outer edge still follows the radius of 10.
        const double inset = m_borderWidth / 2;
        painter.setPen(QPen(m_border, m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_radius - inset,
                                m_radius - inset);
    }
}

} // namespace molvik
