/*
 * Runs VoiceIsolation::process() on small CAF files, mostly with fake effects whose delay, gain
 * and refusals are set per case, and once with the Speex suppressor. Sound is read from the
 * source, passed through the effect in blocks and written to a new file. The tests compare the
 * samples, the block sizes the effect saw and the folder's listing, which shows whether a refused
 * or cancelled run left anything behind. Failures come out as exceptions, whose text errorText()
 * returns for comparison.
 */
#include "capture/CaptureProblem.h"
#include "capture/VoiceIsolation.h"
#include "capture/tests/MediaFiles.h"
#include "platform/linux/SpeexVoiceEffect.h"
#include "testsupport/FakeVoiceEffect.h"
#include "testsupport/TempFolder.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace molvik;
using test::FakeVoiceEffect;

namespace {

// samples counts single values, so callers multiply frames by channels. The fixed seed gives the
// same sound on each run.
std::vector<float> noise(long long samples, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    std::vector<float> out(static_cast<size_t>(samples));
    for (float& x : out)
        x = level(random);
    return out;
}

// The log is shared with the effects the factory makes, so it can still be read after an effect
// has been destroyed. stop is the flag that process() watches.
struct IsolationFixture : ::testing::Test {
    test::TempFolder folder;
    QString input = folder.file("take.voice.caf");
    QString output = folder.file("clean.caf");
    std::atomic_bool stop{false};
    std::shared_ptr<FakeVoiceEffect::Log> log = std::make_shared<FakeVoiceEffect::Log>();

    // Hidden files are listed too, so a temporary file with a dotted name would show up. The
    // entries come sorted by name, and the expected lists follow that order.
    QStringList names() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }
};

} // namespace

// The effect's delay is taken off the front and made up at the end with
// silence, so the output lines up with the source sample for sample.
TEST_F(IsolationFixture, TheOutputHasTheSourcesLengthAndLinesUpWithIt)
{
    // The effect must be fed the source plus its delay, in whole blocks of 4096. 10000 + 333 =
    // 10333 frames need three blocks, and one frame behind a delay of 5000 needs two, though the
    // output is a single frame long.
    struct Case {
        const char* name;
        long long frames;
        int channels;
        long long delay;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {"one block, no delay", 4096, 1, 0, {4096}},
        {"delay into a second block", 4096, 1, 1, {4096, 4096}},
        {"ragged length and delay", 10000, 1, 333, {4096, 4096, 4096}},
        {"a delay of a whole block", 5000, 2, 4096, {4096, 4096, 4096}},
        {"one frame behind a long delay", 1, 1, 5000, {4096, 4096}},
    };
    for (const Case& c : cases) {
        test::TempFolder here;
        const std::vector<float> source = noise(c.frames * c.channels, unsigned(c.frames));
        ASSERT_TRUE(test::writeSound(here.file("in.caf"), source, 48000, c.channels));
        const auto calls = std::make_shared<FakeVoiceEffect::Log>();
        // A gain of one half proves that the samples went through the effect exactly once: skipped
        // sound would come back at full level, and sound processed twice at a quarter.
        VoiceIsolation::process(here.file("in.caf"), here.file("out.caf"),
                                FakeVoiceEffect::factory({c.delay, 0.5f, {}, false, -1}, calls), stop);
        const test::Sound out = test::readSound(here.file("out.caf"));
        EXPECT_EQ(out.rate, 48000) << c.name;
        EXPECT_EQ(out.channels, c.channels) << c.name;
        ASSERT_EQ(out.samples.size(), source.size()) << c.name;
        // Halving a float of this size is exact, so the samples are compared for equality; a shift
        // of one frame would fail at once.
        for (size_t i = 0; i < source.size(); ++i)
            ASSERT_EQ(out.samples[i], source[i] * 0.5f) << c.name << " sample " << i;
        EXPECT_EQ(calls->blocks, c.blocks) << c.name;
        EXPECT_EQ(calls->maxFrames, VoiceIsolation::kBlock) << c.name;
        EXPECT_TRUE(calls->destroyed) << c.name;
        EXPECT_EQ(QDir(here.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"in.caf", "out.caf"}))
            << c.name;
    }
}

