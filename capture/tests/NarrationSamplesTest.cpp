/*
 * Checks how microphone buffers become a 48 kHz mono voice file, one layer at a time.
 * NarrationSamples decides by time stamp what is written, padded or dropped relative to the first
 * screen frame. MicrophoneTimeline works out those stamps from late arrivals, NarrationRecorder
 * ties both to an audio input and a clock, and NarrationTake wraps the recorder for a movie.
 * Buffers hold one constant value each, so the file can be read back as runs of equal samples and
 * compared to the frame. A take needs a screen frame before finishing, or it has nothing to keep.
 */
#include "capture/CaptureProblem.h"
#include "capture/NarrationRecorder.h"
#include "capture/NarrationTake.h"
#include "capture/tests/MediaFiles.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <random>
#include <system_error>

using namespace molvik;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = NarrationSamples::kRate;

// Turns a frame count into time: 1024 frames are about 21.33 ms, 48 frames are 1 ms.
Duration frames(long long n)
{
    return fromSeconds(double(n) / kRate);
}

// Makes a buffer of n frames that all hold one value. For more than one channel, n times the
// channel count is written through the first pointer, which relies on interleaved storage.
PcmBuffer filled(qsizetype n, float value, AudioFormat format = AudioFormat::floatMono(kRate))
{
    PcmBuffer buffer(format, n);
    buffer.setFrameLength(n);
    // A format without float samples gives null here; such a buffer keeps its length but is not
    // filled, which is enough for a case that expects it to be refused.
    if (float* samples = buffer.floatChannel(0)) {
        for (qsizetype i = 0; i < n * format.channels; ++i)
            samples[i] = value;
    }
    return buffer;
}

// Runs of equal samples in a file: (value, length), in order.
std::vector<std::pair<float, long long>> runs(const std::vector<float>& samples)
{
    std::vector<std::pair<float, long long>> out;
    for (float x : samples) {
        // Exact comparison works because the expected samples are constants stored as floats and
        // read back unchanged. Samples 0.25, 0.25, 0 give the runs (0.25, 2) and (0, 1).
        if (out.empty() || out.back().first != x)
            out.push_back({x, 0});
        ++out.back().second;
    }
    return out;
}

struct SamplesFixture : ::testing::Test {
    test::TempFolder folder;
    QString destination = folder.file("X.voice.caf");
    NarrationSamples samples{destination};
    // Well above zero, so buffers can be stamped before the first screen frame without negative
    // times.
    const Duration origin = 10s;

    std::vector<float> delivered() { return test::readSound(destination).samples; }
    bool leftovers() const
    {
        // The working folder's name starts with a dot, so it is found only with the Hidden filter.
        return !QDir(folder.path()).entryList({".voice-*"}, QDir::AllEntries | QDir::Hidden).isEmpty();
    }
};

} // namespace

