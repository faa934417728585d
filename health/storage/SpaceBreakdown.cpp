/*
 * Prepares measured sizes for the storage charts: it formats byte counts, orders the entries of a
 * level, and divides a rectangle into areas proportional to size. `SpaceBreakdown` filters and
 * sorts when built, while `SpaceLayout` works on plain sizes in whatever order it receives. The
 * chart choice is read from and written to the user defaults separately from both.
 */
#include "health/storage/SpaceBreakdown.h"

#include "health/MacDisk.h"
#include "platform/ByteCount.h"
#include "platform/UserDefaults.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace molvik {

namespace {

// Places `list[from, to)` inside `rect` by splitting the range in two and recursing until one
// entry fills its rectangle. `list` holds indexes of positive sizes only, which keeps `sum` above
// zero for the divisions.
void partition(const std::vector<std::size_t>& list, std::size_t from, std::size_t to, const QRectF& rect,
               const std::vector<std::int64_t>& sizes, std::vector<QRectF>& out)
{
    if (from >= to)
        return;
    if (to - from == 1) {
        out[list[from]] = rect;
        return;
    }
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(sizes[list[i]]);
    const double half = sum * 0.5;
    double prefix = double(sizes[list[from]]);
    std::size_t split = from + 1;
    // Extends the first group while that brings it at least as close to half the sum. For 6, 3, 2,
    // 1 the half is 6, so 6 stands alone; for 2, 2, 2 the half is 3 and the tie between 2 and 4
    // takes the second entry too. The bound leaves at least one entry for the other group.
    for (std::size_t i = from + 1; i + 1 < to; ++i) {
        const double next = prefix + double(sizes[list[i]]);
        if (std::abs(half - prefix) < std::abs(half - next))
            break;
        prefix = next;
        split = i + 1;
    }
    QRectF first, rest;
    // A tall rectangle is cut into top and bottom, a wide or square one into left and right. With
    // 6 of 12 in a width of 120, the first part is 60 wide and the second gets the remainder, so
    // no gap is left.
    if (rect.height() > rect.width()) {
        const double h = prefix * rect.height() / sum;
        first = QRectF(rect.x(), rect.y(), rect.width(), h);
        rest = QRectF(rect.x(), rect.y() + h, rect.width(), rect.height() - h);
    } else {
        const double w = prefix * rect.width() / sum;
        first = QRectF(rect.x(), rect.y(), w, rect.height());
        rest = QRectF(rect.x() + w, rect.y(), rect.width() - w, rect.height());
    }
    partition(list, from, split, first, sizes, out);
    partition(list, split, to, rest, sizes, out);
}

} // namespace

QString SpaceItem::size(std::int64_t bytes)
{
    if (bytes < 1'000'000)
        return MacDisk::size(bytes);
    // The unit from the count itself: 999,999,999 bytes stay "1,000 MB".
    ByteCountStyle style = ByteCountStyle::upToTerabytes();
    style.unitFromCount = true;
    style.places = {0, 1, 1, 2, 2, 2};
    return formatByteCount(bytes, QLocale(), style);
}

QString SpaceItem::sizeText() const
{
    return (partial ? QStringLiteral("≥ ") : QString()) + size(bytes);
}

QString SpaceItem::symbol() const
{
    return isDirectory ? SpaceLocation::icon(location.kind) : QStringLiteral("doc.fill");
}

SpaceBreakdown::SpaceBreakdown(std::vector<SpaceItem> given, std::optional<std::int64_t> whole) : total(whole)
{
    for (SpaceItem& item : given)
        if (item.bytes > 0)
            items.push_back(std::move(item));
    // Entries equal in both size and name keep the order they were given in.
    std::stable_sort(items.begin(), items.end(), [](const SpaceItem& a, const SpaceItem& b) {
        if (a.bytes != b.bytes)
            return a.bytes > b.bytes;
        // Code-point order of the composed form.
        return a.location.name.normalized(QString::NormalizationForm_C).toUcs4()
            < b.location.name.normalized(QString::NormalizationForm_C).toUcs4();
    });
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Tests the remaining room before adding, so the sum stops at the largest 64-bit value instead
    // of overflowing.
    for (const SpaceItem& item : items)
        measured = item.bytes > kMax - measured ? kMax : measured + item.bytes;
}

// The result has one rectangle per input at the same index. Sizes of zero or less keep an empty
// rectangle, as does every entry when the area has no positive width and height.
std::vector<QRectF> SpaceLayout::tiles(const std::vector<std::int64_t>& sizes, const QRectF& area)
{
    std::vector<QRectF> out(sizes.size(), QRectF(0, 0, 0, 0));
    if (!(area.width() > 0) || !(area.height() > 0))
        return out;
    std::vector<std::size_t> list;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] > 0)
            list.push_back(i);
    partition(list, 0, list.size(), area, sizes, out);
    return out;
}

QString StorageCharts::raw(StorageChart chart)
{
    return chart == StorageChart::ring ? QStringLiteral("Ring") : QStringLiteral("Grid");
}

StorageChart StorageCharts::preferred(const UserDefaults& defaults)
{
    const QString key = QString::fromLatin1(kKey);
    // Once the current key exists the legacy flag is ignored, even if it is true. Any stored text
    // other than "Ring" selects the map.
    if (defaults.contains(key))
        return defaults.string(key) == QStringLiteral("Ring") ? StorageChart::ring : StorageChart::map;
    return defaults.boolean(QString::fromLatin1(kLegacyKey)).value_or(false) ? StorageChart::ring : StorageChart::map;
}

void StorageCharts::store(UserDefaults& defaults, StorageChart chart)
{
    defaults.setString(QString::fromLatin1(kKey), raw(chart));
}

} // namespace molvik
