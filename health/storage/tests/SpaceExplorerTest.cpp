/*
 * Checks the disk space browser in two layers: rules that pick texts, hints and tile contents from
 * plain values, and the widget wired to a map whose measuring is answered with fixed sizes. The
 * fixture owns the clock, the defaults, the map and the explorer, and the explorer's actions write
 * into its vectors, where clicks can be checked. Measured tiles and labels are read after three
 * steps in order: the map is made visible, the clock moves by the start delay, and the explorer is
 * refreshed.
 */
#include "health/storage/SpaceExplorer.h"
#include "health/storage/SpaceMap.h"
#include "health/storage/StorageFileCheck.h"
#include "health/storage/StoragePalette.h"
#include "platform/OneShot.h"
#include "platform/UserDefaults.h"
#include "testsupport/ManualClock.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace molvik;
using Rules = SpaceExplorerRules;
using Kind = SpaceLocation::Kind;

namespace {

const GoCache::Label kLabel{QStringLiteral("Go program"), QStringLiteral("Program"), QStringLiteral("Folder 3f · 1 file"),
                            QStringLiteral("Label hint"), std::nullopt};

// The folder flag goes into both the URL and the item, so the two agree. A labelled item carries
// kLabel as its contents, whose texts can take the place of the location's own.
SpaceItem item(const char* name, std::int64_t bytes, bool folder = true, bool labelled = false, Kind kind = Kind::cache)
{
    SpaceLocation location{FileUrl::fromPath(QByteArray("/x/") + name, folder), QString::fromUtf8(name), kind,
                           QStringLiteral("Place hint"), std::nullopt};
    if (labelled)
        location.contents = kLabel;
    return {location, bytes, folder, false};
}

} // namespace

