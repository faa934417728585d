/*
 * Tests the capture engine from pixel sizes and source rectangles to whole recordings and
 * screenshots, with fakes for screen, sound, camera and streams. The fixture wires the fakes into
 * the engine and launches its coroutines, whose results are kept as an outcome with a message that
 * is empty on success. A start runs its checks, opens the inputs, waits for the countdown and then
 * begins the stream. Time stands still until a test moves the manual clock on, which makes
 * half-started and half-stopped states visible.
 */
#include "capture/CameraBubble.h"
#include "capture/CameraMirror.h"
#include "capture/CaptureArea.h"
#include "capture/CaptureEngine.h"
#include "capture/PresenterCapture.h"
#include "capture/tests/FakeStream.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/FakeCameraSource.h"
#include "testsupport/FakeScreenSource.h"
#include "testsupport/FakeSystemSound.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// Folds the size or the refusal into one string, so that a single table column can expect either.
QString pixelSizeOf(QSizeF points, double scale, bool movie)
{
    try {
        const QSize size = CaptureArea{QRectF(QPointF(0, 0), points)}.pixelSize(scale, movie);
        return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    } catch (const CaptureProblem& e) {
        return e.message();
    }
}

ScreenDisplay display(quint32 id, QRect pixels, double scale = 1, bool primary = false)
{
    return ScreenDisplay{id, QStringLiteral("out-%1").arg(id), pixels, scale, primary};
}

} // namespace

