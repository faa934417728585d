/*
 * Drives the storage map's model through its jobs: showing it starts a job after a delay, the job
 * hands batches of roots to a measure function, callbacks bring partial and finished results, and
 * the answer to a batch ends the job or leads to the next one. Most tests replace the disk walker
 * with a fake that records its calls and waits, and use a manual clock, so the test decides when
 * time passes and when results land. Callback results show in the model only after the event loop
 * has run. Two tests use real folders and the real walker.
 */
#include "health/MacDisk.h"
#include "health/storage/SpaceMap.h"
#include "platform/OneShot.h"
#include "platform/UserDefaults.h"
#include "health/storage/tests/TreeFixture.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace molvik;
using Kind = SpaceLocation::Kind;

namespace {

const FileUrl kHome = FileUrl::fromPath("/home/u", true);

SpaceLocation place(const char* path, Kind kind = Kind::cache, const char* name = "Place")
{
    return {FileUrl::fromPath(path, true), QString::fromUtf8(name), kind, QStringLiteral("hint"), std::nullopt};
}

DiskWalker::Result result(const FileUrl& root, std::int64_t bytes, std::vector<DiskWalker::Child> children = {})
{
    return {root, bytes, 0, std::move(children), {}, std::nullopt};
}

// Stands in for the disk walker: each call waits until the test answers it.
struct FakeMeasure {
    // Keeps what the map handed over for one walk, so a test can still call back after the map has
    // dropped the job.
    struct Call {
        std::vector<FileUrl> batch;
        // partial reports a root that is still being walked and feeds interim(); progress delivers
        // a root's final result and feeds report().
        DiskWalker::Callback partial, progress;
        CancelToken token;
        // Settling with a list means the batch is done; settling with nullopt means the walk gave
        // up.
        OneShot<SpaceMap::Results> answer;
    };
    // Shared pointers, because the test and the waiting coroutine both hold a call, and the vector
    // may grow while they do.
    std::vector<std::shared_ptr<Call>> calls;

    // Static, with the pointer passed by value: the coroutine frame then owns a share of the call
    // and keeps it alive while suspended, whatever becomes of the caller's locals.
    static QCoro::Task<SpaceMap::Results> wait(std::shared_ptr<Call> call)
    {
        SpaceMap::Results answer = co_await call->answer.wait();
        co_return answer;
    }
    SpaceMap::Measure fn()
    {
        // A plain lambda and not a coroutine, so the call is recorded as soon as the map asks,
        // before anything is awaited. It captures this, so the fake must outlive the map.
        return [this](std::vector<FileUrl> batch, DiskWalker::Callback partial, DiskWalker::Callback progress,
                      CancelToken token) {
            auto call = std::make_shared<Call>(Call{std::move(batch), std::move(partial), std::move(progress), token, {}});
            calls.push_back(call);
            return wait(call);
        };
    }
    // Answers the last call with one result per root, of the given sizes.
    void finish(std::vector<std::int64_t> sizes = {})
    {
        // Roots without a given size count as 1000 bytes: finish({5}) on a batch of two answers 5
        // and 1000.
        std::vector<DiskWalker::Result> results;
        const auto& call = calls.back();
        for (std::size_t i = 0; i < call->batch.size(); ++i)
            results.push_back(result(call->batch[i], i < sizes.size() ? sizes[i] : 1000));
        // Settling resumes the map within this call, and the map may ask for its next batch right
        // there. After finish() returns, calls.back() can therefore be a new call.
        call->answer.settle(results);
    }
};

// The map works on the clock, the defaults and the walker of this struct, so it is declared after
// them and destroyed before them.
struct Fixture {
    test::ManualClock clock;
    MemoryDefaults defaults;
    FakeMeasure walker;
    int lookups = 0;
    std::unique_ptr<SpaceMap> map;

