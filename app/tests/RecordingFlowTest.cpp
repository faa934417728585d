/*
 * Drives a studio through recordings, countdowns, screenshots and previews, with fakes standing in
 * for the screens, the sound, the microphone and the capture stream. Time moves only when a test
 * advances the fixture's clock, so the steps before a capture can be checked to the millisecond.
 * Work that ends outside that clock, such as a screenshot or the saving of a movie, is awaited by
 * pumping the event loop until the studio is idle. The tests then look at what reached the
 * library: the clip, its file, the issue text and the page shown.
 */
#include "app/ActionStyle.h"
#include "app/pages/CapturePage.h"
#include "app/tests/StudioFixture.h"
#include "capture/CaptureEngine.h"
#include "capture/tests/FakeStream.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/FakeScreenSource.h"
#include "testsupport/FakeSystemSound.h"

#include <QFile>
#include <QFileInfo>

using namespace molvik;
using namespace molvik::test;

namespace {

using State = Studio::State;

// The script stays shared with the fake streams after SetUp. Tests change its fields later, read
// back what the stream was asked for, and raise stream events through it.
struct RecordingFlow : StudioFixture {
    FakeScreenSource screen;
    FakeSystemSound sound;
    FakeAudioInput microphone;
    StreamScript script;
    std::vector<State> states;

    void SetUp() override
    {
        // The two displays differ in size, so a result of 1440 by 900 shows that display 7 was the
        // one captured.
        screen.screens = {ScreenDisplay{7, QStringLiteral("Screen 7"), QRect(0, 0, 1440, 900), 1, true},
                          ScreenDisplay{9, QStringLiteral("Screen 9"), QRect(1440, 0, 1280, 800), 1, false}};
        script.writesMovie = true;
        make();
        permissions->allowAll();
        studio->useCapture({&screen, &sound, &microphone, fakeStreams(script), {}});
        // With the microphone on, saving leaves a narration issue in the library, which would
        // break the tests that expect none. The narration test switches it back on.
        studio->setMic(false);
        // The list is seeded with the current state, so an expected sequence begins with idle
        // although no change led there.
        states = {studio->state()};
        // The signal also fires for changes that leave the state alone. Comparing with the last
        // entry gives one entry per transition, while a state that comes back later, such as
        // preparing after a countdown, is still listed again.
        QObject::connect(studio.get(), &Observable::changed, [this] {
            if (states.empty() || states.back() != studio->state())
                states.push_back(studio->state());
        });
    }

    // Starts a recording without a countdown and lets it begin.
    void record()
    {
        studio->setDelay(false);
        studio->capture(true);
        // The capture begins 180 ms after the request, once the window has been hidden. A failed
        // assertion here leaves only this helper, not the test that called it.
        clock.advance(std::chrono::milliseconds(180));
        ASSERT_EQ(studio->state(), State::recording());
    }

    void stopAndSave()
    {
        // Saving may need turns of the event loop after stop() returns, so idle is awaited rather
        // than expected at once.
        studio->stop();
        ASSERT_TRUE(pumpUntil([&] { return studio->state() == State::idle(); }));
    }
};

} // namespace

TEST_F(RecordingFlow, WithoutTheCountdownARecordingGoesStraightToRecordingAndIsFiled)
{
    studio->setDelay(false);
    studio->capture(true);
    EXPECT_EQ(studio->state(), State::preparing());
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(script.made, 0) << "the window is hidden first";
    // Checks both sides of the 180 ms wait: at 179 ms no stream has been made, and one more
    // millisecond starts the recording.
    clock.advance(std::chrono::milliseconds(179));
    EXPECT_EQ(script.made, 0);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(studio->state(), State::recording());
    EXPECT_TRUE(studio->controlsReady());
    ASSERT_TRUE(studio->output());
    EXPECT_TRUE(studio->output()->startsWith(library.files() + "/"));
    EXPECT_TRUE(studio->output()->endsWith(".mp4"));
    // Comparing the base name with its own upper-case form shows that the file name holds no
    // lower-case letters.
    EXPECT_EQ(QFileInfo(*studio->output()).completeBaseName(), QFileInfo(*studio->output()).completeBaseName().toUpper());
    EXPECT_EQ(script.source.size, QSize(1440, 900));
    EXPECT_TRUE(script.source.pointer);

    studio->stop();
    EXPECT_EQ(studio->state(), State::idle()) << "the fake movie finishes at once";
    // Saving has already passed by the time stop() returns, so only the list kept by the observer
    // can show that it happened.
    EXPECT_EQ(states, (std::vector<State>{State::idle(), State::preparing(), State::recording(), State::saving(),
                                          State::idle()}));
    ASSERT_EQ(library.clips().size(), 1u);
    EXPECT_TRUE(library.clips().front().title.startsWith("Recording · "));
    EXPECT_TRUE(QFile::exists(library.files() + "/" + library.clips().front().filename));
    EXPECT_EQ(studio->page(), Page::library);
    // The output path is given up once the clip is filed, so a test that needs it afterwards has
    // to copy it while recording.
    EXPECT_FALSE(studio->output());
    EXPECT_FALSE(library.issue());
    EXPECT_EQ(shown, 1);
}