TEST(CaptureArea, PixelSizesKeepTheLimitsAndEvenSides)
{
    struct Case {
        QSizeF points;
        double scale;
        bool movie;
        const char* expected;
    };
    // A movie is scaled down to at most 2560 on the long side and 1600 on the short one, then cut
    // to even sides. 3000 by 2000 at scale 2 is 6000 by 4000, and the short side decides: times
    // 0.4 it is 2400 by 1600. 4000 by 20 passes on width once scaled by 0.64, but its height falls
    // to 12.8 and is refused. Stills keep odd sides and do not shrink to nothing: 200.5 becomes
    // 201 and 0.4 becomes 1.
    const Case cases[] = {
        {{3000, 2000}, 2, true, "2400x1600"},
        {{1000, 2000}, 2, true, "1280x2560"},
        {{1001, 501}, 1, true, "1000x500"},
        {{1440, 900}, 2, true, "2560x1600"},
        {{1920, 1080}, 2, true, "2560x1440"},
        {{1920, 1080}, 1, true, "1920x1080"},
        {{15, 15}, 2, true, "Select a larger area to record."},
        {{16, 16}, 2, true, "32x32"},
        {{4000, 20}, 1, true, "Select a larger area to record."},
        {{100.25, 0.2}, 2, false, "201x1"},
        {{0.25, 0.25}, 1, false, "1x1"},
        {{1001, 501}, 1, false, "1001x501"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixelSizeOf(c.points, c.scale, c.movie), QString::fromUtf8(c.expected))
            << c.points.width() << "x" << c.points.height() << " at " << c.scale << (c.movie ? " movie" : " still");
}

// The engine starts with one primary display of 1440 by 900 at scale 1 and with every permission
// granted. Tests change the fakes' fields to steer what the engine meets next.
struct EngineFixture : ::testing::Test {
    ManualClock clock;
    TempFolder temp;
    FakeScreenSource screen;
    FakeSystemSound sound;
    FakeAudioInput microphone;
    StreamScript script;
    std::map<MacPermission, bool> allowed;
    FakeCameraSource camera;
    // The recording controls' camera spot.
    std::optional<QRectF> spot = QRectF(1200, 700, 144, 144);
    // Declared after the clock, the fakes and the script it is given, so it is destroyed before
    // them.
    CaptureEngine engine{clock};
    std::vector<QString> failures;

    void SetUp() override
    {
        screen.screens = {display(5, QRect(0, 0, 1440, 900), 1, true)};
        // A permission missing from the map counts as granted, so a test names just the ones it
        // denies. The map is read at the time of the check and may change between starts.
        CaptureSystem system{&screen, &sound, &microphone, fakeStreams(script), [this](MacPermission p) {
                                 auto it = allowed.find(p);
                                 return it == allowed.end() || it->second;
                             }};
        system.camera = &camera;
        // Reads the member on each call, so a test can move or clear the spot without setting the
        // system again.
        system.cameraSpot = [this](const CaptureDisplay&) { return spot; };
        engine.setSystem(system);
        engine.onFailure = [this](std::exception_ptr error) { failures.push_back(Outcome{true, error}.message()); };
        auto refreshed = launch(engine.refresh());
        // Later tests take the front display without looking, so an unfinished or failed refresh
        // must stop the test here.
        ASSERT_TRUE(refreshed->done && !refreshed->error);
    }

    struct Request {
        std::optional<QRectF> region;
        bool camera = false;
        bool microphone = false;
        std::optional<QString> presenter;
        QString output;
    };

    // Runs a start on the first display and returns its outcome, which may still be unfinished if
    // the countdown is waiting. An empty output is replaced by a file in the temporary folder. The
    // countdown is the before coroutine; its lambda captures by reference, so the captured locals
    // must live until it has ended.
    std::shared_ptr<Outcome> start(Request request, std::function<QCoro::Task<>()> before = {},
                                   CancelToken token = {})
    {
        if (request.output.isEmpty())
            request.output = temp.file(QStringLiteral("movie.mp4"));
        return launch(engine.start(engine.displays().front(), request.region, request.camera, request.microphone,
                                   false, request.output, request.presenter, true, CameraShape::circle,
                                   std::move(before), token));
    }
};

TEST_F(EngineFixture, DisplaysComeMainFirstThenByNumber)
{
    screen.screens = {display(2, QRect(0, 0, 800, 600)), display(9, QRect(800, 0, 800, 600)),
                      display(5, QRect(1600, 0, 800, 600), 1, true)};
    // Setting the fake's screens changes nothing in the engine until it refreshes.
    EXPECT_FALSE(launch(engine.refresh())->error);
    std::vector<quint32> order;
    for (const CaptureDisplay& d : engine.displays())
        order.push_back(d.displayID);
    EXPECT_EQ(order, (std::vector<quint32>{5, 2, 9}));

    screen.screens.clear();
    EXPECT_EQ(launch(engine.refresh())->message(), "No displays are available to capture.");
    // A refresh that finds nothing also empties the old list, so no stale display can be chosen
    // afterwards.
    EXPECT_TRUE(engine.displays().empty());
    screen.failure = QStringLiteral("The display server can’t be reached.");
    EXPECT_EQ(launch(engine.refresh())->message(), "The display server can’t be reached.");
}

TEST_F(EngineFixture, TheSourceIsTheAreaClippedToTheDisplayInItsPixels)
{
    // A display at scale 2, right of another one.
    const ScreenDisplay wide = display(3, QRect(2880, 0, 2880, 1800), 2);
    screen.screens.push_back(wide);
    struct Case {
        const char* name;
        std::optional<QRectF> region;
        bool movie;
        QRect pixels;
        QSize size;
        const char* failure;
    };
    // Regions are in points from the display's own corner, while the result is in pixels of the
    // whole desktop. The region at 1340,800 is clipped to 100 by 100 points of the 1440 by 900
    // display; doubled and shifted by 2880 it becomes 5560,1600 with 200 by 200 pixels. An odd 201
    // by 101 loses its last column and row, so source and movie match one to one. The whole
    // display keeps its full source rectangle and is scaled to 2560 by 1600 in the movie.
    const Case cases[] = {
        {"whole display", std::nullopt, true, QRect(2880, 0, 2880, 1800), QSize(2560, 1600), ""},
        {"clipped to the display", QRectF(1340, 800, 500, 500), true, QRect(5560, 1600, 200, 200), QSize(200, 200),
         ""},
        {"odd pixels cut, not scaled", QRectF(10, 10, 100.5, 50.5), true, QRect(2900, 20, 200, 100),
         QSize(200, 100), ""},
        {"still of a fraction", QRectF(0, 0, 100.25, 0.2), false, QRect(2880, 0, 201, 1), QSize(201, 1), ""},
        {"wholly outside", QRectF(2000, 2000, 10, 10), true, {}, {}, "Select an area inside the display."},
        {"too small for a movie", QRectF(0, 0, 15, 15), true, {}, {}, "Select a larger area to record."},
    };
    for (const Case& c : cases) {
        try {
            const CaptureSource source = engine.source(wide, c.region, c.movie);
            // Reached when no exception came, so it fails a case that should have been refused.
            EXPECT_STREQ(c.failure, "") << c.name;
            EXPECT_EQ(source.pixels, c.pixels) << c.name;
            EXPECT_EQ(source.size, c.size) << c.name;
            // The pointer belongs in movies and is left out of stills.
            EXPECT_EQ(source.pointer, c.movie) << c.name;
        } catch (const CaptureProblem& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.failure)) << c.name;
        }
    }
    // The display was resized or unplugged since it was chosen.
    for (const QRect& now : {QRect(2880, 0, 1920, 1080), QRect()}) {
        // Changes the fake's entry, while wide is a separate copy that still holds the old
        // rectangle. That difference is what the engine must notice.
        screen.screens.back().pixels = now;
        if (now.isNull())
            screen.screens.pop_back();
        // The inner catch compares the message and rethrows, so that both the text and the type
        // are checked.
        EXPECT_THROW(
            {
                try {
                    engine.source(wide, std::nullopt, true);
                } catch (const CaptureProblem& e) {
                    EXPECT_EQ(e.message(), "The display changed. Select it again before capturing.");
                    throw;
                }
            },
            CaptureProblem);
    }
}

