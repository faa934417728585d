/*
 * Checks the pause arithmetic, the loudness meter and the recorder without a sound server: the
 * clock moves only when a test advances it, and both sound sources are fakes. A recorder test
 * starts a take, feeds sound stamped with that clock, stops, and mostly reads the file back to
 * measure lengths and tones. The microphone plays 880 Hz unless told otherwise and the apps 440
 * Hz, so a tone in the wrong place tells where it leaked from. The apps' sound passes through a
 * locked queue that the capture drains at its own pace, so some checks pump the event loop first.
 */
#include "meetings/MeetingAudioTimeline.h"
#include "meetings/MeetingError.h"
#include "meetings/MeetingRecorder.h"
#include "meetings/tests/MeetingTrackReader.h"
#include "platform/Audio.h"
#include "platform/SystemSound.h"
#include "meetings/tests/AwaitTask.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numbers>

#include <sys/resource.h>

using namespace molvik;
using namespace std::chrono_literals;

namespace {

Duration s(double seconds)
{
    return fromSeconds(seconds);
}

// --- the timeline ---

TEST(MeetingAudioTimeline, PausesAreCutOutOfTheRecording)
{
    MeetingAudioTimeline timeline;
    // With no pause behind it, a time comes back unchanged.
    EXPECT_EQ(timeline.adjusted(s(5)), s(5));
    timeline.setPaused(true, s(10));
    // A second pause keeps the first pause time.
    timeline.setPaused(true, s(12));
    // A time inside an open pause has no place in the file, so the answer is nullopt and not the
    // time the pause began.
    EXPECT_EQ(timeline.adjusted(s(11)), std::nullopt);
    timeline.setPaused(false, s(25));
    // Counted from the first pause at 10, the resume at 25 omits 15 s; had the second call moved
    // the start to 12, it would be 13.
    EXPECT_EQ(timeline.omitted(), s(15));

    struct Case {
        double at;
        std::optional<double> written;
    };
    // Late buffers from before the resume never reach the file.
    for (const Case& c : {Case{24.9, std::nullopt}, Case{25, 10.0}, Case{30, 15.0}}) {
        // The moment of the resume is recorded again: 25 - 15 = 10, just where the pause began, so
        // the file runs on without a gap. 24.9 still falls in the pause and is dropped, although
        // the timeline is running by now.
        const auto got = timeline.adjusted(s(c.at));
        EXPECT_EQ(got, c.written ? std::optional(s(*c.written)) : std::nullopt) << c.at;
    }

    timeline.setPaused(true, s(40));
    timeline.setPaused(false, s(41));
    // Pauses add up: 15 + 1 = 16 s omitted, so 50 lands at 50 - 16 = 34.
    EXPECT_EQ(timeline.omitted(), s(16));
    EXPECT_EQ(timeline.adjusted(s(50)), s(34));
    // A resume while running changes nothing.
    timeline.setPaused(false, s(60));
    EXPECT_EQ(timeline.omitted(), s(16));
}

TEST(MeetingAudioTimeline, AResumeBeforeThePauseIsRefusedAndChangesNothing)
{
    MeetingAudioTimeline timeline;
    timeline.setPaused(true, s(10));
    try {
        timeline.setPaused(false, s(9));
        // FAIL leaves the test here; without it, a resume that did not throw would slip through
        // the try block unnoticed.
        FAIL() << "resumed before the pause";
    } catch (const MeetingError& e) {
        EXPECT_EQ(e.message(), MeetingAudioTimeline::kClockChanged);
    }
    // The refusal must keep the pause open with its start still at 10, which the resume at 11 then
    // proves by omitting exactly 1 s.
    EXPECT_TRUE(timeline.paused());
    timeline.setPaused(false, s(11));
    EXPECT_EQ(timeline.omitted(), s(1));
}

// --- levels ---

TEST(MeetingAudioMeter, DecibelsMapOntoTheMeter)
{
    struct Case {
        double dB;
        float level;
    };
    // The meter is 0 up to -55 dB and full from -6 dB. -30.5 is halfway between the two yet reads
    // 0.366 and not 0.5, so the scale between them is a curve. NaN and minus infinity, which a
    // logarithm of bad or silent input can give, must read 0.
    for (const Case& c : {Case{-80, 0}, Case{-55, 0}, Case{-30.5, 0.366f}, Case{-6, 1}, Case{0, 1},
                          Case{std::nan(""), 0}, Case{-INFINITY, 0}})
        EXPECT_NEAR(MeetingAudioMeter::level(c.dB), c.level, 0.001) << c.dB;
}

TEST(MeetingAudioMeter, BuffersReadTheirLoudness)
{
    // 16 bits at an RMS of 0.1 (-20 dB): a square wave of ±3277.
    PcmBuffer square({AudioFormat::Sample::int16, 48000, 1, false}, 480);
    square.setFrameLength(480);
    for (int i = 0; i < 480; ++i)
        square.int16Channel(0)[i] = qint16(i % 2 ? 3277 : -3277);
    // A square wave's RMS equals its height, 3277 / 32768 = 0.1. A straight scale would put -20 dB
    // at 35 / 49 = 0.714; the curve gives 0.614.
    EXPECT_NEAR(MeetingAudioMeter::strength(square), 0.614, 0.002);

    // Only the frames in use count: the rest of the storage is silence.
    PcmBuffer loud(AudioFormat::floatMono(48000), 960);
    loud.setFrameLength(480);
    std::fill_n(loud.floatChannel(0), 480, 0.5f);
    // 480 frames at 0.5 have an RMS of 0.5, about -6 dB. Averaged over all 960 frames of storage
    // it would be about 0.354, or -9 dB, and the level would come out lower.
    EXPECT_NEAR(MeetingAudioMeter::strength(loud), MeetingAudioMeter::level(20 * std::log10(0.5)), 0.001);

    PcmBuffer silence(AudioFormat::floatMono(48000), 480);
    silence.setFrameLength(480);
    EXPECT_EQ(MeetingAudioMeter::strength(silence), 0);
    const std::vector<float> zeros(960, 0.0f);
    EXPECT_EQ(MeetingAudioMeter::strength(zeros), 0);
    // An empty span has no frames to average over and must still read as silence.
    EXPECT_EQ(MeetingAudioMeter::strength(std::span<const float>{}), 0);
}

// --- the recorder over fakes ---

std::vector<float> tone(double frequency, double seconds, int channels, double amplitude = 0.5)
{
    // Counts whole frames; the samples are interleaved and each channel of a frame gets the same
    // value. Half a second in stereo is 24000 frames, so 48000 floats.
    const auto frames = size_t(seconds * 48000);
    std::vector<float> out(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * size_t(channels) + size_t(c)] =
                float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / 48000));
    return out;
}