TEST_F(IsolationFixture, ALatencyOutsideTenSecondsOrNotANumberIsRefused)
{
    EXPECT_EQ(VoiceIsolation::delayFrames(0.0, 48000), 0);
    EXPECT_EQ(VoiceIsolation::delayFrames(10.0, 48000), 480000);
    // Halves round away from zero.
    EXPECT_EQ(VoiceIsolation::delayFrames(2.5 / 48000, 48000), 3);
    // Not-a-number compares false with everything, so a plain test for "below zero or above ten"
    // would let it through. It has to be refused as well.
    for (double latency : {10.0001, -0.001, double(std::nan("")), double(INFINITY)}) {
        EXPECT_EQ(test::errorText([&] { VoiceIsolation::delayFrames(latency, 48000); }), VoiceIsolation::kFailure)
            << latency;
    }
    ASSERT_TRUE(test::writeSound(input, noise(100, 1), 48000));
    // The same refusal inside a whole run: the latency is known only once the effect exists, so
    // the effect must still be released and no output may stay behind.
    const auto effect = FakeVoiceEffect::factory({0, 1.0f, std::nan(""), false, -1}, log);
    EXPECT_EQ(test::errorText([&] { VoiceIsolation::process(input, output, effect, stop); }), VoiceIsolation::kFailure);
    EXPECT_TRUE(log->destroyed);
    EXPECT_EQ(names(), QStringList{"take.voice.caf"});
}

TEST_F(IsolationFixture, RefusesWhatItCannotProcessAndNeverReplacesAFile)
{
    ASSERT_TRUE(test::writeSound(input, noise(100, 1), 48000));
    ASSERT_TRUE(test::writeSound(folder.file("three.caf"), noise(300, 1), 48000, 3));
    ASSERT_TRUE(test::writeSound(folder.file("empty.caf"), {}, 48000));
    folder.write("taken.caf", "theirs");
    const auto fine = FakeVoiceEffect::factory({0, 1.0f, {}, false, -1}, log);
    // The cases differ in where the run stops: at the output's name, at an existing file, at the
    // source's format or length, at making the effect, at preparing it, or at its first block.
    // They all end in the same message.
    struct Case {
        const char* name;
        QString input;
        QString output;
        VoiceEffectFactory effect;
    };
    const Case cases[] = {
        {"not a CAF output, before the source is opened", folder.file("missing.caf"), folder.file("x.wav"), fine},
        {"output exists", input, folder.file("taken.caf"), fine},
        {"three channels", folder.file("three.caf"), output, fine},
        {"empty source", folder.file("empty.caf"), output, fine},
        {"no effect here", input, output, [] { return std::unique_ptr<VoiceEffect>(); }},
        {"effect refuses the format", input, output, FakeVoiceEffect::factory({0, 1.0f, {}, true, -1}, log)},
        {"effect refuses a block", input, output, FakeVoiceEffect::factory({0, 1.0f, {}, false, 0}, log)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::errorText([&] { VoiceIsolation::process(c.input, c.output, c.effect, stop); }),
                  VoiceIsolation::kFailure)
            << c.name;
    }
    EXPECT_EQ(test::TempFolder::read(folder.file("taken.caf")), "theirs");
    // Taken after all the cases, so an output left behind by any of them would appear here.
    // Several cases share one output path, and a leftover would also make the later ones fail for
    // the wrong reason.
    EXPECT_EQ(names(), (QStringList{"empty.caf", "take.voice.caf", "taken.caf", "three.caf"}));

    // Upper case is still CAF.
    VoiceIsolation::process(input, folder.file("clean.CAF"), fine, stop);
    EXPECT_EQ(test::readSound(folder.file("clean.CAF")).frames(), 100);
}

