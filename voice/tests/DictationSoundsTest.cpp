/*
 * Checks the dictation cues at three levels: the generated samples with their WAV and Bluetooth
 * forms, the player that starts them on an output and retries, and the session rules that decide
 * whether and when a cue sounds. The player and session tests run on a ManualClock and fake audio,
 * so delays pass through clock.advance() and a test itself reports that a sound ended, failed or
 * lost its device. Table-driven tests reuse one player or session object for their cases, so what
 * an earlier case recorded has to be cleared or counted in.
 */
#include "platform/Wav.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/ManualClock.h"
#include "voice/DictationSounds.h"
#include "voice/DictationTone.h"
#include "voice/DictationTonePlayer.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace molvik;
using namespace std::chrono_literals;

namespace {

// The messages of the cue logger while it lives.
struct CueLog {
    // Qt takes a plain function pointer as message handler, so the lambda cannot capture the
    // object and reaches the list through this static pointer. That allows one live CueLog at a
    // time.
    static inline QStringList* lines = nullptr;
    QStringList captured;
    QtMessageHandler previous;
    CueLog()
    {
        // Set before the handler goes in, as a message may arrive from then on. The destructor
        // undoes the two in reverse order.
        lines = &captured;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            // Other messages are dropped, not passed to the previous handler, so they do not show
            // while the log lives.
            if (type == QtCriticalMsg && QLatin1String(context.category) == "ai.quenvarlin.molvik.DictationSounds")
                lines->append(text);
        });
    }
    ~CueLog()
    {
        qInstallMessageHandler(previous);
        lines = nullptr;
    }
};

// Energy of one frequency in a stretch of samples (Goertzel).
double power(const std::vector<qint16>& samples, size_t from, size_t to, double frequency)
{
    // The phase step per sample, in radians: 880 Hz at 48000 samples a second gives about 0.115.
    const double w = 2 * std::numbers::pi * frequency / dictationTone::kSampleRate;
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double s0 = samples[i] / 32768.0 + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude, which does not depend on the phase. It grows with the length of the
    // stretch, so compare only powers taken over the same range.
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

// Name and label are fixed, so tests tell devices apart by id: going from 42 to 43 stands for
// another headset. A latency of nullopt means unknown.
AudioDevice bluetoothDevice(quint32 id, std::optional<double> latency = 0.1)
{
    return {id, QStringLiteral("bluez_output.headset"), QStringLiteral("Headset"), true, latency};
}

} // namespace

TEST(DictationTone, SamplesWavAndBluetoothBuffer)
{
    for (DictationTone tone : kAllDictationTones) {
        const auto samples = dictationTone::samples(tone);
        // 8640 samples at 48000 Hz last 180 ms. The WAV sizes follow: 2 bytes each make 17280
        // bytes of data, and the 44-byte header brings the file to 17324.
        ASSERT_EQ(samples.size(), 8640u);
        // A tone that began or ended away from zero would make the signal jump, which is heard as
        // a click.
        EXPECT_EQ(samples.front(), 0);
        EXPECT_EQ(samples.back(), 0);
        // Compared by absolute value, as the largest swing may be a negative sample.
        const auto peak = *std::max_element(samples.begin(), samples.end(),
                                            [](qint16 a, qint16 b) { return std::abs(a) < std::abs(b); });
        EXPECT_GT(std::abs(peak), 4000);

        const QByteArray wav = dictationTone::wav(tone);
        ASSERT_EQ(wav.size(), 17324);
        const auto* b = reinterpret_cast<const uchar*>(wav.constData());
        EXPECT_EQ(wav.left(4), "RIFF");
        // The RIFF size leaves out its own first 8 bytes: 17324 - 8 = 17316, which is 17280 + 36.
        EXPECT_EQ(qFromLittleEndian<quint32>(b + 4), 17280u + 36);
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(qFromLittleEndian<quint32>(b + 16), 16u);
        EXPECT_EQ(qFromLittleEndian<quint16>(b + 20), 1u);
        EXPECT_EQ(qFromLittleEndian<quint16>(b + 22), 1u);
        EXPECT_EQ(qFromLittleEndian<quint32>(b + 24), 48000u);
        // Bytes per second: 48000 frames of one 2-byte sample.
        EXPECT_EQ(qFromLittleEndian<quint32>(b + 28), 96000u);
        EXPECT_EQ(qFromLittleEndian<quint16>(b + 32), 2u);
        EXPECT_EQ(qFromLittleEndian<quint16>(b + 34), 16u);
        EXPECT_EQ(wav.mid(36, 4), "data");
        EXPECT_EQ(qFromLittleEndian<quint32>(b + 40), 17280u);
        // The stride of 997 compares nine samples spread over the tone, at even and odd positions.
        for (size_t i = 0; i < samples.size(); i += 997)
            EXPECT_EQ(qFromLittleEndian<qint16>(b + 44 + 2 * i), samples[i]);

        const auto buffer = dictationTone::bluetoothBuffer(tone);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->format(), AudioFormat::floatMono(48000));
        // 17280 frames of silence, the 8640 of the tone and 6720 of silence: 360 + 180 + 140 = 680
        // ms. The 17280 here counts frames and only happens to equal the byte count of the WAV
        // data.
        ASSERT_EQ(buffer->frameLength(), 32640);
        const auto frames = buffer->mono();
        EXPECT_TRUE(std::all_of(frames.begin(), frames.begin() + 17280, [](float x) { return x == 0; }));
        EXPECT_TRUE(std::all_of(frames.begin() + 25920, frames.end(), [](float x) { return x == 0; }));
        // Exact equality holds because a 16-bit value divided by a power of two has an exact
        // float.
        for (size_t i = 0; i < samples.size(); i += 101)
            EXPECT_EQ(frames[17280 + i], float(samples[i]) / 32768.0f);
    }
}