// The other apps' sound as the test plays it: chunks of 20 ms at 48 kHz
// stereo, each heard when the test says, or a breakdown.
class ScriptedSound final : public SystemSound {
public:
    // Held by shared_ptr in both the source and its captures, so a capture can go on reading after
    // the source is gone. The lock guards the chunks and the failure, and ready is signalled
    // whenever either is added.
    struct State {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<std::pair<Duration, std::vector<float>>> chunks;
        std::optional<std::string> failure;
    };
    // Not covered by the lock: the tests set it before they start a recorder.
    bool available = true;
    std::shared_ptr<State> state = std::make_shared<State>();

    std::unique_ptr<SoundCapture> captureOutput() override
    {
        // The recorder has to turn this into its own kNoSystemSound, which the "no monitor" case
        // checks.
        if (!available)
            throw std::runtime_error("no monitor");
        return std::make_unique<Capture>(state);
    }

    void play(Duration from, const std::vector<float>& interleaved)
    {
        std::lock_guard guard(state->lock);
        // Steps in floats, not frames: 1920 floats are 960 stereo frames. The stamp therefore
        // halves the position, so the second chunk is heard at from + 960 / 48000 s, 20 ms later.
        // The last chunk may be shorter.
        for (size_t at = 0; at < interleaved.size(); at += 1920) {
            const size_t end = std::min(interleaved.size(), at + 1920);
            state->chunks.emplace_back(from + fromSeconds(double(at / 2) / 48000),
                                       std::vector<float>(interleaved.begin() + qsizetype(at),
                                                          interleaved.begin() + qsizetype(end)));
        }
        state->ready.notify_all();
    }
    void breakDown(std::string why)
    {
        std::lock_guard guard(state->lock);
        state->failure = std::move(why);
        state->ready.notify_all();
    }
    // True once the last chunk has been taken from the queue; its reader may still be busy writing
    // it.
    bool allRead()
    {
        std::lock_guard guard(state->lock);
        return state->chunks.empty();
    }

private:
    class Capture final : public SoundCapture {
    public:
        explicit Capture(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        int rate() const override { return 48000; }
        int channels() const override { return 2; }
        int read(float* out, int frames) override
        {
            // A unique_lock, because the wait below has to release the mutex while it sleeps so
            // that play and breakDown can get in.
            std::unique_lock guard(m_state->lock);
            // As a monitor does: wait about a fragment for sound.
            m_state->ready.wait_for(guard, 20ms, [&] { return m_state->failure || !m_state->chunks.empty(); });
            // The failure counts only when the queue is empty, so sound played before a breakdown
            // is still delivered.
            if (m_state->chunks.empty() && m_state->failure)
                throw std::runtime_error(*m_state->failure);
            // Zero frames means no sound yet, and the caller may read again; a breakdown is told
            // by the exception instead.
            if (m_state->chunks.empty())
                return 0;
            // The samples are moved out before pop_front destroys their chunk. The chunk leaves
            // the queue whole, so a caller has to ask for at least 960 frames at a time to get all
            // of its sound.
            auto [at, samples] = std::move(m_state->chunks.front());
            m_state->chunks.pop_front();
            const int n = std::min(frames, int(samples.size() / 2));
            std::copy_n(samples.begin(), n * 2, out);
            m_heard = at;
            return n;
        }
        // Tells when the chunk of the latest read was heard, so ask after that read and from the
        // same thread: the value is returned without the lock. Before the first chunk it is zero.
        Duration heardAt() const override { return m_heard; }

    private:
        std::shared_ptr<State> m_state;
        Duration m_heard{};
    };
};

using test::awaitTask;

// Gives the message of a MeetingError, or a text that equals none of the expected messages when
// nothing was thrown. An exception of another type passes through and fails the test.
template <typename F> QString failureOf(F&& f)
{
    try {
        f();
    } catch (const MeetingError& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

// The recorders get the input, the clock and the sound from here without owning them, so they must
// be gone before the fixture is. The interruptions of all recorders in a test gather in one list.
struct MeetingRecorderTest : testing::Test {
    test::ManualClock clock;
    test::FakeAudioInput input;
    ScriptedSound sound;
    test::TempFolder folder;
    std::vector<QString> interruptions;

    std::shared_ptr<MeetingRecorder> make()
    {
        auto recorder = std::make_shared<MeetingRecorder>(input, &sound, clock);
        recorder->setInterrupted([this](const QString& m) { interruptions.push_back(m); });
        return recorder;
    }
    double now() const { return toSeconds(clock.now()); }
    // Feeds the whole stretch as one buffer that begins at the clock's present time. The clock
    // itself does not move, so a test that goes on feeding advances it by as much as it fed.
    void feedMicrophone(double seconds, double frequency = 880)
    {
        input.feed(tone(frequency, seconds, 1), now());
    }
};

TEST_F(MeetingRecorderTest, AnIdleRecorderStopsAtOnceAndCannotPause)
{
    auto recorder = make();
    // With no take there is nothing to finish: no warning, and no failure either, unlike a call
    // that was started and captured nothing.
    EXPECT_EQ(awaitTask(recorder->stop()), std::nullopt);
    EXPECT_EQ(recorder->readLevel(), 0);
    EXPECT_EQ(failureOf([&] { recorder->setPaused(true); }), MeetingRecorder::kStopped);
}

TEST_F(MeetingRecorderTest, AStartThatCannotRecordLeavesNoFile)
{
    struct Case {
        const char* what;
        QString destination;
        bool includeApps;
        std::function<void(MeetingRecorderTest&)> arrange;
        QString message;
    };
    // Its one byte lets the check at the end show that the refused start neither emptied nor
    // rewrote the file.
    const QString taken = folder.write(QStringLiteral("taken.m4a"), "x");
    const std::vector<Case> cases{
        // The destination is checked before the microphone.
        {"taken", taken, false, [](MeetingRecorderTest& t) { t.input.setDefaultInput(std::nullopt); },
         MeetingRecorder::kNewDestination},
        {"relative", QStringLiteral("meeting.m4a"), false, {}, MeetingRecorder::kNewDestination},
        {"no microphone", folder.file(QStringLiteral("a.m4a")), false,
         [](MeetingRecorderTest& t) { t.input.setDefaultInput(std::nullopt); }, MeetingRecorder::kMicrophoneAccess},
        {"microphone refuses", folder.file(QStringLiteral("b.m4a")), false,
         [](MeetingRecorderTest& t) { t.input.startFailure = QStringLiteral("busy"); },
         MeetingRecorder::kMicrophoneDidNotStart},
        {"no monitor", folder.file(QStringLiteral("c.mov")), true,
         [](MeetingRecorderTest& t) { t.sound.available = false; }, MeetingRecorder::kNoSystemSound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the case before arranged, as all cases share the fixture. The device comes
        // from a fresh fake, since a case may have removed this one's.
        input.setDefaultInput(test::FakeAudioInput().defaultInput());
        input.startFailure.clear();
        sound.available = true;
        // The "relative" case arranges nothing, and calling an empty std::function would throw.
        if (c.arrange)
            c.arrange(*this);
        auto recorder = make();
        EXPECT_EQ(failureOf([&] { awaitTask(recorder->start(c.destination, c.includeApps)); }), c.message);
        if (c.destination != taken) {
            EXPECT_FALSE(QFile::exists(c.destination));
        }
        // A start that failed leaves the recorder as idle as a new one, with nothing for stop to
        // report.
        EXPECT_EQ(awaitTask(recorder->stop()), std::nullopt);
    }
    EXPECT_EQ(test::TempFolder::read(taken), "x");
}

TEST_F(MeetingRecorderTest, AStartCancelledFirstCreatesNothing)
{
    auto recorder = make();
    CancelSource cancel;
    const CancelToken token = cancel.token();
    cancel.cancel();
    const QString destination = folder.file(QStringLiteral("m.m4a"));
    EXPECT_THROW(awaitTask(recorder->start(destination, false, token)), MeetingCancelled);
    EXPECT_FALSE(QFile::exists(destination));
    // The cancellation has to be noticed before the microphone is opened, not cleaned up after it.
    EXPECT_EQ(input.opened, 0);
}

TEST_F(MeetingRecorderTest, TheMicrophoneFileHoldsNothingOfThePause)
{
    auto recorder = make();
    const QString destination = folder.file(QStringLiteral("m.m4a"));
    awaitTask(recorder->start(destination, false));
    feedMicrophone(1.0);
    EXPECT_GT(recorder->readLevel(), 0.5f);
    EXPECT_EQ(recorder->readLevel(), 0) << "the level is the loudest since the last reading";
    // A resume while running changes nothing but the level.
    clock.advance(1s);
    feedMicrophone(0.1);
    recorder->setPaused(false);
    // The 0.1 s just fed would read as loud; it is the call to setPaused that clears the level,
    // even though the take was never paused.
    EXPECT_EQ(recorder->readLevel(), 0);

    // Moves the clock to the end of the 0.1 s just fed, so the pause begins after 1.1 s of
    // recorded sound.
    clock.advance(100ms);
    recorder->setPaused(true);
    // Another frequency than the recorded one, so that sound leaking out of the pause would show
    // up in the file as 440 Hz.
    feedMicrophone(1.0, 440);
    EXPECT_EQ(recorder->readLevel(), 0);
    clock.advance(1s);
    recorder->setPaused(false);
    feedMicrophone(1.0);

    EXPECT_EQ(awaitTask(recorder->stop()), std::nullopt);
    EXPECT_EQ(recorder->destination(), destination);
    EXPECT_FALSE(recorder->dropped());
    EXPECT_TRUE(interruptions.empty());
    // The recording is readable and writable by its owner alone.
    EXPECT_EQ(test::TempFolder::mode(destination) & 0777, 0600u);
    const auto facts = test::readMovie(destination);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->indexFirst);
    const auto recording = test::readRecording(destination);
    ASSERT_TRUE(recording);
    ASSERT_EQ(recording->tracks.size(), 1u);
    const test::RecordedTrack& mic = recording->tracks[0];
    EXPECT_EQ(mic.codec, QStringLiteral("aac"));
    EXPECT_EQ(mic.rate, 44100);
    EXPECT_EQ(mic.channels, 1);
    // 1.1 s before the pause and 1 s after it; the sound captured during
    // the pause is not there.
    EXPECT_NEAR(mic.seconds(), 2.1, 0.1);
    // The window spans the cut at 1.1 s and keeps clear of both ends. The pieces before it hold
    // 880 and 88 whole periods, so the tone runs on in phase and its amplitude of 0.5 is not
    // cancelled at the joins.
    EXPECT_GT(test::toneAmplitude(mic, 880, 0.2, 1.8), 0.4);
    EXPECT_LT(test::toneAmplitude(mic, 440, 0.2, 1.8), 0.02);
}

TEST_F(MeetingRecorderTest, FinishingTellsWhatTheCallFileHolds)
{
    struct Case {
        const char* what;
        bool microphone;
        bool apps;
        // With a warning the file is kept and stop returns the sentence; with a failure stop
        // throws it and the file is removed.
        std::optional<QString> warning;
        QString failure;
    };
    const std::vector<Case> cases{
        {"both", true, true, std::nullopt, {}},
        {"microphone only", true, false, MeetingRecorder::kOnlyMicrophone, {}},
        {"apps only", false, true, MeetingRecorder::kOnlySystemSound, {}},
        {"nothing", false, false, std::nullopt, MeetingRecorder::kNothingCaptured},
    };
    // Gives each case a file of its own, as a recorder refuses a destination that already exists.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto recorder = make();
        const QString destination = folder.file(QStringLiteral("call%1.mov").arg(++n));
        awaitTask(recorder->start(destination, true));
        // The apps' sound starts half a second after the microphone.
        const Duration from = clock.now();
        if (c.microphone)
            feedMicrophone(1.5);
        // Half a second late and 1 s long, the apps' sound ends together with the microphone's 1.5
        // s.
        if (c.apps)
            sound.play(from + 500ms, tone(440, 1.0, 2));
        // Stopping with chunks still queued could cut the apps' track short and would leave them
        // for the next case to record.
        ASSERT_TRUE(test::pumpUntil([&] { return sound.allRead(); }));
        if (!c.failure.isEmpty()) {
            EXPECT_EQ(failureOf([&] { awaitTask(recorder->stop()); }), c.failure);
            EXPECT_FALSE(QFile::exists(destination));
            continue;
        }
        EXPECT_EQ(awaitTask(recorder->stop()), c.warning);
        const auto recording = test::readRecording(destination);
        ASSERT_TRUE(recording);
        // A side that was never heard still gets its track, so the apps are always first and the
        // microphone second.
        ASSERT_EQ(recording->tracks.size(), 2u);
        const test::RecordedTrack& apps = recording->tracks[0];
        const test::RecordedTrack& mic = recording->tracks[1];
        EXPECT_EQ(apps.rate, 48000);
        EXPECT_EQ(apps.channels, 2);
        EXPECT_EQ(mic.rate, 48000);
        EXPECT_EQ(mic.channels, 1);
        EXPECT_EQ(recording->errors, 0);
        // A silent track is silence as long as the other.
        EXPECT_NEAR(apps.seconds(), mic.seconds(), 0.05);
        if (!c.apps) {
            EXPECT_LT(test::rms(apps, 0, apps.seconds()), 0.001);
        }
        if (!c.microphone) {
            EXPECT_LT(test::rms(mic, 0, mic.seconds()), 0.001);
        }
        if (c.microphone) {
            EXPECT_NEAR(mic.seconds(), 1.5, 0.1);
            EXPECT_GT(test::toneAmplitude(mic, 880, 0.1, 1.4), 0.4);
        }
        if (c.apps && c.microphone) {
            // Both tracks start at the first sound: the apps' is half a
            // second of silence first.
            EXPECT_NEAR(apps.seconds(), 1.5, 0.1);
            // The tone begins at 0.5 s. The windows stay 0.05 to 0.1 s away from that edge and
            // from the ends, where lossy coding blurs the sound.
            EXPECT_LT(test::rms(apps, 0.05, 0.45), 0.01);
            EXPECT_GT(test::toneAmplitude(apps, 440, 0.6, 1.4), 0.4);
            EXPECT_LT(test::toneAmplitude(apps, 880, 0.6, 1.4), 0.02);
        }
    }
}

TEST_F(MeetingRecorderTest, ABrokenMonitorInterruptsTheCallAndTheFileKeepsWhatCame)
{
    auto recorder = make();
    const QString destination = folder.file(QStringLiteral("call.mov"));
    awaitTask(recorder->start(destination, true));
    sound.play(clock.now(), tone(440, 0.5, 2));
    feedMicrophone(0.5);
    // The half second queued above is read before this failure shows, so it still belongs in the
    // file.
    sound.breakDown("System audio stopped: Connection terminated.");
    const QString expected = MeetingRecorder::kInterrupted + QStringLiteral("System audio stopped: Connection terminated.");
    ASSERT_TRUE(test::pumpUntil([&] { return !interruptions.empty(); }));
    EXPECT_EQ(interruptions, std::vector<QString>{expected});
    // Nothing more is taken in, and pausing reports why.
    feedMicrophone(1.0);
    EXPECT_EQ(failureOf([&] { recorder->setPaused(true); }), expected);

    // The file could be finished, so stop does not throw; it returns the sentence of the
    // interruption as its warning.
    EXPECT_EQ(awaitTask(recorder->stop()), expected);
    const auto recording = test::readRecording(destination);
    ASSERT_TRUE(recording);
    ASSERT_EQ(recording->tracks.size(), 2u);
    // 0.5 and not 1.5 s: the second fed after the interruption was not taken in.
    EXPECT_NEAR(recording->tracks[1].seconds(), 0.5, 0.1);
}

TEST_F(MeetingRecorderTest, AMicrophoneThatFallsSilentIsReportedOnce)
{
    auto recorder = make();
    const QString destination = folder.file(QStringLiteral("m.m4a"));
    awaitTask(recorder->start(destination, false));
    feedMicrophone(1.0);
    clock.advance(1s);
    feedMicrophone(0.5);
    clock.advance(3s);
    // Gives a check that is due the chance to run; without it the list would be empty whatever the
    // recorder thought.
    QCoreApplication::processEvents();
    EXPECT_TRUE(interruptions.empty()) << "3 s of silence is not yet a stopped microphone";
    // The last buffer came at 1 s. The clock stood at 4 s for the check above and stands at 6 s
    // now, so the limit has to lie between 3 and 5 s without a buffer.
    clock.advance(2s);
    ASSERT_TRUE(test::pumpUntil([&] { return !interruptions.empty(); }));
    clock.advance(5s);
    // Five seconds more without a buffer: a recorder that reported on every check would add a
    // second interruption here.
    QCoreApplication::processEvents();
    EXPECT_EQ(interruptions, std::vector<QString>{MeetingRecorder::kMicrophoneStopped});
    EXPECT_EQ(awaitTask(recorder->stop()), MeetingRecorder::kMicrophoneStopped);
    EXPECT_TRUE(QFile::exists(destination));
}

// A quiet room delivers buffers of zeros: that is sound, not a stopped
// microphone. Only buffers that stop coming are.
TEST_F(MeetingRecorderTest, ASilentMicrophoneRecordsOnUntilItsBuffersStop)
{
    for (const bool call : {false, true}) {
        SCOPED_TRACE(call ? "call" : "microphone");
        // The list belongs to the fixture, and the microphone round has left its interruption in
        // it.
        interruptions.clear();
        auto recorder = make();
        const QString destination = folder.file(call ? QStringLiteral("quiet.mov") : QStringLiteral("quiet.m4a"));
        awaitTask(recorder->start(destination, call));
        const std::vector<float> silence(48000, 0.0f);
        // Ten seconds of zeros are twice the gap that counts as a stopped microphone in the test
        // above, but here a buffer arrives every second. The events are processed each time, so a
        // wrong report would show.
        for (int second = 0; second < 10; ++second) {
            ASSERT_TRUE(input.feed(silence, now()));
            // 96000 floats are 48000 stereo frames, one second like the microphone's buffer.
            if (call)
                sound.play(clock.now(), std::vector<float>(96000, 0.0f));
            clock.advance(1s);
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(interruptions.empty());
        EXPECT_EQ(recorder->readLevel(), 0.0f);

        // In a call the apps' sound has stopped coming as well, yet the report expected is the
        // microphone's.
        clock.advance(MeetingRecorder::kStalledLimit + 2s);
        ASSERT_TRUE(test::pumpUntil([&] { return !interruptions.empty(); }));
        const QString stopped =
            call ? MeetingRecorder::kInterrupted + MeetingRecorder::kCallMicrophoneStopped : MeetingRecorder::kMicrophoneStopped;
        EXPECT_EQ(interruptions, std::vector<QString>{stopped});
        (void)awaitTask(recorder->stop());
    }
}

// A file that can grow no further (a full disk): the call is interrupted,
// and what was written before stays and plays.
TEST_F(MeetingRecorderTest, AFileThatCannotGrowInterruptsTheCallAndKeepsItsFragments)
{
    auto recorder = make();
    const QString destination = folder.file(QStringLiteral("full.mov"));
    test::awaitTask(recorder->start(destination, true));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Growing a file past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // leaves the write to fail with an error that the recorder can handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // The header and the first second's fragment fit, the second does not.
    rlimit limit = before;
    // Only the soft limit is lowered, because a process may raise that again up to the hard limit;
    // so the old value can be put back below.
    limit.rlim_cur = 60000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    sound.play(clock.now(), tone(440, 3.0, 2));
    feedMicrophone(3.0);
    ASSERT_TRUE(test::pumpUntil([&] { return !interruptions.empty(); }));
    // Here stop throws, unlike after a broken monitor, since the file cannot be completed. It is
    // not removed, though: the fragments already written are read back below.
    EXPECT_EQ(failureOf([&] { test::awaitTask(recorder->stop()); }), MeetingRecorder::kCannotFinish);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(interruptions, std::vector<QString>{MeetingRecorder::kCannotSave});
    const auto recording = test::readRecording(destination);
    ASSERT_TRUE(recording);
    ASSERT_EQ(recording->tracks.size(), 2u);
    // At least the first second's fragment, never all that was fed.
    EXPECT_GE(recording->tracks[1].seconds(), 0.9);
    // The upper bound shows that the limit really cut the take: had all 3 s fitted, nothing would
    // have been tested.
    EXPECT_LT(recording->tracks[1].seconds(), 2.5);
    EXPECT_GT(test::toneAmplitude(recording->tracks[1], 880, 0.1, 0.9), 0.4);
}

TEST_F(MeetingRecorderTest, ARecorderRecordsOnce)
{
    auto recorder = make();
    awaitTask(recorder->start(folder.file(QStringLiteral("1.m4a")), false));
    feedMicrophone(0.5);
    // The new path is free; it is the recorder that is used up. The refusal must not disturb the
    // running take, which the stop below ends without a warning.
    EXPECT_EQ(failureOf([&] { awaitTask(recorder->start(folder.file(QStringLiteral("2.m4a")), false)); }),
              MeetingRecorder::kNewDestination);
    EXPECT_EQ(awaitTask(recorder->stop()), std::nullopt);
    // Finishing the take does not make the recorder usable again.
    EXPECT_EQ(failureOf([&] { awaitTask(recorder->start(folder.file(QStringLiteral("3.m4a")), false)); }),
              MeetingRecorder::kNewDestination);
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("2.m4a"))));
}

} // namespace
