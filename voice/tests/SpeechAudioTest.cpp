/*
 * Checks what happens to microphone audio on its way to the recogniser and to the meter on screen.
 * One part boosts quiet samples in a copy of the buffer; the other turns buffers into levels
 * between 0 and 1, places those on a time line and draws them as bars. Times are plain seconds
 * passed in by the test or read from a manual clock, so each expected bar can be worked out by
 * hand. The waveform is the state the meter draws from: levels received after the meter was made
 * still show up in it.
 */
#include "testsupport/FakeAudio.h"
#include "testsupport/ManualClock.h"
#include "voice/SpeechLevelSampler.h"
#include "voice/SpeechMeter.h"
#include "voice/SpeechWaveform.h"
#include "voice/WhisperBuffer.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace molvik;

namespace {

// The buffer is created with room for the samples, but its length must be set as well before they
// count as frames. A rate of 0 is passed on as it is.
PcmBuffer monoBuffer(const std::vector<float>& samples, double rate = 48000)
{
    PcmBuffer buffer(AudioFormat::floatMono(rate), qsizetype(samples.size()));
    buffer.setFrameLength(qsizetype(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer.floatChannel(0));
    return buffer;
}

} // namespace

TEST(WhisperBuffer, GainCurveValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float in, out;
    };
    // From 0.001 up to full scale the values follow 7x / (1 + 6x): 0.1 gives 0.7 / 1.6 = 0.4375
    // and 0.5 gives 3.5 / 4 = 0.875. Below that the gain fades in, about 1.75 times at 0.0002 and
    // four times at 0.0005, and the sign is kept.
    const Case cases[] = {
        {0.0002f, 0.00035f}, {0.0005f, 0.001997f}, {0.001f, 0.006958f}, {0.01f, 0.06604f}, {0.1f, 0.4375f},
        {0.5f, 0.875f},      {-0.5f, -0.875f},     {0.99f, 0.99856f},
        // Unchanged: at or below the threshold, at or beyond full scale.
        {0.0001f, 0.0001f},  {-0.00005f, -0.00005f}, {0, 0}, {1, 1}, {-1, -1}, {1.5f, 1.5f}, {-3, -3},
    };
    // The tolerance grows with the expected value; the small constant keeps it above zero where
    // that value is 0.
    for (const auto& c : cases)
        EXPECT_NEAR(WhisperBuffer::boosted(c.in), c.out, std::fabs(c.out) * 2e-4 + 1e-9) << c.in;
    // Tested apart from the table because NaN compares unequal to everything, itself included.
    EXPECT_TRUE(std::isnan(WhisperBuffer::boosted(nan)));
}

TEST(WhisperBuffer, CopyBoostsEveryChannelOnceAndLeavesTheSourceAlone)
{
    // Interleaved stereo: channel 0 quiet, channel 1 loud, frame by frame.
    PcmBuffer stereo({AudioFormat::Sample::float32, 48000, 2, true}, 3);
    stereo.setFrameLength(3);
    stereo.time = 12.5;
    float* s = stereo.floatChannel(0);
    // Pairs of left and right: channel 0 holds 0.01, 0.1 and 0.001, channel 1 holds 0.5, -0.5 and
    // 0.99.
    const float source[] = {0.01f, 0.5f, 0.1f, -0.5f, 0.001f, 0.99f};
    std::copy(std::begin(source), std::end(source), s);

    const PcmBuffer boosted = WhisperBuffer::copyEnhancing(stereo);
    EXPECT_TRUE(std::equal(std::begin(source), std::end(source), stereo.floatChannel(0)));
    EXPECT_EQ(boosted.frameLength(), 3);
    EXPECT_EQ(boosted.time, 12.5);
    const float* b = boosted.floatChannel(0);
    // Boosting a sample twice would show: 0.1 would become 0.4375 and then about 0.845.
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(b[i], WhisperBuffer::boosted(source[i])) << i;

    // Non-interleaved: each channel its own buffer.
    PcmBuffer planar({AudioFormat::Sample::float32, 48000, 2, false}, 2);
    planar.setFrameLength(2);
    // One sample in each channel, at different positions and with opposite signs, so mixed-up
    // channels would be noticed.
    planar.floatChannel(0)[1] = 0.1f;
    planar.floatChannel(1)[0] = -0.1f;
    const PcmBuffer planarBoost = WhisperBuffer::copyEnhancing(planar);
    EXPECT_FLOAT_EQ(planarBoost.floatChannel(0)[1], 0.4375f);
    EXPECT_FLOAT_EQ(planarBoost.floatChannel(1)[0], -0.4375f);
}

