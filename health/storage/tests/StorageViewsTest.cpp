/*
 * Drives the storage widgets (page, folder results, Trash bar, footer and cleanup plan) without
 * showing most of them, and checks their texts, buttons and effects on the shared model. Audits,
 * moves and model answers stay pending until a test settles them by hand, so the states in between
 * can be examined. A page or footer test usually changes the model, calls refreshNow(), then looks
 * widgets up by object name. Results and Footer extend the Page fixture, which owns the model and
 * its fakes; Bar and Plan run their widgets without a model. Expected texts depend on a US English
 * default locale, which has to be set before the texts are made.
 */
#include "health/storage/MacStorageView.h"
#include "health/storage/SpaceExplorer.h"
#include "health/storage/StorageAdviceView.h"
#include "health/storage/StorageFileCheck.h"
#include "health/storage/StorageResults.h"
#include "health/storage/StorageTrashBar.h"
#include "health/storage/StorageWidgets.h"
#include "health/storage/tests/AuditFixture.h"
#include "health/storage/tests/TreeFixture.h"
#include "platform/UserDefaults.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeFileManager.h"
#include "testsupport/ManualClock.h"

#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>

using namespace molvik;
using Kind = MacStorageAudit::Kind;
using State = MacStatusModel::Audit::State;

namespace {

using test::statCandidate;


// Describes a file chosen for the Trash. The path need not exist on disk, and the fourth member
// stays empty.
StorageTrash::Candidate chosen(const QByteArray& path, std::int64_t bytes, const FileUrl& folder)
{
    return {FileUrl::fromPath(path), bytes, folder, {}};
}

QString textOf(const QWidget* root, const char* name)
{
    const auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

// A report of the given files, each a (path, kind, bytes, unchanged) entry.
struct Planted {
    const char* path;
    std::int64_t bytes;
    bool old = false;
};
// Builds the report by hand, so no disk is read. The skipped count is stored as given and does not
// affect the totals.
MacStorageAudit::Report reportOf(std::initializer_list<Planted> files, std::int64_t skipped = 0)
{
    MacStorageAudit::Report r;
    for (const Planted& f : files) {
        // The third member differs for old entries, but the split into unchanged files below
        // follows the flag, not this value.
        const MacStorageAudit::Item item{FileUrl::fromPath(f.path), f.bytes, f.old ? 1.0e9 : 1.7e9};
        // The kind is not planted: it is derived from the path, so the file extension in a test
        // decides the category.
        r.all.add(item, MacStorageAudit::kindOf(item.url));
        // An old file is added to both sets, so unchanged stays a subset of all. With a.mov at
        // 800,000 bytes and an old old.zip at 300,000, all holds two files and 1,100,000 bytes,
        // unchanged one file and 300,000.
        if (f.old)
            r.unchanged.add(item, MacStorageAudit::kindOf(item.url));
    }
    r.skipped = skipped;
    return r;
}

// Member order matters: the model is given the addresses of the clock, defaults and file manager.
// Members are destroyed in reverse, so declaring the model after them makes it go first.
struct Page : ::testing::Test {
    test::ManualClock clock;
    MemoryDefaults defaults;
    test::FakeFileManager files;
    test::Audits audits;
    std::unique_ptr<MacStatusModel> model;
    FileUrl movies = FileUrl::fromPath("/home/u/Movies", true);

    void SetUp() override
    {
        // The default locale is process-wide and decides digit grouping and the decimal sign.
        // Without this line "12,345" would depend on the machine running the test.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ActivitySystem system;
        system.clock = &clock;
        system.defaults = &defaults;
        system.files = &files;
        model = std::make_unique<MacStatusModel>(QStringLiteral("/home/u/Captures"), std::vector<SpaceLocation>{},
                                                 system, [] { return none(); });
        // Scans now go to the recording fixture. Each one appends to audits.calls, from where a
        // test reports progress or settles the outcome.
        model->setAuditor(audits.auditor());
        model->setPage(MacStatusModel::Page::storage);
        model->open(true);
    }
    // Completes at once with an empty process list. Being static, the coroutine keeps no pointer
    // to the fixture.
    static QCoro::Task<std::vector<MacCPUProcess>> none() { co_return {}; }
    SpaceMap& space() { return model->space(); }
    // Settles the newest audit, so a scan must have been started before; back() on an empty list
    // is undefined.
    void finish(MacStorageAudit::Report report) { audits.calls.back()->done.settle(std::move(report)); }
};

} // namespace

// Walks one page through idle, scanning, cancelled, failed, empty and result states. The page
// object stays the same, so leftovers of an earlier state would show up in a later one.
TEST_F(Page, ShowsOneThingPerAuditState)
{
    MacStorageView page(*model, {});
    page.setCheck(statCandidate);
    // The page itself is never shown, so isVisible() would be false for any child. isVisibleTo()
    // asks whether the child would appear if the page did.
    EXPECT_TRUE(page.explorer()->isVisibleTo(&page));

    model->scan(movies);
    page.refreshNow();
    EXPECT_FALSE(page.explorer()->isVisibleTo(&page));
    EXPECT_EQ(textOf(&page, "scanningTitle"), QStringLiteral("Scanning Movies"));
    EXPECT_EQ(textOf(&page, "scanningCount"), QStringLiteral("0 files checked"));
    audits.calls.back()->progress(12345);
    // Gives a progress report that travels through the event loop the chance to reach the model
    // before the page reads it.
    QCoreApplication::processEvents();
    page.refreshNow();
    EXPECT_EQ(textOf(&page, "scanningCount"), QStringLiteral("12,345 files checked"));
    page.findChild<QPushButton*>(QStringLiteral("cancelScan"))->click();
    EXPECT_EQ(model->audit().state, State::idle);

    // A missing report stands for an audit that failed. The second case plants one file of 0
    // bytes: it counts as checked, but nothing is worth listing, so the page shows a message
    // instead of results.
    const struct {
        const char* name;
        std::optional<MacStorageAudit::Report> report;
        QString icon, title, text;
    } cases[] = {
        {"failed", std::nullopt, QStringLiteral("folder.badge.questionmark"), QStringLiteral("Can’t scan this folder"),
         QStringLiteral("Check that this folder is on your computer and that Molvik has permission to open it.")},
        {"nothing listed, other figures filled", reportOf({{"/home/u/Movies/empty.mov", 0}}, 0), QStringLiteral("folder"),
         QStringLiteral("No large files to review"),
         QStringLiteral("1 file checked · 0 skipped\nTry another local folder to find large files.")},
    };
    for (const auto& c : cases) {
        model->scan(movies);
        // The cancelled audit from above is still in the list; back() picks the one that this scan
        // has just added.
        audits.calls.back()->done.settle(c.report);
        page.refreshNow();
        const QLabel* symbol = page.findChild<QLabel*>(QStringLiteral("messageIcon"));
        ASSERT_TRUE(symbol) << c.name;
        // The icon is compared by the symbol name kept in a property, not by its pixels.
        EXPECT_EQ(symbol->property("symbol").toString(), c.icon) << c.name;
        EXPECT_EQ(textOf(&page, "messageTitle"), c.title) << c.name;
        EXPECT_EQ(textOf(&page, "messageText"), c.text) << c.name;
        EXPECT_FALSE(page.results()) << c.name;
    }
    page.findChild<QPushButton*>(QStringLiteral("scanAgain"))->click();
    // Scanning again reuses the folder of the last audit and starts the count from 0.
    EXPECT_EQ(model->audit(), MacStatusModel::Audit::scanning(movies, 0));
    finish(reportOf({{"/home/u/Movies/a.mov", 4096}}));
    page.refreshNow();
    ASSERT_EQ(model->audit().state, State::result);
    ASSERT_TRUE(page.results());
    EXPECT_EQ(page.results()->folder(), movies);

    // Another folder's result starts with its own filter.
    page.results()->chooseKind(Kind::video);
    model->scan(FileUrl::fromPath("/home/u/Music", true));
    finish(reportOf({{"/home/u/Music/a.mp3", 4096}}));
    page.refreshNow();
    ASSERT_TRUE(page.results());
    EXPECT_FALSE(page.results()->filter());
    page.findChild<QPushButton*>(QStringLiteral("resultsBack"))->click();
    page.refreshNow();
    EXPECT_EQ(model->audit().state, State::idle);
    EXPECT_TRUE(page.explorer()->isVisibleTo(&page));
}

// Covers showing a file and opening a folder, with the alert for each way they can go wrong. It
// needs real files, because the page checks that the target exists before it turns to the file
// manager.
TEST_F(Page, FileManagerActionsAndTheirAlert)
{
    test::Tree tree;
    tree.file("Movies/take.mov", 4096);
    MacStorageView page(*model, {});
    page.reveal(tree.url("Movies/take.mov"));
    ASSERT_EQ(files.shown.size(), 1u);
    EXPECT_EQ(files.shown[0], QList<QUrl>{tree.url("Movies/take.mov").toUrl()});
    EXPECT_FALSE(page.issue());

    // An empty answer is the fake's default and raises no issue by itself, so in the first three
    // cases the issue comes from the page's own check of the path.
    const struct {
        const char* name;
        std::function<void()> act;
        FileManager::Opened answer;
        QString issue;
    } cases[] = {
        {"a file that is gone", [&] { page.reveal(tree.url("Movies/gone.mov")); }, {},
         QStringLiteral("This file may have moved. Scan the folder again.")},
        {"a folder that is a file", [&] { page.openFolder(tree.url("Movies/take.mov")); }, {},
         QStringLiteral("This folder may have moved or become unavailable. Refresh Storage and try again.")},
        {"a missing folder", [&] { page.openFolder(tree.url("Nothing", true)); }, {},
         QStringLiteral("This folder may have moved or become unavailable. Refresh Storage and try again.")},
        {"no file manager", [&] { page.openFolder(tree.url("Movies", true)); },
         {FileManager::Opened::Result::noFileManager, {}}, QStringLiteral("Molvik couldn’t find the file manager.")},
        {"the file manager refuses", [&] { page.openFolder(tree.url("Movies", true)); },
         {FileManager::Opened::Result::failed, QStringLiteral("Access denied.")},
         QStringLiteral("The file manager couldn’t open “Movies”. Access denied.")},
    };
    for (const auto& c : cases) {
        // The answer has to be in place before the action runs, since the fake replies with
        // whatever it holds at that moment.
        files.answer = c.answer;
        c.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(page.issue(), std::optional(c.issue)) << c.name;
        auto* alert = page.findChild<QMessageBox*>(QStringLiteral("storageAlert"));
        ASSERT_TRUE(alert) << c.name;
        EXPECT_EQ(alert->text(), c.issue) << c.name;
        EXPECT_EQ(alert->windowTitle(), QStringLiteral("Storage"));
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        // Dismissing the alert clears the issue, so the next case begins without one.
        alert->button(QMessageBox::Ok)->click();
        EXPECT_FALSE(page.issue()) << c.name;
    }
    files.answer = {};
    page.openFolder(tree.url("Movies", true));
    // Three opens in total: the two that the file manager turned down in the cases above, and this
    // one. The file posing as a folder and the missing folder never reached it.
    ASSERT_TRUE(test::pumpUntil([&] { return files.opened.size() == 3; }));
    EXPECT_EQ(files.opened.back(), tree.url("Movies", true).toUrl());
    EXPECT_FALSE(page.issue());
}

TEST(StoragePage, CheckedLabel)
{
    // This test uses no fixture, so it sets the locale itself. Just the count 1 takes the
    // singular; 0 is plural.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(storageui::checkedLabel(1), QStringLiteral("1 file checked"));
    EXPECT_EQ(storageui::checkedLabel(0), QStringLiteral("0 files checked"));
    EXPECT_EQ(storageui::checkedLabel(12345), QStringLiteral("12,345 files checked"));
}

// --- Folder results ---

struct Results : Page {
    // Destroying the view switches off the age filter in the shared map, so the view must go
    // before the model. That holds because members of a derived class are destroyed before those
    // of its base.
    std::unique_ptr<StorageResults> results;
    std::optional<FileUrl> revealed;
    std::shared_ptr<const MacStorageAudit::Report> report;

