/*
 * Drives RecordingSignal and RecordingSession on a hand-moved clock against a scripted stream, so
 * time limits are checked to the millisecond without real waiting. The stream behind the session
 * and the test share one StreamScript: the test sets its fields before the step that reads them,
 * fires script.events to play the recorder, and reads back counts such as stops. launch() starts a
 * coroutine and hands back an Outcome, which is read straight after an event or a clock advance.
 * Unplanned endings arrive on a second path, the handler given to start().
 */
#include "capture/RecordingSession.h"
#include "capture/tests/FakeStream.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

std::exception_ptr problem(const char* text)
{
    return std::make_exception_ptr(CaptureProblem(QString::fromUtf8(text)));
}

} // namespace

TEST(RecordingSignal, TheFirstResultWinsAndAResolvedSignalNeedsNoTimer)
{
    ManualClock clock;
    RecordingSignal signal(clock);
    signal.resolve(problem("first"));
    // This success comes second, and the wait below still reports "first": a later result can't
    // wipe out an earlier failure.
    signal.resolve();
    auto waited = launch(signal.wait(std::chrono::seconds(5), QStringLiteral("late")));
    EXPECT_TRUE(waited->done);
    EXPECT_EQ(waited->message(), "first");
    EXPECT_EQ(clock.pendingTimers(), 0);

    RecordingSignal late(clock);
    auto timed = launch(late.wait(std::chrono::seconds(5), QStringLiteral("late")));
    // 4999 ms leaves the wait open and one more ends it, so the limit falls at exactly five
    // seconds.
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_FALSE(timed->done);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(timed->message(), "late");
    // The timeout counts as the signal's first result. The resolve() after it changes nothing, and
    // a fresh wait gets "late" at once instead of its own text.
    late.resolve();
    EXPECT_EQ(launch(late.wait(std::chrono::seconds(1), QStringLiteral("x")))->message(), "late");
}

// The session's initializer uses clock and script, so both must be declared above it. Members are
// destroyed in reverse order, which also keeps the two alive until the session is gone.
struct SessionFixture : ::testing::Test {
    ManualClock clock;
    TempFolder temp;
    StreamScript script;
    std::unique_ptr<RecordingSession> session = std::make_unique<RecordingSession>(clock, fakeStreams(script));
    // Messages the interruption handler received, in order of arrival.
    std::vector<QString> interruptions;

    std::shared_ptr<Outcome> start(bool microphone = false)
    {
        // The handler wraps the exception in an Outcome just to borrow its message(). It captures
        // this, so the session must not call it once the fixture is gone.
        return launch(session->start(CaptureSource{}, temp.file(QStringLiteral("X.mp4")), microphone,
                                     [this](std::exception_ptr e) { interruptions.push_back(Outcome{true, e}.message()); }));
    }
};

TEST_F(SessionFixture, AMovieThatReportedItsStartEarlyMakesTheSessionLiveAtOnce)
{
    std::vector<Duration> frames;
    // Set before start(), because the scripted movie reports its first frame while start() is
    // still running; a callback set afterwards would miss the seven-second mark.
    session->onFirstFrame = [&](Duration at) { frames.push_back(at); };
    auto started = start();
    EXPECT_TRUE(started->done);
    EXPECT_FALSE(started->error);
    EXPECT_TRUE(session->live());
    EXPECT_EQ(frames, std::vector<Duration>{std::chrono::seconds(7)});
    // A second report is dropped whole: the callback stays silent and firstFrame() keeps 7 s
    // instead of moving to 9 s.
    script.events.firstFrame(std::chrono::seconds(9));
    EXPECT_EQ(frames.size(), 1u) << "the first frame is reported once";
    EXPECT_EQ(session->firstFrame(), std::chrono::seconds(7));
    EXPECT_FALSE(launch(session->finish())->error);
    EXPECT_FALSE(session->live());
    EXPECT_FALSE(script.alive) << "the stream goes with the finish";
}

TEST_F(SessionFixture, AMovieThatNeverStartsFailsTheStartAfterTwelveSeconds)
{
    // With no report from the movie, the clock alone can end the start.
    script.startsWriting = false;
    auto started = start();
    clock.advance(std::chrono::milliseconds(11999));
    EXPECT_FALSE(started->done);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(started->message(), "The screen recorder didn’t start. Try recording again.");
    EXPECT_FALSE(session->live());
    // The failure reaches the caller through start()'s own outcome. Calling the handler as well
    // would report one problem twice.
    EXPECT_TRUE(interruptions.empty());
    // Capture was already running when the start timed out, so the finish still has a stream to
    // stop, once, and ends without the clock moving.
    auto finished = launch(session->finish());
    EXPECT_TRUE(finished->done);
    EXPECT_EQ(script.stops, 1);
}