TEST(WhisperBuffer, IntegerSamplesComeBackAsAnIdenticalCopy)
{
    PcmBuffer ints({AudioFormat::Sample::int16, 16000, 1, false}, 4);
    ints.setFrameLength(4);
    const qint16 values[] = {3, -300, 30000, 0};
    std::copy(std::begin(values), std::end(values), ints.int16Channel(0));
    const PcmBuffer copy = WhisperBuffer::copyEnhancing(ints);
    ASSERT_EQ(copy.frameLength(), 4);
    EXPECT_TRUE(std::equal(std::begin(values), std::end(values), copy.int16Channel(0)));
}

TEST(SpeechLevelSampler, SlicesAndLevels)
{
    struct Case {
        const char* name;
        PcmBuffer buffer;
        std::vector<float> levels;
    };
    const auto full = test::sine(1000, 1.0, 1024 / 48000.0, 48000);
    const auto quiet = std::vector<float>(1024, 0.001f);      // -60 dB
    const auto mid = std::vector<float>(960, 0.0316227766f);  // -30 dB
    std::vector<float> halves(4800, 0.0f);
    std::fill(halves.begin() + 1920, halves.begin() + 2880, 0.6f); // the third slice only
    // The scale runs from -55 dB to -6 dB, 49 dB in all. -30 dB lies 25 dB above the bottom, and
    // 25/49 raised to 1.45 is about 0.38.
    const float midLevel = std::pow(25.0f / 49.0f, 1.45f);
    // A slice is 960 frames, 20 ms at 48 kHz, and 1024 frames still give a single level. 0.6 is
    // about -4.4 dB, above the top of the scale, so its slice counts as full.
    Case cases[] = {
        {"silence", monoBuffer(std::vector<float>(1024, 0.0f)), {0}},
        {"full-scale sine", monoBuffer(full), {1}},
        {"below -55 dB", monoBuffer(quiet), {0}},
        {"-30 dB", monoBuffer(mid), {midLevel}},
        {"4800 frames make five slices", monoBuffer(halves), {0, 0, 1, 0, 0}},
        {"no frames", monoBuffer({}), {}},
        {"no sample rate", monoBuffer(full, 0), {}},
    };
    for (const auto& c : cases) {
        const auto levels = SpeechLevelSampler::levels(c.buffer);
        // An ASSERT, since the loop below indexes both lists by the same number.
        ASSERT_EQ(levels.size(), c.levels.size()) << c.name;
        for (size_t i = 0; i < levels.size(); ++i)
            EXPECT_NEAR(levels[i], c.levels[i], 1e-4) << c.name << " slice " << i;
    }
    PcmBuffer ints({AudioFormat::Sample::int16, 48000, 1, false}, 1024);
    // Integer samples give no levels at all, not a list of zeros.
    ints.setFrameLength(1024);
    EXPECT_TRUE(SpeechLevelSampler::levels(ints).empty());
}

TEST(SpeechLevelSampler, TheLoudestChannelCounts)
{
    PcmBuffer stereo({AudioFormat::Sample::float32, 48000, 2, true}, 960);
    stereo.setFrameLength(960);
    // In an interleaved buffer the next sample of the same channel is two floats further on. Only
    // the second channel is written, and its level must be the one reported.
    for (int j = 0; j < 960; ++j)
        stereo.floatChannel(1)[j * 2] = 1.0f;
    EXPECT_EQ(SpeechLevelSampler::levels(stereo), std::vector<float>{1.0f});
}