    void show(MacStorageAudit::Report r, std::optional<MacDisk> disk = MacDisk{1'000'000'000, 250'000'000})
    {
        // The old view is torn down first. Left to the assignment below, its destructor would run
        // after the new view was built and reset the shared filter behind its back.
        results.reset();
        report = std::make_shared<const MacStorageAudit::Report>(std::move(r));
        // Of the actions, just reveal, recorded in revealed, and the file check are filled in.
        // Passing no disk removes the free space line.
        results = std::make_unique<StorageResults>(
            space(), movies, report, disk,
            StorageResults::Actions{{}, {}, [this](const FileUrl& url) { revealed = url; }, {}, statCandidate});
    }
    QString action() const
    {
        const auto* button = results->findChild<QPushButton*>(QStringLiteral("recommendationAction"));
        return button ? button->text() : QStringLiteral("<none>");
    }
    // Gives the map a Trash choice, so that a test can see whether the next change of the list
    // drops it.
    void pick() { space().toggle(chosen("/home/u/Movies/a.mov", 4096, movies)); }
};

TEST_F(Results, KindsFiltersAndTheBoxButton)
{
    // The sizes add up to 1,000,000 bytes: videos 900,000 (90%), images 95,000 (9.5%) and
    // documents 5,000 (0.5%, shown as "<1%"). The kinds are expected in that order.
    show(reportOf({{"/home/u/Movies/a.mov", 800'000}, {"/home/u/Movies/b.mov", 100'000},
                   {"/home/u/Movies/Clips/c.png", 95'000}, {"/home/u/Movies/tiny.txt", 5'000}}));
    EXPECT_EQ(results->categories(), (std::vector<Kind>{Kind::video, Kind::images, Kind::documents}));
    // With several kinds and no filter, the button offers to review the leading kind. Once a kind
    // is chosen it offers the largest file of that kind instead.
    EXPECT_EQ(action(), QStringLiteral("Review"));
    EXPECT_EQ(textOf(results.get(), "recommendationTitle"), QStringLiteral("Videos · 90% of folder"));
    EXPECT_EQ(textOf(results.get(), "listLabel"), QStringLiteral("Largest files"));

    pick();
    results->review(Kind::video);
    EXPECT_EQ(results->filter(), Kind::video);
    EXPECT_TRUE(space().selection().empty()) << "changing the list drops the Trash choice";
    EXPECT_EQ(action(), QStringLiteral("Show largest"));
    EXPECT_EQ(results->items().size(), 2u);
    results->findChild<QPushButton*>(QStringLiteral("recommendationAction"))->click();
    // The reveal may need a turn of the event loop, so the test waits for the recorded URL. It is
    // a.mov, 800,000 bytes against 100,000 for b.mov.
    ASSERT_TRUE(test::pumpUntil([&] { return revealed.has_value(); }));
    EXPECT_EQ(revealed, FileUrl::fromPath("/home/u/Movies/a.mov"));

    results->chooseKind(Kind::video); // the selected row again: all kinds
    EXPECT_FALSE(results->filter());
    results->chooseKind(Kind::documents);
    EXPECT_EQ(textOf(results.get(), "recommendationTitle"), QStringLiteral("Documents · <1% of folder"));
    EXPECT_EQ(textOf(results.get(), "listLabel"), QStringLiteral("Largest file"));
    // The choice has to be made again here, because the filter changes above have already dropped
    // the first one.
    pick();
    results->showAll();
    EXPECT_FALSE(results->filter());
    EXPECT_TRUE(space().selection().empty());

    // Locations start with the folder's own name.
    const auto locations = results->findChildren<QLabel*>(QStringLiteral("fileLocation"));
    QStringList shown;
    for (const QLabel* label : locations)
        shown << label->text();
    // The rows run from the largest file down: a.mov, b.mov, Clips/c.png, tiny.txt. The path above
    // the scanned folder is left out.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Movies"), QStringLiteral("Movies"), QStringLiteral("Movies/Clips"),
                                  QStringLiteral("Movies")}));
    EXPECT_TRUE(results->findChild<QLabel*>(QStringLiteral("diskFree")));
}

