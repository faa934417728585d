#include "capture/NarrationRecorder.h"
#include "capture/tests/MediaFiles.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/SystemClock.h"
#include "testsupport/EventLoop.h"
#include "testsupport/TempFolder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace molvik;

// Against the private server of scripts/sound-server.sh: whatever is played
// into its sink "speech" is what the default microphone hears.
TEST(NarrationSound, ARealTakeRecordsWhatTheMicrophoneHears)
{
    const QString server = qEnvironmentVariable("MOLVIK_SOUND_SERVER");
    if (server.isEmpty())
        GTEST_SKIP() << "no test sound server: run under scripts/sound-server.sh";
    SystemClock clock;
    PulseAudio sound(clock, server);
    ASSERT_TRUE(test::pumpUntil([&] { return sound.input().defaultInput() && sound.output().defaultOutput(); }));

    test::TempFolder folder;
    const QString destination = folder.file("Clip.voice.caf");
    NarrationRecorder recorder(destination, sound.input(), clock);
    recorder.attach();
    recorder.start();
    recorder.screenFrame(clock.now());

    // Half a second of 440 Hz, played at the rate the sink runs at.
    const double rate = 44100;
    const std::vector<float> samples = test::tone(440, 0.6, 0.5, int(rate));
    PcmBuffer tone(AudioFormat::floatMono(rate), qsizetype(samples.size()));
    tone.setFrameLength(qsizetype(samples.size()));
    std::copy(samples.begin(), samples.end(), tone.floatChannel(0));
    long code = 0;
    auto playback = sound.output().play(tone, 1.0f, &code);
    ASSERT_TRUE(playback) << code;
    QSignalSpy played(playback.get(), &AudioPlayback::played);
    ASSERT_TRUE(test::pumpUntil([&] { return played.count() == 1; }));
    const Duration after = clock.now();
    test::pumpUntil([&] { return clock.now() - after > std::chrono::milliseconds(300); });
    const NarrationResult result = recorder.stop();

    EXPECT_TRUE(result.notice.isEmpty()) << result.notice.toStdString();
    EXPECT_NEAR(result.offset, 0.0, 0.1);
    EXPECT_EQ(test::TempFolder::mode(destination) & 0777, 0600u);
    const test::Sound take = test::readSound(destination);
    ASSERT_EQ(take.rate, 48000);
    ASSERT_EQ(take.channels, 1);
    EXPECT_GT(take.frames(), 48000 * 0.6);
    // The tone is in it, at its pitch and level, after conversion to 48 kHz.
    double best = 0;
    for (double at = 0; at + 0.2 < take.frames() / 48000.0; at += 0.05)
        best = std::max(best, test::toneLevel(take.samples, 48000, 440, at, at + 0.2));
    EXPECT_NEAR(best, 0.6, 0.06);
}
