/*
 * Checks the calculations behind the space views on plain values: size texts, the sorted
 * breakdown, the rectangles that share an area among sizes, the stored chart choice and the
 * messages after moving files to the trash. No widget or event loop is needed. The size texts
 * follow the default locale, which is shared by the whole process, so that test sets it first and
 * replaces it at the end.
 */
#include "health/MacDisk.h"
#include "health/storage/SpaceBreakdown.h"
#include "health/storage/SpaceMap.h"
#include "platform/UserDefaults.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace molvik;

namespace {

SpaceItem item(const char* name, std::int64_t bytes)
{
    SpaceLocation location{FileUrl::fromPath(QByteArray("/x/") + name, true), QString::fromUtf8(name),
                           SpaceLocation::Kind::cache, {}, std::nullopt};
    return {location, bytes, true, false};
}

// Compares with a small tolerance because the sides come from divisions. The text names the
// rectangle, as a failure here reports a line in this helper and not the caller's.
void expectRect(const QRectF& got, double x, double y, double w, double h, const char* what)
{
    EXPECT_NEAR(got.x(), x, 1e-9) << what;
    EXPECT_NEAR(got.y(), y, 1e-9) << what;
    EXPECT_NEAR(got.width(), w, 1e-9) << what;
    EXPECT_NEAR(got.height(), h, 1e-9) << what;
}

} // namespace