    explicit Fixture(std::vector<SpaceLocation> places = {place("/home/u/.cache"), place("/tmp", Kind::temporary)})
    {
        map = std::make_unique<SpaceMap>(std::move(places), clock, defaults, walker.fn());
        map->setHome(kHome);
        // The lambda counts and then returns the task of a static coroutine, so the count rises at
        // the call and no lambda capture has to survive a suspension.
        map->setNamesLoader([this](CancelToken) -> QCoro::Task<SimulatorNames::Table> {
            ++lookups;
            return names();
        });
        // Invented volumes for the browse() cases: everything is on volume 1 like the home, except
        // paths beginning with /home/u/usb, which are on 2, and /home/u/unreadable, whose volume
        // cannot be told.
        map->setVolumeOf([](const FileUrl& url) -> std::optional<std::uint64_t> {
            if (url.path().startsWith("/home/u/usb"))
                return 2;
            if (url.path().startsWith("/home/u/unreadable"))
                return std::nullopt;
            return 1;
        });
    }
    static QCoro::Task<SimulatorNames::Table> names() { co_return SimulatorNames::Table{{"A", "Phone"}}; }

    // Afterwards the first batch is waiting in walker.calls, provided there is something to
    // measure.
    void startAndWait()
    {
        map->setVisible(true);
        clock.advance(SpaceMap::kStartDelay);
    }
    // Runs what the callbacks have queued for the main thread.
    static void deliver() { QCoreApplication::processEvents(); }
};

std::vector<QByteArray> paths(const std::vector<FileUrl>& urls)
{
    std::vector<QByteArray> out;
    for (const FileUrl& url : urls)
        out.push_back(url.path());
    return out;
}

} // namespace

TEST(SpaceMap, MeasuresOnlyWhileVisibleAndNotPausedAfterItsStartDelay)
{
    Fixture f;
    f.map->begin();
    // The map is not visible yet, so begin() must not start a job.
    EXPECT_FALSE(f.map->running());
    f.map->setVisible(true);
    EXPECT_TRUE(f.map->running());
    // Still inside the start delay: running() is already true, but the walker must not have been
    // asked.
    f.clock.advance(std::chrono::milliseconds(349));
    EXPECT_TRUE(f.walker.calls.empty());
    // Stopped within the delay: the disk is never touched.
    f.map->setVisible(false);
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(f.walker.calls.empty());
    EXPECT_FALSE(f.map->running());

    // Paused while hidden, so becoming visible is not enough to start.
    f.map->togglePause();
    f.map->setVisible(true);
    EXPECT_FALSE(f.map->running());
    // Lifting the pause while visible starts the job without another begin().
    f.map->togglePause();
    f.clock.advance(SpaceMap::kStartDelay);
    ASSERT_EQ(f.walker.calls.size(), 1u);
    EXPECT_EQ(paths(f.walker.calls[0]->batch), (std::vector<QByteArray>{"/home/u/.cache", "/tmp"}));
    EXPECT_EQ(f.map->activeFolder()->url.path(), "/home/u/.cache");
    f.walker.finish({5, 7});
    // The answer travels through the awaited task and not through the queue, so no deliver() is
    // needed before these checks.
    EXPECT_FALSE(f.map->running());
    EXPECT_EQ(f.map->reports().size(), 2);
    EXPECT_EQ(f.map->updated(), f.clock.wallNow());
    EXPECT_FALSE(f.map->activeFolder());
    // Nothing left to measure: no new job.
    f.map->begin();
    EXPECT_FALSE(f.map->running());
}

TEST(SpaceMap, PartialAndFinishedResultsArriveOnTheMainThreadAndStaleOnesAreDropped)
{
    Fixture f;
    f.startAndWait();
    auto call = f.walker.calls.at(0);
    const FileUrl cache = call->batch[0];
    call->partial(result(cache, 10));
    // The callback only queues the result. The model may change on the main thread alone, so
    // nothing shows until the event loop runs.
    EXPECT_FALSE(f.map->interim());
    Fixture::deliver();
    ASSERT_TRUE(f.map->interim());
    EXPECT_EQ(f.map->interim()->bytes, 10);
    const SpaceBreakdown partial = f.map->breakdown(std::nullopt);
    ASSERT_EQ(partial.items.size(), 1u);
    EXPECT_TRUE(partial.items[0].partial);
    // No disk was passed in, so there is no used space to serve as the total of the top level.
    EXPECT_FALSE(partial.total);

    call->progress(result(cache, 12));
    call->partial(result(cache, 11)); // late: the root is already final
    Fixture::deliver();
    EXPECT_FALSE(f.map->interim());
    EXPECT_EQ(f.map->report(cache)->bytes, 12);
    // The total is the used space: 1000 of capacity less 400 free gives 600.
    const SpaceBreakdown top = f.map->breakdown(MacDisk{1000, 400});
    EXPECT_EQ(top.total, 600);
    EXPECT_FALSE(top.items[0].partial);

    // After stop(), nothing of the old job reaches the model.
    f.map->stop();
    call->partial(result(call->batch[1], 99));
    call->progress(result(call->batch[1], 99));
    f.walker.finish();
    Fixture::deliver();
    EXPECT_FALSE(f.map->interim());
    EXPECT_FALSE(f.map->report(call->batch[1]));
    // Stopping is neither a failure nor a finish, so it leaves no message and no update time.
    EXPECT_FALSE(f.map->message());
    EXPECT_FALSE(f.map->updated());
}

