/*
 * Draws a space breakdown as a ring of sectors with the details of one entry in its centre, and
 * maps the mouse back to those sectors. setData() turns the breakdown into a SpaceRingScale, whose
 * slices are fractions of a full turn, clockwise from the top; painting, hovering, tooltips and
 * clicks all work from these slices. A slice index is a position in the breakdown's items, and the
 * index just past them stands for the unlisted remainder. The hovered entry is kept outside the
 * widget and is read and written through the Actions callbacks, while hovering over the remainder
 * is remembered here.
 */
#include "health/storage/SpaceRing.h"

#include "health/storage/StoragePalette.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>
#include <numbers>

namespace molvik {

namespace {

// Radius of the hole as a share of the outer radius. Drawing and hit testing both use it, so they
// agree on where the ring begins.
constexpr double kInner = 0.66;
constexpr double kPi = std::numbers::pi;

// One decimal in the user's locale, without a trailing zero: 12.04 becomes "12.0" and then "12",
// while 12.5 stays. The separator is a string, hence the chop by its size plus the digit.
QString shareNumber(double share)
{
    QString text = QLocale().toString(share, 'f', 1);
    const QString point = QLocale().decimalPoint();
    if (text.endsWith(point + QLatin1Char('0')))
        text.chop(point.size() + 1);
    return text;
}

} // namespace

// Example: items of 50 and 30 with a total of 100 and 80 measured leave a remainder of 20, so the
// slices are 0–0.5, 0.5–0.8 and 0.8–1.
SpaceRingScale::SpaceRingScale(const SpaceBreakdown& data, bool folder)
{
    std::vector<double> values;
    for (const SpaceItem& item : data.items)
        values.push_back(double(item.bytes));
    // Appended last, which gives the remainder the index items.size() that the rest of the code
    // tests for. When more was measured than the total, there is no such slice.
    if (data.total && *data.total - data.measured > 0)
        values.push_back(double(*data.total - data.measured));
    for (double v : values)
        denominator += v;
    double start = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The last slice ends at exactly 1, so rounding in the running sum leaves no gap before
        // the top.
        if (i + 1 == values.size()) {
            slices.push_back({int(i), start, 1.0});
        } else {
            const double end = std::min(1.0, start + values[i] / denominator);
            slices.push_back({int(i), start, end});
            start = end;
        }
    }
    // Names what the percentages refer to. Without a usable total the shares are of the measured
    // sum only, so neither the folder nor the used space may be claimed.
    if (!data.total || *data.total < data.measured)
        basis = QStringLiteral("mapped space");
    else
        basis = folder ? QStringLiteral("folder") : QStringLiteral("used space");
}

// A dash stands in when there is nothing to divide by. 1 byte of 2000 is 0.05 % and shows as
// "<0.1%", whereas 0 bytes shows as "0%".
QString SpaceRingScale::percent(std::int64_t bytes) const
{
    if (!(denominator > 0))
        return QStringLiteral("—");
    const double share = double(bytes) * 100.0 / denominator;
    if (bytes > 0 && share < 0.1)
        return QStringLiteral("<0.1%");
    return shareNumber(share) + QLatin1Char('%');
}

// The point is relative to the top left corner of the ring's square, not to the widget.
std::optional<int> SpaceRingScale::index(const QPointF& point, double size) const
{
    if (!(size > 0))
        return std::nullopt;
    const double r = size / 2;
    const double d = std::hypot(point.x() - r, point.y() - r);
    if (d < r * kInner || d > r)
        return std::nullopt;
    // The swapped arguments make the angle start at the top and grow clockwise: a point to the
    // right gives 0.25, one to the left gives -0.25, which the next step turns into 0.75.
    double fraction = std::atan2(point.x() - r, -(point.y() - r)) / (2 * kPi);
    if (fraction < 0)
        fraction += 1;
    // The start is included and the end is not, so a point on a shared edge belongs to one slice.
    for (const Slice& slice : slices)
        if (slice.start <= fraction && fraction < slice.end)
            return slice.index;
    return std::nullopt;
}

