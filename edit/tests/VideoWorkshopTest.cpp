/*
 * Runs a VideoWorkshop against a scripted engine, fake players and a clock that moves only when a
 * test advances it, so a job can be looked at while it waits as well as after it ends. The
 * fixture's make() builds a workshop and loaded() also loads the movie; a test then starts a job,
 * checks the running state, and calls work() to let the five virtual seconds pass. The engine and
 * account callbacks read the fixture's members when they are called, so a test can still change an
 * answer after the workshop is built. Jobs also claim the library, which is why many tests check
 * its busy id and queue next to the plan. The two table tests need no workshop and check the
 * footer texts and control rules directly.
 */
#include "edit/VideoWorkshop.h"

#include "account/IdentityIssue.h"
#include "edit/EditTimeline.h"
#include "testsupport/FakeMoviePlayers.h"

#include "library/tests/LibraryFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTransform>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace molvik;
using namespace molvik::test;
using namespace std::chrono_literals;

namespace {

// The engine as the workshop sees it: every job's call takes 5 virtual
// seconds, ends with EditCancelled when cancelled, and answers what the test
// set.
struct EngineDoubles {
    // Keeps only a reference, so the clock must outlive the doubles. The fixture hands in the same
    // clock that its work() advances.
    explicit EngineDoubles(ManualClock& clock) : clock(clock) {}

    // The fixture's work() advances by exactly this much, which is enough to end one job.
    static constexpr auto kWork = 5s;
    ManualClock& clock;
    double duration = 60;
    MovieShape shape{QSizeF(1920, 1080), QTransform()};
    std::optional<QString> durationFailure;
    std::optional<QString> shapeFailure;
    // Makes only the duration call wait. Otherwise loading ends without the clock being moved,
    // which loaded() relies on.
    bool slowLoad = false;
    std::vector<EditSegment> cuts;
    EditPlan suggestion;
    std::optional<QString> failure;
    // Runs when the work is done, before the answer goes back.
    std::function<void()> meanwhile;
    // Reported from another thread as a render starts.
    std::vector<double> reports;
    // Counts the jobs that go through work(). Duration and shape calls are not counted, so loading
    // leaves it at 0.
    int calls = 0;
    // The three requests are stored before the wait, so a test can see what was asked even when
    // the job later fails or is cancelled. They stay set until a test resets them.
    std::optional<LocalSuggestion> local;
    std::optional<HostedSuggestion> hosted;
    std::optional<RenderRequest> render;
    // A copy of the last render's callback, kept so that a test can send a report after that job
    // has ended.
    WorkshopEngine::Progress lastProgress;

    // The shared body of the jobs. The order matters: a cancelled wait throws before meanwhile
    // runs, and meanwhile runs before the scripted failure, so a test can change the world just
    // before either outcome reaches the workshop.
    QCoro::Task<> work(CancelToken cancel)
    {
        ++calls;
        const bool passed = co_await clock.sleep(kWork, cancel);
        if (!passed)
            throw EditCancelled();
        if (meanwhile)
            meanwhile();
        if (failure)
            throw EditIssue(*failure);
    }
    QCoro::Task<double> durationOf(QString, CancelToken cancel)
    {
        if (slowLoad) {
            const bool passed = co_await clock.sleep(kWork, cancel);
            if (!passed)
                throw EditCancelled();
        }
        if (durationFailure)
            throw EditIssue(*durationFailure);
        co_return duration;
    }
    QCoro::Task<MovieShape> shapeOf(QString, CancelToken)
    {
        if (shapeFailure)
            throw EditIssue(*shapeFailure);
        co_return shape;
    }
    QCoro::Task<std::vector<EditSegment>> findCuts(QString, double, CancelToken cancel)
    {
        co_await work(cancel);
        // Copied first: co_return would move from the member.
        std::vector<EditSegment> out = cuts;
        co_return out;
    }
    // The suggestion is read only after the wait, so a test may set it at any time until the clock
    // is advanced.
    QCoro::Task<EditPlan> suggestLocal(LocalSuggestion ask, CancelToken cancel)
    {
        local = ask;
        co_await work(cancel);
        EditPlan out = suggestion;
        co_return out;
    }
    QCoro::Task<EditPlan> suggestHosted(HostedSuggestion ask, CancelToken cancel)
    {
        hosted = ask;
        co_await work(cancel);
        EditPlan out = suggestion;
        co_return out;
    }
    // Reports from a second thread first, then waits, and writes the file last. A render that is
    // cancelled or fails therefore leaves no file behind.
    QCoro::Task<> renderMovie(RenderRequest ask, CancelToken cancel)
    {
        render = ask;
        const WorkshopEngine::Progress progress = ask.progress;
        lastProgress = progress;
        const std::vector<double> values = reports;
        std::thread reporter([&] {
            for (double v : values)
                progress(v);
        });
        // Joining before the first wait keeps the locals captured by reference alive for the
        // thread, and means that all scripted reports have been sent before the job suspends.
        reporter.join();
        co_await work(cancel);
        QFile out(ask.to.toLocalFile());
        if (out.open(QIODevice::WriteOnly))
            out.write("movie");
    }