TEST(SpaceMap, AFailedOrCancelledWalkEndsTheJobWithAMessageAndKeepsWhatWasMeasured)
{
    Fixture f;
    f.startAndWait();
    auto call = f.walker.calls.at(0);
    call->progress(result(call->batch[0], 5));
    Fixture::deliver();
    // The walker gives up (as it does when cancelled) while the job is current.
    call->answer.settle(std::nullopt);
    EXPECT_FALSE(f.map->running());
    EXPECT_EQ(f.map->message(), QStringLiteral("Couldn’t finish measuring. Try refreshing."));
    EXPECT_TRUE(f.map->report(call->batch[0]));
    // The update time stands for a completed measurement; the one report that was kept does not
    // set it.
    EXPECT_FALSE(f.map->updated());

    // At the top level refresh() forgets all reports and the message, then starts again because
    // the map is still visible.
    f.map->refresh();
    EXPECT_FALSE(f.map->message());
    EXPECT_TRUE(f.map->reports().isEmpty());
    EXPECT_TRUE(f.map->running());
}

TEST(SpaceMap, OpenedFoldersAreMeasuredFirstDeepestFirstEachAlone)
{
    Fixture f;
    f.startAndWait();
    f.walker.finish();
    const SpaceLocation cache = f.map->locations()[0];
    // A folder that has a report opens without a new walk.
    f.map->open(cache);
    EXPECT_FALSE(f.map->running());
    // No report exists for this folder: the walk above covered its parent, and a report belongs to
    // the root that was walked.
    const SpaceLocation inner = cache.child(cache.url.appending("inner", true), {}, std::nullopt, kHome);
    f.map->togglePause();
    f.map->open(inner);
    // Opening an unmeasured folder unpauses and measures it at once.
    EXPECT_FALSE(f.map->paused());
    f.clock.advance(SpaceMap::kStartDelay);
    EXPECT_EQ(paths(f.walker.calls.back()->batch), (std::vector<QByteArray>{"/home/u/.cache/inner"}));
    f.walker.finish();
    EXPECT_EQ(f.map->current()->url, inner.url);

    // refresh inside a folder forgets the stack's reports only.
    f.map->refresh();
    EXPECT_FALSE(f.map->report(inner.url));
    EXPECT_FALSE(f.map->report(cache.url));
    EXPECT_TRUE(f.map->report(f.map->locations()[1].url));
    f.clock.advance(SpaceMap::kStartDelay);
    // Both open folders lost their reports. The inner one goes first, in a batch of its own,
    // because it is the one on screen.
    EXPECT_EQ(paths(f.walker.calls.back()->batch), (std::vector<QByteArray>{"/home/u/.cache/inner"}));
    f.walker.finish();
    // The clock has not moved since the last batch: the start delay applies once per job, and the
    // parent's batch follows as soon as the inner one is answered.
    EXPECT_EQ(paths(f.walker.calls.back()->batch), (std::vector<QByteArray>{"/home/u/.cache"}));
}