TEST_F(SessionFixture, UnplannedEndsReachTheHandlerOnceWithTheFirstError)
{
    struct Case {
        const char* name;
        std::function<void(StreamScript&)> events;
        const char* reported;
    };
    const Case cases[] = {
        {"the movie finished by itself", [](StreamScript& s) { s.events.didFinishRecording(); },
         "Recording ended outside Molvik."},
        {"the stream stopped, then the movie failed",
         [](StreamScript& s) {
             // Two events for one ending. The first supplies the error; the second must neither
             // call the handler again nor replace "stream" with "output".
             s.events.didStopWithError(problem("stream"));
             s.events.didFail(problem("output"));
         },
         "stream"},
        {"the movie failed", [](StreamScript& s) { s.events.didFail(problem("disk full")); }, "disk full"},
    };
    for (const Case& c : cases) {
        // Script and session both carry state from the previous case. The script is assigned in
        // place because the streams work on this very object.
        script = StreamScript{};
        interruptions.clear();
        session = std::make_unique<RecordingSession>(clock, fakeStreams(script));
        ASSERT_FALSE(start()->error) << c.name;
        c.events(script);
        // Comparing the whole list catches a second call as well as a wrong text.
        EXPECT_EQ(interruptions, std::vector<QString>{QString::fromUtf8(c.reported)}) << c.name;
        EXPECT_FALSE(session->live()) << c.name;
        // After an interruption the wait for the movie is short.
        script.finishesOnStop = false;
        auto finished = launch(session->finish());
        // The stop brings no finished event here, so the clock alone ends this wait.
        clock.advance(RecordingSession::kFinishLimitAfterInterruption);
        ASSERT_TRUE(finished->done) << c.name;
    }
}