// Where a second buffer lands after a first that starts the file at the
// origin: drift up to 1 ms is written as it comes, a later buffer is preceded
// by silence, an earlier one loses what it repeats, a gap over 5 s ends the
// take there.
TEST_F(SamplesFixture, GapsAreFilledOverlapsDroppedAndLongGapsEndTheTake)
{
    struct Case {
        const char* name;
        long long lateFrames;
        std::vector<std::pair<float, long long>> file;
        QString notice;
    };
    // At 48 kHz, 48 frames are 1 ms and 240000 are 5 s, so the rows sit on both sides of each
    // limit. At 144 frames late, 144 zeros go in between; at 96 early, the second buffer loses its
    // first 96 samples and 928 remain. At -1024 it covers the same stretch as the first and
    // vanishes whole. One frame past 5 s ends the take.
    const Case cases[] = {
        {"on time", 0, {{0.25f, 1024}, {0.5f, 1024}}, {}},
        {"0.5 ms late", 24, {{0.25f, 1024}, {0.5f, 1024}}, {}},
        {"1 ms late", 48, {{0.25f, 1024}, {0.5f, 1024}}, {}},
        {"3 ms late", 144, {{0.25f, 1024}, {0.0f, 144}, {0.5f, 1024}}, {}},
        {"1 ms early", -48, {{0.25f, 1024}, {0.5f, 1024}}, {}},
        {"2 ms early", -96, {{0.25f, 1024}, {0.5f, 1024 - 96}}, {}},
        {"inside what was written", -1024, {{0.25f, 1024}}, {}},
        {"5 s late", 240000, {{0.25f, 1024}, {0.0f, 240000}, {0.5f, 1024}}, {}},
        {"5 s and a frame late", 240001, {{0.25f, 1024}},
         NarrationSamples::kInterrupted + NarrationSamples::kKeptBefore},
    };
    for (const Case& c : cases) {
        test::TempFolder here;
        const QString file = here.file("X.voice.caf");
        NarrationSamples take(file);
        take.screenFrame(origin);
        take.append(filled(1024, 0.25f), origin);
        take.append(filled(1024, 0.5f), origin + frames(1024 + c.lateFrames));
        // Nothing is taken after the take ended early.
        take.append(filled(1024, 0.75f), origin + frames(2048 + c.lateFrames));
        const NarrationResult result = take.finish();
        // Unless the take has ended, the third buffer follows without a seam, because it carries
        // the same shift as the second. In the 2 ms early case 1024 + 928 = 1952 frames are
        // written, and the buffer is stamped 2048 - 96 = 1952.
        auto expected = c.file;
        if (c.notice.isEmpty())
            expected.push_back({0.75f, 1024});
        EXPECT_EQ(runs(test::readSound(file).samples), expected) << c.name;
        EXPECT_EQ(result.notice, c.notice) << c.name;
        // The first buffer starts exactly at the screen frame, and nothing that happens later in
        // the take may move the offset.
        EXPECT_EQ(result.offset, 0.0) << c.name;
    }
}

TEST_F(SamplesFixture, OnlyWhatEndsAfterTheFirstScreenFrameIsWritten)
{
    // Before any screen frame: dropped.
    samples.append(filled(1024, 0.1f), origin - 1s);
    samples.screenFrame(origin);
    // A later frame does not move the origin.
    samples.screenFrame(origin + 1s);
    // Ends exactly at the origin: dropped.
    samples.append(filled(1024, 0.2f), origin - frames(1024));
    // Straddles it: starts the file, silent up to the origin.
    samples.append(filled(1024, 0.3f), origin - frames(100));
    // The buffer that straddles the origin keeps its full 1024 frames, 100 of them silenced, so
    // the file starts 100 frames before the picture and the offset is negative, about -2.1 ms.
    const NarrationResult result = samples.finish();
    EXPECT_EQ(runs(delivered()), (std::vector<std::pair<float, long long>>{{0.0f, 100}, {0.3f, 924}}));
    EXPECT_NEAR(result.offset, -100.0 / kRate, 1e-9);
    EXPECT_EQ(test::TempFolder::mode(destination) & 0777, 0600u);
    EXPECT_FALSE(leftovers());
}

