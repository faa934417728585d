/*
 * Small painted widgets and layout helpers: a popover, buttons, boxes, labels that shorten their
 * text, and a switch. Most of them work in the same two steps: a size hint adds up the parts for
 * the layout, and the paint event places the same parts again, so the numbers in the two must stay
 * in step. Setters store the value and then ask for a repaint, and also for a new layout where the
 * size depends on it. The popover instead takes its size from its content and computes its place
 * on the screen from its anchor each time it is opened or refilled.
 */
#include "health/activity/ActivityWidgets.h"

#include "platform/Look.h"
#include "platform/Palette.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace molvik::activity {

namespace {

constexpr int kGap = 6; // between the anchor and the popover

// Fills its whole area with the rule colour; the functions that create it set thickness and
// direction by fixing its size.
class Line final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Color::rule()); }
};

} // namespace

QFont font(int pixelSize, QFont::Weight weight)
{
    // Starting from the application's font keeps its family. The pixel size replaces any point
    // size, and LinesLabel needs a font whose pixelSize() is set.
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

void clear(QLayout* layout)
{
    // takeAt() hands the item over to the caller, so it is deleted here. Deleting an item does not
    // delete its widget, which is why the widget is dealt with separately.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

QWidget* ruleLine(QWidget* parent)
{
    auto* line = new Line(parent);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

QWidget* verticalRule(QWidget* parent, int height)
{
    auto* line = new Line(parent);
    line->setFixedSize(1, height);
    return line;
}

// --- Popover ---

Popover::Popover(QWidget* parent) : QWidget(parent, Qt::Popup)
{
    look::applyDark(this);
    // The click that closes a popover does not also press what lies under it.
    setAttribute(Qt::WA_NoMouseReplay);
    auto* layout = new QVBoxLayout(this);
    // The margin of 1 leaves room for the border that paintEvent() draws. SetFixedSize ties the
    // window to the size hint of its content.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void Popover::setContent(QWidget* content)
{
    // The popover owns its content. Hiding the old one takes it out of the layout's sums at once,
    // while the deferred deletion lets one of its own signals cause the swap. The widget already
    // set must not be passed again, as it would be deleted. Null leaves the popover empty.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(this);
        layout()->addWidget(content);
        // A layout gives hidden widgets no space, so the content is shown before place() measures
        // it.
        content->show();
    }
    if (isVisible())
        place();
}

void Popover::open(QWidget* anchor, Qt::Edge edge)
{
    m_anchor = anchor;
    m_edge = edge;
    // Placed before it is shown, so it does not appear at its former spot first.
    place();
    show();
    raise();
    activateWindow();
}

void Popover::place()
{
    // Pending layout changes are applied first, or the size read below could still be that of the
    // old content.
    layout()->activate();
    adjustSize();
    // The guarded pointer turns null when the anchor is deleted; the popover then gets its new
    // size but keeps its position.
    if (!m_anchor)
        return;
    const QRect a(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    const QSize s = size();
    const QScreen* screen = m_anchor->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), QSize(1 << 15, 1 << 15));
    // QRect::bottom() is the top plus the height minus 1, hence the added 1. An anchor with top
    // 100 and height 20 has its bottom at 119, and the popover starts at 126, leaving six free
    // pixels.
    const auto vertical = [&](bool below) {
        return below ? QPoint(a.center().x() - s.width() / 2, a.bottom() + 1 + kGap)
                     : QPoint(a.center().x() - s.width() / 2, a.top() - kGap - s.height());
    };
    const auto horizontal = [&](bool right) {
        return right ? QPoint(a.right() + 1 + kGap, a.center().y() - s.height() / 2)
                     : QPoint(a.left() - kGap - s.width(), a.center().y() - s.height() / 2);
    };
    QPoint at;
    // Each case tests the wished side and takes the opposite one if there is no room. With the
    // screen's bottom at 899, an anchor from 681 to 700 and a popover 300 high, 700 + 6 + 300 =
    // 1006 does not fit, so BottomEdge puts the top at 681 - 6 - 300 = 375.
    switch (m_edge) {
    case Qt::TopEdge: at = vertical(a.top() - kGap - s.height() < room.top()); break;
    case Qt::LeftEdge: at = horizontal(a.left() - kGap - s.width() < room.left()); break;
    case Qt::RightEdge: at = horizontal(a.right() + kGap + s.width() <= room.right()); break;
    case Qt::BottomEdge: at = vertical(a.bottom() + kGap + s.height() <= room.bottom()); break;
    }
    // Shifts the popover back onto the screen when it sticks out sideways or fits on neither side.
    // std::clamp needs its lower bound not to exceed the upper one, so the inner max covers a
    // popover larger than the screen, which then starts at the left or top edge.
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - s.width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - s.height())));
    move(at);
}