TEST(DictationTone, NotesSoundAtTheirPitches)
{
    // The second note alone sounds from the end of the first one on; each
    // tone's closing note dominates its own frequency against the other notes'.
    struct Case {
        DictationTone tone;
        size_t from;
        double ends, other;
    };
    // The stretches start 75, 92 and 83 ms into the 180 ms tones and run to the end. A change to
    // the note timing must keep the first note out of them.
    const Case cases[] = {{DictationTone::ready, 3600, 880, 587.33},
                          {DictationTone::stopped, 4400, 587.33, 739.99},
                          {DictationTone::error, 4000, 392, 587.33}};
    for (const auto& c : cases) {
        const auto s = dictationTone::samples(c.tone);
        // Both powers cover the same stretch, so their ratio needs no scaling for length. A factor
        // of 20 is 13 dB.
        EXPECT_GT(power(s, c.from, s.size(), c.ends), 20 * power(s, c.from, s.size(), c.other)) << int(c.tone);
    }
    // The ready tone opens on its lower note.
    const auto ready = dictationTone::samples(DictationTone::ready);
    // Samples 400 to 2500, about 8 to 52 ms, end well before 3600, where the second note is alone.
    EXPECT_GT(power(ready, 400, 2500, 587.33), 20 * power(ready, 400, 2500, 880));
}

// The player is built from output and clock, so both are declared before it and outlive it. The
// log comes last and is gone before the player is destroyed.
struct TonePlayerFixture : ::testing::Test {
    test::ManualClock clock;
    test::FakeAudioOutput output;
    DictationTonePlayer player{&output, clock};
    CueLog log;
};

TEST_F(TonePlayerFixture, PlaysTheWavSamplesAndStopsThem)
{
    player.play(DictationTone::ready, 0.4f);
    ASSERT_EQ(output.started.size(), 1u);
    const auto& started = output.started.back();
    EXPECT_FLOAT_EQ(started.volume, 0.4f);
    EXPECT_EQ(started.buffer.format().sample, AudioFormat::Sample::int16);
    EXPECT_EQ(started.buffer.format().sampleRate, 48000);
    const auto samples = dictationTone::samples(DictationTone::ready);
    // On an output that is not Bluetooth the tone goes out as the unpadded 16-bit samples.
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), started.buffer.int16Channel(0)));
    EXPECT_TRUE(player.active());
    output.finishLatest();
    EXPECT_FALSE(player.active());

    player.play(DictationTone::stopped, 0.4f);
    // Volume 0 stops what plays and plays nothing.
    player.play(DictationTone::error, 0.0f);
    // The ready and the stopped cue make two starts; the error cue at volume 0 adds none, and the
    // stopped cue's playback is gone.
    EXPECT_EQ(output.started.size(), 2u);
    EXPECT_TRUE(output.started.back().playback.isNull());
    EXPECT_FALSE(player.active());
    EXPECT_TRUE(log.captured.isEmpty());
}