// The first frame's news comes from another thread and may reach the take
// after the microphone's first buffers: they wait for it instead of being
// lost, up to 5 s of them.
TEST_F(SamplesFixture, BuffersThatArriveBeforeNewsOfTheFirstFrameAreKept)
{
    samples.append(filled(1024, 0.2f), origin - frames(1024));
    samples.append(filled(1024, 0.3f), origin - frames(100));
    // Starts at 924 because the buffer before it began 100 frames early: 1024 - 100 = 924. The one
    // after the news follows at 924 + 1024 = 1948.
    samples.append(filled(1024, 0.4f), origin + frames(924));
    // Only now can the waiting buffers be judged: the first ends at the origin and is dropped, the
    // second straddles it and opens the file, the third follows whole.
    samples.screenFrame(origin);
    samples.append(filled(1024, 0.5f), origin + frames(1948));
    const NarrationResult result = samples.finish();
    EXPECT_EQ(runs(delivered()),
              (std::vector<std::pair<float, long long>>{{0.0f, 100}, {0.3f, 924}, {0.4f, 1024}, {0.5f, 1024}}));
    EXPECT_NEAR(result.offset, -100.0 / kRate, 1e-9);

    // Past 5 s the oldest go: the file starts where what was kept starts.
    test::TempFolder here;
    const QString file = here.file("X.voice.caf");
    NarrationSamples late(file);
    // Three buffers of 1000 frames more than the limit holds. The three oldest are dropped, so the
    // file starts 3000 frames after the origin, 0.0625 s into the movie.
    const long long buffers = NarrationSamples::kGapFrames / 1000 + 3;
    for (long long i = 0; i < buffers; ++i)
        late.append(filled(1000, 0.25f), origin + frames(i * 1000));
    late.screenFrame(origin);
    const NarrationResult kept = late.finish();
    EXPECT_EQ(runs(test::readSound(file).samples),
              (std::vector<std::pair<float, long long>>{{0.25f, NarrationSamples::kGapFrames}}));
    EXPECT_NEAR(kept.offset, 3000.0 / kRate, 1e-9);
}

// What a crash mid-take leaves: a record of the take and a file that reads
// up to its last write, although it was never closed.
TEST_F(SamplesFixture, WhileRecordingTheWorkingFolderHoldsATakeAStartAfterACrashCanMix)
{
    samples.screenFrame(origin);
    samples.append(filled(1024, 0.3f), origin - frames(100));
    samples.append(filled(1024, 0.4f), origin + frames(924));
    // Read while the take is still open, since after a crash finish() would not have run.
    const std::optional<NarrationRecord> record = NarrationRecord::read(samples.folder());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->take, "X.voice.caf");
    EXPECT_NEAR(record->placed.offset, -100.0 / kRate, 1e-9);
    EXPECT_EQ(test::TempFolder::mode(samples.folder() + "/" + NarrationRecord::kName) & 0777, 0600u);
    // Both buffers must be countable in the file already: 2 * 1024 = 2048 frames.
    EXPECT_EQ(test::readSound(samples.folder() + "/" + NarrationRecord::kSound).frames(), 2048);
    // An orderly finish removes the working folder, so one that is still there points to a take
    // that was cut off.
    samples.finish();
    EXPECT_FALSE(leftovers());
}

TEST_F(SamplesFixture, MutingWritesSilenceOfItsRealLengthAndUnmutingCountsFromTheMoment)
{
    samples.screenFrame(origin);
    samples.append(filled(1024, 0.5f), origin);
    // Muting takes a moment on the same time scale as the buffers, so it acts on the samples at
    // that moment and not on whichever buffer comes next.
    samples.setMuted(true, origin + frames(1024));
    samples.append(filled(1024, 0.5f), origin + frames(1024));
    samples.append(filled(1024, 0.5f), origin + frames(2048));
    // Unmuted 300 frames into the next buffer: its first 300 frames stay quiet.
    samples.setMuted(false, origin + frames(3072 + 300));
    // The same value again moves nothing.
    samples.setMuted(false, origin + frames(3072 + 900));
    samples.append(filled(1024, 0.5f), origin + frames(3072));
    samples.append(filled(1024, 0.5f), origin + frames(4096));
    samples.finish();
    // Muted stretches are written as zeros and not left out, so later speech keeps its place: 1024
    // + 2348 + 1748 makes the full five buffers, 5120 frames. The 724 are what remains of the
    // fourth buffer after its 300 quiet frames.
    EXPECT_EQ(runs(delivered()), (std::vector<std::pair<float, long long>>{{0.5f, 1024}, {0.0f, 2048 + 300},
                                                                            {0.5f, 724 + 1024}}));
}