    // The closures hold this pointer, so the doubles must stay in place for as long as a workshop
    // uses the engine.
    WorkshopEngine engine()
    {
        WorkshopEngine e;
        e.duration = [this](QString s, CancelToken t) { return durationOf(std::move(s), t); };
        e.shape = [this](QString s, CancelToken t) { return shapeOf(std::move(s), t); };
        e.cuts = [this](QString s, double d, CancelToken t) { return findCuts(std::move(s), d, t); };
        e.suggestLocal = [this](LocalSuggestion a, CancelToken t) { return suggestLocal(std::move(a), t); };
        e.suggestHosted = [this](HostedSuggestion a, CancelToken t) { return suggestHosted(std::move(a), t); };
        e.render = [this](RenderRequest a, CancelToken t) { return renderMovie(std::move(a), t); };
        return e;
    }
};

struct WorkshopFixture : LibraryFixture {
    EngineDoubles doubles{clock};
    FakeMoviePlayers players;
    // Read anew at each account query, so changing it during a job acts as a sign-out or a switch
    // of account.
    std::optional<QString> subject = QStringLiteral("user-1");
    std::optional<QString> tokenFailure;
    int dismissed = 0;
    Clip clip;
    // Declared last and so destroyed first, while the doubles, the players and the counters that
    // its callbacks use are still there.
    std::unique_ptr<VideoWorkshop> workshop;

    // The title "Demo" comes back in the expected draft plan and in the name of an export without
    // a title of its own.
    void SetUp() override
    {
        open();
        clip = addClip(QStringLiteral("Demo"));
    }

    // Builds a workshop without loading it. On a repeated call the new workshop is constructed
    // before the assignment destroys the old one, so both exist for a moment.
    VideoWorkshop& make(std::optional<QString> demo = std::nullopt)
    {
        VideoWorkshop::Setup setup;
        setup.engine = doubles.engine();
        setup.account.subject = [this] { return subject; };
        // A set tokenFailure is thrown instead of returning a token, which lets a test fail the
        // hosted job before the engine is asked.
        setup.account.token = [this] {
            if (tokenFailure)
                throw IdentityIssue(*tokenFailure);
            return QStringLiteral("bearer-token");
        };
        setup.players = &players;
        setup.previewFolder = temp.file(QStringLiteral("private-tmp"));
        QDir().mkpath(setup.previewFolder);
        setup.dismiss = [this] { ++dismissed; };
        workshop = std::make_unique<VideoWorkshop>(*library, clip, std::move(demo), std::move(setup));
        return *workshop;
    }

    // Tests with several cases call this once per case, since the duration and shape doubles are
    // asked during loading and each case needs fresh state.
    VideoWorkshop& loaded(std::optional<QString> demo = std::nullopt)
    {
        make(std::move(demo));
        test::finish(workshop->load());
        return *workshop;
    }

    // The cast holds because the players come from FakeMoviePlayers. After setPlayer(nullptr) the
    // result is null and must not be dereferenced.
    FakeMoviePlayer* player() const { return static_cast<FakeMoviePlayer*>(workshop->player()); }
    void work() { clock.advance(EngineDoubles::kWork); }
};

// The scenes meet at 20 and 40 and fill the default 60 seconds, so the plan passes the workshop's
// check and is easy to tell from the one-scene draft.
EditPlan threeScenes()
{
    return EditPlan{QStringLiteral("New title"), QStringLiteral("The end"),
                    {{0, 20, "One"}, {20, 40, "Two"}, {40, 60, "Three"}}};
}

} // namespace

// --- State and window ---

TEST_F(WorkshopFixture, OpensOnScenesForAClipAndOnTheAIPanelForTheSample)
{
    // A demo path, when given, takes the place of the clip's own file as the source and also turns
    // on narration and the sample brief.
    make();
    EXPECT_EQ(workshop->tab(), EditPanel::chapters);
    EXPECT_EQ(workshop->review(), Review::intro);
    EXPECT_FALSE(workshop->useNarration());
    EXPECT_EQ(workshop->localBrief(), "");
    EXPECT_EQ(workshop->source(), library->fileOf(clip));

    make(QStringLiteral("/data/NarratedTour.mp4"));
    EXPECT_EQ(workshop->tab(), EditPanel::ai);
    EXPECT_TRUE(workshop->useNarration());
    EXPECT_EQ(workshop->localBrief(), VideoWorkshop::kSampleBrief);
    EXPECT_EQ(VideoWorkshop::kSampleBrief.size(), 118);
    EXPECT_EQ(workshop->source(), "/data/NarratedTour.mp4");
    EXPECT_EQ(caption(EditEngine::local), "On this computer");
}