TEST_F(TonePlayerFixture, OneRetryAfterAFailedStart)
{
    struct Case {
        const char* name;
        std::deque<long> failures;
        size_t played;
        QStringList logged;
    };
    // Each start attempt uses up one code from failures, so {11} refuses the first attempt and
    // lets the second through.
    const Case cases[] = {
        {"second attempt plays", {11}, 1, {}},
        {"second attempt fails too", {11, 11}, 0, {"Dictation sound could not start after retry"}},
    };
    for (const auto& c : cases) {
        output.started.clear();
        output.attempts = 0;
        log.captured.clear();
        output.failures = c.failures;
        player.play(DictationTone::ready, 0.5f);
        EXPECT_EQ(output.attempts, 1) << c.name;
        // The ordinary retry is due 130 ms after the failure. Stepping 129 ms and then 1 ms pins
        // it from both sides.
        clock.advance(129ms);
        EXPECT_EQ(output.attempts, 1) << c.name;
        clock.advance(1ms);
        EXPECT_EQ(output.attempts, 2) << c.name;
        EXPECT_EQ(output.started.size(), c.played) << c.name;
        EXPECT_EQ(log.captured, c.logged) << c.name;
        // A further second shows that no third attempt follows, whether the second one played or
        // failed.
        clock.advance(1s);
        EXPECT_EQ(output.attempts, 2) << c.name;
    }
    // A stop before the retry cancels it.
    output.failures = {11};
    player.play(DictationTone::ready, 0.5f);
    player.stop();
    clock.advance(1s);
    // The two attempts of the last case plus the refused one here. The retry, had it run, would
    // make four.
    EXPECT_EQ(output.attempts, 3);
}

// An output that gives up on a cue after play() returned (a sound server
// that did not open the stream in time) counts as a failed start: one retry,
// then the log, and the player is idle again, so nothing waits on the cue.
TEST_F(TonePlayerFixture, ACueTheOutputGivesUpOnLaterIsRetriedOnce)
{
    player.play(DictationTone::ready, 0.5f);
    output.failLatest(27);
    clock.advance(129ms);
    EXPECT_EQ(output.attempts, 1);
    clock.advance(1ms);
    EXPECT_EQ(output.attempts, 2);
    EXPECT_TRUE(log.captured.isEmpty());
    // The second failure is final at once: the log line and the idle state come without the clock
    // moving.
    output.failLatest(27);
    EXPECT_EQ(log.captured, QStringList{"Dictation sound could not start after retry"});
    EXPECT_FALSE(player.active());
    clock.advance(1s);
    EXPECT_EQ(output.attempts, 2);
    EXPECT_EQ(output.started.back().name, "Dictation cue");
}

// The device is set before a test plays anything, and it is what makes the player choose the
// padded buffer.
struct BluetoothFixture : TonePlayerFixture {
    void SetUp() override { output.device = bluetoothDevice(42); }
    const test::FakeAudioOutput::Started& latest() { return output.started.back(); }
};

TEST_F(BluetoothFixture, PlaysThePaddedBufferAndEndsWhenPlayed)
{
    player.play(DictationTone::ready, 0.3f);
    ASSERT_EQ(output.started.size(), 1u);
    EXPECT_EQ(latest().buffer.frameLength(), 32640);
    EXPECT_EQ(latest().buffer.format().sample, AudioFormat::Sample::float32);
    EXPECT_TRUE(player.active());
    // 700 ms is past the buffer's 680 ms and short of the 2 s time-out.
    clock.advance(700ms);
    output.finishLatest();
    EXPECT_FALSE(player.active());
    EXPECT_TRUE(latest().playback.isNull());
    // Runs past the 2 s limit: a time-out still pending after the normal end would log here.
    clock.advance(3s);
    EXPECT_EQ(output.attempts, 1);
    EXPECT_TRUE(log.captured.isEmpty());
}