TEST_F(SamplesFixture, AnotherFormatEndsTheTakeButKeepsWhatCameBefore)
{
    struct Case {
        const char* name;
        PcmBuffer buffer;
    };
    // Each buffer differs from what the take accepts in one respect: rate, channel count, sample
    // type, or length, where 48001 frames is one more than a second.
    const Case cases[] = {
        {"44.1 kHz", filled(1024, 0.5f, AudioFormat::floatMono(44100))},
        {"two channels", filled(1024, 0.5f, {AudioFormat::Sample::float32, double(kRate), 2, true})},
        {"16-bit", filled(1024, 0.5f, {AudioFormat::Sample::int16, double(kRate), 1, false})},
        {"over a second", filled(48001, 0.5f)},
    };
    for (const Case& c : cases) {
        test::TempFolder here;
        NarrationSamples take(here.file("X.voice.caf"));
        take.screenFrame(origin);
        take.append(filled(1024, 0.25f), origin);
        take.append(c.buffer, origin + frames(1024));
        // In the right format again, but the take is already over, so the file stays at the first
        // 1024 frames.
        take.append(filled(1024, 0.25f), origin + frames(2048));
        const NarrationResult result = take.finish();
        EXPECT_EQ(result.notice, NarrationSamples::kUnsupportedFormat + NarrationSamples::kKeptBefore) << c.name;
        EXPECT_EQ(test::readSound(here.file("X.voice.caf")).frames(), 1024) << c.name;
    }

    // With nothing before it there is nothing to keep.
    samples.screenFrame(origin);
    samples.append(filled(1024, 0.5f, AudioFormat::floatMono(44100)), origin);
    // A take that kept something ends with a notice, but one with no sound at all throws from
    // finish().
    EXPECT_EQ(test::errorText([&] { samples.finish(); }), NarrationSamples::kUnsupportedFormat);
    EXPECT_FALSE(QFile::exists(destination));
}

TEST_F(SamplesFixture, ATakeWithoutSoundOrDestinationLeavesNothing)
{
    // No screen frame ever came.
    samples.append(filled(1024, 0.5f), origin);
    EXPECT_EQ(test::errorText([&] { samples.finish(); }), NarrationSamples::kNothingCaptured);
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_FALSE(leftovers());

    // The destination appeared while recording: the file is never replaced.
    NarrationSamples taken(folder.file("Y.voice.caf"));
    taken.screenFrame(origin);
    taken.append(filled(1024, 0.5f), origin);
    // Written after the take has begun, so a check made only at the start would miss it and
    // finish() has to refuse by itself.
    folder.write("Y.voice.caf", "theirs");
    EXPECT_EQ(test::errorText([&] { taken.finish(); }), "errno 17");
    EXPECT_EQ(test::TempFolder::read(folder.file("Y.voice.caf")), "theirs");
    // The working folder goes even when the sound could not be delivered.
    EXPECT_FALSE(leftovers());

    // The destination must be a full path ending in .caf, in either case of letters; a bare name
    // is refused even with the right ending.
    EXPECT_EQ(test::errorText([&] { NarrationSamples(folder.file("Z.wav")).checkDestination(); }),
              NarrationSamples::kWrongDestination);
    EXPECT_EQ(test::errorText([&] { NarrationSamples(QStringLiteral("Z.caf")).checkDestination(); }),
              NarrationSamples::kWrongDestination);
    EXPECT_EQ(test::errorText([&] { NarrationSamples(folder.file("Z.CAF")).checkDestination(); }), QString());
}