// Checks both sides of load(): before it the duration is unknown and editing is locked, afterwards
// the plan is a single draft over all 60 seconds and one player stands ready, paused.
TEST_F(WorkshopFixture, LoadingLearnsTheMovieAndDraftsOneScene)
{
    make();
    // Until loading ends the editor is locked and the footer says so.
    EXPECT_EQ(workshop->footerTitle(), "Opening video\u2026");
    EXPECT_FALSE(controls::editorEnabled(workshop->state()));
    EXPECT_FALSE(controls::renderEnabled(workshop->state()));

    test::finish(workshop->load());
    EXPECT_EQ(workshop->duration(), 60);
    EXPECT_FALSE(workshop->portrait());
    EXPECT_EQ(workshop->plan(), EditPlan::draft("Demo", 60, EditStyle::tour));
    EXPECT_EQ(workshop->footerTitle(), workshop->summary());
    EXPECT_EQ(workshop->footerNotice(), "Saved as a new video on this computer");
    EXPECT_FALSE(workshop->presenter());
    ASSERT_EQ(players.made.size(), 1u);
    EXPECT_EQ(players.made[0]->file, library->fileOf(clip));
    EXPECT_FALSE(players.made[0]->playing());
    EXPECT_TRUE(controls::editorEnabled(workshop->state()));
}