TEST_F(BluetoothFixture, EventsDuringTheWarmUpAreRetriedOnce)
{
    struct Case {
        const char* name;
        Duration firstEvent;
        int attempts;
        QStringList logged;
    };
    // The buffer opens with 360 ms of silence. A change at 0.1 s falls inside it, before anything
    // was heard, and is retried; at 0.5 s the tone has begun, and a retry would sound it twice.
    const Case cases[] = {
        {"a change at 0.5 s ends the cue", 500ms, 1, {}},
        {"a change at 0.1 s, then at 0.1 s again", 100ms, 2, {"Bluetooth cue could not start, code 0"}},
    };
    for (const auto& c : cases) {
        output.started.clear();
        output.attempts = 0;
        log.captured.clear();
        player.play(DictationTone::stopped, 0.3f);
        clock.advance(c.firstEvent);
        output.reconfigureLatest();
        EXPECT_TRUE(latest().playback.isNull()) << c.name;
        if (c.attempts == 2) {
            // The Bluetooth retry comes 120 ms after the event, not 130 ms as for an ordinary cue.
            clock.advance(119ms);
            EXPECT_EQ(output.attempts, 1) << c.name;
            clock.advance(1ms);
            EXPECT_EQ(output.attempts, 2) << c.name;
            clock.advance(100ms);
            // The same early change hits the retry, which ends the cue. The output gave no error
            // of its own, so the logged code is 0.
            output.reconfigureLatest();
        }
        clock.advance(3s);
        EXPECT_EQ(output.attempts, c.attempts) << c.name;
        EXPECT_EQ(log.captured, c.logged) << c.name;
        EXPECT_FALSE(player.active()) << c.name;
    }
}

// The steps share one player and output.attempts is not reset, so the expected counts build up: 1
// for the time-out, then 3, 5 and 6. A step added in between shifts the later ones.
TEST_F(BluetoothFixture, FailuresTimeOutsAndOutputChanges)
{
    // No event within 2 s.
    player.play(DictationTone::ready, 0.3f);
    clock.advance(1999ms);
    EXPECT_FALSE(latest().playback.isNull());
    clock.advance(1ms);
    EXPECT_TRUE(latest().playback.isNull());
    EXPECT_EQ(log.captured, QStringList{"Bluetooth cue timed out"});

    // The output refuses twice: its code is logged, no ordinary sound plays.
    log.captured.clear();
    // Both attempts are refused and the code of the second one is logged, not -3.
    output.failures = {-3, -7};
    player.play(DictationTone::error, 0.3f);
    clock.advance(1s);
    EXPECT_EQ(log.captured, QStringList{"Bluetooth cue could not start, code -7"});
    EXPECT_EQ(output.attempts, 3);

    // It gives up on both after they were asked for: the same, with its code.
    log.captured.clear();
    player.play(DictationTone::error, 0.3f);
    // A failure reported after the start leads to the same 120 ms retry as a refusal.
    output.failLatest(27);
    clock.advance(120ms);
    EXPECT_EQ(output.attempts, 5);
    output.failLatest(27);
    EXPECT_EQ(log.captured, QStringList{"Bluetooth cue could not start, code 27"});
    EXPECT_FALSE(player.active());

    // The headset goes away before the retry: the cue ends silently.
    log.captured.clear();
    player.play(DictationTone::ready, 0.3f);
    clock.advance(100ms);
    output.reconfigureLatest();
    // Another Bluetooth device counts as the headset being gone: the id is 43, not 42, when the
    // retry comes due, so no attempt is made and the count stays at 6.
    output.device = bluetoothDevice(43);
    clock.advance(1s);
    EXPECT_EQ(output.attempts, 6);
    EXPECT_TRUE(log.captured.isEmpty());

    // A stop during the cue ends it without a word.
    output.device = bluetoothDevice(42);
    player.play(DictationTone::ready, 0.3f);
    player.stop();
    EXPECT_TRUE(latest().playback.isNull());
    // Long enough for both the retry and the 2 s time-out, so neither survived the stop.
    clock.advance(3s);
    EXPECT_TRUE(log.captured.isEmpty());
    EXPECT_FALSE(player.active());
}

// Cues that pass the session rules arrive in the recording function and are read from played. The
// headset is looked up through a function, so a test changes it in mid-session by assigning the
// member.
struct SoundsFixture : ::testing::Test {
    test::ManualClock clock;
    test::FakeAudioOutput output;
    std::optional<BluetoothOutput> headset;
    std::vector<DictationTone> played;
    std::unique_ptr<DictationSounds> sounds;
    const DictationSoundSettings on{true, 0.4};

