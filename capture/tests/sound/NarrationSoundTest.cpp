#include "capture/NarrationRecorder.h"
#include "capture/tests/MediaFiles.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/SystemClock.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace molvik;

namespace {

PcmBuffer buffer(const std::vector<float>& samples, double rate)
{
    PcmBuffer out(AudioFormat::floatMono(rate), qsizetype(samples.size()));
    out.setFrameLength(qsizetype(samples.size()));
    std::copy(samples.begin(), samples.end(), out.floatChannel(0));
    return out;
}

} // namespace

// Against the private server of scripts/sound-server.sh: whatever is played
// into its sink "speech" is what the default microphone hears.
TEST(NarrationSound, ARealTakeRecordsWhatTheMicrophoneHearsWhenItHearsIt)
{
    const QString server = qEnvironmentVariable("MOLVIK_SOUND_SERVER");
    if (server.isEmpty())
        MOLVIK_NEEDS_SERVICE("no test sound server: run under scripts/sound-server.sh");
    SystemClock clock;
    PulseAudio sound(clock, server);
    ASSERT_TRUE(test::pumpUntil([&] { return sound.input().defaultInput() && sound.output().defaultOutput(); }));
    const auto wait = [&](Duration d) {
        const Duration until = clock.now() + d;
        test::pumpUntil([&] { return clock.now() >= until; });
    };

    // An idle null sink starts rendering only after a long first block; a
    // listener that already hears it keeps it running the way a real
    // microphone runs.
    auto listener = sound.input().open();
    const double rate = listener->format().sampleRate;
    std::atomic_int heard{0};
    ASSERT_EQ(listener->start(1024, [&](const PcmBuffer&) { ++heard; }), QString());
    ASSERT_TRUE(test::pumpUntil([&] { return heard > 4; }));
    long code = 0;

    test::TempFolder folder;
    const QString destination = folder.file("Clip.voice.caf");
    NarrationRecorder recorder(destination, sound.input(), clock);
    recorder.attach();
    recorder.start();
    const Duration origin = clock.now();
    recorder.screenFrame(origin);
    wait(std::chrono::milliseconds(400));

    // Half a second of 440 Hz.
    const Duration played = clock.now();
    auto tone = sound.output().play(buffer(test::tone(440, 0.6, 0.5, int(rate)), rate), 1.0f, &code);
    ASSERT_TRUE(tone) << code;
    QSignalSpy done(tone.get(), &AudioPlayback::played);
    ASSERT_TRUE(test::pumpUntil([&] { return done.count() == 1; }));
    const Duration finished = clock.now();
    wait(std::chrono::milliseconds(300));
    const NarrationResult result = recorder.stop();

    EXPECT_TRUE(result.notice.isEmpty()) << result.notice.toStdString();
    // The microphone was running: its first sample is near the first frame.
    EXPECT_NEAR(result.offset, 0.0, 0.1);
    EXPECT_EQ(test::TempFolder::mode(destination) & 0777, 0600u);
    const test::Sound take = test::readSound(destination);
    ASSERT_EQ(take.rate, 48000);
    ASSERT_EQ(take.channels, 1);
    // The tone lies where it was played on the movie's timeline: not
    // before it was asked for, and no later than its length before it was
    // reported played. The server starts a cue when it can, which on a
    // loaded machine is a while after the asking.
    size_t onset = 0;
    while (onset < take.samples.size() && std::fabs(take.samples[onset]) < 0.3f)
        ++onset;
    ASSERT_LT(onset, take.samples.size());
    const double at = result.offset + double(onset) / 48000;
    EXPECT_GE(at, toSeconds(played - origin) - 0.15);
    EXPECT_LE(at, toSeconds(finished - origin) - 0.5 + 0.15);
    // At its pitch and level, after the conversion to 48 kHz.
    const double from = double(onset) / 48000 + 0.05;
    EXPECT_NEAR(test::toneLevel(take.samples, 48000, 440, from, from + 0.3), 0.6, 0.06);
}