TEST_F(Results, OneKindTheAgeFilterAndLeaving)
{
    // One kind only: never "Review"; nothing old: the age filter is off limits.
    show(reportOf({{"/home/u/Movies/a.mov", 800'000}, {"/home/u/Movies/b.mov", 100'000}}), std::nullopt);
    EXPECT_EQ(results->categories(), std::vector<Kind>{Kind::video});
    EXPECT_EQ(action(), QStringLiteral("Show largest"));
    // With nothing old, the age filter stays in place but disabled, and reports 0 bytes.
    auto* age = results->findChild<QPushButton*>(QStringLiteral("ageFilter"));
    ASSERT_TRUE(age);
    EXPECT_FALSE(age->isEnabled());
    EXPECT_EQ(age->text(), QStringLiteral("Unchanged 90+ days · 0 bytes"));
    EXPECT_FALSE(results->findChild<QLabel*>(QStringLiteral("diskFree"))) << "no startup disk, no disk line";

    show(reportOf({{"/home/u/Movies/a.mov", 800'000}, {"/home/u/Movies/old.zip", 300'000, true}}));
    results->chooseKind(Kind::video);
    pick();
    // Turning on the age filter also drops the kind filter. The one old file is an archive, so
    // keeping the video filter would leave an empty list.
    results->toggleAge();
    EXPECT_TRUE(space().unchangedOnly());
    EXPECT_FALSE(results->filter());
    EXPECT_TRUE(space().selection().empty());
    EXPECT_EQ(textOf(results.get(), "totalCaption"), QStringLiteral("1 file"));
    // Shares are now measured against the older files alone: 300,000 of 300,000 bytes is 100%,
    // although it is about 27% of the folder's 1,100,000.
    EXPECT_EQ(textOf(results.get(), "recommendationTitle"), QStringLiteral("Archives & installers · 100% of older files"));
    EXPECT_EQ(textOf(results.get(), "recommendationHint"), QStringLiteral("Check for archives you’ve already extracted."));
    EXPECT_EQ(results->items().size(), 1u);
    results.reset();
    EXPECT_FALSE(space().unchangedOnly()) << "leaving the results turns the age filter off";
}