    void SetUp() override
    {
        sounds = std::make_unique<DictationSounds>(
            clock, std::make_unique<DictationTonePlayer>(&output, clock), [this] { return headset; },
            [this](DictationTone tone, float volume) {
                EXPECT_FLOAT_EQ(volume, 0.4f);
                played.push_back(tone);
            });
    }
    // Cue times are handed in and need not match the clock: a test can place an error at 10.5 s
    // without advancing it. Waiting for a headset, however, runs on the clock.
    Duration at(double seconds) const { return fromSeconds(seconds); }
};

TEST_F(SoundsFixture, SessionsThatSoundNoCue)
{
    struct Case {
        const char* name;
        bool fn, whisper;
        DictationSoundSettings settings;
    };
    // Each case differs in one condition from a session that does sound, {true, false, on}, so a
    // failure points at that condition.
    const Case cases[] = {{"page button", false, false, on},
                          {"quiet speech", true, true, on},
                          {"sounds off", true, false, {false, 0.4}},
                          {"volume 0", true, false, {true, 0}},
                          {"volume not a number", true, false, {true, std::nan("")}}};
    for (const auto& c : cases) {
        sounds->begin(c.fn, c.whisper, c.settings);
        sounds->cue(DictationTone::ready, at(1));
        sounds->cue(DictationTone::stopped, at(2));
        // 7 s after the stop, so the short mute that follows a stop cannot be what silences it.
        sounds->cue(DictationTone::error, at(9));
        EXPECT_TRUE(played.empty()) << c.name;
    }
}

TEST_F(SoundsFixture, OrderRulesWithoutAHeadset)
{
    using T = DictationTone;
    struct Case {
        const char* name;
        std::vector<std::pair<T, double>> cues;
        std::vector<T> played;
    };
    // A tone sounds once per session, and stopped needs a ready before it. The mute for errors
    // after a stop ends somewhere between 0.5 and 0.9 s here; with a headset it ends between 1.2
    // and 1.6 s, as the test of the headset's error rules shows.
    const Case cases[] = {
        {"ready twice", {{T::ready, 1}, {T::ready, 2}}, {T::ready}},
        {"stopped without ready", {{T::stopped, 1}}, {}},
        {"error twice", {{T::error, 1}, {T::error, 2}}, {T::error}},
        {"error 0.5 s after stop", {{T::ready, 1}, {T::stopped, 10}, {T::error, 10.5}}, {T::ready, T::stopped}},
        {"error 0.9 s after stop", {{T::ready, 1}, {T::stopped, 10}, {T::error, 10.9}},
         {T::ready, T::stopped, T::error}},
        {"ready after error", {{T::error, 1}, {T::ready, 2}}, {T::error}},
    };
    for (const auto& c : cases) {
        played.clear();
        sounds->begin(true, false, on);
        for (const auto& [tone, seconds] : c.cues)
            sounds->cue(tone, at(seconds));
        EXPECT_EQ(played, c.played) << c.name;
    }
}