TEST_F(RecordingFlow, TheCountdownCountsItsDeadlinesFromTheFirstTick)
{
    studio->capture(true);
    clock.advance(std::chrono::milliseconds(180));
    EXPECT_EQ(studio->state(), State::countdown(3));
    EXPECT_TRUE(studio->controlsReady());
    // The machine sleeps for 0.7 s during the first second: the deadlines
    // stay where they were on the continuous clock.
    clock.sleepMachine(std::chrono::milliseconds(700));
    // The pending tick counts waking time only. It fires 1000 ms after the sleep, which is 1700 ms
    // on the continuous clock and so 700 ms late.
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(studio->state(), State::countdown(3));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(studio->state(), State::countdown(2));
    // The second deadline is still at 2000 ms. From 1700 ms only 300 ms remain, so 299 ms leave
    // the countdown at 2 and the next millisecond makes it 1. Had the deadlines been counted from
    // each tick, a full second would be needed here.
    clock.advance(std::chrono::milliseconds(299));
    EXPECT_EQ(studio->state(), State::countdown(2));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(studio->state(), State::countdown(1));
    EXPECT_EQ(script.made, 0);
    // From 2000 ms the last deadline, at 3000 ms, is a whole second away.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(studio->state(), State::recording());
    // Preparing appears twice: while the window is being hidden, and again between the last tick
    // and the start of the stream.
    EXPECT_EQ(states, (std::vector<State>{State::idle(), State::preparing(), State::countdown(3), State::countdown(2),
                                          State::countdown(1), State::preparing(), State::recording()}));
}

TEST_F(RecordingFlow, StopCancelsACountdownAndDoesNothingWhilePreparing)
{
    studio->capture(true);
    studio->stop();
    EXPECT_EQ(studio->state(), State::preparing()) << "stop does nothing while preparing";
    // 180 ms of preparing and 1000 ms of countdown bring it from 3 to 2.
    clock.advance(std::chrono::milliseconds(1180));
    ASSERT_EQ(studio->state(), State::countdown(2));
    studio->stop();
    EXPECT_EQ(studio->state(), State::idle());
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(studio->output());
    EXPECT_FALSE(studio->presenterOutput());
    EXPECT_TRUE(library.clips().empty());
    EXPECT_EQ(script.made, 0);
    EXPECT_FALSE(library.issue());
    // Five seconds run well past the two deadlines that were left, so a tick that survived the
    // cancelling would show up as a changed state.
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(studio->state(), State::idle());
}

TEST_F(RecordingFlow, ScreenshotsLandOnTheLibraryPageOrInCapturesWithAToast)
{
    // The round with the Library tool has to come first, because setTools() takes the tool away
    // and nothing puts it back.
    for (const bool libraryTool : {true, false}) {
        if (!libraryTool) {
            ASSERT_TRUE(studio->setTools({Page::capture, Page::dictate}));
        }
        studio->capture(false);
        // The countdown has not been switched off in this test, yet 180 ms are enough: it applies
        // to recordings and not to screenshots.
        clock.advance(std::chrono::milliseconds(180));
        ASSERT_TRUE(pumpUntil([&] { return studio->state().isIdle(); }));
        EXPECT_FALSE(library.issue()) << library.issue().value_or(QString()).toStdString();
        // The newest clip comes first, so in the second round, with two clips in the library, this
        // is the one just taken.
        const Clip& clip = library.clips().front();
        EXPECT_TRUE(clip.title.startsWith("Screenshot · ")) << libraryTool;
        EXPECT_TRUE(clip.filename.endsWith(".png"));
        // Loading the file proves that it decodes, since an unreadable image would have an empty
        // size.
        EXPECT_EQ(QImage(library.files() + "/" + clip.filename).size(), QSize(1440, 900));
        EXPECT_EQ(studio->page(), libraryTool ? Page::library : Page::capture);
        EXPECT_EQ(library.toast(), libraryTool ? std::nullopt : std::optional<QString>("Saved to Captures"));
    }
}

TEST_F(RecordingFlow, TitlesCarryTheMomentInTheLocalesOwnDateStyle)
{
    // A default-constructed QLocale holds the current default. It is kept because setDefault()
    // acts on the whole process and would otherwise reach later tests.
    const QLocale before;
    clock.setWallNow(QDateTime(QDate(2026, 12, 27), QTime(16, 5), Qt::LocalTime));
    // The US form has a narrow no-break space, U+202F, before PM, so an ordinary space there would
    // not match.
    const std::pair<const char*, QString> cases[] = {
        {"de_DE", QStringLiteral("27.12.2026, 16:05")},
        {"en_GB", QStringLiteral("27 Dec 2026, 16:05")},
        {"en_US", QStringLiteral("Dec 27, 2026, 4:05\u202fPM")},
    };
    for (const auto& [name, moment] : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        studio->capture(false);
        clock.advance(std::chrono::milliseconds(180));
        ASSERT_TRUE(pumpUntil([&] { return studio->state().isIdle(); }));
        ASSERT_FALSE(library.clips().empty());
        EXPECT_EQ(library.clips().front().title, QStringLiteral("Screenshot · ") + moment) << name;
    }
    QLocale::setDefault(before);
}

