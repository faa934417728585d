/*
 * Checks when a countdown gets a sound player and that the player drives the audio output. Sounds
 * of exact length are written as WAV files, and a fake output records what is started on it.
 */
#include "capture/RecordingCountdown.h"
#include "platform/Wav.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

using namespace molvik;

namespace {

QByteArray silence(double seconds, int rate = 8000)
{
    // 2.9 seconds at 8000 a second make 23200 zero samples.
    return wavImage(std::vector<qint16>(size_t(seconds * rate), 0), rate);
}

} // namespace

TEST(RecordingCountdown, KeepsOnlyASoundShorterThanTheCountdown)
{
    test::TempFolder folder;
    test::FakeAudioOutput output;
    struct Case {
        const char* name;
        bool sound;
        std::optional<QString> url;
        bool player;
    };
    // The rows are built in order, so short.wav is already written when the switched-off row names
    // it, and only the switch can refuse it there.
    const Case cases[] = {
        {"2.9 s", true, folder.write("short.wav", silence(2.9)), true},
        {"3.0 s", true, folder.write("long.wav", silence(3.0)), false},
        {"switched off", false, folder.file("short.wav"), false},
        {"missing", true, folder.file("missing.wav"), false},
        {"unreadable", true, folder.write("noise.wav", "RIFF? no"), false},
        {"no file at all", true, std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bool(RecordingCountdown(c.sound, &output, c.url).player), c.player) << c.name;
    // Building a countdown must not touch the output; only play() may.
    EXPECT_EQ(output.attempts, 0);
}

TEST(RecordingCountdown, TheApplicationsOwnSoundPlaysAndStopsOnTheOutput)
{
    ASSERT_TRUE(RecordingCountdown::defaultURL());
    test::FakeAudioOutput output;
    RecordingCountdown countdown(true, &output);
    ASSERT_TRUE(countdown.player);
    countdown.player->play();
    // An assertion rather than an expectation, since the lines below index the first entry.
    ASSERT_EQ(output.started.size(), 1u);
    EXPECT_GT(output.started[0].buffer.duration(), 1.0);
    EXPECT_LT(output.started[0].buffer.duration(), RecordingCountdown::kLongest);
    EXPECT_TRUE(output.started[0].playback);
    countdown.player->stop();
    EXPECT_FALSE(output.started[0].playback);

    // Without an output the countdown runs silently.
    EXPECT_FALSE(RecordingCountdown(true, nullptr).player);
}