QPainterPath StorageSector::path(const QRectF& rect) const
{
    const double r = std::min(rect.width(), rect.height()) / 2;
    const QPointF centre = rect.center();
    const double span = slice.end - slice.start;
    // The gap left at each end of a sector is about 1.1 units along the outer edge, but at most 18
    // % of half the sector's angle, so a very thin sector keeps most of its width. A full ring is
    // not trimmed.
    const double trim = span >= 1 ? 0 : std::min(span * kPi * 0.18, 1.1 / std::max(r, 1.0));
    const double inner = r * kInner;
    // The inset moves only the outer edge, and never past the hole.
    const double outer = std::max(inner, r - inset);
    // Angle 0 points right, while slices start at the top, hence the quarter turn taken off.
    const double a0 = slice.start * 2 * kPi - kPi / 2 + trim;
    const double a1 = slice.end * 2 * kPi - kPi / 2 - trim;
    // Qt measures arc angles in degrees, counter-clockwise with y up.
    const auto degrees = [](double radians) { return -radians * 180 / kPi; };
    QPainterPath path;
    const QRectF outerBox(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
    const QRectF innerBox(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner);
    path.arcMoveTo(outerBox, degrees(a0));
    path.arcTo(outerBox, degrees(a0), degrees(a1) - degrees(a0));
    // The inner arc runs backwards, so that the outline encloses just the band between the two
    // arcs.
    path.arcTo(innerBox, degrees(a1), degrees(a0) - degrees(a1));
    path.closeSubpath();
    return path;
}

// Uses the same condition as the SpaceRingScale constructor; the two must stay alike, or a
// remainder slice could exist without a size to show.
std::int64_t SpaceRingText::remainder(const SpaceBreakdown& data)
{
    if (data.total && *data.total - data.measured > 0)
        return *data.total - data.measured;
    return 0;
}

QString SpaceRingText::remainderTitle(bool folder)
{
    return folder ? QStringLiteral("More items") : QStringLiteral("Other used space");
}

bool SpaceRingText::showsIcon(const SpaceRingScale::Slice& slice, double side)
{
    // Arc length along the middle of the band, halfway between the radii 0.33 and 0.5 of the side.
    // At a side of 200, a slice of 0.05 is about 26 long and gets no icon; one of 0.06 is about 31
    // and does.
    const double arc = side * 0.415 * (slice.end - slice.start) * 2 * kPi;
    return arc > (side > 300 ? 40 : 28);
}

QString SpaceRingText::sectorLabel(const SpaceBreakdown& data, const SpaceRingScale& scale, int index, bool folder)
{
    QStringList parts;
    std::int64_t bytes;
    // Any index past the items is read as the remainder, so the scale must have been built from
    // the same data.
    if (index < int(data.items.size())) {
        const SpaceItem& item = data.items[std::size_t(index)];
        parts << item.location.name;
        if (item.location.contents)
            parts << item.location.contents->subtitle;
        parts << item.sizeText();
        bytes = item.bytes;
    } else {
        bytes = remainder(data);
        parts << remainderTitle(folder) << SpaceItem::size(bytes);
    }
    parts << scale.percent(bytes) + QStringLiteral(" of ") + scale.basis;
    return parts.join(QStringLiteral(", "));
}

SpaceRing::SpaceRing(Actions actions, QWidget* parent) : QWidget(parent), m_actions(std::move(actions))
{
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setMinimumSize(120, 120);
}

void SpaceRing::setData(SpaceBreakdown data, bool folder)
{
    m_data = std::move(data);
    m_folder = folder;
    // Built from m_data, as the parameter has been moved from. Data and scale must change
    // together, because slice indexes are used to look up items.
    m_scale = SpaceRingScale(m_data, folder);
    update();
}

QRectF SpaceRing::square() const
{
    const double side = std::min(width(), height());
    return QRectF((width() - side) / 2, (height() - side) / 2, side, side);
}

// The entry described in the centre: the hovered one, or the first when nothing is hovered or the
// hovered URL is not in this breakdown.
std::optional<int> SpaceRing::selected() const
{
    if (m_data.items.empty())
        return std::nullopt;
    const auto hovered = m_actions.hovered ? m_actions.hovered() : std::nullopt;
    for (std::size_t i = 0; hovered && i < m_data.items.size(); ++i)
        if (m_data.items[i].location.url == *hovered)
            return int(i);
    return 0;
}

bool SpaceRing::inspectingOther() const
{
    const auto hovered = m_actions.hovered ? m_actions.hovered() : std::nullopt;
    // The remainder is checked again here, since new data may have removed it while the pointer
    // was still resting there. A hovered entry takes precedence.
    return m_onRemainder && !hovered && SpaceRingText::remainder(m_data) > 0;
}

std::optional<int> SpaceRing::hit(const QPointF& point) const
{
    const QRectF box = square();
    return m_scale.index(point - box.topLeft(), box.width());
}

void SpaceRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = square();
    const double side = box.width();
    const bool large = side > 300;
    const auto hovered = m_actions.hovered ? m_actions.hovered() : std::nullopt;
    const bool other = inspectingOther();
    // Sectors are dimmed only while something is highlighted; otherwise all are drawn at full
    // strength.
    const bool highlighting = hovered.has_value() || other;
    const int count = int(m_data.items.size());

    for (const SpaceRingScale::Slice& slice : m_scale.slices) {
        const bool entry = slice.index < count;
        const QColor colour = entry && m_actions.tint ? m_actions.tint(slice.index) : StoragePalette::remainderGrey();
        const bool active = entry ? (hovered && m_data.items[std::size_t(slice.index)].location.url == *hovered) : other;
        const bool dimmed = !active && highlighting;
        painter.setOpacity(dimmed ? 0.62 : 1.0);
        // The highlighted sector loses its inset and so reaches 3 units further out than the
        // others.
        painter.fillPath(StorageSector{slice, active ? 0.0 : 3.0}.path(box), colour);
        painter.setOpacity(1.0);
        if (SpaceRingText::showsIcon(slice, side)) {
            const QString symbol = entry ? m_data.items[std::size_t(slice.index)].symbol() : QStringLiteral("ellipsis");
            const int size = large ? 17 : 13;
            // The angle of the slice's middle: half of start plus end, times a full turn, less the
            // quarter turn. For 0–0.5 this gives 0, the right-hand side.
            const double theta = (slice.start + slice.end) * kPi - kPi / 2;
            const QPointF at(box.x() + side * (0.5 + 0.41 * std::cos(theta)), box.y() + side * (0.5 + 0.41 * std::sin(theta)));
            painter.drawPixmap(QPointF(at.x() - size / 2.0, at.y() - size / 2.0), Symbols::pixmap(symbol, size, Color::ink()));
        }
    }

    const auto chosen = selected();
    // Without items the centre stays blank, even if a remainder sector was drawn.
    if (!chosen)
        return;
    const SpaceItem& item = m_data.items[std::size_t(*chosen)];
    const QString title = other ? SpaceRingText::remainderTitle(m_folder) : item.location.name;
    const QColor titleColour = other ? QColor::fromRgbF(0.72f, 0.72f, 0.72f)
                                     : (m_actions.tint ? m_actions.tint(*chosen) : Qt::white);
    const std::int64_t bytes = other ? SpaceRingText::remainder(m_data) : item.bytes;
    // The sign marks an entry whose measuring has not finished, so its size is only a lower bound
    // so far.
    const QString size = (!other && item.partial ? QStringLiteral("≥ ") : QString()) + SpaceItem::size(bytes);
    const QString share = m_scale.percent(bytes) + QStringLiteral(" of ") + m_scale.basis;

    // Narrower than the hole, whose diameter is 0.66 of the side, to keep the text clear of the
    // sectors.
    const double width = 0.56 * side;
    QFont titleFont = font();
    titleFont.setPixelSize(large ? 17 : 13);
    titleFont.setWeight(QFont::DemiBold);
    QFont sizeFont = font();
    sizeFont.setPixelSize(int(std::min(side * 0.115, 38.0)));
    sizeFont.setWeight(QFont::Bold);
    sizeFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.7);
    QFont shareFont = font();
    shareFont.setPixelSize(large ? 14 : 12);
    shareFont.setWeight(QFont::Medium);
    const double spacing = large ? 6 : 3;
    const QFontMetricsF tm(titleFont), hm(shareFont);
    // The size shrinks to 65 % before it is cut.
    const int fullSize = sizeFont.pixelSize();
    // Works in whole pixels: from 38 it can go down to 24, the first size not above 24.7. Text
    // still too wide is cut when drawn.
    while (QFontMetricsF(sizeFont).horizontalAdvance(size) > width && sizeFont.pixelSize() > fullSize * 0.65)
        sizeFont.setPixelSize(sizeFont.pixelSize() - 1);
    // The title takes up to two lines, cut in the middle beyond them.
    QStringList titleLines{title};
    if (tm.horizontalAdvance(title) > width) {
        // Breaks at the first space from a third of the way in, so that a short first word does
        // not stand alone: "Old simulator builds" becomes "Old simulator" and "builds". A title
        // without such a space stays on one line.
        const qsizetype space = title.indexOf(QLatin1Char(' '), title.size() / 3);
        if (space > 0)
            titleLines = {title.left(space), title.mid(space + 1)};
    }
    for (QString& line : titleLines)
        line = tm.elidedText(line, Qt::ElideMiddle, width);
    const double titleHeight = tm.height() * double(titleLines.size());
    // The height of all the text together, needed beforehand to centre the block vertically.
    const double height = titleHeight + spacing + QFontMetricsF(sizeFont).height() + spacing + hm.height();
    double y = box.center().y() - height / 2;
    const double x = box.center().x() - width / 2;
    painter.setFont(titleFont);
    painter.setPen(titleColour);
    for (const QString& line : titleLines) {
        painter.drawText(QRectF(x, y, width, tm.height()), Qt::AlignCenter, line);
        y += tm.height();
    }
    y += spacing;
    painter.setFont(sizeFont);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(x, y, width, QFontMetricsF(sizeFont).height()), Qt::AlignCenter,
                     QFontMetricsF(sizeFont).elidedText(size, Qt::ElideRight, width));
    y += QFontMetricsF(sizeFont).height() + spacing;
    painter.setFont(shareFont);
    painter.setPen(Color::quiet());
    painter.drawText(QRectF(x, y, width, hm.height()), Qt::AlignCenter, hm.elidedText(share, Qt::ElideRight, width));
}