TEST_F(SoundsFixture, HeadsetKeepsTheClosingCueUntilItIsBack)
{
    const BluetoothOutput initial{42, 0.150};
    struct Step {
        // Counted from the moment of the stop cue. Until the first step's time the headset is
        // absent.
        Duration at;
        std::optional<BluetoothOutput> headset;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps; // the headset from each instant on
        std::optional<Duration> plays; // none: dropped
    };
    // Polls fall on multiples of 30 ms, so a cue plays at the first poll on or after its limit:
    // 210 ms for 0.2 s, 270 for the change at 0.25 s, 360 for 0.35 s, 570 for 0.55 s. Against the
    // initial 0.150 s, a latency of 0.155 s counts as settled and 0.3 s does not.
    const Case cases[] = {
        {"same headset and latency at once waits 0.2 s", {{0ms, initial}}, 210ms},
        {"latency far off until 0.25 s", {{0ms, BluetoothOutput{42, 0.3}}, {250ms, BluetoothOutput{42, 0.155}}},
         270ms},
        {"latency unknown plays at the first poll from 0.35 s", {{0ms, BluetoothOutput{42, std::nullopt}}}, 360ms},
        {"latency never settles plays at 0.55 s", {{0ms, BluetoothOutput{42, 0.5}}}, 570ms},
        {"built-in speakers: dropped after 0.55 s", {{0ms, std::nullopt}}, std::nullopt},
        {"another Bluetooth device: dropped at once", {{100ms, BluetoothOutput{43, 0.150}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        played.clear();
        headset = initial;
        sounds->begin(true, false, on);
        sounds->cue(DictationTone::ready, clock.now());
        ASSERT_EQ(played.size(), 1u);
        // The microphone switches the headset's profile away meanwhile.
        headset = std::nullopt;
        const Duration start = clock.now();
        auto stepAt = c.steps.begin();
        auto apply = [&] {
            while (stepAt != c.steps.end() && clock.now() - start >= stepAt->at)
                headset = (stepAt++)->headset;
        };
        // Applied before the cue as well, so that steps at 0 ms are in force when it is asked for.
        apply();
        sounds->cue(DictationTone::stopped, clock.now());
        std::optional<Duration> heard;
        // 100 steps of 10 ms cover 1 s, well past the 0.55 s limit, so a cue not heard by then was
        // dropped.
        for (int i = 0; i < 100 && !heard; ++i) {
            clock.advance(10ms);
            apply();
            if (played.size() == 2)
                heard = clock.now() - start;
        }
        EXPECT_EQ(heard.has_value(), c.plays.has_value()) << c.name;
        if (heard && c.plays) {
            EXPECT_EQ(played.back(), DictationTone::stopped) << c.name;
            // Polls every 30 ms; the 10 ms steps see it within one step.
            EXPECT_LE(*heard - *c.plays, 10ms) << c.name;
            // Allows one poll interval early: for 210 ms, anything from 180 to 220 ms passes.
            EXPECT_GE(*heard, *c.plays - 30ms) << c.name;
        }
        EXPECT_FALSE(sounds->pending()) << c.name;
    }
}

TEST_F(SoundsFixture, HeadsetErrorRulesAndCancelling)
{
    const BluetoothOutput initial{42, 0.150};
    headset = initial;
    // An error 1.2 s after the stop is ignored; 1.6 s after it plays at once,
    // as its previous cue is not ready.
    sounds->begin(true, false, on);
    sounds->cue(DictationTone::ready, at(1));
    sounds->cue(DictationTone::stopped, at(10));
    // Lets the waiting stop cue play; with an unchanged headset it needs 210 ms. The error times
    // below are measured against the stop's at(10), not against the clock.
    clock.advance(300ms);
    ASSERT_EQ(played.size(), 2u);
    sounds->cue(DictationTone::error, at(11.2));
    EXPECT_EQ(played.size(), 2u);
    sounds->cue(DictationTone::error, at(11.6));
    EXPECT_EQ(played.size(), 3u);

    // An error while listening waits like the stop cue.
    played.clear();
    sounds->begin(true, false, on);
    sounds->cue(DictationTone::ready, at(20));
    sounds->cue(DictationTone::error, at(21));
    EXPECT_EQ(played.size(), 1u);
    EXPECT_TRUE(sounds->pending());
    clock.advance(300ms);
    EXPECT_EQ(played, (std::vector{DictationTone::ready, DictationTone::error}));

    // A new session while a cue waits cancels it silently.
    played.clear();
    sounds->begin(true, false, on);
    sounds->cue(DictationTone::ready, at(30));
    sounds->cue(DictationTone::stopped, at(31));
    sounds->begin(true, false, on);
    EXPECT_FALSE(sounds->pending());
    // Goes past the longest wait of 0.55 s, so a cue that was merely hidden from pending() would
    // still show up in played.
    clock.advance(1s);
    EXPECT_EQ(played, std::vector{DictationTone::ready});
}

TEST(DictationRoute, AHeadsetIsABluetoothInputWithABluetoothOutput)
{
    test::FakeAudioInput input;
    test::FakeAudioOutput output;
    EXPECT_FALSE(DictationRoute::headset(&input, &output));
    input.setDefaultInput(bluetoothDevice(5));
    // A Bluetooth input is not enough while the output is an ordinary one.
    EXPECT_FALSE(DictationRoute::headset(&input, &output));
    output.device = bluetoothDevice(5, 0.2);
    // The latency is the output's 0.2, not the 0.1 the input was given.
    EXPECT_EQ(DictationRoute::headset(&input, &output), (BluetoothOutput{5, 0.2}));
    input.setDefaultInput(std::nullopt);
    EXPECT_FALSE(DictationRoute::headset(&input, &output));
    EXPECT_FALSE(DictationRoute::headset(nullptr, nullptr));
}