TEST_F(SessionFixture, FinishWaitsForTheMovieAndReportsWhatKeptItFromFinishing)
{
    // written is the movie's size in bytes when the finish begins. A limit of zero means the
    // finish must be done without any clock advance; otherwise it must end exactly at the limit.
    struct Case {
        const char* name;
        bool finishesOnStop;
        const char* stopFailure;
        qint64 written;
        Duration limit;
        const char* failure;
    };
    // A failed stop doesn't spoil a movie that finished, but if the movie never finishes, the
    // stop's own error is preferred to the general message. The long take is three seconds' worth
    // of rewriting plus one byte: it gets three extra seconds, and the odd byte adds nothing.
    const Case cases[] = {
        {"saved", true, "", 0, Duration::zero(), ""},
        {"the stop failed but the movie finished", true, "stop", 0, Duration::zero(), ""},
        {"never finished", false, "", 0, RecordingSession::kFinishLimit,
         "The recorder didn’t finish saving the movie."},
        {"never finished after a failed stop", false, "stop", 0, RecordingSession::kFinishLimit, "stop"},
        {"a long take has longer to be rewritten", false, "", 3 * RecordingSession::kRewrittenPerSecond + 1,
         RecordingSession::kFinishLimit + std::chrono::seconds(3), "The recorder didn’t finish saving the movie."},
    };
    for (const Case& c : cases) {
        script = StreamScript{};
        session = std::make_unique<RecordingSession>(clock, fakeStreams(script));
        ASSERT_FALSE(start()->error) << c.name;
        // The file gets its size after the start and before the finish, since the finish derives
        // its limit from it. resize() sets the length without the test writing that many bytes.
        QFile movie(temp.file(QStringLiteral("X.mp4")));
        ASSERT_TRUE(movie.open(QIODevice::WriteOnly));
        ASSERT_TRUE(movie.resize(c.written)) << "a sparse file";
        movie.close();
        // These can still change after the start because the fake reads them when the stop
        // arrives.
        script.finishesOnStop = c.finishesOnStop;
        script.stopFailure = QString::fromUtf8(c.stopFailure);
        auto finished = launch(session->finish());
        if (c.limit > Duration::zero()) {
            clock.advance(c.limit - std::chrono::milliseconds(1));
            EXPECT_FALSE(finished->done) << c.name;
            clock.advance(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(finished->done) << c.name;
        EXPECT_EQ(finished->message(), QString::fromUtf8(c.failure)) << c.name;
        EXPECT_FALSE(script.alive) << c.name;
    }
}

TEST_F(SessionFixture, AStartThatFailedBeforeCaptureFinishesWithoutStoppingOrWaiting)
{
    // The start fails before anything is captured, so the finish has no stream to stop and no
    // movie to wait for.
    script.captureFailure = QStringLiteral("no screen");
    EXPECT_EQ(start()->message(), "no screen");
    auto finished = launch(session->finish());
    EXPECT_TRUE(finished->done);
    EXPECT_FALSE(finished->error);
    EXPECT_EQ(script.stops, 0);
    // The start's twelve-second timer must not be left behind either.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(SessionFixture, EventsDuringTheFinishInterruptNothing)
{
    ASSERT_FALSE(start()->error);
    // Keeps the finish open so that events can arrive in the middle of it.
    script.finishesOnStop = false;
    auto finished = launch(session->finish());
    // During a finish a stream error neither ends the wait nor becomes its result; the movie's own
    // event settles it.
    script.events.didStopWithError(problem("late"));
    EXPECT_FALSE(finished->done);
    script.events.didFinishRecording();
    EXPECT_TRUE(finished->done);
    EXPECT_FALSE(finished->error);
    EXPECT_TRUE(interruptions.empty());
}

namespace {
// As the engine does: the session goes as soon as its finish returns.
QCoro::Task<> finishAndDrop(std::unique_ptr<RecordingSession>& session)
{
    // A failed finish throws out of co_await. Swallowing that lets reset() run for both outcomes.
    try {
        co_await session->finish();
    } catch (...) {
    }
    // The session is destroyed while the stream event that resumed this coroutine is still on the
    // call stack, so nothing further up may touch the session afterwards.
    session.reset();
}
} // namespace

TEST_F(SessionFixture, AMovieThatFinishesLateMayEndTheSessionInsideItsOwnReport)
{
    for (const bool failed : {false, true}) {
        script = StreamScript{};
        session = std::make_unique<RecordingSession>(clock, fakeStreams(script));
        ASSERT_FALSE(start()->error);
        script.finishesOnStop = false;
        auto finished = launch(finishAndDrop(session));
        EXPECT_FALSE(finished->done);
        // The events outlive the stream's owner for the length of the call.
        const RecordingStream::Events events = script.events;
        if (failed)
            events.didFail(problem("disk full"));
        else
            events.didFinishRecording();
        // The event resumed the coroutine, which ran through reset() before the event call
        // returned.
        EXPECT_TRUE(finished->done);
        EXPECT_EQ(session, nullptr);
        EXPECT_TRUE(interruptions.empty());
    }
}

TEST_F(SessionFixture, TheNarrationStepNeverCostsTheMovie)
{
    // afterSave is the step run once the movie is saved, and the text it returns becomes
    // audioIssue() unchanged. rawBeside puts the raw take next to the movie, which the message
    // then names.
    struct Case {
        const char* name;
        bool microphone;
        std::function<QCoro::Task<std::optional<QString>>(QString)> afterSave;
        bool rawBeside;
        std::optional<QString> issue;
    };
    const auto says = [](std::optional<QString> text) {
        // The coroutine reads text from the lambda object, not from its own frame, so the stored
        // function must outlive the running task.
        return [text](QString) -> QCoro::Task<std::optional<QString>> { co_return text; };
    };
    const auto fails = [](QString) -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("mix");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of surfacing when the task is awaited.
        co_return std::nullopt;
    };
    const Case cases[] = {
        {"no microphone", false, {}, false, std::nullopt},
        {"microphone without a take", true, {}, false,
         "Saved the screen recording locally without narration. The microphone track was unavailable."},
        {"mixed", true, says(std::nullopt), false, std::nullopt},
        {"mixed with a notice", true, says(QStringLiteral("Voice isolation was skipped.")), false,
         "Voice isolation was skipped."},
        {"mixing failed, the take beside the movie", true, fails, true,
         "Saved the screen recording locally without narration. The microphone file is beside it in the file "
         "manager as X.voice.caf."},
    };
    for (const Case& c : cases) {
        script = StreamScript{};
        session = std::make_unique<RecordingSession>(clock, fakeStreams(script));
        session->afterSave = c.afterSave;
        // The cases share one folder, so a take left by another case would be found beside this
        // movie.
        QFile::remove(temp.file(QStringLiteral("X.voice.caf")));
        if (c.rawBeside)
            temp.write(QStringLiteral("X.voice.caf"), "raw");
        ASSERT_FALSE(start(c.microphone)->error) << c.name;
        auto finished = launch(session->finish());
        ASSERT_TRUE(finished->done) << c.name;
        // Even a mixing step that throws leaves the finish without an error; the trouble shows in
        // audioIssue() alone.
        EXPECT_FALSE(finished->error) << c.name;
        EXPECT_EQ(session->audioIssue(), c.issue) << c.name;
    }
}