TEST_F(EngineFixture, StartChecksInTheirOrder)
{
    const QString existing = temp.write(QStringLiteral("taken.mp4"), "x");
    const QString existingMov = temp.write(QStringLiteral("taken.mov"), "x");
    struct Case {
        const char* name;
        Request request;
        std::map<MacPermission, bool> allowed;
        bool input;
        const char* failure;
    };
    const QString mov = temp.file(QStringLiteral("presenter.MOV"));
    // Several cases break two rules at once, and the expected message shows which check runs
    // first. With presenter and output both existing, the presenter is named; with a low area and
    // a denied camera, the area is named. A height of 95 is refused with the camera on and
    // accepted without it. The MOV ending in capitals gets past the file check and stops at a
    // later one.
    const Case cases[] = {
        {"presenter without camera", {{}, false, false, mov, {}}, {}, true,
         "Enable the camera and choose a new MOV file for the presenter."},
        {"presenter not a mov", {{}, true, false, temp.file(QStringLiteral("p.mp4")), {}}, {}, true,
         "Enable the camera and choose a new MOV file for the presenter."},
        {"presenter exists, before the output check", {{}, true, false, existingMov, existing}, {}, true,
         "Enable the camera and choose a new MOV file for the presenter."},
        {"presenter is the output", {{}, true, false, temp.file(QStringLiteral("same.mov")),
                                     temp.file(QStringLiteral("same.mov"))},
         {}, true, "Enable the camera and choose a new MOV file for the presenter."},
        {"presenter in capitals accepted", {{}, true, false, mov, {}}, {}, true, "The camera is not available yet."},
        {"output exists", {{}, false, false, {}, existing}, {}, true, "A file with that name already exists."},
        {"microphone not allowed", {{}, false, true, {}, {}}, {{MacPermission::microphone, false}}, true,
         "permission 1"},
        {"no microphone", {{}, false, true, {}, {}}, {}, false, "Connect a microphone or turn the microphone off."},
        {"camera area too low, before its permission", {QRectF(0, 0, 400, 95), true, false, {}, {}},
         {{MacPermission::camera, false}}, true,
         "Select a larger area for the camera bubble or turn the camera off."},
        {"camera area outside", {QRectF(5000, 0, 400, 400), true, false, {}, {}}, {}, true,
         "Select an area inside the display."},
        {"camera not allowed", {{}, true, false, {}, {}}, {{MacPermission::camera, false}}, true, "permission 2"},
        {"camera on", {{}, true, false, {}, {}}, {}, true, ""},
        {"the same low area without the camera", {QRectF(0, 0, 400, 95), false, false, {}, {}}, {}, true, ""},
    };
    for (const Case& c : cases) {
        allowed = c.allowed;
        // Set anew in each round, because the fake keeps its input from the case before.
        microphone.setDefaultInput(c.input ? std::optional<AudioDevice>(AudioDevice{1, "mic", "Microphone", false,
                                                                                     std::nullopt})
                                           : std::nullopt);
        // Shows whether the countdown was reached. A refused start must not get that far, so the
        // user sees no countdown for a recording that cannot begin.
        bool counted = false;
        auto outcome = start(c.request, [&]() -> QCoro::Task<> {
            counted = true;
            co_return;
        });
        ASSERT_TRUE(outcome->done) << c.name;
        EXPECT_EQ(outcome->message(), QString::fromUtf8(c.failure)) << c.name;
        EXPECT_EQ(counted, !*c.failure) << c.name;
        if (!*c.failure) {
            EXPECT_TRUE(engine.recording() && engine.recording()->live()) << c.name;
            EXPECT_FALSE(launch(engine.stop())->error) << c.name;
        }
        // Holds after a refusal as well as after a stop; a session left behind would make the next
        // case fail as already in progress.
        EXPECT_EQ(engine.recording(), nullptr) << c.name;
    }
}