TEST(StorageResultsRules, ListLabelsSharesHintsAndLocations)
{
    using Rules = StorageResultsRules;
    // Exactly 20 files get a numbered label, 19 a plain plural and a single file the singular.
    EXPECT_EQ(Rules::listLabel(20), QStringLiteral("20 largest files"));
    EXPECT_EQ(Rules::listLabel(1), QStringLiteral("Largest file"));
    EXPECT_EQ(Rules::listLabel(19), QStringLiteral("Largest files"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 9 of 1,000 is 0.9%. The short form reports anything this small as "<1%", while the precise
    // form keeps one decimal.
    EXPECT_EQ(Rules::share(9, 1000), QStringLiteral("<1%"));
    EXPECT_EQ(Rules::preciseShare(9, 1000), QStringLiteral("0.9%"));
    // The upper case extension shows that case is ignored when installers are told from other
    // archives. With no file at hand, as in the last of these checks, the hint falls back to the
    // archive wording.
    EXPECT_EQ(MacStorageAudit::suggestion(Kind::archives, FileUrl::fromPath("/x/Setup.DMG")),
              QStringLiteral("Check for installers you’ve already used."));
    EXPECT_EQ(MacStorageAudit::suggestion(Kind::archives, FileUrl::fromPath("/x/old.zip")),
              QStringLiteral("Check for archives you’ve already extracted."));
    EXPECT_EQ(MacStorageAudit::suggestion(Kind::archives, std::nullopt),
              QStringLiteral("Check for archives you’ve already extracted."));
    const FileUrl folder = FileUrl::fromPath("/home/u/Movies", true);
    // A location is the folder's name plus the path below it, without the file name. A file
    // directly inside gives the folder's name alone.
    EXPECT_EQ(Rules::location(FileUrl::fromPath("/home/u/Movies/a.mov"), folder), QStringLiteral("Movies"));
    EXPECT_EQ(Rules::location(FileUrl::fromPath("/home/u/Movies/Clips/a.mov"), folder), QStringLiteral("Movies/Clips"));
}

// --- Trash bar ---

struct Bar : ::testing::Test {
    FileUrl folder = FileUrl::fromPath("/home/u/Movies", true);
    // One entry for each completed move: the files that really went, and how many the review had
    // listed.
    std::vector<std::pair<std::vector<FileUrl>, int>> finished;
    std::shared_ptr<OneShot<std::vector<FileUrl>>> pending = std::make_shared<OneShot<std::vector<FileUrl>>>();
    std::vector<std::vector<StorageTrash::Candidate>> asked;
    int cleared = 0;

    // The pointer is taken by value, so the coroutine frame keeps the OneShot alive for as long as
    // the move is waiting.
    static QCoro::Task<std::vector<FileUrl>> wait(std::shared_ptr<OneShot<std::vector<FileUrl>>> done)
    {
        std::vector<FileUrl> moved = co_await done->wait();
        co_return moved;
    }
    // Builds a bar whose mover records the request and then hangs on pending. The busy state
    // therefore lasts until the test settles it.
    std::unique_ptr<StorageTrashBar> make(std::vector<StorageTrash::Candidate> selection)
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        return std::make_unique<StorageTrashBar>(
            std::move(selection), folder, [this] { ++cleared; },
            [this](const FileUrl&, const std::vector<FileUrl>& moved, int selected) { finished.emplace_back(moved, selected); },
            [this](std::vector<StorageTrash::Candidate> items, FileUrl) {
                asked.push_back(items);
                return wait(pending);
            });
    }
};

TEST_F(Bar, CountsTotalsAndTheReviewList)
{
    auto one = make({chosen("/home/u/Movies/a.mov", 4096, folder)});
    EXPECT_EQ(textOf(one.get(), "trashCount"), QStringLiteral("1 file selected"));
    one->openReview();
    ASSERT_TRUE(one->sheet());
    EXPECT_EQ(one->sheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(textOf(one->sheet(), "reviewTitle"), QStringLiteral("Move 1 file to the Trash?"));
    EXPECT_EQ(one->sheet()->findChild<QWidget*>(QStringLiteral("reviewList"))->height(), 68);

    std::vector<StorageTrash::Candidate> many;
    // 1,234 files of 1,000 bytes make 1,234,000 bytes, which is 1.2 MB in decimal units, and a
    // count long enough to need a grouping comma.
    for (int i = 0; i < 1234; ++i)
        many.push_back(chosen("/home/u/Movies/Clips/f" + QByteArray::number(i), 1000, folder));
    auto bar = make(many);
    EXPECT_EQ(textOf(bar.get(), "trashCount"), QStringLiteral("1,234 files selected"));
    EXPECT_EQ(textOf(bar.get(), "trashTotal"), QStringLiteral("1.2 MB"));
    EXPECT_EQ(StorageTrashBar::listHeight(4), 222);
    // The sum would pass the largest 64-bit value by one. The bar gives up on a total rather than
    // show a wrapped, negative size.
    EXPECT_EQ(StorageTrashBar::total({chosen("/a", INT64_MAX, folder), chosen("/b", 1, folder)}),
              QStringLiteral("Size unavailable"));

    auto empty = make({});
    // With nothing chosen the bar is disabled, and opening the review has no effect.
    EXPECT_FALSE(empty->isEnabled());
    empty->openReview();
    EXPECT_FALSE(empty->review());

    auto three = make({chosen("/home/u/Movies/a.mov", 4096, folder), chosen("/home/u/Movies/Clips/b.mov", 4096, folder),
                       chosen("/home/u/Movies/Clips/c.mov", 4096, folder)});
    three->openReview();
    QStringList locations;
    for (const QLabel* label : three->sheet()->findChildren<QLabel*>(QStringLiteral("reviewLocation")))
        locations << label->text();
    EXPECT_EQ(locations, (QStringList{QStringLiteral("Movies"), QStringLiteral("Movies/Clips"), QStringLiteral("Movies/Clips")}));
    // A divider between rows, none above the first.
    const QLayout* stack = three->sheet()->findChildren<QWidget*>(QStringLiteral("reviewRow")).front()->parentWidget()->layout();
    EXPECT_EQ(stack->itemAt(0)->widget()->objectName(), QStringLiteral("reviewRow"));
    // Three rows, two dividers and one further layout item, which is not the first, since index 0
    // holds a row.
    EXPECT_EQ(stack->count(), 3 + 2 + 1);
}

// Follows the life of a review: a new choice or Escape ends it while idle, but a running move
// holds it open until the mover answers. Each review has its own id, and submit() acts just on the
// current one.
TEST_F(Bar, AChangedChoiceClosesTheReviewAndAMoveLocksIt)
{
    auto bar = make({chosen("/home/u/Movies/a.mov", 4096, folder), chosen("/home/u/Movies/b.mov", 4096, folder)});
    bar->openReview();
    const QUuid first = bar->review()->id;
    bar->setSelection({chosen("/home/u/Movies/a.mov", 4096, folder)}, folder);
    EXPECT_FALSE(bar->review());
    // The review is gone at once, but the sheet widget may need a turn of the event loop before it
    // disappears.
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->sheet());
    bar->openReview();
    ASSERT_TRUE(bar->review());
    EXPECT_EQ(bar->review()->items.size(), 1u);
    bar->submit(first); // a stale review does nothing
    EXPECT_FALSE(bar->busy());

    QTest::keyClick(bar->sheet(), Qt::Key_Escape);
    EXPECT_FALSE(bar->review()) << "Escape closes the sheet while nothing moves";
    bar->openReview();
    bar->sheet()->findChild<QPushButton*>(QStringLiteral("reviewConfirm"))->click();
    // Confirming runs the mover up to its first wait within the click, so the bar is busy without
    // any events being processed.
    EXPECT_TRUE(bar->busy());
    EXPECT_FALSE(bar->isEnabled());
    EXPECT_EQ(textOf(bar->sheet(), "reviewState"), QStringLiteral("Moving files…"));
    QDialog* sheet = bar->sheet();
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(bar->review()) << "nothing closes the sheet while a move runs";
    // The same call closed the review earlier. During a move it must not, because the files listed
    // there are already on their way.
    bar->setSelection({}, folder);
    EXPECT_TRUE(bar->review());
    bar->submit(bar->review()->id);
    EXPECT_EQ(asked.size(), 1u) << "one move per review";

    // Settling resumes the waiting coroutine inside this call, which is why the results can be
    // checked without running the event loop.
    pending->settle({FileUrl::fromPath("/home/u/Movies/a.mov")});
    EXPECT_FALSE(bar->busy());
    EXPECT_FALSE(bar->review());
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].first, std::vector<FileUrl>{FileUrl::fromPath("/home/u/Movies/a.mov")});
    // The count comes from the review that was submitted, one file, not from the selection, which
    // was emptied during the move.
    EXPECT_EQ(finished[0].second, 1);
}

