/*
 * Checks the ring chart from its arithmetic to its mouse handling. Item sizes become slices, given
 * as fractions of a full turn, and these drive hit testing, sector outlines and labels; the widget
 * then passes hovering and clicks on through callbacks. Used space that no item accounts for
 * becomes one more slice after the items. Many points are worked out for a ring of side 200, so a
 * change to its proportions affects several tests at once.
 */
#include "health/storage/SpaceRing.h"

#include <QLocale>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace molvik;

namespace {

SpaceItem item(const char* name, std::int64_t bytes, bool folder = true)
{
    return {{FileUrl::fromPath(QByteArray("/x/") + name, folder), QString::fromUtf8(name), SpaceLocation::Kind::cache,
             {}, std::nullopt},
            bytes, folder, false};
}

} // namespace

TEST(SpaceRingScale, SlicesCloseTheCircleAndNameTheirBasis)
{
    // With neither items nor a total the denominator is 0, and percent() must answer with a dash
    // instead of dividing by it.
    const SpaceRingScale none(SpaceBreakdown({}, std::nullopt), false);
    EXPECT_TRUE(none.slices.empty());
    EXPECT_EQ(none.denominator, 0);
    EXPECT_EQ(none.percent(5), QStringLiteral("—"));

    const SpaceRingScale rest(SpaceBreakdown({}, 100), false);
    ASSERT_EQ(rest.slices.size(), 1u);
    // A slice is its index, start and end. The remainder takes the index after the last item,
    // which is 0 when there are no items.
    EXPECT_EQ(rest.slices[0], (SpaceRingScale::Slice{0, 0, 1}));

    // The items add up to 6. A total of 5 cannot hold them and is ignored in favour of the sum; a
    // total of 6 leaves no remainder; a total of 60 leaves 54, which becomes the fourth slice.
    const struct {
        const char* name;
        std::optional<std::int64_t> total;
        bool folder;
        std::size_t slices;
        const char* basis;
    } cases[] = {
        {"no total", std::nullopt, false, 3, "mapped space"},
        {"total below the sum", 5, false, 3, "mapped space"},
        {"a folder of exactly its children", 6, true, 3, "folder"},
        {"the top level with other used space", 60, false, 4, "used space"},
    };
    for (const auto& c : cases) {
        const SpaceRingScale scale(SpaceBreakdown({item("a", 1), item("b", 2), item("c", 3)}, c.total), c.folder);
        EXPECT_EQ(scale.slices.size(), c.slices) << c.name;
        EXPECT_EQ(scale.basis, QString::fromLatin1(c.basis)) << c.name;
        EXPECT_EQ(scale.slices.back().end, 1.0) << c.name;
        // Compared exactly: neighbours share the same boundary value, so no point on the ring can
        // fall between two slices.
        for (std::size_t i = 1; i < scale.slices.size(); ++i)
            EXPECT_EQ(scale.slices[i].start, scale.slices[i - 1].end) << c.name;
    }
    // Thirds do not add up to 1 in floating point; the last slice still ends there.
    const SpaceRingScale thirds(SpaceBreakdown({item("a", 1), item("b", 1), item("c", 1)}, std::nullopt), false);
    EXPECT_EQ(thirds.slices[2].end, 1.0);
}

TEST(SpaceRingScale, ShareTexts)
{
    // The decimal point depends on the default locale, so it is fixed here and set back to the C
    // locale at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The sizes add up to 10,000,000. One byte is 0.00001 percent and shows as "<0.1%", so that it
    // differs from a true zero; 1,234,567 bytes are 12.34567 percent, shown as 12.3%.
    const SpaceRingScale scale(SpaceBreakdown({item("a", 5'000'000), item("b", 5'000'000)}, std::nullopt), false);
    EXPECT_EQ(scale.percent(0), QStringLiteral("0%"));
    EXPECT_EQ(scale.percent(1), QStringLiteral("<0.1%"));
    EXPECT_EQ(scale.percent(5'000'000), QStringLiteral("50%"));
    EXPECT_EQ(scale.percent(1'234'567), QStringLiteral("12.3%"));
    const SpaceRingScale one(SpaceBreakdown({item("a", 7)}, std::nullopt), false);
    EXPECT_EQ(one.percent(7), QStringLiteral("100%"));
    QLocale::setDefault(QLocale::c());
}