TEST(SpaceMap, GoingBackStopsOnlyTheWalkOfAFolderBeingLeft)
{
    Fixture f;
    f.startAndWait();
    const SpaceLocation cache = f.map->locations()[0];
    // Leaving a top-level place that is being measured keeps the walk.
    f.map->open(cache);
    // back(false) goes up one level; back(true), used further down, returns to the top level.
    f.map->back(false);
    EXPECT_TRUE(f.map->running());
    f.walker.finish();

    const SpaceLocation a = cache.child(cache.url.appending("a", true), {}, std::nullopt, kHome);
    const SpaceLocation b = a.child(a.url.appending("b", true), {}, std::nullopt, kHome);
    f.map->open(cache);
    f.map->open(a);
    f.clock.advance(SpaceMap::kStartDelay);
    // Now a has a report too, so leaving b later leaves nothing to measure.
    f.walker.finish();
    f.map->open(b);
    f.clock.advance(SpaceMap::kStartDelay);
    EXPECT_TRUE(f.map->running());
    f.map->back(false);
    // The sub-folder's walk was abandoned; its parent is measured already.
    EXPECT_FALSE(f.map->running());
    // The answer to the abandoned walk arrives late and must not create a report.
    f.walker.finish();
    EXPECT_FALSE(f.map->report(b.url));

    f.map->open(b);
    f.clock.advance(SpaceMap::kStartDelay);
    f.walker.finish();
    EXPECT_EQ(f.map->paths().size(), 3u);
    f.map->back(true);
    EXPECT_TRUE(f.map->paths().empty());
    // Returning to the top drops the reports of the sub-folders a and b and keeps those of the two
    // places.
    EXPECT_EQ(f.map->reports().size(), 2);
    f.map->back(true); // at the top level: nothing
    EXPECT_EQ(f.map->reports().size(), 2);
}

TEST(SpaceMap, OpeningTheDevicesPlaceLooksUpSimulatorNames)
{
    Fixture f({place("/home/u/.android/Devices", Kind::simulators), place("/home/u/.cache")});
    const SpaceLocation devices = f.map->locations()[0];
    f.map->open(devices);
    // The lookup starts with open() itself and does not wait for the start delay.
    EXPECT_EQ(f.lookups, 1);
    EXPECT_EQ(f.map->deviceNames().value("A"), QStringLiteral("Phone"));
    // child() passes on the simulators kind, so the kind alone must not trigger a lookup: only
    // opening the place itself does.
    f.map->open(devices.child(devices.url.appending("X", true), {}, std::nullopt, kHome));
    EXPECT_EQ(f.lookups, 1);
    f.map->back(true);
    f.map->open(f.map->locations()[1]);
    EXPECT_EQ(f.lookups, 1);
    f.map->back(true);
    f.map->open(devices);
    // Opening the place again reads the names again, so a table from an earlier visit is not
    // relied on.
    EXPECT_EQ(f.lookups, 2);
}

TEST(SpaceMap, BrowseAddsOnlySeparateFoldersInsideTheHomeOnItsVolume)
{
    // In each row the folder is opened; "added" tells whether it also became a place on the map.
    // An overlap in either direction prevents that, or bytes would be counted twice: a folder
    // inside a place, even in other letter case, or one that contains a place. Projects-old shares
    // only its first letters with Projects, so it counts as separate.
    const struct {
        const char* name;
        const char* path;
        bool added;
    } cases[] = {
        {"outside the home", "/srv/data", false},
        {"the home itself", "/home/u", false},
        {"inside a place", "/home/u/Projects/app", false},
        {"inside a place, other case", "/home/u/PROJECTS/app", false},
        {"the parent of a place", "/home/u/.local", false},
        {"another volume", "/home/u/usb", false},
        {"a volume that cannot be read", "/home/u/unreadable", false},
        {"a name that begins like a place", "/home/u/Projects-old", true},
        {"a new folder", "/home/u/Work", true},
    };
    for (const auto& c : cases) {
        Fixture f({place("/home/u/Projects", Kind::projects), place("/home/u/.local/share")});
        f.map->browse(FileUrl::fromPath(c.path));
        EXPECT_EQ(f.map->locations().size(), c.added ? 3u : 2u) << c.name;
        ASSERT_EQ(f.map->paths().size(), 1u) << c.name;
        EXPECT_EQ(f.map->current()->url.path(), c.path) << c.name;
        // The URL went in without being marked as a directory; browse() has to mark it.
        EXPECT_TRUE(f.map->current()->url.isDirectory()) << c.name;
        EXPECT_EQ(f.map->canRemoveFromMap(), c.added) << c.name;
    }
    // The path of a place opens that place.
    Fixture known({place("/home/u/Projects", Kind::projects)});
    known.map->browse(FileUrl::fromPath("/home/u/Projects"));
    EXPECT_EQ(known.map->locations().size(), 1u);
    EXPECT_EQ(known.map->current()->kind, Kind::projects);
    // The Go build cache comes in as a cache place that cannot be removed.
    Fixture go(std::vector<SpaceLocation>{});
    go.map->browse(FileUrl::fromPath("/home/u/.cache/go-build"));
    ASSERT_EQ(go.map->locations().size(), 1u);
    EXPECT_EQ(go.map->locations()[0].kind, Kind::cache);
    // Having come in through browse() is not enough to be removable.
    EXPECT_FALSE(go.map->canRemoveFromMap());
}