TEST_F(EngineFixture, ASecondStartAndAnEarlyStopAreRefusedDuringTheCountdown)
{
    CancelSource countdown;
    auto started = start({}, [&]() -> QCoro::Task<> {
        // Nobody advances the manual clock, so the start stays suspended here until the token is
        // cancelled.
        const bool slept = co_await clock.sleep(std::chrono::seconds(3), countdown.token());
        if (!slept)
            throw CaptureCancelled();
    }, countdown.token());
    EXPECT_FALSE(started->done);
    // The pending start already holds the engine, although there is nothing yet that a stop could
    // end.
    EXPECT_EQ(start({})->message(), "A recording is already in progress.");
    EXPECT_EQ(launch(engine.stop())->message(), "There’s no active recording to stop.");
    countdown.cancel();
    ASSERT_TRUE(started->done);
    EXPECT_EQ(started->message(), "cancelled");
    EXPECT_EQ(engine.recording(), nullptr);
    // No stream is made before the countdown is over, so cancelling leaves none to wind up.
    EXPECT_EQ(script.made, 0);
}

TEST_F(EngineFixture, AStartCancelledAfterTheCountdownLeavesNoSession)
{
    CancelSource flow;
    auto started = start({}, [&]() -> QCoro::Task<> {
        // Cancels but returns normally, so the engine has to look at the token itself after the
        // countdown; no exception from here tells it.
        flow.cancel();
        co_return;
    }, flow.token());
    EXPECT_EQ(started->message(), "cancelled");
    EXPECT_EQ(engine.recording(), nullptr);
    EXPECT_EQ(script.starts, 0);
}

// The microphone opens before the countdown, which covers the second an
// idle input takes before it delivers.
TEST_F(EngineFixture, TheMicrophoneRunsThroughTheCountdown)
{
    bool heardDuringCountdown = false;
    auto started = start({{}, false, true, {}, {}}, [&]() -> QCoro::Task<> {
        heardDuringCountdown = microphone.running();
        co_return;
    });
    ASSERT_FALSE(started->error);
    EXPECT_TRUE(heardDuringCountdown);
    // Still one opening once the recording runs: the input from the countdown is carried on, not
    // opened a second time.
    EXPECT_EQ(microphone.opened, 1);
    EXPECT_TRUE(microphone.running());
}

TEST_F(EngineFixture, StopLeavesTheIssuesAndTheNextStartClearsThem)
{
    ASSERT_FALSE(start({{}, false, true, {}, {}})->error);
    ASSERT_FALSE(launch(engine.stop())->error);
    // No narration take is recorded yet: the movie is saved without it.
    EXPECT_EQ(engine.audioIssue(),
              "Saved the screen recording locally without narration. The microphone track was unavailable.");
    EXPECT_EQ(engine.presenterIssue(), std::nullopt);
    // Makes the next start fail at its checks. The old issue must be gone even so, which means it
    // is cleared before they run.
    microphone.setDefaultInput(std::nullopt);
    EXPECT_EQ(start({{}, false, true, {}, temp.file(QStringLiteral("b.mp4"))})->message(),
              "Connect a microphone or turn the microphone off.");
    EXPECT_EQ(engine.audioIssue(), std::nullopt);
    EXPECT_EQ(launch(engine.stop())->message(), "There’s no active recording to stop.");
}