// --- Footer ---

struct Footer : Page {
    std::vector<std::vector<StorageTrash::Candidate>> moves;
    std::shared_ptr<OneShot<std::vector<FileUrl>>> answer = std::make_shared<OneShot<std::vector<FileUrl>>>();

    static QCoro::Task<std::vector<FileUrl>> wait(std::shared_ptr<OneShot<std::vector<FileUrl>>> done)
    {
        std::vector<FileUrl> moved = co_await done->wait();
        co_return moved;
    }
    // The mover reads answer when a move starts, not when the footer is made, so a test can put in
    // a fresh OneShot between two moves.
    std::unique_ptr<StorageFooter> make()
    {
        auto footer = std::make_unique<StorageFooter>(*model, space());
        footer->setMover([this](std::vector<StorageTrash::Candidate> items, FileUrl) {
            moves.push_back(items);
            return wait(answer);
        });
        return footer;
    }
    // The scan has to come first: it adds the audit that finish() then settles.
    void resultFor(const FileUrl& folder, MacStorageAudit::Report report)
    {
        model->scan(folder);
        finish(std::move(report));
    }
};

TEST_F(Footer, TheTrashBarFollowsTheChoiceAndItsFolder)
{
    auto footer = make();
    space().toggle(chosen("/home/u/Movies/a.mov", 4096, movies));
    footer->refreshNow();
    EXPECT_FALSE(footer->trashBar()) << "no result and the explorer at its top level";

    const FileUrl music = FileUrl::fromPath("/home/u/Music", true);
    // The map now has Music open while the audit result belongs to Movies, so the footer must
    // decide which of the two folders the choice is for.
    space().browse(music);
    resultFor(movies, reportOf({{"/home/u/Movies/a.mov", 4096}}));
    for (const char* name : {"/home/u/Movies/b.mov", "/home/u/Movies/A.mov", "/home/u/Movies/a.mov"})
        space().toggle(chosen(name, 4096, movies));
    footer->refreshNow();
    ASSERT_TRUE(footer->trashBar());
    footer->trashBar()->openReview();
    EXPECT_EQ(footer->trashBar()->review()->folder, movies) << "the audited folder, not the one open in the map";
    QStringList order;
    for (const auto& c : footer->trashBar()->review()->items)
        order << c.url.displayName();
    // Toggled as b, A, a but listed by name. Names that differ just in case remain separate files.
    EXPECT_EQ(order, (QStringList{QStringLiteral("A.mov"), QStringLiteral("a.mov"), QStringLiteral("b.mov")}));

    // The move from the audited folder: the map's message, and a new audit.
    footer->trashBar()->submit(footer->trashBar()->review()->id);
    ASSERT_EQ(moves.size(), 1u);
    // Counted before settling, because the follow-up audit starts inside settle().
    const std::size_t audited = audits.calls.size();
    answer->settle({FileUrl::fromPath("/home/u/Movies/a.mov")});
    EXPECT_EQ(space().message(), QStringLiteral("Moved 1 of 3 files to Trash. Review the remaining files."));
    EXPECT_EQ(audits.calls.size(), audited + 1);
    EXPECT_EQ(model->audit(), MacStatusModel::Audit::scanning(movies, 0));
    footer->refreshNow();
    EXPECT_FALSE(footer->trashBar());
    EXPECT_EQ(textOf(footer.get(), "statusText"), *space().message());
    footer->findChild<QPushButton*>(QStringLiteral("dismissMessage"))->click();
    footer->refreshNow();
    EXPECT_EQ(textOf(footer.get(), "statusText"), QStringLiteral("On this computer only"));

    // From the explorer (no result for that folder): no audit afterwards.
    model->cancelAudit();
    // With the audit cancelled there is no result any more, so the folder open in the map, Music,
    // becomes the one the choice belongs to.
    space().toggle(chosen("/home/u/Music/a.mp3", 4096, music));
    footer->refreshNow();
    ASSERT_TRUE(footer->trashBar());
    footer->trashBar()->openReview();
    // The previous OneShot is already settled. Without a new one before submit(), the second move
    // would not wait for this test's answer.
    answer = std::make_shared<OneShot<std::vector<FileUrl>>>();
    footer->trashBar()->submit(footer->trashBar()->review()->id);
    const std::size_t before = audits.calls.size();
    answer->settle({});
    EXPECT_EQ(space().message(), QStringLiteral("No files moved. They may have changed or be in use."));
    EXPECT_EQ(audits.calls.size(), before);
    // The choice is cleared even though no file moved.
    EXPECT_TRUE(space().selection().empty());
}