void SpaceRing::mouseMoveEvent(QMouseEvent* event)
{
    const auto index = hit(event->position());
    std::optional<FileUrl> hovered;
    if (index) {
        // The remainder has no URL to report, so it is kept as a flag and the hovered entry is
        // cleared.
        m_onRemainder = *index == int(m_data.items.size());
        if (!m_onRemainder)
            hovered = m_data.items[std::size_t(*index)].location.url;
    } else {
        m_onRemainder = false;
    }
    if (m_actions.setHovered)
        m_actions.setHovered(hovered);
    update();
}

void SpaceRing::leaveEvent(QEvent*)
{
    // Both kinds of hover have to be cleared, or the highlight would remain after the pointer has
    // gone.
    m_onRemainder = false;
    if (m_actions.setHovered)
        m_actions.setHovered(std::nullopt);
    update();
}

void SpaceRing::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Clicks take the whole sector (inset 0) as their area.
    const QRectF box = square();
    // Tests the drawn outlines instead of hit(), so a click in the gap between two sectors does
    // nothing.
    for (const SpaceRingScale::Slice& slice : m_scale.slices) {
        if (!StorageSector{slice, 0}.path(box).contains(event->position()))
            continue;
        if (slice.index < int(m_data.items.size())) {
            if (m_actions.visit)
                m_actions.visit(m_data.items[std::size_t(slice.index)]);
        } else if (m_actions.explain) {
            m_actions.explain();
        }
        return;
    }
}

bool SpaceRing::event(QEvent* event)
{
    // The text is made on request from the current data, and the tooltip is hidden when the
    // pointer is off the ring. Other events go on to QWidget, which dispatches them to the
    // handlers above.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto index = hit(help->pos()))
            QToolTip::showText(help->globalPos(), SpaceRingText::sectorLabel(m_data, m_scale, *index, m_folder), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

} // namespace molvik