TEST_F(EngineFixture, AnInterruptionIsWoundUpAndReportedOnce)
{
    ASSERT_FALSE(start({})->error);
    ASSERT_TRUE(script.alive);
    script.events.didStopWithError(std::make_exception_ptr(std::runtime_error("The screen can’t be read.")));
    // Two errors arrive for the same recording; the first one is kept and the second must not be
    // reported.
    script.events.didFail(std::make_exception_ptr(std::runtime_error("second")));
    EXPECT_TRUE(failures.empty()) << "wound up on the next turn";
    // Between the error and the wind-up the recording is no longer one that can be stopped, so a
    // stop here cannot end it twice.
    EXPECT_EQ(launch(engine.stop())->message(), "There’s no active recording to stop.");
    // Runs the work put off to the next turn, which ends the session and then shows in the failure
    // list.
    clock.runDue();
    EXPECT_EQ(failures, std::vector<QString>{"The screen can’t be read."});
    EXPECT_EQ(engine.recording(), nullptr);
    EXPECT_FALSE(script.alive);
    EXPECT_EQ(script.stops, 0) << "a stream that stopped itself is not stopped again";
}

TEST_F(EngineFixture, ScreenshotsArePNGsOfTheAreaThatNeverReplaceAFile)
{
    // Scale 2 makes the region 200.5 by 0.4 pixels, which gives the 201 by 1 image expected below.
    // The refresh is needed because the engine hands out its own list of displays.
    screen.screens = {display(5, QRect(0, 0, 1440, 900), 2, true)};
    ASSERT_FALSE(launch(engine.refresh())->error);
    const QString shot = temp.file(QStringLiteral("shot.png"));
    auto taken = launch(engine.screenshot(engine.displays().front(), QRectF(10, 20, 100.25, 0.2), shot));
    // The outcome may not be ready when launch returns, so the event loop is run until it is.
    ASSERT_TRUE(pumpUntil([&] { return taken->done; }));
    EXPECT_EQ(taken->message(), "");
    const QImage image(shot);
    EXPECT_EQ(image.size(), QSize(201, 1));
    // The file may be read and written by its owner alone.
    EXPECT_EQ(TempFolder::mode(shot) & 0777, 0600u);

    const QString kept = temp.write(QStringLiteral("kept.png"), "keep me");
    auto refused = launch(engine.screenshot(engine.displays().front(), std::nullopt, kept));
    ASSERT_TRUE(pumpUntil([&] { return refused->done; }));
    EXPECT_TRUE(refused->message().startsWith("Couldn’t save the screenshot: File exists")) << refused->message().toStdString();
    EXPECT_EQ(TempFolder::read(kept), "keep me");

    // Counted beforehand, because the earlier screenshots have already left stills in the fake.
    const size_t stills = screen.stills().size();
    auto outside = launch(engine.screenshot(engine.displays().front(), QRectF(5000, 0, 10, 10), shot));
    EXPECT_EQ(outside->message(), "Select an area inside the display.");
    EXPECT_EQ(screen.stills().size(), stills) << "nothing captured";
}

