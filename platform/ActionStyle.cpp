/*
 * Paints a flat push button from a small style value and sizes it to match. Setting a style fixes
 * the font and height; the size hint measures with that font, and painting asks the style for its
 * colours. The opacity is worked out at each paint from the pressed and enabled state, so it isn't
 * stored.
 */
#include "platform/ActionStyle.h"

#include "platform/Palette.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace molvik {

QColor ActionStyle::background() const
{
    return primary ? Color::coral() : Color::surface();
}

QColor ActionStyle::foreground() const
{
    return primary ? QColor(Qt::black) : QColor(Qt::white);
}

qreal ActionStyle::opacity(bool pressed, bool enabled) const
{
    // Disabled wins over pressed: a disabled button stays at 0.4 even while down.
    if (!enabled)
        return 0.4;
    return pressed ? 0.7 : 1.0;
}

ActionButton::ActionButton(const QString& text, ActionStyle style, QWidget* parent)
    : KeyboardFocusRing(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setActionStyle(style);
}

void ActionButton::setActionStyle(ActionStyle style)
{
    m_style = style;
    QFont f = font();
    f.setPixelSize(ActionStyle::fontSize);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    // Rounded as in sizeHint(), so the hint and the fixed height agree: 40.5 gives 41 in both.
    const int h = int(std::lround(m_style.height));
    setFixedHeight(h);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

QSize ActionButton::sizeHint() const
{
    int width = fontMetrics().horizontalAdvance(text()) + 32;
    if (!icon().isNull())
        width += iconSize().width() + 9;
    return {width, int(std::lround(m_style.height))};
}

QSize ActionButton::minimumSizeHint() const
{
    return sizeHint();
}

void ActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_style.opacity(isDown(), isEnabled()));

    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), ActionStyle::cornerRadius, ActionStyle::cornerRadius);
    painter.fillPath(shape, m_style.background());
    if (showsFocusRing()) {
        // Coral would not show against the primary's coral fill, so that ring is translucent
        // white.
        QPen ring(m_style.primary ? QColor(255, 255, 255, 140) : Color::coral());
        ring.setWidthF(1.5);
        painter.setPen(ring);
        painter.drawPath(shape);
    }

    QRect content = rect().adjusted(12, 0, -12, 0);
    if (!icon().isNull()) {
        const QSize is = iconSize();
        const int textWidth = fontMetrics().horizontalAdvance(text());
        const int total = is.width() + (text().isEmpty() ? 0 : 8 + textWidth);
        // Centres icon and text as one block; when the block is wider than the content, qMax keeps
        // it starting at the left inset.
        const int left = content.left() + qMax(0, (content.width() - total) / 2);
        const QRect iconRect(left, (height() - is.height()) / 2, is.width(), is.height());
        icon().paint(&painter, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        // QRect::right() is the last pixel inside, so + 9 leaves the 8-pixel gap counted in total:
        // an icon at 20 and 16 wide ends at 35, and the text starts at 44.
        content.setLeft(iconRect.right() + 9);
        painter.setPen(m_style.foreground());
        painter.setFont(font());
        painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
        return;
    }
    painter.setPen(m_style.foreground());
    painter.setFont(font());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, content.width());
    painter.drawText(content, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

} // namespace molvik