TEST(SpaceMap, RemovingAnAddedFolderChangesOnlyTheMap)
{
    Fixture f;
    f.map->browse(FileUrl::fromPath("/home/u/Work"));
    ASSERT_EQ(f.map->locations().size(), 3u);
    // Acts on the folder that is open, and closes it as well.
    f.map->removeFromMap();
    EXPECT_EQ(f.map->locations().size(), 2u);
    EXPECT_TRUE(f.map->paths().empty());
    f.map->open(f.map->locations()[0]);
    f.map->removeFromMap(); // not an added folder
    EXPECT_EQ(f.map->locations().size(), 2u);
}

TEST(SpaceMap, TheViewInsideAFolderComesFromItsReportOrItsPartialResult)
{
    Fixture f;
    f.startAndWait();
    f.walker.finish();
    const SpaceLocation cache = f.map->locations()[0];
    const SpaceLocation inner = cache.child(cache.url.appending("inner", true), {}, std::nullopt, kHome);
    f.map->open(cache);
    f.map->open(inner);
    // The inner folder has neither a report nor a partial result yet, so the view is empty and has
    // no total.
    EXPECT_TRUE(f.map->breakdown(std::nullopt).items.empty());
    EXPECT_FALSE(f.map->breakdown(std::nullopt).total);
    f.clock.advance(SpaceMap::kStartDelay);
    f.walker.calls.back()->partial(
        result(inner.url, 50, {{inner.url.appending("x", false), 30, false, std::nullopt, std::nullopt}}));
    Fixture::deliver();
    const SpaceBreakdown view = f.map->breakdown(std::nullopt);
    ASSERT_EQ(view.items.size(), 1u);
    EXPECT_EQ(view.items[0].location.name, QStringLiteral("x"));
    EXPECT_FALSE(view.items[0].isDirectory);
    // Inside a folder the total is the folder's own size, 50, even though its one listed child
    // accounts for just 30.
    EXPECT_EQ(view.total, 50);
}

TEST(SpaceMap, SelectionTogglesAndClearsAfterMoves)
{
    Fixture f;
    StorageTrash::Candidate candidate{FileUrl::fromPath("/home/u/Work/a"), 4096, FileUrl::fromPath("/home/u/Work", true), {}};
    f.map->toggle(candidate);
    EXPECT_EQ(f.map->selection().size(), 1u);
    f.map->toggle(candidate);
    EXPECT_TRUE(f.map->selection().empty());

    f.map->toggle(candidate);
    // Nothing was moved out of one request. The selection is cleared all the same, and the message
    // says 0 of 1.
    f.map->updatedAfterTrash({}, 1);
    EXPECT_TRUE(f.map->selection().empty());
    EXPECT_EQ(f.map->message(), SpaceMap::trashMessage(0, 1));

    f.startAndWait();
    f.walker.finish();
    f.map->toggle(candidate);
    f.map->updatedAfterTrash({candidate.url}, 1);
    EXPECT_TRUE(f.map->selection().empty());
    EXPECT_TRUE(f.map->running()); // measured again
    // The message about the move must survive the start of the new job, unlike the one that
    // refresh() clears.
    EXPECT_EQ(f.map->message(), SpaceMap::trashMessage(1, 1));
}

TEST(SpaceMap, ChartChoiceIsWrittenOnEveryPick)
{
    Fixture f;
    EXPECT_EQ(f.map->chart(), StorageChart::map);
    f.map->chooseChart(StorageChart::ring);
    EXPECT_EQ(f.defaults.string("storageChart"), QStringLiteral("Ring"));
    // With the stored value gone, picking the chart that is already shown must write it again.
    // Saving only on a change would leave the key missing.
    f.defaults.remove("storageChart");
    f.map->chooseChart(StorageChart::ring);
    EXPECT_EQ(f.defaults.string("storageChart"), QStringLiteral("Ring"));
}