TEST_F(IsolationFixture, ACancelBetweenBlocksLeavesNothing)
{
    ASSERT_TRUE(test::writeSound(input, noise(20000, 2), 48000));
    // Passes the sound through and raises the flag during its second block. 20000 frames need five
    // blocks, so there is work left when the cancel comes.
    struct Stopping final : VoiceEffect {
        std::atomic_bool* stop;
        int blocks = 0;
        explicit Stopping(std::atomic_bool* s) : stop(s) {}
        bool prepare(double, int, int) override { return true; }
        std::optional<double> latency() const override { return 0.0; }
        bool process(const float* const* in, float* const* out, int frames) override
        {
            // Copies the first channel alone, which is enough for this mono source.
            std::copy_n(in[0], frames, out[0]);
            if (++blocks == 2)
                *stop = true;
            // The effect itself reports success, so the run can end only because of the flag.
            return true;
        }
    };
    const VoiceEffectFactory effect = [this]() -> std::unique_ptr<VoiceEffect> {
        return std::make_unique<Stopping>(&stop);
    };
    // A cancel has a text of its own, which lets a caller tell it from kFailure.
    EXPECT_EQ(test::errorText([&] { VoiceIsolation::process(input, output, effect, stop); }), "cancelled");
    EXPECT_EQ(names(), QStringList{"take.voice.caf"});
    // The flag is still up, as process() doesn't lower it; a new run is cancelled too until its
    // owner clears it.
    EXPECT_EQ(test::errorText([&] { VoiceIsolation::process(input, output, effect, stop); }), "cancelled");
}

// The real suppressor: its reported delay is its true one, so speech-like
// bursts come out where they went in, and steady hiss is pressed down once
// it has been heard for a while.
TEST_F(IsolationFixture, TheNoiseSuppressorReportsItsTrueDelay)
{
    constexpr long long rate = 48000;
    constexpr long long total = 4 * rate;
    std::vector<float> source = noise(total, 3);
    // Brings the hiss down from a peak of 0.5 to 0.01, far below the tone's 0.4.
    for (float& x : source)
        x *= 0.02f;
    // A quarter second of tone, a quarter second of hiss, and so on.
    const std::vector<float> burst = test::tone(300, 0.4, 4.0, int(rate));
    // Quarter seconds are counted from zero and the odd ones get the tone, so the sound opens with
    // hiss, and the stretch from 3.5 to 3.75 s is hiss alone.
    for (size_t i = 0; i < source.size(); ++i) {
        if ((i / (rate / 4)) % 2 == 1)
            source[i] += burst[i];
    }
    ASSERT_TRUE(test::writeSound(input, source, int(rate)));
    VoiceIsolation::process(input, output, [] { return makeSpeexVoiceEffect(); }, stop);
    const test::Sound out = test::readSound(output);
    ASSERT_EQ(out.frames(), total);

    // The output matches the source best where it is not shifted at all
    // (uncompensated, it would match best 959 frames on).
    const auto correlation = [&](long long lag) {
        // Sums the products of source and shifted output, which is largest where the two line up.
        // It starts at two seconds to give the suppressor time to settle, and skips pairs that the
        // shift pushes outside the output.
        double sum = 0;
        for (long long i = 2 * rate; i < total; ++i) {
            if (i + lag >= 0 && i + lag < total)
                sum += double(source[size_t(i)]) * out.samples[size_t(i + lag)];
        }
        return sum;
    };
    // The search covers 1500 frames either way, wide enough to find the uncompensated delay if it
    // were still there.
    long long best = -1500;
    double bestSum = correlation(best);
    for (long long lag = -1499; lag <= 1500; ++lag) {
        const double sum = correlation(lag);
        if (sum > bestSum) {
            best = lag;
            bestSum = sum;
        }
    }
    EXPECT_EQ(best, 0);

    const auto energy = [](const std::vector<float>& s, long long from, long long to) {
        double e = 0;
        for (long long i = from; i < to; ++i)
            e += double(s[size_t(i)]) * s[size_t(i)];
        return e;
    };
    // 3.5 s is frame 168000, where a tone has just stopped; 2000 more frames keep its tail out.
    // The window of 9600 frames ends at 179600, just before the next tone at 180000.
    const long long quiet = 3 * rate + rate / 2 + 2000;
    // In that stretch of hiss the output must keep less than a tenth of the source's energy, a
    // drop of more than 10 dB.
    EXPECT_LT(energy(out.samples, quiet, quiet + rate / 5), 0.1 * energy(source, quiet, quiet + rate / 5));
}