TEST_F(Footer, TheRowForEachAuditState)
{
    // The user's folders under the names the XDG user directories give them.
    test::Tree config;
    // Written before the footer is made, so that its menu can pick up the name. Only the video
    // folder is configured; the other entries appear under their English names.
    config.useUserDirs("XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    auto footer = make();
    footer->refreshNow();
    EXPECT_TRUE(footer->folderMenu()) << "idle: the folder menu";
    EXPECT_TRUE(footer->findChild<QPushButton*>(QStringLiteral("storageOverview")));
    QStringList entries;
    for (const QAction* entry : footer->folderMenu()->actions())
        entries << (entry->isSeparator() ? QStringLiteral("-") : entry->text());
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Downloads"), QStringLiteral("Documents"), QStringLiteral("Desktop"),
                                    QStringLiteral("Filme"), QStringLiteral("Pictures"), QStringLiteral("Music"),
                                    QStringLiteral("-"), QStringLiteral("Molvik captures"), QStringLiteral("Other folder…")}));
    // The separator counts as an action at index 6, so index 7 is the captures entry.
    footer->folderMenu()->actions()[7]->trigger();
    EXPECT_EQ(model->audit(), MacStatusModel::Audit::scanning(FileUrl::fromPath("/home/u/Captures", true), 0));
    EXPECT_FALSE(space().current()) << "the captures are audited, not opened in the map";

    // A message comes first, even while measuring.
    space().setMessage(QStringLiteral("Couldn’t finish measuring. Try refreshing."));
    footer->refreshNow();
    EXPECT_EQ(textOf(footer.get(), "statusText"), QStringLiteral("Couldn’t finish measuring. Try refreshing."));
    // Cleared again, since a message would otherwise take precedence over the result texts checked
    // next.
    space().setMessage(std::nullopt);

    // A result of 0 bytes: nothing on the right. Bytes but nothing old: the
    // plan button all the same.
    finish(reportOf({{"/home/u/Captures/empty.mov", 0}}));
    footer->refreshNow();
    EXPECT_EQ(textOf(footer.get(), "statusText"), QStringLiteral("On this computer only"));
    EXPECT_FALSE(footer->planButton());
    EXPECT_FALSE(footer->folderMenu());
    resultFor(movies, reportOf({{"/home/u/Movies/a.mov", 4096}}));
    footer->refreshNow();
    CleanupPlanButton* plan = footer->planButton();
    ASSERT_TRUE(plan);
    footer->refreshNow();
    // Identity matters here: the button holds the plan it received, so replacing it on each
    // refresh would lose the answer and ask again.
    EXPECT_EQ(footer->planButton(), plan) << "kept while nothing it depends on changes";
    space().setUnchangedOnly(true);
    footer->refreshNow();
    EXPECT_NE(footer->planButton(), plan) << "a new button for the age filter";
}