TEST_F(RecordingFlow, AnEmptyOrUnreadableMovieIsRemovedAndReported)
{
    script.writesMovie = false;
    // Covers a file of zero bytes and one that has bytes but is no movie; both must end the same
    // way.
    for (const QByteArray& content : {QByteArray(), QByteArray("not a movie")}) {
        // Cleared in each round, so that the message checked below cannot be left over from the
        // round before.
        library.setIssue(std::nullopt);
        record();
        const QString movie = *studio->output();
        // The stream writes nothing in this test, so the test puts the content at the output path
        // itself, before stop() makes the studio look at it.
        QFile file(movie);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        stopAndSave();
        EXPECT_FALSE(QFile::exists(movie));
        EXPECT_TRUE(library.clips().empty());
        EXPECT_EQ(library.issue(), "The recording was empty or unreadable, so it was removed.");
    }
}

TEST_F(RecordingFlow, ABrokenRecordingFilesWhatItHolds)
{
    script.writesMovie = false;
    for (const bool wroteData : {true, false}) {
        library.setIssue(std::nullopt);
        record();
        const QString movie = *studio->output();
        if (wroteData)
            writeSampleMovie(movie);
        // The stream reports its failure by itself, without a stop() from the user. Running what
        // is due on the clock is enough to bring the studio back to idle.
        script.events.didFail(std::make_exception_ptr(CaptureProblem(QStringLiteral("The disk is full."))));
        clock.runDue();
        EXPECT_EQ(studio->state(), State::idle());
        EXPECT_EQ(library.issue(), "The disk is full.");
        // The count is 1 in both rounds: the first files its movie, and the second has nothing to
        // file, so the clip from the first is still the only one.
        EXPECT_EQ(library.clips().size(), 1u) << wroteData;
        if (wroteData) {
            EXPECT_EQ(library.clips().front().title, "Interrupted capture");
        }
        EXPECT_EQ(QFile::exists(movie), wroteData);
    }
}

TEST_F(RecordingFlow, ANarrationProblemIsShownAfterTheClipIsFiled)
{
    studio->setMic(true);
    record();
    stopAndSave();
    ASSERT_EQ(library.clips().size(), 1u);
    // A missing narration does not cost the user the recording. The clip is filed, and the issue
    // only says what it lacks.
    EXPECT_EQ(library.issue(),
              "Saved the screen recording locally without narration. The microphone track was unavailable.");
}

TEST_F(RecordingFlow, TheScreenPreviewShowsAndHidesAndIsDroppedWhenTheDisplayChanges)
{
    studio->snapshot();
    EXPECT_TRUE(studio->previewing());
    studio->capture(true);
    EXPECT_EQ(studio->state(), State::idle()) << "no capture while the preview is taken";
    ASSERT_TRUE(pumpUntil([&] { return !studio->previewing(); }));
    ASSERT_TRUE(studio->preview());
    EXPECT_EQ(studio->preview()->size(), QSize(1440, 900));
    // snapshot() works as a switch: with a preview on show, the call drops it instead of taking
    // another.
    studio->snapshot();
    EXPECT_FALSE(studio->preview());

    studio->snapshot();
    // The display changes while the picture of the old one is still being taken. That picture is
    // thrown away when it arrives, and this does not count as an issue.
    studio->setDisplayID(9);
    ASSERT_TRUE(pumpUntil([&] { return !studio->previewing(); }));
    EXPECT_FALSE(studio->preview());
    EXPECT_FALSE(library.issue());
}

TEST_F(RecordingFlow, TheCapturePageStartsRecordingsAndScreenshots)
{
    CapturePage page(*studio);
    EXPECT_EQ(page.recordButton()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+R")));
    EXPECT_EQ(page.screenshotButton()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    page.recordButton()->click();
    EXPECT_EQ(studio->state(), State::preparing());
    // The first stop() has no effect while preparing. After 1180 ms the countdown stands at 2 and
    // the second stop() cancels it, so no recording is filed and the single clip counted below is
    // the screenshot.
    studio->stop();
    clock.advance(std::chrono::milliseconds(1180));
    studio->stop();
    ASSERT_EQ(studio->state(), State::idle());
    page.screenshotButton()->click();
    clock.advance(std::chrono::milliseconds(180));
    ASSERT_TRUE(pumpUntil([&] { return studio->state().isIdle(); }));
    ASSERT_EQ(library.clips().size(), 1u);
    EXPECT_TRUE(library.clips().front().filename.endsWith(".png"));
}
