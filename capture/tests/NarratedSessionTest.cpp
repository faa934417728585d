/*
 * Runs RecordingSession against a scripted stream, a fed microphone and a clock moved by hand, and
 * checks which files remain. Each case starts the session, speaks, then finishes; the script
 * decides whether a movie gets written or even begins. launch gives an Outcome for a step, which
 * the case examines once it is done.
 */
#include "capture/RecordingSession.h"
#include "capture/tests/FakeStream.h"
#include "capture/tests/MediaFiles.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// A session whose fake stream reports its first frame at 7 s, with the fake
// microphone.
struct NarratedSession : ::testing::Test {
    ManualClock clock;
    TempFolder temp;
    StreamScript script;
    FakeAudioInput microphone;
    QString movie = temp.file("X.mp4");
    // Declared after the clock and the script it is built from, so it is also destroyed before
    // them.
    std::unique_ptr<RecordingSession> session = std::make_unique<RecordingSession>(clock, fakeStreams(script));

    void SetUp() override { session->microphone = &microphone; }
    std::shared_ptr<Outcome> start()
    {
        return launch(session->start(CaptureSource{}, movie, true, [](std::exception_ptr) {}));
    }
    // A second of 1 kHz from the first frame on.
    void speak() { microphone.feed(tone(1000, 0.5, 1.0, 48000), 7.0); }
    QStringList files() const
    {
        return QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace

TEST_F(NarratedSession, TheNarrationIsMixedIntoTheSavedMovie)
{
    script.writesMovie = true;
    ASSERT_FALSE(start()->error);
    EXPECT_TRUE(microphone.running());
    speak();
    auto finished = launch(session->finish());
    // Moving the manual clock does not bring this outcome; the event loop has to be pumped until
    // it arrives.
    ASSERT_TRUE(pumpUntil([&] { return finished->done; }, 60000));
    EXPECT_EQ(finished->message(), QString());
    EXPECT_FALSE(session->audioIssue());
    EXPECT_EQ(files(), QStringList{"X.mp4"});
    const Decoded sound = decodeSound(movie);
    // The full 0.5 that was fed, not a share of it. The window leaves out 0.1 s at each end, where
    // the tone starts and stops.
    EXPECT_NEAR(toneLevel(sound.samples, sound.rate, 1000, 0.1, 0.9), 0.5, 0.03);
}

TEST_F(NarratedSession, ANarrationThatCannotBeMixedStaysBesideTheMovie)
{
    // The recorder says the movie is saved, but nothing readable is there.
    ASSERT_FALSE(start()->error);
    speak();
    auto finished = launch(session->finish());
    ASSERT_TRUE(pumpUntil([&] { return finished->done; }, 60000));
    EXPECT_EQ(session->audioIssue(),
              "Saved the screen recording locally without narration. The microphone file is beside it in the file "
              "manager as X.voice.caf.");
    EXPECT_EQ(files(), QStringList{"X.voice.caf"});
}

TEST_F(NarratedSession, AStartThatTimesOutLeavesNoNarrationFile)
{
    // Frames come and the microphone hears them, but the movie never begins.
    script.startsWriting = false;
    auto started = start();
    script.events.firstFrame(std::chrono::seconds(7));
    speak();
    clock.advance(RecordingSession::kStartLimit);
    EXPECT_EQ(started->message(), "The screen recorder didn’t start. Try recording again.");
    auto finished = launch(session->finish());
    // The recorder never began, so finish has nothing to end on but its own limit, which is run
    // out by hand.
    clock.advance(RecordingSession::kFinishLimit);
    ASSERT_TRUE(finished->done);
    EXPECT_FALSE(microphone.running());
    EXPECT_EQ(files(), QStringList());
}