// The server stamps buffers when they arrive, late by a varying amount.
// Their places stay end to end through that wobble; lost samples move them
// once two windows agree; one slow stretch moves nothing.
TEST(MicrophoneTimeline, PlacesBuffersEndToEndAndMovesOnlyForLastingChanges)
{
    constexpr qsizetype n = 1024;
    const Duration start = 100s;
    // A fixed seed gives the same lateness on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Up to 6 ms late, in microseconds, against a buffer that lasts about 21 ms.
    std::uniform_int_distribution<int> wobble(0, 6000);
    const auto late = [&] { return std::chrono::microseconds(wobble(random)); };
    const int windows = 6;
    const int buffers = MicrophoneTimeline::kWindow * windows;

    struct Case {
        const char* name;
        // Extra lateness of buffer i from the device's own clock.
        std::function<Duration(int)> extra;
        // How far the last buffer's place ends up from where samples alone put it.
        Duration moved;
    };
    const Duration lost = 200ms;
    // The loss begins with the second window and lasts to the end, leaving five windows that agree
    // on it. The slow stretch fills the third window alone, so no second window confirms it and
    // the places must stay where they were.
    const Case cases[] = {
        {"wobble only", [](int) { return Duration::zero(); }, Duration::zero()},
        {"samples lost", [&](int i) { return i >= MicrophoneTimeline::kWindow ? lost : Duration::zero(); }, lost},
        {"one slow stretch",
         [&](int i) {
             return i >= 2 * MicrophoneTimeline::kWindow && i < 3 * MicrophoneTimeline::kWindow ? 300ms
                                                                                               : Duration::zero();
         },
         Duration::zero()},
    };
    for (const Case& c : cases) {
        MicrophoneTimeline timeline(kRate);
        Duration last{};
        for (int i = 0; i < buffers; ++i) {
            // When the device really took the buffer's first sample. The timeline is told only the
            // arrival, which is the end of the buffer plus the wobble, and must work back to this
            // time.
            const Duration captured = start + frames(n * i) + c.extra(i);
            last = timeline.place(n, captured + frames(n) + late());
        }
        // One more buffer, stamped without wobble or extra lateness. A single odd arrival must not
        // move the places, so it has to follow the last one directly.
        const Duration endToEnd = timeline.place(n, start + frames(n * buffers + n)) - last;
        // A difference of two positions instead of frames(n), because 1024 / 48000 s is not a
        // whole number of clock ticks and each position is rounded on its own.
        EXPECT_EQ(endToEnd, frames(n * (buffers)) - frames(n * (buffers - 1))) << c.name;
        const Duration expected = start + frames(n * (buffers - 1)) + c.moved;
        // 1 ms is well under the 6 ms wobble, so places that simply followed the arrivals would
        // fail.
        EXPECT_LT(std::chrono::abs(last - expected), 1ms) << c.name;
    }
}

namespace {

struct RecorderFixture : ::testing::Test {
    test::TempFolder folder;
    test::ManualClock clock;
    test::FakeAudioInput input;
    QString destination = folder.file("X.voice.caf");
    // Declared last because it uses the destination, the input and the clock, which must all
    // outlive it.
    std::unique_ptr<NarrationRecorder> recorder = std::make_unique<NarrationRecorder>(destination, input, clock);

    // One second of a 0.5 level at the capture's rate, stamped from the clock.
    void speak(double seconds = 1.0)
    {
        const double rate = input.format.sampleRate;
        std::vector<float> samples(size_t(seconds * rate), 0.5f);
        // Stamped with the time before the clock moves on, so the samples begin now and the next
        // call to speak follows where they end.
        input.feed(samples, toSeconds(clock.now()));
        clock.advance(fromSeconds(seconds));
    }
};

} // namespace