TEST(SpaceRingScale, HitTestCoversTheAnnulusClockwiseFromTheTop)
{
    // Sorted: c over the first half, then a and b a quarter each.
    const SpaceRingScale scale(SpaceBreakdown({item("a", 1), item("b", 1), item("c", 2)}, std::nullopt), false);
    const double side = 200, r = 100;
    // Both edges count as part of the ring: radius 100 outside and 66 inside, the latter at y =
    // 34. A slice owns its start but not its end, so the bottom, at exactly 0.5, belongs to slice
    // 1. The corner (0, 0) is about 141 from the centre and misses.
    const struct {
        const char* name;
        QPointF at;
        std::optional<int> index;
    } cases[] = {
        {"straight above: fraction 0", {r, 5}, 0},
        {"on the outer circle", {r, 0}, 0},
        {"on the inner circle", {r, r - r * 0.66}, 0},
        {"straight right: fraction 0.25", {195, r}, 0},
        {"bottom: fraction 0.5", {r, 195}, 1},
        {"left: fraction 0.75", {5, r}, 2},
        {"the centre", {r, r}, std::nullopt},
        {"beyond the ring", {0, 0}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scale.index(c.at, side), c.index) << c.name;
    // A ring without size has nothing to hit.
    EXPECT_EQ(scale.index({r, 5}, 0), std::nullopt);
}

TEST(StorageSector, OutlineIsTrimmedInsetAndWholeForAFullCircle)
{
    const QRectF box(0, 0, 200, 200);
    const QPainterPath full = StorageSector{{0, 0, 1}, 0}.path(box);
    // This point lies on the seam where the circle starts and ends. A full circle must have no gap
    // there, unlike the quarter below.
    EXPECT_TRUE(full.contains(QPointF(100, 5)));
    EXPECT_TRUE(full.contains(QPointF(195, 100)));
    EXPECT_FALSE(full.contains(QPointF(100, 100)));
    const QPainterPath quarter = StorageSector{{0, 0, 0.25}, 0}.path(box);
    EXPECT_TRUE(quarter.contains(QPointF(170, 30)));
    EXPECT_FALSE(quarter.contains(QPointF(30, 170)));
    // The gap: the very start of the slice is trimmed away.
    EXPECT_FALSE(quarter.contains(QPointF(100.3, 2)));
    // Pulled in by 3 points unless highlighted.
    const StorageSector inset{{0, 0, 0.25}, 3};
    // A point 98.5 from the centre, at 45 degrees in the middle of the quarter. An outline
    // reaching to radius 100 contains it, while one pulled in by 3 ends at 97 and does not.
    const QPointF nearEdge(100 + 98.5 * std::sqrt(0.5), 100 - 98.5 * std::sqrt(0.5));
    EXPECT_TRUE(full.contains(nearEdge));
    EXPECT_FALSE(inset.path(box).contains(nearEdge));
}

TEST(SpaceRingText, IconsAppearOnlyOnWideSectorsAndLabelsNameTheirShare)
{
    // 28 points at the mid radius on a small ring, 40 on a large one.
    const double side = 300;
    // The mid radius is 0.415 of the side, halfway between the outer edge at 0.5 and the inner one
    // at 0.33. For side 300 that is 124.5, a circumference of about 782, so 28 points are about
    // 0.0358 of a turn.
    const double span28 = 28 / (side * 0.415 * 2 * M_PI);
    EXPECT_FALSE(SpaceRingText::showsIcon({0, 0, span28 * 0.999}, side));
    EXPECT_TRUE(SpaceRingText::showsIcon({0, 0, span28 * 1.01}, side));
    // Side 301 is just past the switch to the larger minimum: 40 points are about 0.051 of a turn
    // here.
    const double span40 = 40 / (301 * 0.415 * 2 * M_PI);
    EXPECT_FALSE(SpaceRingText::showsIcon({0, 0, span40 * 0.999}, 301));
    EXPECT_TRUE(SpaceRingText::showsIcon({0, 0, span40 * 1.01}, 301));

    SpaceItem partial = item("a", 2'000'000);
    partial.partial = true;
    const SpaceBreakdown data({partial}, 8'000'000);
    const SpaceRingScale scale(data, false);
    // The item is still being measured, so its size is a lower bound and gets the "≥" sign. Its
    // share is 2 of 8 million, 25 percent.
    EXPECT_EQ(SpaceRingText::sectorLabel(data, scale, 0, false),
              QStringLiteral("a, ≥ ") + SpaceItem::size(2'000'000) + QStringLiteral(", ") + scale.percent(2'000'000)
                  + QStringLiteral(" of used space"));
    // Index 1 is one past the only item and so means the remainder. The last argument decides what
    // the remainder is called.
    EXPECT_TRUE(SpaceRingText::sectorLabel(data, scale, 1, false).startsWith(QStringLiteral("Other used space, ")));
    EXPECT_TRUE(SpaceRingText::sectorLabel(data, scale, 1, true).startsWith(QStringLiteral("More items, ")));
}

TEST(SpaceRing, HoverHighlightsAndClicksVisitOrExplain)
{
    // The hovered URL is kept outside the ring, which reads and writes it through its callbacks.
    // These locals are captured by reference and must outlive the ring.
    std::optional<FileUrl> hovered;
    std::vector<QString> visited;
    int explained = 0;
    SpaceRing ring(SpaceRing::Actions{
        [](int) { return QColor(Qt::red); },
        [&] { return hovered; },
        [&](std::optional<FileUrl> url) { hovered = std::move(url); },
        [&](const SpaceItem& i) { visited.push_back(i.location.name); },
        [&] { ++explained; },
    });
    ring.resize(200, 200);
    // One entry over the first quarter, the rest is other used space.
    ring.setData(SpaceBreakdown({item("a", 25)}, 100), false);
    ring.show();
    // Before any hovering the selection falls on the first item.
    EXPECT_EQ(ring.selected(), 0);

    // About 99 from the centre at 45 degrees, so just inside the outer edge and within the first
    // quarter. The point (30, 170) lies opposite, on the remainder.
    QTest::mouseMove(&ring, QPoint(170, 30));
    ASSERT_TRUE(hovered);
    EXPECT_EQ(hovered->path(), "/x/a");
    EXPECT_FALSE(ring.onRemainder());
    QTest::mouseMove(&ring, QPoint(30, 170));
    // The remainder has no URL, so the hover is cleared and a separate flag records it.
    EXPECT_FALSE(hovered);
    EXPECT_TRUE(ring.onRemainder());
    EXPECT_TRUE(ring.inspectingOther());
    QTest::mouseMove(&ring, QPoint(100, 100));
    EXPECT_FALSE(ring.onRemainder());

    QTest::mouseClick(&ring, Qt::LeftButton, {}, QPoint(170, 30));
    QTest::mouseClick(&ring, Qt::LeftButton, {}, QPoint(30, 170));
    // The hole in the middle belongs to no slice, so this click must neither visit nor explain.
    QTest::mouseClick(&ring, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(visited, std::vector<QString>{QStringLiteral("a")});
    EXPECT_EQ(explained, 1);
    ring.grab(); // paints without faults, hovered or not
}