TEST_F(EngineFixture, ACameraRecordingShowsTheBubbleAndClosesItOnStop)
{
    ASSERT_FALSE(start({{}, true, false, {}, {}})->error);
    CameraBubble* bubble = engine.recording()->camera();
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(bubble->panel()->isVisible());
    EXPECT_EQ(bubble->frame(), *spot);
    EXPECT_TRUE(camera.isOpen());
    // The bubble sits on the controls' spot, so they have no mirror to show.
    EXPECT_EQ(engine.cameraMirror(), nullptr);

    engine.setCameraShape(CameraShape::square);
    EXPECT_EQ(bubble->view()->shape(), CameraShape::square);
    // The controls moved to another screen: the bubble goes into the
    // recorded area's corner and the controls get the mirror.
    engine.positionCamera(QRectF(2000, 100, 144, 144));
    // The new spot lies outside the 1440 by 900 display, so the corner rule applies: 0.19 of 900
    // is 171, with a margin of 24.
    EXPECT_EQ(bubble->frame(), QRectF(24, 900 - 24 - 171, 171, 171));
    ASSERT_NE(engine.cameraMirror(), nullptr);
    EXPECT_EQ(engine.cameraMirror(), bubble->mirror());
    // Back inside the area the bubble returns to the spot by itself, as it was not dragged, and
    // the mirror is withdrawn.
    engine.positionCamera(*spot);
    EXPECT_EQ(engine.cameraMirror(), nullptr);

    ASSERT_FALSE(launch(engine.stop())->error);
    EXPECT_FALSE(camera.isOpen());
    EXPECT_EQ(engine.recording(), nullptr);
}

TEST_F(EngineFixture, TheCameraFailsTheStartOrInterruptsTheRecording)
{
    // Without a spot there is no place for the bubble, and the start fails with a message of its
    // own.
    spot.reset();
    EXPECT_EQ(start({{}, true, false, {}, {}})->message(), "The camera display is unavailable.");
    spot = QRectF(1200, 700, 144, 144);
    camera.busyElsewhere = true;
    EXPECT_EQ(start({{}, true, false, {}, {}})->message(),
              "The camera isn’t available. Check other apps using the camera.");
    EXPECT_EQ(engine.recording(), nullptr);
    // Both failures come before a stream is made.
    EXPECT_EQ(script.made, 0);

    camera.busyElsewhere = false;
    ASSERT_FALSE(start({{}, true, false, {}, {}})->error);
    camera.disappear();
    // The loss passes through two queues: the event loop brings it to the engine, and the clock
    // then runs the wind-up. Skipping either leaves the failure list empty.
    QCoreApplication::processEvents();
    clock.runDue();
    EXPECT_EQ(failures, std::vector<QString>{"The camera disconnected or stopped responding."});
    EXPECT_EQ(engine.recording(), nullptr);
    EXPECT_FALSE(script.alive);
}

TEST_F(EngineFixture, TheBubbleIsTheOnlyWindowOfOursKeptInThePicture)
{
    // Takes the current system, adds a presenter maker and sets it again, so the other fakes stay
    // in place.
    CaptureSystem system = engine.system();
    system.presenter = [](CameraSession& session, const QString& output) {
        return std::make_shared<PresenterCapture>(session, output);
    };
    engine.setSystem(system);
    struct Case {
        const char* name;
        bool camera;
        bool presenter;
        bool bubbleKept;
    };
    const Case cases[] = {{"camera in the picture", true, false, true},
                          {"separate presenter", true, true, false},
                          {"no camera", false, false, false}};
    // Numbers the files, since a start refuses an output or presenter file that already exists.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request request{{}, c.camera, false, {}, temp.file(QStringLiteral("movie%1.mp4").arg(n))};
        if (c.presenter)
            request.presenter = temp.file(QStringLiteral("presenter%1.mov").arg(n));
        ++n;
        ASSERT_EQ(start(request)->message(), "");
        CameraBubble* bubble = engine.recording()->camera();
        ASSERT_EQ(bubble != nullptr, c.camera);
        // The stream is told to keep one window in the picture, by its id, and 0 stands for none.
        // With a separate presenter the bubble exists but must stay out of the movie.
        EXPECT_EQ(script.source.keptWindow, c.bubbleKept ? quint64(bubble->panel()->winId()) : 0u);
        if (c.bubbleKept) {
            // Guards the comparison above: if the panel had no window id, 0 would equal 0 and
            // prove nothing.
            EXPECT_NE(script.source.keptWindow, 0u);
        }
        auto stopped = launch(engine.stop());
        ASSERT_TRUE(pumpUntil([&] { return stopped->done; }));
    }
    EXPECT_TRUE(engine.hidesOwnWindows());
    // The engine follows the screen source at the time of asking, without a refresh.
    screen.hides = false;
    EXPECT_FALSE(engine.hidesOwnWindows());
}