TEST(SpeechWaveform, ReadingsAreSpacedByTheArrivalGap)
{
    SpeechWaveform w;
    w.receive({0.2f}, 10.0);
    // Five levels 0.1 s later: spaced 0.02 s, the newest at the arrival time.
    w.receive({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 10.1);
    EXPECT_DOUBLE_EQ(w.presentationDelay(), 0.08);
    // The delay is taken off the time asked for, so the newest bar shows 10.1 and the ones before
    // it 10.08, 10.06, 10.04 and 10.02, which are the times of the five readings.
    const auto bars = w.bars(10.1 + 0.08, 5);
    const std::vector<float> expected{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(bars[i], expected[i], 1e-4) << i;

    // Buffers 0.05 s apart with five levels each: spacing 0.01 s.
    SpeechWaveform dense;
    dense.receive({1}, 0.0);
    dense.receive({0, 0.25f, 0.5f, 0.75f, 1}, 0.05);
    // Looks at 0.045, halfway between the reading 0.75 at 0.04 and the reading 1 at 0.05, so the
    // bar lies between them at 0.875.
    EXPECT_NEAR(dense.bars(0.05 + 0.08 - 0.005, 1)[0], 0.875f, 1e-4);
}

TEST(SpeechWaveform, PausesAndTimeGoingBackDiscardTheHistory)
{
    struct Case {
        const char* name;
        double second;
        bool kept;
    };
    const Case cases[] = {{"0.4 s later", 10.4, true},
                          {"0.6 s later", 10.6, false},
                          {"the same time", 10.0, false},
                          {"earlier", 9.0, false}};
    for (const auto& c : cases) {
        SpeechWaveform w;
        w.receive({1.0f}, 10.0);
        // Differs from the first level, so the bar at 10.0 can be 1 only if the first reading is
        // still there.
        w.receive({0.5f}, c.second);
        // At the old reading's time the old level shows only if it was kept.
        EXPECT_EQ(w.bars(10.0, 1)[0] == 1.0f, c.kept) << c.name;
    }
}

TEST(SpeechWaveform, BarsHoldThenFadeAfterTheNewestReading)
{
    SpeechWaveform w;
    w.receive({0.8f}, 5.0);
    const double delay = w.presentationDelay();
    struct Case {
        double after;
        float value;
    };
    // The newest level holds for 20 ms and then falls to zero over the next 20 ms: after 30 ms
    // half of 0.8 is left.
    for (const Case& c : {Case{0.0, 0.8f}, Case{0.02, 0.8f}, Case{0.03, 0.4f}, Case{0.04, 0.0f}})
        EXPECT_NEAR(w.bars(5.0 + delay + c.after, 1)[0], c.value, 1e-4) << c.after;
    // Before the first reading it rises over 20 ms.
    EXPECT_NEAR(w.bars(5.0 - 0.01, 1)[0], 0.4f, 1e-4);
}

TEST(SpeechWaveform, AGapBetweenReadingsFadesOnBothSides)
{
    SpeechWaveform w;
    w.receive({1.0f}, 1.0);
    w.receive({1.0f}, 1.1);
    // Readings 0.1 s apart are not joined by a line, which would give 1 here. Each fades out
    // within 20 ms instead, so 10 ms after the first one half is left.
    EXPECT_NEAR(w.bars(1.05, 1)[0], 0.0f, 1e-6);
    EXPECT_NEAR(w.bars(1.01, 1)[0], 0.5f, 1e-4);
}

TEST(SpeechWaveform, EdgesOfTheHistory)
{
    SpeechWaveform w;
    EXPECT_TRUE(w.bars(1.0, 0).empty());
    EXPECT_EQ(w.bars(1.0, 3), (std::vector<float>{0, 0, 0}));
    // An empty list of levels and an arrival time that is not finite are both ignored, so the
    // history stays empty.
    w.receive({}, 1.0);
    w.receive({0.5f}, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(w.isEmpty());
    // Out-of-range and non-finite levels are clamped.
    w.receive({7.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}, 2.0);
    const auto bars = w.bars(2.0 + w.presentationDelay(), 3);
    EXPECT_EQ(bars, (std::vector<float>{1, 0, 0}));
    // At most 128 readings: 200 buffers of one level 0.02 s apart keep the
    // last 0.5 s only.
    SpeechWaveform many;
    // 128 readings at this spacing would reach 2.54 s back, so here it is their age that removes
    // them: 0.5 s back still shows, 0.56 s back does not.
    for (int i = 0; i < 200; ++i)
        many.receive({1.0f}, 100.0 + 0.02 * i);
    EXPECT_NEAR(many.bars(100.0 + 0.02 * 199 - 0.5, 1)[0], 1.0f, 1e-4);
    EXPECT_NEAR(many.bars(100.0 + 0.02 * 199 - 0.56, 1)[0], 0.0f, 1e-4);
    w.reset();
    EXPECT_TRUE(w.isEmpty());
    // The reset clears the delay along with the readings, so nothing of the earlier levels shifts
    // the next ones.
    EXPECT_EQ(w.presentationDelay(), 0);
}

TEST(SpeechMeter, BarsFollowTheWaveformAndReducedMotionKeepsThemStill)
{
    test::ManualClock clock;
    SpeechWaveform w;
    const double now = toSeconds(clock.now());
    w.receive({0.0f, 0.25f, 1.0f}, now);
    SpeechMeter meter(w, clock, 3);
    // Sticks are 4 wide and start 6 apart, so three need 2 * 6 + 4 = 16. They are centred in the
    // height of 22: a level of 0 still gives a stick 4 high, starting at 9.
    EXPECT_EQ(meter.sizeHint(), QSize(16, 22));
    const auto bars = meter.layout(now + w.presentationDelay());
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0].rect, QRectF(0, 9, 4, 4));
    EXPECT_EQ(bars[2].rect, QRectF(12, 0, 4, 22));
    EXPECT_DOUBLE_EQ(bars[0].opacity, 0.5);
    EXPECT_DOUBLE_EQ(bars[1].opacity, 0.75);
    EXPECT_DOUBLE_EQ(bars[2].opacity, 1.0);

    meter.setReduceMotion(true);
    for (const auto& bar : meter.layout(now + w.presentationDelay())) {
        // With reduced motion each bar has the same height and full opacity, whatever its level.
        EXPECT_EQ(bar.rect.height(), 5);
        EXPECT_DOUBLE_EQ(bar.opacity, 1.0);
    }
}

TEST(SpeechMeter, RedrawsOnTheClockOnlyWhileShown)
{
    test::ManualClock clock;
    SpeechWaveform w;
    auto meter = std::make_unique<SpeechMeter>(w, clock, 16);
    EXPECT_EQ(clock.pendingTimers(), 0);
    meter->show();
    // One timer while shown and none once hidden, so a meter out of sight does not keep waking the
    // program.
    EXPECT_EQ(clock.pendingTimers(), 1);
    meter->hide();
    EXPECT_EQ(clock.pendingTimers(), 0);
    // Given the extra argument, the meter asks for no timer even while shown.
    SpeechMeter frozen(w, clock, 16, 3.0);
    frozen.show();
    EXPECT_EQ(clock.pendingTimers(), 0);

    // What is drawn: a full coral stick on the right, the quiet ones short.
    w.receive({1.0f}, toSeconds(clock.now()));
    QImage image(meter->size(), QImage::Format_ARGB32);
    // Starts out transparent, so any alpha found later was painted by the meter.
    image.fill(Qt::transparent);
    meter->render(&image);
    // The last of 16 sticks starts at 15 * 6 = 90, and 92 is inside it. Row 1 is near the top,
    // where a full stick reaches and a quiet one, around the middle row 11, does not.
    const QColor right = image.pixelColor(15 * 6 + 2, 1);
    EXPECT_EQ(right.red(), 255);
    EXPECT_EQ(right.green(), 204);
    EXPECT_EQ(image.pixelColor(2, 1).alpha(), 0);
    EXPECT_GT(image.pixelColor(2, 11).alpha(), 0);
}