// Portrait is decided on the size after the transform. Turning 1920 by 1080 through 90 degrees
// gives 1080 by 1920, which is taller than wide. A square is not taller, and without a video track
// there is no size to turn, so both count as landscape.
TEST_F(WorkshopFixture, OrientationFollowsTheDisplayTransform)
{
    struct Case {
        const char* name;
        MovieShape shape;
        bool portrait;
    };
    const Case cases[] = {
        {"landscape", {QSizeF(1920, 1080), QTransform()}, false},
        {"phone turned 90 degrees", {QSizeF(1920, 1080), QTransform().rotate(90)}, true},
        {"upright natural size", {QSizeF(1080, 1920), QTransform()}, true},
        {"square", {QSizeF(1080, 1080), QTransform()}, false},
        {"no video track", {std::nullopt, QTransform().rotate(90)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doubles.shape = c.shape;
        loaded();
        EXPECT_EQ(workshop->portrait(), c.portrait);
        EXPECT_EQ(workshop->duration(), 60);
        EXPECT_FALSE(workshop->error());
        EXPECT_TRUE(workshop->summary().contains(c.portrait ? "1080 \u00D7 1920" : "1920 \u00D7 1080"));
    }
}

TEST_F(WorkshopFixture, ALoadingFailureShowsItsSentenceAndKeepsTheWindowLocked)
{
    for (const bool inDuration : {true, false}) {
        SCOPED_TRACE(inDuration);
        // Both are cleared first so that exactly one of the two loading steps fails in each pass.
        doubles.durationFailure.reset();
        doubles.shapeFailure.reset();
        (inDuration ? doubles.durationFailure : doubles.shapeFailure) = QStringLiteral("The file couldn’t be opened.");
        players.made.clear();
        loaded();
        EXPECT_EQ(workshop->error(), "The file couldn’t be opened.");
        EXPECT_EQ(workshop->duration(), 0);
        EXPECT_EQ(workshop->plan(), EditPlan{});
        EXPECT_TRUE(players.made.empty());
        EXPECT_FALSE(controls::editorEnabled(workshop->state()));
        // Dismissing removes the message only. The duration stays 0, and it is the missing
        // duration that keeps the editor locked.
        workshop->dismissError();
        EXPECT_FALSE(workshop->error());
        EXPECT_EQ(workshop->duration(), 0);
    }
}

// The slow duration call leaves load() waiting when closing() is called. The task must end at
// once, before the clock moves, and the cancellation must not show up as an error.
TEST_F(WorkshopFixture, ClosingWhileLoadingEndsTheLoadingQuietly)
{
    doubles.slowLoad = true;
    make();
    bool done = false;
    auto running = markFinished(workshop->load(), done);
    workshop->closing();
    EXPECT_TRUE(done);
    // Passes the time at which the wait would have ended, to show that nothing arrives late.
    clock.advance(EngineDoubles::kWork);
    EXPECT_FALSE(workshop->error());
    EXPECT_EQ(workshop->duration(), 0);
    EXPECT_TRUE(players.made.empty());
}

TEST_F(WorkshopFixture, APresenterTakeOnDiskIsAttached)
{
    const QString movie = capture("Talk.mp4");
    const QString take = capture("Talk-camera.mov");
    library->add(movie, "Talk", false, take);
    // The library lists the newest clip first, so this is the clip with the take and not the
    // "Demo" clip from SetUp.
    clip = library->clips().front();

    loaded();
    EXPECT_EQ(workshop->presenter(), take);
    EXPECT_EQ(workshop->notice(), "Your presenter take is attached.");

    // The clip still names the take. Loading again must look on disk and attach nothing when the
    // file is gone.
    QFile::remove(take);
    loaded();
    EXPECT_FALSE(workshop->presenter());
    EXPECT_FALSE(workshop->notice());
}

// Seconds are rounded before they are split into minutes: 59.5 becomes 60 and reads 1:00, while
// 65.4 becomes 65 and reads 1:05. Negative lengths read 0:00, and an hour stays in minutes as
// 60:00. Percent cuts off instead, so 0.999 gives 99 and 100 appears only at 1.
TEST(WorkshopFooter, SummaryRoundsHalvesUpAndPercentTruncates)
{
    struct Summary {
        double seconds;
        bool portrait;
        QString text;
    };
    const Summary summaries[] = {
        {59.5, false, "1:00  \u00B7  1920 \u00D7 1080  \u00B7  MP4"},
        {65.4, false, "1:05  \u00B7  1920 \u00D7 1080  \u00B7  MP4"},
        {7, true, "0:07  \u00B7  1080 \u00D7 1920  \u00B7  MP4"},
        {0.49, false, "0:00  \u00B7  1920 \u00D7 1080  \u00B7  MP4"},
        {-3, false, "0:00  \u00B7  1920 \u00D7 1080  \u00B7  MP4"},
        {3600, false, "60:00  \u00B7  1920 \u00D7 1080  \u00B7  MP4"},
    };
    for (const Summary& s : summaries)
        EXPECT_EQ(VideoWorkshop::summaryText(s.seconds, s.portrait), s.text) << s.seconds;

    const std::pair<double, int> percents[] = {{0.999, 99}, {1, 100}, {0, 0}, {0.5, 50}, {0.0099, 0}};
    for (const auto& [progress, shown] : percents)
        EXPECT_EQ(VideoWorkshop::percent(progress), shown) << progress;
}

// Shown and enabled are separate answers, and a control can be enabled while hidden. In the busy
// row, rendering is not shown but still counts as enabled, because in these rows that answer
// follows the duration alone. A running job locks closing, undo and the editor.
TEST(WorkshopControls, EnableTable)
{
    // The flags are filled by position, so their order here must match the columns of the table
    // below.
    struct Case {
        WorkshopState state;
        bool undoShown, undoEnabled, close, editorShown, editorEnabled, renderShown, renderEnabled, reviewShown,
            progress;
    };
    const Case cases[] = {
        // job, rendered, previous, duration
        {{false, false, false, 0}, false, true, true, true, false, true, false, false, false},   // loading
        {{false, false, true, 60}, true, true, true, true, true, true, true, false, false},      // editing
        {{true, false, true, 60}, true, false, false, true, false, false, true, false, true},    // busy
        {{false, true, true, 60}, false, true, true, false, true, false, true, true, false},     // reviewing
        {{true, true, false, 60}, false, false, false, false, false, false, true, false, true},  // busy over a preview
    };
    for (const Case& c : cases) {
        const WorkshopState& s = c.state;
        SCOPED_TRACE(testing::Message() << s.job << s.rendered << s.previous << s.duration);
        EXPECT_EQ(controls::undoShown(s), c.undoShown);
        EXPECT_EQ(controls::undoEnabled(s), c.undoEnabled);
        EXPECT_EQ(controls::closeEnabled(s), c.close);
        EXPECT_EQ(controls::editorShown(s), c.editorShown);
        EXPECT_EQ(controls::editorEnabled(s), c.editorEnabled);
        EXPECT_EQ(controls::renderShown(s), c.renderShown);
        EXPECT_EQ(controls::renderEnabled(s), c.renderEnabled);
        EXPECT_EQ(controls::reviewShown(s), c.reviewShown);
        EXPECT_EQ(controls::progressShown(s), c.progress);
    }
}

TEST_F(WorkshopFixture, ChangesAreAnnounced)
{
    loaded();
    int changes = 0;
    QObject::connect(workshop.get(), &Observable::changed, [&] { ++changes; });
    workshop->setTitle("Hello");
    EXPECT_EQ(changes, 1);
    // Setting the value it already has must not announce a change, so the count stays at 1.
    workshop->setTitle("Hello");
    EXPECT_EQ(changes, 1);
    // A change in the library is passed on through the workshop. Only "more than before" is
    // checked, as the number of signals is not part of the rule.
    library->show("Elsewhere");
    EXPECT_GT(changes, 1);
}

// --- Scene list and Undo ---

TEST_F(WorkshopFixture, SplitsAtThePlayheadAndPlaysFromAScene)
{
    loaded();
    // The workshop counts in seconds and the player in milliseconds, so 11 becomes 11000. Seeking
    // also switches the review to the video and starts playing.
    workshop->seek(11);
    EXPECT_EQ(workshop->review(), Review::video);
    EXPECT_EQ(player()->position(), 11000);
    EXPECT_TRUE(player()->playing());
    // The playhead at 11 lies inside the scene from 0 to 60, so the cut falls there and not in the
    // middle.
    workshop->split(0);
    EXPECT_EQ(workshop->plan().segments[0].end, 11);
    EXPECT_EQ(workshop->plan().segments[1], (EditSegment{11, 60, ""}));

    // Without a player every split is in the middle.
    workshop->setPlayer(nullptr);
    // The scene from 11 to 60 is cut at (11 + 60) / 2 = 35.5.
    workshop->split(1);
    EXPECT_EQ(workshop->plan().segments[1], (EditSegment{11, 35.5, ""}));
    // Seeking must also work with no player in place.
    workshop->seek(3);
    EXPECT_EQ(workshop->review(), Review::video);
}

TEST_F(WorkshopFixture, UndoIsOneLevelAndTypedEditsNeverTouchIt)
{
    loaded();
    // Without a player the splits below fall in the middle of a scene, which makes their results
    // predictable.
    workshop->setPlayer(nullptr);
    const EditPlan draft = workshop->plan();

    // Typed values are brought into range instead of refused: the title is cut to 54 characters,
    // the end 9999 becomes 60 and the start -3 becomes 0.
    workshop->setTitle(QString(60, 'x'));
    workshop->setOutro("Bye");
    workshop->setTime(0, scenes::SceneTime::end, 9999);
    workshop->setTime(0, scenes::SceneTime::start, -3);
    workshop->setLabel(0, "Intro");
    EXPECT_FALSE(workshop->previous());
    EXPECT_EQ(workshop->plan().title, QString(54, 'x'));
    EXPECT_EQ(workshop->plan().segments[0], (EditSegment{0, 60, "Intro"}));

    // Two changes in a row, 0-60 to 0-30 and 30-60, then 0-30 to 0-15 and 15-30. Only the state
    // before the latest change is remembered.
    workshop->split(0);
    workshop->split(0);
    const EditPlan splits = workshop->plan();
    ASSERT_EQ(splits.segments.size(), 3u);
    // Puts back one unlabelled scene over the whole clip but keeps the typed title and outro. It
    // counts as a change that Undo can take back.
    workshop->restoreFullClip();
    EXPECT_EQ(workshop->plan().segments, (std::vector<EditSegment>{{0, 60, ""}}));
    EXPECT_EQ(workshop->plan().title, QString(54, 'x'));
    EXPECT_EQ(workshop->plan().outro, "Bye");
    EXPECT_TRUE(controls::undoShown(workshop->state()));

    workshop->undo();
    EXPECT_EQ(workshop->plan(), splits); // only back to before the last change
    EXPECT_FALSE(workshop->previous());
    EXPECT_FALSE(workshop->notice());
    // With nothing remembered, a second undo leaves the plan as it is. It does not act as a redo.
    workshop->undo();
    EXPECT_EQ(workshop->plan(), splits);

    workshop->cut(1);
    EXPECT_EQ(workshop->plan().segments.size(), 2u);
    workshop->undo();
    EXPECT_EQ(workshop->plan(), splits);
    EXPECT_NE(draft, splits);
}

TEST_F(WorkshopFixture, SplitAndCutStayWithinTheirLimits)
{
    loaded();
    workshop->setPlayer(nullptr);
    // A plan keeps at least one scene. The refused cut must not be remembered for Undo either.
    workshop->cut(0); // the only scene
    EXPECT_EQ(workshop->plan().segments.size(), 1u);
    EXPECT_FALSE(workshop->previous());
    // The first scene is halved five times, 60, 30, 15, 7.5, 3.75, 1.875. A sixth half would last
    // 0.9375 s, under the one-second minimum, so the other calls do nothing.
    for (int i = 0; i < 10; ++i)
        workshop->split(0);
    EXPECT_EQ(workshop->plan().segments.size(), 6u); // the first scene fell to 1.875 s
    EXPECT_EQ(workshop->plan().segments[0].end, 1.875);
    // The last scene, 30-60, is split at 45, and then 45-60 at 52.5, which brings the plan to
    // eight scenes.
    workshop->split(5);
    workshop->split(6);
    EXPECT_EQ(workshop->plan().segments.size(), 8u);
    const EditPlan full = workshop->plan();
    // This scene lasts 7.5 s and could be halved, so it is the limit of eight scenes that stops
    // the split.
    workshop->split(7);
    EXPECT_EQ(workshop->plan(), full);
}

// --- Jobs ---

TEST_F(WorkshopFixture, FoundScenesReplaceOnlyTheScenesAndPressingTwiceRunsOneJob)
{
    loaded();
    workshop->setTitle("Kept title");
    doubles.cuts = {{0, 30, ""}, {30, 45, ""}, {45, 60, ""}};
    workshop->findScenes();
    // The second press comes while the first job is waiting and must be ignored. The engine's call
    // count of 1 below proves it.
    workshop->findScenes();
    EXPECT_TRUE(workshop->job());
    EXPECT_EQ(workshop->activity(), "Looking for scene changes");
    EXPECT_FALSE(workshop->determinate());
    // The job holds the library under the clip's id, which keeps other library work waiting until
    // it ends.
    EXPECT_EQ(library->busy(), clip.id);
    EXPECT_FALSE(player()->playing());
    const EditPlan before = workshop->plan();

    work();
    EXPECT_EQ(doubles.calls, 1);
    EXPECT_FALSE(workshop->job());
    EXPECT_FALSE(library->busy());
    EXPECT_EQ(workshop->plan().segments, doubles.cuts);
    EXPECT_EQ(workshop->plan().title, "Kept title");
    EXPECT_EQ(workshop->notice(), "Found 3 scenes on this computer. All footage kept.");
    // One undo takes back the whole set of found scenes.
    workshop->undo();
    EXPECT_EQ(workshop->plan(), before);
}

TEST_F(WorkshopFixture, OneFoundSceneChangesNothing)
{
    loaded();
    workshop->setPlayer(nullptr);
    // Gives the workshop something to undo, so the test can see that a search without a result
    // leaves the remembered plan alone too.
    workshop->split(0);
    const EditPlan plan = workshop->plan();
    const std::optional<EditPlan> previous = workshop->previous();
    doubles.cuts = {{0, 60, ""}};
    workshop->findScenes();
    work();
    EXPECT_EQ(workshop->notice(), VideoWorkshop::kNoCuts);
    EXPECT_EQ(workshop->plan(), plan);
    EXPECT_EQ(workshop->previous(), previous);
}

TEST_F(WorkshopFixture, ABusyLibraryIgnoresEveryJobSilently)
{
    loaded();
    const QUuid other = QUuid::createUuid();
    // The library is taken by another clip. No job may start, show an error or replace the other
    // clip's id.
    library->setBusy(other);
    workshop->findScenes();
    workshop->suggestLocal();
    workshop->suggestHosted();
    workshop->render(true);
    EXPECT_FALSE(workshop->job());
    EXPECT_EQ(doubles.calls, 0);
    EXPECT_FALSE(workshop->error());
    EXPECT_EQ(library->busy(), other);

    library->setBusy(std::nullopt);
    workshop->suggestLocal();
    EXPECT_TRUE(workshop->job());
    EXPECT_EQ(workshop->activity(), "Analyzing video on this computer");
}

TEST_F(WorkshopFixture, CancellingAnyJobLeavesNoTraceAndRestartsTheQueue)
{
    const std::vector<std::pair<const char*, std::function<void(VideoWorkshop&)>>> jobs = {
        {"find scenes", [](VideoWorkshop& w) { w.findScenes(); }},
        {"suggest locally", [](VideoWorkshop& w) { w.suggestLocal(); }},
        {"suggest hosted", [](VideoWorkshop& w) { w.suggestHosted(); }},
        {"preview", [](VideoWorkshop& w) { w.render(true); }},
        {"export", [](VideoWorkshop& w) { w.render(false); }},
    };
    // A held upload stays in progress until release(), so the loop can see the library busy with
    // the queued clip.
    local->hold = true;
    // These answers would change the plan if they were applied, so an unchanged plan shows that a
    // cancelled job's result is dropped.
    doubles.cuts = {{0, 30, ""}, {30, 60, ""}};
    doubles.suggestion = threeScenes();
    for (const auto& [name, begin] : jobs) {
        SCOPED_TRACE(name);
        const Clip waiting = addClip(QString::fromUtf8(name));
        loaded();
        workshop->setPlayer(nullptr);
        // Creates a remembered plan whose survival is checked after the cancel.
        workshop->split(0);
        const EditPlan plan = workshop->plan();
        const std::optional<EditPlan> previous = workshop->previous();
        const size_t clips = library->clips().size();

        begin(*workshop);
        ASSERT_TRUE(workshop->job());
        // An upload asked for meanwhile waits for the workshop.
        library->upload(waiting, false);
        EXPECT_EQ(library->busy(), clip.id);
        EXPECT_EQ(library->queue().size(), 1u);

        workshop->requestClose(); // Escape does nothing while a job runs
        EXPECT_EQ(dismissed, 0);
        workshop->cancelJob();
        // The clock is never advanced here, so the job can end only through the cancellation.
        test::pumpUntil([&] { return !workshop->job(); });
        EXPECT_FALSE(workshop->job());
        EXPECT_FALSE(workshop->error());
        EXPECT_FALSE(workshop->notice());
        EXPECT_FALSE(workshop->rendered());
        EXPECT_EQ(workshop->plan(), plan);
        EXPECT_EQ(workshop->previous(), previous);
        EXPECT_EQ(workshop->tab(), EditPanel::chapters);
        EXPECT_EQ(library->clips().size(), clips);
        EXPECT_EQ(library->busy(), waiting.id); // the queue started again
        EXPECT_TRUE(library->queue().empty());
        // Lets the queued upload finish, so that the next case begins with a free library.
        local->release();
        test::pumpUntil([&] { return !library->busy(); });
        workshop->requestClose();
        EXPECT_EQ(dismissed, 1);
        dismissed = 0;
    }
}

TEST_F(WorkshopFixture, ALocalSuggestionIsCheckedAppliedAndUndoable)
{
    loaded();
    // The panel and the review are moved off their opening values, so the first pass can show that
    // an applied suggestion switches them back.
    workshop->setTab(EditPanel::ai);
    workshop->setReview(Review::video);
    workshop->setLocalBrief("Short tour");
    workshop->setUseNarration(false);
    doubles.suggestion = threeScenes();
    for (const bool highlights : {false, true}) {
        SCOPED_TRACE(highlights);
        workshop->setHighlights(highlights);
        // In the second pass this is already the suggested plan. Applying an equal plan still
        // replaces what Undo remembers.
        const EditPlan before = workshop->plan();
        workshop->suggestLocal();
        EXPECT_EQ(workshop->activity(), "Analyzing video on this computer");
        work();
        ASSERT_TRUE(doubles.local);
        EXPECT_EQ(doubles.local->brief, "Short tour");
        EXPECT_EQ(doubles.local->highlights, highlights);
        EXPECT_FALSE(doubles.local->narration);
        EXPECT_EQ(doubles.local->duration, 60);
        EXPECT_EQ(workshop->plan(), threeScenes());
        EXPECT_EQ(workshop->previous(), before);
        EXPECT_EQ(workshop->tab(), EditPanel::chapters);
        EXPECT_EQ(workshop->review(), Review::intro);
        EXPECT_EQ(workshop->notice(), highlights
                                          ? "Highlights ready. Review cuts and speech before exporting."
                                          : "All footage kept. Review the suggested scenes before exporting.");
    }
}

TEST_F(WorkshopFixture, AFailingSuggestionKeepsPlanAndPrevious)
{
    // The scene ends at 90 while the movie lasts 60, so the engine succeeds and the workshop's own
    // check refuses the plan. Its message counts scenes from 1.
    const EditPlan outside{"", "", {{0, 90, ""}}};
    struct Case {
        const char* name;
        std::optional<QString> failure;
        EditPlan suggestion;
        QString error;
    };
    const Case cases[] = {
        {"engine failure", QStringLiteral("The on-device model is busy."), threeScenes(), "The on-device model is busy."},
        {"fails validation", std::nullopt, outside,
         "Check scene 1. Keep scenes in order, within the video and at least one second long."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loaded();
        workshop->setPlayer(nullptr);
        workshop->split(0);
        // A failed suggestion must leave the user on this panel. Only an applied one moves on to
        // the scenes.
        workshop->setTab(EditPanel::ai);
        const EditPlan plan = workshop->plan();
        const std::optional<EditPlan> previous = workshop->previous();
        doubles.failure = c.failure;
        doubles.suggestion = c.suggestion;
        workshop->suggestLocal();
        work();
        EXPECT_FALSE(workshop->job());
        EXPECT_EQ(workshop->error(), c.error);
        EXPECT_EQ(workshop->plan(), plan);
        EXPECT_EQ(workshop->previous(), previous);
        EXPECT_EQ(workshop->tab(), EditPanel::ai);
        EXPECT_FALSE(library->busy());
        // The error stays until the alert clears it, also over a new job.
        doubles.failure.reset();
        // One scene found changes nothing, so this job ends normally without touching the plan or
        // the earlier error.
        doubles.cuts = {{0, 60, ""}};
        workshop->findScenes();
        work();
        EXPECT_EQ(workshop->error(), c.error);
        workshop->dismissError();
        EXPECT_FALSE(workshop->error());
    }
}

// The account is compared before and after the request. A sign-out or a switch during the wait
// discards the finished answer, while a missing account or token stops the job before the engine
// is asked.
TEST_F(WorkshopFixture, TheHostedSuggestionNeedsTheSameAccountThroughout)
{
    doubles.suggestion = threeScenes();
    struct Case {
        const char* name;
        std::optional<QString> atStart;
        std::optional<QString> afterwards;
        std::optional<QString> tokenFailure;
        std::optional<QString> error;
        bool asked;
    };
    const Case cases[] = {
        {"same account", "user-1", "user-1", std::nullopt, std::nullopt, true},
        {"signed out meanwhile", "user-1", std::nullopt, std::nullopt, VideoWorkshop::kAccountChanged, true},
        {"another account meanwhile", "user-1", "user-2", std::nullopt, VideoWorkshop::kAccountChanged, true},
        {"signed out", std::nullopt, std::nullopt, std::nullopt, VideoWorkshop::kNoAccount, false},
        {"no token", "user-1", "user-1", IdentityIssue::sessionEnded(), IdentityIssue::sessionEnded(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        subject = c.atStart;
        tokenFailure = c.tokenFailure;
        // Clears the request of the previous case, which would otherwise pass for one made in this
        // case.
        doubles.hosted.reset();
        loaded();
        const EditPlan draft = workshop->plan();
        workshop->setHostedBrief("Make it short");
        workshop->setConfirmAI(true);
        const std::optional<QString> later = c.afterwards;
        // Runs after the wait and just before the answer goes back, so the account differs by the
        // time the workshop looks again. It never runs in the cases where the engine is not asked.
        doubles.meanwhile = [this, later] { subject = later; };
        workshop->sendAndSuggest();
        // Sending uses up the confirmation, whether or not the job then succeeds.
        EXPECT_FALSE(workshop->confirmAI());
        EXPECT_EQ(workshop->activity(), "Preparing a Quenvarlin edit");
        work();
        EXPECT_FALSE(workshop->job());
        EXPECT_EQ(workshop->error(), c.error);
        EXPECT_EQ(doubles.hosted.has_value(), c.asked);
        if (doubles.hosted) {
            EXPECT_EQ(doubles.hosted->token, "bearer-token");
            EXPECT_EQ(doubles.hosted->brief, "Make it short");
            EXPECT_EQ(doubles.hosted->title, "Demo");
        }
        EXPECT_EQ(workshop->plan(), c.error ? draft : threeScenes());
        EXPECT_EQ(workshop->notice(), c.error ? std::nullopt
                                              : std::optional<QString>("Check the suggested timing before exporting."));
    }
    doubles.meanwhile = nullptr;
}

TEST_F(WorkshopFixture, APreviewRendersIntoThePrivateFolderReportingOnTheMainThread)
{
    loaded();
    // A level above the top is lowered to kMostMusic, and the render request must carry the
    // lowered value.
    workshop->setMusic(2);
    EXPECT_EQ(workshop->music(), VideoWorkshop::kMostMusic);
    doubles.reports = {0.25, 0.999};
    workshop->render(true);
    EXPECT_EQ(workshop->activity(), VideoWorkshop::kRendering);
    EXPECT_TRUE(workshop->determinate());
    EXPECT_EQ(workshop->progress(), 0); // the reports wait for the main thread
    // Running the event loop delivers the reports in order, ending with 0.999, which the footer
    // shows as 99 percent.
    test::pumpUntil([&] { return workshop->progress() > 0.99; });
    EXPECT_EQ(VideoWorkshop::percent(workshop->progress()), 99);

    work();
    ASSERT_TRUE(doubles.render);
    EXPECT_EQ(doubles.render->plan, workshop->plan());
    EXPECT_EQ(doubles.render->music, VideoWorkshop::kMostMusic);
    ASSERT_TRUE(workshop->rendered());
    const QFileInfo file(*workshop->rendered());
    EXPECT_EQ(file.absolutePath(), temp.file("private-tmp"));
    EXPECT_TRUE(file.exists());
    // Upper-casing the name and turning the extension back must change nothing, so the base name
    // is already in upper case. Together with the UUID check below, this is a form of name that
    // the leftovers test expects to be removed.
    EXPECT_EQ(file.fileName(), file.fileName().toUpper().replace(".MP4", ".mp4"));
    EXPECT_FALSE(QUuid::fromString(file.completeBaseName()).isNull());
    EXPECT_EQ(player()->file, *workshop->rendered());
    EXPECT_TRUE(player()->playing());
    EXPECT_FALSE(workshop->notice());
    EXPECT_TRUE(controls::reviewShown(workshop->state()));
    EXPECT_FALSE(controls::undoShown(workshop->state()));
    // A report that comes after its job has ended is dropped.
    doubles.lastProgress(0.1);
    // Gives a wrongly queued report the chance to arrive. Without this the check below would pass
    // too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(workshop->progress(), 0.999);

    // Closing stops the player and deletes the preview file, which lives only as long as its
    // workshop is open.
    workshop->closing();
    EXPECT_FALSE(player()->playing());
    EXPECT_FALSE(QFileInfo::exists(file.filePath()));
}

// An empty title falls back to the clip's own, and a title is not trimmed: " Spaced " keeps its
// spaces, so two stand before the dot. Unlike a preview, an export is filed in the library, closes
// the workshop and leaves nothing to review.
TEST_F(WorkshopFixture, AnExportIsFiledUnderTheStyleTitleAndCloses)
{
    struct Case {
        QString title;
        EditStyle style;
        QString filed;
    };
    const Case cases[] = {
        {"", EditStyle::tour, "Demo \u00B7 Product tour"},
        {" Spaced ", EditStyle::launch, " Spaced  \u00B7 Launch reel"},
        {"Lesson one", EditStyle::lesson, "Lesson one \u00B7 Walkthrough"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filed.toStdString());
        dismissed = 0;
        loaded();
        workshop->setStyle(c.style);
        workshop->setTitle(c.title);
        workshop->render(false);
        work();
        EXPECT_FALSE(workshop->error());
        EXPECT_EQ(dismissed, 1);
        // The newest clip comes first, so this is the export that has just been filed.
        const Clip filed = library->clips().front();
        EXPECT_EQ(filed.title, c.filed);
        EXPECT_EQ(QFileInfo(library->fileOf(filed)).absolutePath(), QFileInfo(library->files()).absoluteFilePath());
        EXPECT_TRUE(QFileInfo::exists(library->fileOf(filed)));
        EXPECT_EQ(library->toast(), "Edited copy saved");
        EXPECT_FALSE(workshop->rendered());
    }
}

TEST_F(WorkshopFixture, AWorkshopThatGoesMidJobLetsTheLibraryGo)
{
    loaded();
    workshop->findScenes();
    EXPECT_EQ(library->busy(), clip.id);
    // Destroys the workshop while its job is still waiting. The library must be free straight
    // away, without the clock moving.
    workshop.reset();
    EXPECT_FALSE(library->busy());
    clock.advance(EngineDoubles::kWork); // nothing resumes into the gone workshop
}