TEST(SpaceMap, MeasuresRealFoldersWithTheDiskWalkerOffTheMainThread)
{
    test::Tree tree;
    tree.file("a/one", 40'000);
    tree.file("b/two", 9000);
    test::ManualClock clock;
    MemoryDefaults defaults;
    // No measure function is passed, so the map falls back on the real disk walker.
    SpaceMap map({{tree.url("a", true), QStringLiteral("A"), Kind::personal, {}, std::nullopt},
                  {tree.url("b", true), QStringLiteral("B"), Kind::personal, {}, std::nullopt}},
                 clock, defaults);
    map.setVisible(true);
    clock.advance(SpaceMap::kStartDelay);
    // Results come from another thread and need a running event loop, so the test pumps it until
    // the job ends.
    ASSERT_TRUE(test::pumpUntil([&] { return !map.running(); }));
    EXPECT_FALSE(map.message());
    ASSERT_TRUE(map.report(tree.url("a", true)));
    // The expected size comes from findBlocks() and not from the lengths given to file(), as space
    // on disk can differ from file length.
    EXPECT_EQ(map.report(tree.url("a", true))->bytes, tree.findBlocks("a"));
    EXPECT_EQ(map.report(tree.url("b", true))->bytes, tree.findBlocks("b"));
    EXPECT_TRUE(map.updated());

    // Stopped while a walk runs: nothing of it arrives.
    map.refresh();
    clock.advance(SpaceMap::kStartDelay);
    map.stop();
    // Gives late results many chances to arrive, so the empty reports below show that they were
    // dropped and not merely still queued.
    for (int i = 0; i < 100; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(map.reports().isEmpty());
    EXPECT_FALSE(map.running());
}

TEST(SpaceMap, APlaceInsideAnotherIsMeasuredFirstWhicheverIsOpened)
{
    Fixture f({place("/home/u/.cache"), place("/home/u/.local/share/molvik/captures", Kind::captures),
               place("/home/u/.local/share", Kind::apps)});
    f.map->setVisible(true);
    // Opening .local/share moves it ahead of .cache, and the captures place inside it must move
    // along and stay in front. The batch still holds all three places.
    f.map->open(f.map->locations()[2]);
    f.clock.advance(SpaceMap::kStartDelay);
    EXPECT_EQ(paths(f.walker.calls.back()->batch),
              (std::vector<QByteArray>{"/home/u/.local/share/molvik/captures", "/home/u/.local/share",
                                       "/home/u/.cache"}));
}

TEST(SpaceMap, NestedRealPlacesCountEachByteOnceAndKeepTheInnerOne)
{
    test::Tree tree;
    tree.file("data/app/one", 40'000);
    tree.file("data/captures/clip", 90'000);
    test::ManualClock clock;
    MemoryDefaults defaults;
    const FileUrl outer = tree.url("data", true);
    const FileUrl inner = tree.url("data/captures", true);
    SpaceMap map({{inner, QStringLiteral("Captures"), Kind::captures, {}, std::nullopt},
                  {outer, QStringLiteral("Data"), Kind::apps, {}, std::nullopt}},
                 clock, defaults);
    map.setVisible(true);
    // The outer place opened before anything was measured.
    map.open(map.locations()[1]);
    clock.advance(SpaceMap::kStartDelay);
    ASSERT_TRUE(test::pumpUntil([&] { return !map.running(); }));
    ASSERT_TRUE(map.report(inner) && map.report(outer));
    EXPECT_EQ(map.report(inner)->bytes, tree.findBlocks("data/captures"));
    // What the outer place may count: everything under data less everything under data/captures.
    const std::int64_t rest = tree.findBlocks("data") - tree.findBlocks("data/captures");
    EXPECT_EQ(map.report(outer)->bytes, rest);

    // Measured again alone, the outer place still leaves the inner one out.
    map.refresh();
    EXPECT_FALSE(map.report(outer));
    clock.advance(SpaceMap::kStartDelay);
    ASSERT_TRUE(test::pumpUntil([&] { return !map.running(); }));
    ASSERT_TRUE(map.report(outer));
    EXPECT_EQ(map.report(outer)->bytes, rest);
    map.back(true);
    EXPECT_EQ(map.breakdown(std::nullopt).items.size(), 2u);
}