TEST_F(Footer, TheStorageOverviewAndAFolderChosenTooLate)
{
    // Declared before the footer, so the footer is destroyed first and leaves its parent's child
    // list. In the other order the window would delete a widget that the unique_ptr still owns.
    QWidget window;
    auto footer = make();
    footer->setParent(&window);
    window.show();
    footer->refreshNow();
    // Makes the fake report that no storage overview could be opened, so the footer falls back to
    // a message.
    files.overview = false;
    footer->findChild<QPushButton*>(QStringLiteral("storageOverview"))->click();
    EXPECT_EQ(space().message(), QStringLiteral("Open a disk usage tool or the file manager."));
    // On one line beside the actions, at the main window's width.
    footer->refreshNow();
    footer->resize(820, footer->sizeHint().height());
    QCoreApplication::processEvents();
    // Looks the label up on each call, because a refresh may have replaced it.
    const auto line = [&] { return footer->findChild<QLabel*>(QStringLiteral("statusText")); };
    ASSERT_TRUE(test::pumpUntil([&] { return line() && line()->isVisible() && line()->width() > 0; }));
    // Text that wrapped would need at least two line spacings at this width; the extra pixel
    // allows for rounding.
    EXPECT_LE(line()->heightForWidth(line()->width()), line()->fontMetrics().lineSpacing() + 1) << line()->width();

    test::Tree tree;
    tree.folder("Chosen");
    const auto pick = [&] {
        footer->choose();
        auto* panel = window.findChild<QFileDialog*>(QStringLiteral("chooseFolder"));
        EXPECT_TRUE(panel);
        if (!panel)
            return;
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        // The folder exists on disk, as the dialog has to be able to select it.
        panel->selectFile(QString::fromUtf8(tree.path("Chosen")));
        model->setPage(MacStatusModel::Page::activity); // the user left the page meanwhile
        // QFileDialog declares accept() protected while it is public in QDialog. The cast makes
        // the call possible, and being virtual it still runs the file dialog's version.
        static_cast<QDialog*>(panel)->accept();
    };
    pick();
    QCoreApplication::processEvents();
    // The choice arrived after the user had left the storage page, so the map must not open it.
    EXPECT_FALSE(space().current());
}