TEST(SpaceItem, SizeTextsInDecimalUnits)
{
    // Separators and the decimal sign come from the default locale, so it is fixed before any text
    // is made.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // From a megabyte up, the unit is chosen before rounding: 999,999,999 stays in megabytes and
    // reads "1,000 MB", not "1 GB". Below that the other formatter does carry over, and 999,999
    // reads "1 MB". Megabytes get one decimal place, terabytes two.
    const struct {
        std::int64_t bytes;
        QString text;
    } cases[] = {
        // Below a megabyte: MacDisk::size, the file-size style.
        {0, QStringLiteral("0 bytes")},
        {1, QStringLiteral("1 byte")},
        {-5, QStringLiteral("-5 bytes")},
        {12'345, QStringLiteral("12 KB")},
        {999'999, QStringLiteral("1 MB")},
        {1'000'000, QStringLiteral("1 MB")},
        {1'234'567, QStringLiteral("1.2 MB")},
        {1'500'000, QStringLiteral("1.5 MB")},
        {999'999'999, QStringLiteral("1,000 MB")},
        {2'000'000'000, QStringLiteral("2 GB")},
        {999'999'999'999, QStringLiteral("1,000 GB")},
        {1'000'000'000'000, QStringLiteral("1 TB")},
        {1'234'560'000'000, QStringLiteral("1.23 TB")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpaceItem::size(c.bytes), c.text) << c.bytes;
    // The rows' own sizes: the same formatter, gigabytes to two places.
    EXPECT_EQ(MacDisk::size(30'000'000), QStringLiteral("30 MB"));
    // Units are powers of ten: 10 × 1024³ bytes come out as 10.74 GB, not 10.
    EXPECT_EQ(MacDisk::size(10'737'418'240), QStringLiteral("10.74 GB"));
    EXPECT_EQ(MacDisk::size(0), QStringLiteral("0 bytes"));
    SpaceItem partial = item("a", 2'000'000'000);
    partial.partial = true;
    EXPECT_EQ(partial.sizeText(), QStringLiteral("≥ 2 GB"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(SpaceItem::size(1'500'000), QStringLiteral("1,5 MB"));
    // Leaves the C locale behind, so tests that run later don't get German separators.
    QLocale::setDefault(QLocale::c());
}

TEST(SpaceBreakdown, DropsEmptyEntriesSortsByBytesThenCodePointsAndSaturates)
{
    const SpaceBreakdown none({}, std::nullopt);
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(none.measured, 0);

    // The zero entry is dropped and the largest goes first. Among the four of 5 bytes capitals
    // come before small letters, so "Zeta" precedes "alpha", which an alphabetical sort by
    // language would reverse. The sum is 9 + 4 × 5 = 29.
    const SpaceBreakdown ties({item("Downloads", 5), item("zero", 0), item("alpha", 5), item("Apps", 5),
                               item("Zeta", 5), item("big", 9)},
                              100);
    QStringList order;
    for (const SpaceItem& i : ties.items)
        order << i.location.name;
    EXPECT_EQ(order, (QStringList{"big", "Apps", "Downloads", "Zeta", "alpha"}));
    EXPECT_EQ(ties.measured, 29);
    EXPECT_EQ(ties.total, 100);

    const auto max = std::numeric_limits<std::int64_t>::max();
    // max - 1 plus 10 would overflow, so the sum stops at the maximum instead of turning negative.
    const SpaceBreakdown huge({item("a", max - 1), item("b", 10), item("c", 10)}, std::nullopt);
    EXPECT_EQ(huge.measured, max);
}

TEST(SpaceLayout, SplitsAtTheHalfSumAcrossTheLongerSide)
{
    EXPECT_TRUE(SpaceLayout::tiles({}, QRectF(0, 0, 100, 100)).empty());
    for (const QRectF& r : SpaceLayout::tiles({0, -3, 0}, QRectF(0, 0, 100, 100)))
        EXPECT_TRUE(r.isNull());
    // Sizes of zero or less get a null rectangle but keep their place, so that results match the
    // input by index.
    auto one = SpaceLayout::tiles({0, 7, -1}, QRectF(0, 0, 120, 80));
    expectRect(one[1], 0, 0, 120, 80, "the one positive size");
    EXPECT_TRUE(one[0].isNull() && one[2].isNull());

    // The first size is 3 of 4, so it takes 225 of the 300 along the longer side. The tall area
    // below is cut the same way, from top to bottom.
    auto wide = SpaceLayout::tiles({3, 1}, QRectF(0, 0, 300, 100));
    expectRect(wide[0], 0, 0, 225, 100, "left");
    expectRect(wide[1], 225, 0, 75, 100, "right");
    auto tall = SpaceLayout::tiles({3, 1}, QRectF(0, 0, 100, 300));
    expectRect(tall[0], 0, 0, 100, 225, "top");
    expectRect(tall[1], 0, 225, 100, 75, "bottom");

    // Three equal sizes in a square: the tie at the half lets the first group grow.
    auto three = SpaceLayout::tiles({1, 1, 1}, QRectF(0, 0, 300, 300));
    // The half of 3 is 1.5, and groups of one and two are equally far from it. The larger group
    // wins and takes 200 of the 300 width; being taller than wide, it is then cut into two halves
    // of 150.
    expectRect(three[0], 0, 0, 200, 150, "first");
    expectRect(three[1], 0, 150, 200, 150, "second");
    expectRect(three[2], 200, 0, 100, 300, "third");

    // The first size alone passes the half of 51, so it stands by itself with 100 of the 102.
    auto skewed = SpaceLayout::tiles({100, 1, 1}, QRectF(0, 0, 102, 50));
    EXPECT_NEAR(skewed[0].width(), 100, 1e-9);

    // A side that is zero, negative or not a number yields null rectangles for all sizes, so no
    // such value reaches the drawing.
    for (const QRectF& area : {QRectF(0, 0, 0, 10), QRectF(0, 0, 10, -1), QRectF(0, 0, 10, std::nan(""))})
        for (const QRectF& r : SpaceLayout::tiles({1, 2}, area))
            EXPECT_TRUE(r.isNull());
}

TEST(StorageChart, PreferredReadsTheChoiceThenTheLegacyFlag)
{
    // A stored choice, even an unknown text or a number, keeps the legacy flag from being read:
    // both of those give the map although the flag is true. The flag counts when the key is
    // absent.
    const struct {
        const char* name;
        std::optional<QVariant> chart;
        std::optional<bool> legacy;
        StorageChart expected;
    } cases[] = {
        {"Ring over legacy false", QVariant(QStringLiteral("Ring")), false, StorageChart::ring},
        {"Grid over legacy true", QVariant(QStringLiteral("Grid")), true, StorageChart::map},
        {"unknown text", QVariant(QStringLiteral("Pie")), true, StorageChart::map},
        {"a number", QVariant(qlonglong(1)), true, StorageChart::map},
        {"legacy only", std::nullopt, true, StorageChart::ring},
        {"nothing", std::nullopt, std::nullopt, StorageChart::map},
    };
    for (const auto& c : cases) {
        MemoryDefaults defaults;
        // Writes text as text and the number as an integer, so the wrong-type case really stores
        // another type.
        if (c.chart && c.chart->typeId() == QMetaType::QString)
            defaults.setString(QStringLiteral("storageChart"), c.chart->toString());
        else if (c.chart)
            defaults.setInteger(QStringLiteral("storageChart"), c.chart->toLongLong());
        if (c.legacy)
            defaults.setBool(QStringLiteral("storageRing"), *c.legacy);
        EXPECT_EQ(StorageCharts::preferred(defaults), c.expected) << c.name;
    }
}

TEST(SpaceMap, TrashMessages)
{
    EXPECT_EQ(SpaceMap::trashMessage(0, 3), QStringLiteral("No files moved. They may have changed or be in use."));
    EXPECT_EQ(SpaceMap::trashMessage(1, 1),
              QStringLiteral("Moved 1 file to Trash. You can put them back in the file manager."));
    EXPECT_EQ(SpaceMap::trashMessage(2, 5), QStringLiteral("Moved 2 of 5 files to Trash. Review the remaining files."));
    EXPECT_EQ(SpaceMap::trashMessage(3, 3),
              QStringLiteral("Moved 3 files to Trash. You can put them back in the file manager."));
    // More moved than chosen counts as all moved, so the message doesn't say "4 of 2".
    EXPECT_EQ(SpaceMap::trashMessage(4, 2),
              QStringLiteral("Moved 4 files to Trash. You can put them back in the file manager."));
    // Counts are written without a thousands separator, unlike the sizes above.
    EXPECT_EQ(SpaceMap::trashMessage(1200, 1300),
              QStringLiteral("Moved 1200 of 1300 files to Trash. Review the remaining files."));
}