TEST(SpaceExplorerRules, UsageBarAndInfoLabel)
{
    // Used space is 500 - 120 = 380 GB. With 300 GB measured, 80 GB is left as other; on a bar 500
    // wide one unit is 1 GB, and 380 / 500 gives 76 %.
    const MacDisk disk{500'000'000'000, 120'000'000'000};
    const auto bar = Rules::usageBar(disk, 300'000'000'000, 500);
    EXPECT_DOUBLE_EQ(bar.mapped, 300);
    EXPECT_DOUBLE_EQ(bar.other, 80);
    EXPECT_DOUBLE_EQ(bar.free, 120);
    EXPECT_EQ(bar.percent, 76);
    EXPECT_EQ(bar.otherBytes, 80'000'000'000);
    // Measured above used: the mapped part is capped, no grey part.
    const auto capped = Rules::usageBar(disk, 450'000'000'000, 500);
    EXPECT_DOUBLE_EQ(capped.mapped, 380);
    EXPECT_DOUBLE_EQ(capped.other, 0);
    EXPECT_EQ(Rules::usageBar(MacDisk{1000, 575}, 0, 100).percent, 43); // 42.5 % rounds away from zero

    // The remainder is the total less the measured bytes, 380 - 300 = 80; the flag just changes
    // its wording. With a total of 200 the remainder would be negative, and with no total there is
    // nothing to subtract from, so both of those get a fixed text.
    SpaceBreakdown top({item("a", 300)}, 380);
    EXPECT_EQ(Rules::infoLabel(top, false), SpaceItem::size(80) + QStringLiteral(" other used"));
    EXPECT_EQ(Rules::infoLabel(top, true), SpaceItem::size(80) + QStringLiteral(" more items"));
    EXPECT_EQ(Rules::infoLabel(SpaceBreakdown({item("a", 300)}, 200), false), QStringLiteral("Shared space"));
    EXPECT_EQ(Rules::infoLabel(SpaceBreakdown({item("a", 300)}, std::nullopt), false), QStringLiteral("How this works"));
}

TEST(SpaceExplorerRules, HintFollowsThePointerAtTheTopAndTheFolderInside)
{
    // The sizes fall from 9 to 3 because the breakdown sorts by bytes; the indexes below rely on
    // this order.
    const SpaceBreakdown data({item("first", 9), item("second", 5), item("go", 3, true, true)}, std::nullopt);
    const SpaceLocation folder = item("open", 1).location;
    const FileUrl second = data.items[1].location.url;
    const FileUrl go = data.items[2].location.url;
    // With no pointer and no open folder, the hint falls to the largest item.
    EXPECT_EQ(Rules::hintLocation(data, std::nullopt, std::nullopt)->name, QStringLiteral("first"));
    EXPECT_EQ(Rules::hintLocation(data, second, std::nullopt)->name, QStringLiteral("second"));
    // Inside an open folder, pointing at a plain item still describes the folder. The next check
    // is the exception: an item with a label of its own wins over the folder.
    EXPECT_EQ(Rules::hintLocation(data, second, folder)->name, QStringLiteral("open"));
    EXPECT_EQ(Rules::hintLocation(data, go, folder)->contents, kLabel);
    // No items and no folder leave nothing to describe, so callers must expect an empty result.
    EXPECT_FALSE(Rules::hintLocation(SpaceBreakdown({}, std::nullopt), std::nullopt, std::nullopt));
    // The first flag wins over the second, so a measurement under way is not shown as paused.
    EXPECT_EQ(Rules::placeholder(true, true), Rules::Placeholder::measuring);
    EXPECT_EQ(Rules::placeholder(false, true), Rules::Placeholder::paused);
    EXPECT_EQ(Rules::placeholder(false, false), Rules::Placeholder::empty);
}

TEST(SpaceExplorerRules, TilesGiveUpContentAsTheyShrink)
{
    // A gap of 2 comes off each side. A width of 8 would leave 4, which is too little to draw,
    // while 8.5 leaves 4.5 and is kept.
    EXPECT_FALSE(Rules::tileRect(QRectF(0, 0, 8, 120)));
    EXPECT_EQ(Rules::tileRect(QRectF(0, 0, 8.5, 120)), QRectF(2, 2, 4.5, 116));

    const SpaceItem apps{{FileUrl::fromPath("/usr", true), QStringLiteral("Applications"), Kind::apps, {}, std::nullopt}, 1, true, false};
    // The short title gives way to the full one between widths 110 and 111.
    EXPECT_EQ(Rules::tileTitle(apps, 110, 100), QStringLiteral("Apps"));
    EXPECT_EQ(Rules::tileTitle(apps, 111, 100), QStringLiteral("Applications"));
    SpaceItem longer = apps;
    longer.location.name = QStringLiteral("Applications old");
    // Same kind, but another name: the short form belongs to the exact title "Applications", so
    // this one stays whole even at a width of 50.
    EXPECT_EQ(Rules::tileTitle(longer, 50, 100), QStringLiteral("Applications old"));
    const SpaceItem bucket = item("3f", 1, true, true);
    // The narrow, tall tile takes the label's short title; the wide, low one keeps the folder's
    // name from disk.
    EXPECT_EQ(Rules::tileTitle(bucket, 60, 200), QStringLiteral("Program"));
    EXPECT_EQ(Rules::tileTitle(bucket, 140, 60), QStringLiteral("3f"));

    using U = Rules::TileContent::Upper;
    using L = Rules::TileContent::Lower;
    // Works on a copy, so that the short title can change without touching the shared label.
    const SpaceItem longLabel = [] {
        SpaceItem i = item("bucket", 1, true, true);
        i.location.contents->shortTitle = QStringLiteral("Records");
        return i;
    }();
    const SpaceItem plainLong = item("Downloads", 1);
    const SpaceItem four = item("Four", 1);
    // At 40 by 100 a labelled tile turns its title on its side while a plain one falls back to a
    // small icon; at a width of 25 even the turned title goes. "Four" still gets a title block at
    // 36 by 27, though "Downloads" has none at 40 by 100, so the length of the name counts too.
    // The title grows to 16 when the big flag is set; the same 140 by 120 tile without it stays at
    // 13.
    const struct {
        const char* name;
        SpaceItem tile;
        double w, h;
        bool big;
        U upper;
        L lower;
        bool sizeLine;
        double padding, titleSize;
        int lines;
    } cases[] = {
        {"labelled narrow: turned title", longLabel, 40, 100, false, U::none, L::turnedTitle, false, 5, 11, 1},
        {"plain narrow: small icon", plainLong, 40, 100, false, U::none, L::smallIcon, false, 6, 13, 1},
        {"labelled too narrow: nothing", longLabel, 25, 100, false, U::none, L::none, false, 5, 11, 1},
        {"roomy plain tile", plainLong, 120, 95, false, U::symbol, L::titleBlock, true, 12, 13, 2},
        {"wide layout, big tile", plainLong, 140, 120, true, U::symbol, L::titleBlock, true, 12, 16, 2},
        {"compact layout, big tile", plainLong, 140, 120, false, U::symbol, L::titleBlock, true, 12, 13, 2},
        {"a short title in a small tile", four, 36, 27, false, U::none, L::titleBlock, false, 6, 13, 1},
        {"a labelled folder with room", longLabel, 120, 100, false, U::folderName, L::titleBlock, true, 12, 13, 2},
    };
    for (const auto& c : cases) {
        const auto content = Rules::tileContent(c.tile, c.w, c.h, c.big);
        EXPECT_EQ(content.upper, c.upper) << c.name;
        EXPECT_EQ(content.lower, c.lower) << c.name;
        EXPECT_EQ(content.sizeLine, c.sizeLine) << c.name;
        EXPECT_EQ(content.padding, c.padding) << c.name;
        EXPECT_EQ(content.titleSize, c.titleSize) << c.name;
        EXPECT_EQ(content.titleLines, c.lines) << c.name;
    }
}

TEST(SpaceExplorerRules, RowTextsAndTheCheckboxSlot)
{
    // A partial measurement is a lower bound, so its size is written with "≥". The path follows on
    // the second line.
    SpaceItem partial = item("data", 2'000'000, false);
    partial.partial = true;
    EXPECT_EQ(Rules::details(partial), QStringLiteral("data · ≥ ") + SpaceItem::size(2'000'000) + QStringLiteral("\n/x/data"));
    // With a label, the hint takes the second line, where an unlabelled item has its path.
    EXPECT_EQ(Rules::details(item("go", 5, true, true)).split(QLatin1Char('\n')).at(1), kLabel.hint);

    EXPECT_EQ(Rules::rowSubtitle(item("a", 1), true), SpaceLocation::caption(Kind::cache));
    EXPECT_EQ(Rules::rowSubtitle(item("a", 1, true, true), false), kLabel.subtitle);
    // The item's URL still ends in 0C3A5F5E while its shown name is now different, so the subtitle
    // gives the name on disk. When both names agree, as in the check after it, there is no
    // subtitle.
    SpaceItem device = item("0C3A5F5E", 1);
    device.location.name = QStringLiteral("Pixel 8");
    EXPECT_EQ(Rules::rowSubtitle(device, false), QStringLiteral("0C3A5F5E"));
    EXPECT_FALSE(Rules::rowSubtitle(item("a", 1), false));

    const SpaceLocation personal = item("mine", 1, true, false, Kind::personal).location;
    const SpaceLocation captures = item("caps", 1, true, false, Kind::captures).location;
    // The checkbox needs a file, an open personal folder and the flag all at once. The four checks
    // below each break one of these conditions.
    EXPECT_TRUE(Rules::showsCheckbox(item("f", 1, false), personal, true));
    EXPECT_FALSE(Rules::showsCheckbox(item("f", 1, false), personal, false));
    EXPECT_FALSE(Rules::showsCheckbox(item("d", 1, true), personal, true));
    EXPECT_FALSE(Rules::showsCheckbox(item("f", 1, false), captures, true));
    EXPECT_FALSE(Rules::showsCheckbox(item("f", 1, false), std::nullopt, true));
    EXPECT_EQ(Rules::resultsTitle(false, false), QStringLiteral("Largest folders"));
    EXPECT_EQ(Rules::resultsTitle(true, true), QStringLiteral("Largest file in each folder"));
    EXPECT_EQ(Rules::resultsTitle(true, false), QStringLiteral("Largest items"));
    EXPECT_EQ(StoragePalette::tint(7), StoragePalette::sea());
}

namespace {

// Never suspends, so the results are ready as soon as the task has run. The batch is taken by
// value and lives in the coroutine's frame, where a reference could dangle. Sizes are fixed to
// make the order certain: 900,000 for the cache folder, ahead of 300,000 for the shared temp
// folder.
QCoro::Task<SpaceMap::Results> answerNow(std::vector<FileUrl> batch)
{
    std::vector<DiskWalker::Result> results;
    for (const FileUrl& root : batch) {
        DiskWalker::Result r{root, 0, 0, {}, {}, std::nullopt};
        // The two children, a file of 8000 and a folder of 4000, add up to the folder's 12,000.
        if (root.path() == "/home/u/Work") {
            r.bytes = 12'000;
            r.children = {{root.appending("big", false), 8000, false, std::nullopt, std::nullopt},
                          {root.appending("sub", true), 4000, true, std::nullopt, std::nullopt}};
        } else {
            r.bytes = root.path() == "/home/u/.cache" ? 900'000 : 300'000;
        }
        results.push_back(r);
    }
    co_return results;
}

// Member order matters: the clock and defaults come before the map built on them, and the explorer
// comes last, so it is destroyed first. Its actions capture this, so a fixture must stay where it
// was made.
struct Fixture {
    test::ManualClock clock;
    MemoryDefaults defaults;
    SpaceMap map{{{FileUrl::fromPath("/home/u/.cache", true), QStringLiteral("App caches"), Kind::cache, QStringLiteral("c"), std::nullopt},
                  {FileUrl::fromPath("/tmp", true), QStringLiteral("Shared temp files"), Kind::temporary, QStringLiteral("t"), std::nullopt}},
                 clock, defaults,
                 [](std::vector<FileUrl> batch, DiskWalker::Callback, DiskWalker::Callback, CancelToken) {
                     return answerNow(std::move(batch));
                 }};
    bool expanded = false;
    std::vector<QByteArray> revealed, opened, scanned;
    std::unique_ptr<SpaceExplorer> explorer;

    Fixture()
    {
        map.setHome(FileUrl::fromPath("/home/u", true));
        // Puts all paths on one volume, so the result doesn't depend on whether the machine mounts
        // /tmp separately.
        map.setVolumeOf([](const FileUrl&) { return std::optional<std::uint64_t>(1); });
        // The disk holds 10 MB with 4 MB free. The 6 MB used is well above the 1.2 MB the two
        // places measure, which leaves room for other used space.
        explorer = std::make_unique<SpaceExplorer>(
            map, SpaceExplorer::Actions{
                     [] { return std::optional<MacDisk>(MacDisk{10'000'000, 4'000'000}); },
                     [this] { return expanded; },
                     [this](bool on) { expanded = on; },
                     [this](const FileUrl& url) { revealed.push_back(url.path()); },
                     [this](const FileUrl& url) { opened.push_back(url.path()); },
                     [this](const FileUrl& url) { scanned.push_back(url.path()); },
                     [](const FileUrl&, const FileUrl&, const FileUrl&) { return std::optional<StorageTrash::Candidate>(); },
                 });
        // A fixed size, as the tile rectangles and the points clicked in them follow from it.
        explorer->resize(820, 400);
    }
    // Advancing the clock comes after making the map visible, because measuring waits out the
    // start delay. The refresh then brings the widgets up to date at once.
    void measure()
    {
        map.setVisible(true);
        clock.advance(SpaceMap::kStartDelay);
        explorer->refreshNow();
    }
    // Gives null when no child has that object name, so buttons that may be absent are asserted
    // before they are clicked.
    template <typename T> T* find(const char* name) { return explorer->findChild<T*>(QString::fromLatin1(name)); }
};

} // namespace

TEST(SpaceExplorer, ShowsThePlaceholderUntilMeasuredThenTilesAndRows)
{
    Fixture f;
    f.map.setVisible(true);
    // The clock has not moved yet, so there is no measurement and the placeholder is what shows.
    f.explorer->refreshNow();
    EXPECT_EQ(f.find<QLabel>("placeholderTitle")->text(), QStringLiteral("Measuring local folders…"));
    f.clock.advance(SpaceMap::kStartDelay);
    f.explorer->refreshNow();
    EXPECT_EQ(f.explorer->breakdown().items.size(), 2u);
    EXPECT_EQ(f.find<QLabel>("resultsTitle")->text(), QStringLiteral("Largest folders"));
    EXPECT_EQ(f.find<QLabel>("resultsCount")->text(), QStringLiteral("2 shown"));
    // The disk's used space is above what was measured.
    EXPECT_EQ(f.find<QLabel>("infoLabel")->text(), SpaceItem::size(4'800'000) + QStringLiteral(" other used"));
    EXPECT_EQ(f.explorer->tiles()->placed().size(), 2u);
    // Renders the widget off screen, so the painting code runs here as well; the picture itself is
    // not compared.
    f.explorer->grab();
}

TEST(SpaceExplorer, TilesOpenFoldersRevealFilesAndShareTheHoveredEntry)
{
    Fixture f;
    f.measure();
    f.explorer->show();
    SpaceTiles* tiles = f.explorer->tiles();
    // Read after show, since showing can lay the widget out again and move the tiles.
    const auto placed = tiles->placed();
    ASSERT_EQ(placed.size(), 2u);
    const QPoint first = placed[0].second.center().toPoint();
    const QPoint second = placed[1].second.center().toPoint();
    QTest::mouseMove(tiles, first);
    EXPECT_EQ(f.explorer->hovered()->path(), "/home/u/.cache");
    // Straight onto the next tile: the second stays hovered, not none.
    QTest::mouseMove(tiles, second);
    EXPECT_EQ(f.explorer->hovered()->path(), "/tmp");

    // The click lands on the first tile while the second is hovered, so the tile under the click
    // decides what opens.
    QTest::mouseClick(tiles, Qt::LeftButton, {}, first);
    ASSERT_TRUE(f.map.current());
    EXPECT_EQ(f.map.current()->url.path(), "/home/u/.cache");
    f.explorer->refreshNow();
    // The hovered entry belonged to the tiles of the level above and must not carry over into the
    // opened folder.
    EXPECT_FALSE(f.explorer->hovered());
    f.map.back(true);

    // An added folder: its files reveal, and its file rows have the slot.
    f.map.browse(FileUrl::fromPath("/home/u/Work"));
    // An added folder has to wait out the start delay too before its sizes arrive.
    f.clock.advance(SpaceMap::kStartDelay);
    f.explorer->refreshNow();
    // One check for two entries: big is a file, sub is a folder.
    EXPECT_EQ(f.explorer->fileChecks().size(), 1u);
    ASSERT_TRUE(f.find<QPushButton>("filesByType"));
    f.find<QPushButton>("filesByType")->click();
    EXPECT_EQ(f.scanned, std::vector<QByteArray>{"/home/u/Work"});
    const auto inside = tiles->placed();
    ASSERT_EQ(inside.size(), 2u);
    // Tiles come largest first, so the first is big, and clicking a file reveals it instead of
    // opening it.
    QTest::mouseClick(tiles, Qt::LeftButton, {}, inside[0].second.center().toPoint());
    EXPECT_EQ(f.revealed, std::vector<QByteArray>{"/home/u/Work/big"});
    f.explorer->refreshNow();
    ASSERT_TRUE(f.find<QPushButton>("removeButton"));
    // Removing the added folder leaves the two places that the map was built with.
    f.find<QPushButton>("removeButton")->click();
    EXPECT_EQ(f.map.locations().size(), 2u);
}

TEST(SpaceExplorer, ChartButtonsWriteTheChoiceEveryTimeAndClearTheHover)
{
    Fixture f;
    f.measure();
    // Set directly, with no pointer involved, so that the chart button alone has to clear it.
    f.explorer->setHovered(FileUrl::fromPath("/tmp", true));
    f.find<QPushButton>("ringButton")->click();
    EXPECT_EQ(f.map.chart(), StorageChart::ring);
    EXPECT_EQ(f.defaults.string("storageChart"), QStringLiteral("Ring"));
    EXPECT_FALSE(f.explorer->hovered());
    f.explorer->refreshNow();
    // With the stored value gone and the ring already on, a second click must write it again;
    // saving just on a change of chart would leave the key missing.
    f.defaults.remove("storageChart");
    f.find<QPushButton>("ringButton")->click();
    EXPECT_EQ(f.defaults.string("storageChart"), QStringLiteral("Ring"));
    f.explorer->refreshNow();
    // The share label is looked up while the ring is on.
    EXPECT_TRUE(f.explorer->findChild<QLabel*>(QStringLiteral("share")));
    f.find<QPushButton>("gridButton")->click();
    EXPECT_EQ(f.defaults.string("storageChart"), QStringLiteral("Grid"));
}

TEST(SpaceExplorer, FinderMenuAndCopyPath)
{
    Fixture f;
    f.measure();
    // The é is given as its two UTF-8 bytes, so the clipboard check fails if the path is decoded
    // in another encoding.
    const FileUrl url = FileUrl::fromPath("/home/u/caf\xc3\xa9", true);
    // Built with a null last argument and held here, so the test owns the menu and deletes it.
    std::unique_ptr<QMenu> folder(f.explorer->finderMenu(url, true, nullptr));
    QStringList titles;
    for (QAction* action : folder->actions())
        titles << action->text();
    // The empty title is the separator. It counts as an action, which puts Copy Path at index 3
    // below.
    EXPECT_EQ(titles, (QStringList{"Open in file manager", "Show in Folder", QString(), "Copy Path"}));
    folder->actions()[0]->trigger();
    folder->actions()[1]->trigger();
    folder->actions()[3]->trigger();
    EXPECT_EQ(f.opened.back(), url.path());
    EXPECT_EQ(f.revealed.back(), url.path());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("/home/u/café"));
    // A file's menu is one entry shorter, the separator included.
    std::unique_ptr<QMenu> file(f.explorer->finderMenu(url, false, nullptr));
    EXPECT_EQ(file->actions().size(), 3);
}