// --- Cleanup plan ---

struct Plan : ::testing::Test {
    int asked = 0;
    // One OneShot for each question, so an early request can be answered late without touching a
    // newer one.
    std::vector<std::shared_ptr<OneShot<std::optional<long long>>>> answers;

    static QCoro::Task<std::optional<long long>> wait(std::shared_ptr<OneShot<std::optional<long long>>> done)
    {
        std::optional<long long> chosen = co_await done->wait();
        co_return chosen;
    }
    // A model that reports itself available and counts the questions. It ignores the cancel token,
    // so an answer can still arrive after the popover has closed.
    StorageAdvice::Model model()
    {
        return {[] { return true; }, [this](QString, QString, CancelToken) {
                    ++asked;
                    answers.push_back(std::make_shared<OneShot<std::optional<long long>>>());
                    return wait(answers.back());
                }};
    }
    // Neither file is marked old, so the unchanged part of the report is empty; the test for older
    // files relies on that.
    MacStorageAudit::Report report = reportOf({{"/m/a.mov", 6'000'000}, {"/m/b.zip", 5'000'000}});
};

// An answer is kept only if the popover that asked is still open. Closing it early means the next
// opening asks again, while a received answer is reused for the life of the button.
TEST_F(Plan, AsksOncePerButtonAndDropsAnAnswerForAClosedPopover)
{
    CleanupPlanButton button(report, false, model());
    button.toggle();
    ASSERT_TRUE(button.popover());
    EXPECT_EQ(textOf(button.popover(), "planTitle"), QStringLiteral("Cleanup plan"));
    EXPECT_EQ(textOf(button.popover(), "planWaiting"), QStringLiteral("Reviewing totals on this computer…"));
    button.close();
    EXPECT_FALSE(button.showing());
    // Answers the first question after its popover was closed; the result must be dropped.
    answers.back()->settle(2);
    EXPECT_FALSE(button.advice()) << "the first answer is never shown";

    button.toggle();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(textOf(button.popover(), "planWaiting"), QStringLiteral("Reviewing totals on this computer…"));
    answers.back()->settle(2);
    ASSERT_TRUE(button.advice());
    EXPECT_TRUE(button.advice()->usedModel);
    EXPECT_EQ(textOf(button.popover(), "planSource"), QStringLiteral("On-device AI · Category totals only"));
    // The first toggle closes the popover and the second opens it again, now with the stored
    // answer.
    button.toggle();
    button.toggle();
    EXPECT_EQ(asked, 2) << "an answer is kept while the button lives";
    EXPECT_EQ(textOf(button.popover(), "planSummary"), button.advice()->summary);
}

TEST_F(Plan, WithoutAModelAndForOlderFiles)
{
    // The second argument selects the older files and no model is passed, so the plan comes from
    // file types and sizes. Nothing planted is old, so the summary reports no files although the
    // folder holds 11,000,000 bytes.
    CleanupPlanButton button(report, true);
    button.toggle();
    EXPECT_EQ(textOf(button.popover(), "planTitle"), QStringLiteral("Unchanged for 90+ days"));
    ASSERT_TRUE(test::pumpUntil([&] { return button.advice().has_value(); }));
    EXPECT_EQ(textOf(button.popover(), "planSource"), QStringLiteral("Based on this folder’s file types and sizes"));
    EXPECT_EQ(textOf(button.popover(), "planSummary"),
              QStringLiteral("No files with allocated space were found. Try another local folder."));
}