void Popover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Sent for each way of hiding, be it a click elsewhere, Escape or a call of hide(), so
    // listeners need only this one signal.
    Q_EMIT closed();
}

void Popover::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Color::overInk(look::white(0.05)));
    p.setPen(QPen(Color::rule(), 1));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// --- InlineButton ---

InlineButton::InlineButton(const QString& leading, const QString& text, const QString& trailing, InlineStyle style,
                           QWidget* parent)
    : QAbstractButton(parent), m_leading(leading), m_trailing(trailing), m_style(style)
{
    setText(text);
    setFont(activity::font(style.pixelSize, style.weight));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void InlineButton::setColor(const QColor& color)
{
    m_style.color = color;
    update();
}

void InlineButton::setLeading(const QString& symbol)
{
    m_leading = symbol;
    // The leading symbol counts in sizeHint(), so the layout must measure again; a new colour
    // needs only a repaint.
    updateGeometry();
    update();
}

QSize InlineButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int lead = m_style.symbolSize ? m_style.symbolSize : m_style.pixelSize;
    const int trail = m_style.trailingSymbolSize ? m_style.trailingSymbolSize : m_style.pixelSize;
    int width = metrics.horizontalAdvance(text());
    int parts = text().isEmpty() ? 0 : 1;
    if (!m_leading.isEmpty()) {
        width += lead;
        ++parts;
    }
    if (!m_trailing.isEmpty()) {
        width += trail;
        ++parts;
    }
    // Spacing goes between parts, so it counts once less than the parts. A text 50 wide with a
    // trailing symbol of 9 and a spacing of 3 gives 50 + 9 + 3 = 62, plus the padding on both
    // sides.
    width += std::max(0, parts - 1) * m_style.spacing + 2 * m_style.padding;
    // Both symbol sizes count even when a symbol is absent, so adding one later does not change
    // the height.
    const int height = m_style.height ? m_style.height : std::max({metrics.height(), lead, trail});
    return {width, height};
}

void InlineButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_style.background.alpha() > 0) {
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(capsule, m_style.background);
    }
    QColor color = m_style.color;
    // The factor multiplies the colour's own alpha: 0.5 becomes 0.3 while pressed. Being disabled
    // is tested first and wins.
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.4f);
    else if (isDown())
        color.setAlphaF(color.alphaF() * 0.6f);
    const QSize hint = sizeHint();
    // Centres the parts in a button wider than its hint; in a narrower one they start at the
    // padding and run over the right edge.
    int x = m_style.padding + std::max(0, (width() - hint.width()) / 2);
    const int middle = height() / 2;
    const auto drawSymbol = [&](const QString& name, int size) {
        p.drawPixmap(QRect(x, middle - size / 2, size, size), look::symbol(name, size, color));
        x += size + m_style.spacing;
    };
    if (!m_leading.isEmpty())
        drawSymbol(m_leading, m_style.symbolSize ? m_style.symbolSize : m_style.pixelSize);
    if (!text().isEmpty()) {
        const QFontMetrics metrics(font());
        const int w = metrics.horizontalAdvance(text());
        p.setPen(color);
        p.setFont(font());
        p.drawText(QRect(x, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        x += w + m_style.spacing;
    }
    if (!m_trailing.isEmpty())
        drawSymbol(m_trailing, m_style.trailingSymbolSize ? m_style.trailingSymbolSize : m_style.pixelSize);
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        p.setPen(QPen(look::white(0.5), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

// --- RoundedBox ---

RoundedBox::RoundedBox(qreal radius, const QColor& fill, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_fill(fill)
{
}

void RoundedBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    p.fillPath(shape, m_fill);
    // Called after the fill, so that a subclass paints on top of it with the same painter and
    // path.
    decorate(p, shape);
}

void RoundedBox::decorate(QPainter&, const QPainterPath&) {}

// --- ElidedLabel ---

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Ignored lets the layout give the label any width, however long the text is.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_full = text;
    elide();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const
{
    // Measured on the full text, not the shortened one: otherwise a label once cut would ask for
    // its cut width and never grow back. The added 1 leaves a pixel to spare.
    return {fontMetrics().horizontalAdvance(m_full) + 1, fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(width(), 1)));
}

// --- LinesLabel ---

LinesLabel::LinesLabel(const QString& text, QFont font, const QColor& color, int maxLines, double minScale,
                       QWidget* parent)
    : QWidget(parent), m_text(text), m_font(std::move(font)), m_color(color), m_maxLines(maxLines), m_minScale(minScale)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void LinesLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void LinesLabel::setColor(const QColor& color)
{
    m_color = color;
    update();
}

// Breaks the text into at most m_maxLines lines for a font and width, each with its start in the
// text and its top edge. fits, if given, tells whether the whole text was shown. Measuring and
// painting both go through here, so they break the text alike.
std::vector<LinesLabel::Line> LinesLabel::lines(const QFont& font, int width, bool* fits) const
{
    std::vector<Line> result;
    QTextLayout layout(m_text, font);
    QTextOption option;
    option.setWrapMode(m_maxLines == 1 ? QTextOption::NoWrap : QTextOption::WordWrap);
    layout.setTextOption(option);
    const QFontMetricsF metrics(font);
    layout.beginLayout();
    qreal y = 0;
    bool whole = true;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(width, 1));
        // One line more than allowed is created on purpose: if it is valid, text is left over. It
        // is not added to the result.
        if (static_cast<int>(result.size()) == m_maxLines) {
            whole = false;
            break;
        }
        result.push_back({m_text.mid(line.textStart(), line.textLength()), line.textStart(), y});
        // Catches a single word wider than the line, and the unwrapped text when only one line is
        // allowed. The half pixel absorbs rounding.
        if (line.naturalTextWidth() > width + 0.5)
            whole = false;
        y += metrics.height() + m_lineSpacing;
    }
    layout.endLayout();
    if (!whole && !result.empty()) {
        // The last line shown ends with an ellipsis standing for the rest.
        Line& last = result.back();
        // Elides everything from the start of the last line to the end of the text, not just that
        // line, so there is too much for the width and the ellipsis appears. simplified() turns
        // line breaks and runs of spaces into single spaces.
        last.text = QFontMetrics(font).elidedText(m_text.mid(last.start).simplified(), Qt::ElideRight, width);
    }
    if (fits)
        *fits = whole;
    return result;
}

QFont LinesLabel::fitted(int width) const
{
    const int largest = m_font.pixelSize();
    // With a font of 13 and a scale of 0.75 the limit is 9.75, rounded up to 10, so 13, 12, 11 and
    // 10 are tried in turn. If none fits, the smallest is used and lines() cuts the text.
    const int smallest = std::max(1, static_cast<int>(std::ceil(largest * m_minScale)));
    QFont f = m_font;
    for (int size = largest; size >= smallest; --size) {
        f.setPixelSize(size);
        bool fits = false;
        lines(f, width, &fits);
        if (fits)
            return f;
    }
    f.setPixelSize(smallest);
    return f;
}

int LinesLabel::heightForWidth(int width) const
{
    const QFont f = fitted(width);
    const auto shown = lines(f, width);
    const qreal line = QFontMetricsF(f).height();
    // An empty text still takes the height of one line. Two lines of 15 with a line spacing of 2
    // need 2 * 15 + 2 = 32.
    const auto count = static_cast<qreal>(std::max<std::size_t>(shown.size(), 1));
    return static_cast<int>(std::ceil(count * line + (count - 1) * m_lineSpacing));
}

QSize LinesLabel::sizeHint() const
{
    const QFontMetrics metrics(m_font);
    const int natural = metrics.horizontalAdvance(m_text) + 1;
    // A text of several lines asks for no more than 300 and wraps beyond that; a single line asks
    // for its full width.
    const int width = m_maxLines == 1 ? natural : std::min(natural, 300);
    return {width, heightForWidth(width)};
}

QSize LinesLabel::minimumSizeHint() const
{
    return {0, QFontMetrics(m_font).height()};
}

void LinesLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFont f = fitted(width());
    p.setFont(f);
    p.setPen(m_color);
    const QFontMetricsF metrics(f);
    const auto shown = lines(f, width());
    const qreal block = shown.empty() ? 0 : shown.back().y + metrics.height();
    // A single line sits in the middle of its height; more start at the top.
    const qreal offset = shown.size() == 1 ? (height() - block) / 2 : 0;
    for (const Line& line : shown)
        p.drawText(QPointF(0, offset + line.y + metrics.ascent()), line.text);
}

// --- Switch ---

Switch::Switch(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setCheckable(true);
    setFont(activity::font(12));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const
{
    return {QFontMetrics(font()).horizontalAdvance(text()) + 8 + 30, 20};
}

void Switch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal alpha = isEnabled() ? 1.0 : 0.4;
    p.setOpacity(alpha);
    p.setPen(Qt::white);
    p.setFont(font());
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    p.drawText(QRect(0, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    // The 8 and 30 are those of sizeHint(). With a text 60 wide the track runs from 68 to 98, and
    // the knob starts at 70 when off and at 98 - 2 - 14 = 82 when on.
    const QRectF track(textWidth + 8, (height() - 18) / 2.0, 30, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? Color::coral() : look::white(0.22));
    p.drawRoundedRect(track, 9, 9);
    const qreal knob = 14;
    const qreal left = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(left, track.top() + 2, knob, knob));
}

} // namespace molvik::activity