TEST_F(RecorderFixture, RecordsTheMicrophoneAtAnyRateAs48kHz)
{
    for (double rate : {48000.0, 44100.0}) {
        test::TempFolder here;
        test::FakeAudioInput microphone;
        // Set before the recorder is made, so that it sees this rate from the start.
        microphone.format = AudioFormat::floatMono(rate);
        NarrationRecorder take(here.file("X.voice.caf"), microphone, clock);
        take.attach();
        take.start();
        // The sound is fed at this same clock time, which is why the offset below must come out as
        // 0.
        take.screenFrame(clock.now());
        std::vector<float> samples(size_t(2 * rate), 0.5f);
        microphone.feed(samples, toSeconds(clock.now()));
        const NarrationResult result = take.stop();
        EXPECT_FALSE(microphone.running());
        const test::Sound sound = test::readSound(here.file("X.voice.caf"));
        EXPECT_EQ(sound.rate, kRate);
        EXPECT_EQ(sound.channels, 1);
        // The whole buffers fed, less what the converter still holds.
        const double fed = double(qsizetype(2 * rate) / 1024 * 1024) * kRate / rate;
        // Only whole buffers count: at 44.1 kHz, 88200 samples hold 86 buffers or 88064 samples,
        // which become about 95852 at 48 kHz. At 48 kHz it is 93 buffers, 95232 samples.
        EXPECT_NEAR(double(sound.frames()), fed, 64) << rate;
        // Taken from the middle, away from the ends where a rate converter has not settled.
        EXPECT_NEAR(sound.samples[sound.samples.size() / 2], 0.5f, 1e-3) << rate;
        EXPECT_NEAR(result.offset, 0.0, 1e-3) << rate;
    }
}

TEST_F(RecorderFixture, FollowsItsLifecycleOnce)
{
    using Step = std::function<void(NarrationRecorder&)>;
    const Step attach = [](NarrationRecorder& r) { r.attach(); };
    const Step start = [](NarrationRecorder& r) { r.start(); };
    const Step stop = [](NarrationRecorder& r) { r.stop(); };
    const Step cancel = [](NarrationRecorder& r) { r.cancel(); };
    struct Case {
        const char* name;
        std::vector<Step> before;
        Step step;
        QString error;
    };
    // The order is attach, start, then one ending, and no step can be taken twice except cancel,
    // which does nothing the second time. The row for stopping twice uses cancel as the first
    // ending, because a stop without any sound would throw for that reason instead.
    const Case cases[] = {
        {"attach twice", {attach}, attach, NarrationRecorder::kInUse},
        {"attach while running", {attach, start}, attach, NarrationRecorder::kInUse},
        {"attach after cancel", {cancel}, attach, NarrationRecorder::kInUse},
        {"start unattached", {}, start, NarrationRecorder::kNotAttached},
        {"start twice", {attach, start}, start, NarrationRecorder::kNotAttached},
        {"start after cancel", {attach, cancel}, start, NarrationRecorder::kNotAttached},
        {"stop before start", {attach}, stop, NarrationRecorder::kNotRecording},
        {"stop twice", {attach, start, cancel}, stop, NarrationRecorder::kNotRecording},
        {"cancel after cancel", {attach, start, cancel}, cancel, QString()},
    };
    for (const Case& c : cases) {
        // Each row gets its own folder, input and recorder, since a recorder that has ended cannot
        // be used again.
        test::TempFolder here;
        test::FakeAudioInput microphone;
        NarrationRecorder take(here.file("X.voice.caf"), microphone, clock);
        for (const Step& step : c.before)
            step(take);
        EXPECT_EQ(test::errorText([&] { c.step(take); }), c.error) << c.name;
    }
}

TEST_F(RecorderFixture, AStartThatCannotRecordOpensNothingOrClosesAgain)
{
    recorder->attach();
    folder.write("X.voice.caf", "theirs");
    EXPECT_EQ(test::errorText([&] { recorder->start(); }), "errno 17");
    // The destination is checked before the microphone is opened. The recorder stays attached
    // after this failure, so start can be tried again below.
    EXPECT_EQ(input.opened, 0);
    QFile::remove(destination);

    // Having no device is also found out before anything is opened, and it leaves the recorder
    // attached too.
    input.setDefaultInput(std::nullopt);
    EXPECT_EQ(test::errorText([&] { recorder->start(); }), NarrationRecorder::kNoMicrophone);
    EXPECT_EQ(input.opened, 0);

    input.setDefaultInput(AudioDevice{1, "mic", "Microphone", false, std::nullopt});
    // This failure comes from the input itself, later than the two above, and it uses the recorder
    // up: the input is closed and the next start is refused although nothing stands in its way any
    // more.
    input.startFailure = QStringLiteral("busy");
    EXPECT_EQ(test::errorText([&] { recorder->start(); }), NarrationRecorder::kDidNotStart);
    EXPECT_FALSE(input.running());
    // Closed for good.
    input.startFailure.clear();
    EXPECT_EQ(test::errorText([&] { recorder->start(); }), NarrationRecorder::kNotAttached);
}

TEST_F(RecorderFixture, MutesOnTheClockAndEndsByKeepingOrDiscarding)
{
    recorder->attach();
    recorder->start();
    recorder->screenFrame(clock.now());
    speak(1.0);
    // No time is passed in; the recorder takes it from the clock, which speak has just moved to
    // the end of the first second.
    recorder->setMuted(true);
    EXPECT_TRUE(recorder->muted());
    speak(1.0);
    recorder->setMuted(false);
    speak(1.0);
    recorder->stop();
    const std::vector<float> file = test::readSound(destination).samples;
    // Spoken samples are 0.5, so exact zeros can only be written silence. The tolerance below is a
    // little over one buffer of 1024.
    const auto quiet = std::count(file.begin(), file.end(), 0.0f);
    // The muted second, give or take the buffer that straddles each toggle.
    EXPECT_NEAR(double(quiet), kRate, 1100);

    // A take that is discarded leaves nothing.
    NarrationRecorder other(folder.file("Y.voice.caf"), input, clock);
    other.attach();
    other.start();
    other.screenFrame(clock.now());
    speak(0.5);
    // Half a second was recorded by now, so cancel has both a voice file to withhold and a working
    // folder to remove.
    other.cancel();
    EXPECT_FALSE(QFile::exists(folder.file("Y.voice.caf")));
    EXPECT_TRUE(QDir(folder.path()).entryList({".voice-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(RecorderFixture, TheTakeNamesItsFileAfterTheMovieAndEndsWithoutThrowing)
{
    // Only the last ending is replaced, so a dot inside the movie's name survives.
    EXPECT_EQ(NarrationTake::rawFor("/m/Clip.mp4"), "/m/Clip.voice.caf");
    EXPECT_EQ(NarrationTake::rawFor("/m/Clip.final.mp4"), "/m/Clip.final.voice.caf");

    // Never started: discarded quietly, nothing written.
    NarrationTake unused(folder.file("A.mp4"), input, clock);
    EXPECT_FALSE(unused.end(false));
    EXPECT_FALSE(QFile::exists(folder.file("A.voice.caf")));

    // Kept without sound: the failure travels in the outcome.
    NarrationTake silent(folder.file("B.mp4"), input, clock);
    silent.start();
    silent.screenFrame(clock.now());
    // Ending with true asks to keep the take. The recorder's stop would throw here, but end hands
    // the exception over in the outcome instead.
    const auto outcome = silent.end(true);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->result);
    // Rethrown inside errorText so that the stored exception can be compared as text.
    EXPECT_EQ(test::errorText([&] { std::rethrow_exception(outcome->error); }), NarrationSamples::kNothingCaptured);

    NarrationTake spoken(folder.file("C.mp4"), input, clock);
    spoken.start();
    spoken.screenFrame(clock.now());
    speak(0.5);
    const auto kept = spoken.end(true);
    ASSERT_TRUE(kept && kept->result);
    // Keeping a take leaves the voice file beside the movie's name; mixing it in is a separate
    // step, and no movie exists here.
    EXPECT_TRUE(QFile::exists(folder.file("C.voice.caf")));
}
