#include "meetings/MeetingRecorder.h"
#include "meetings/tests/AwaitTask.h"
#include "meetings/tests/MeetingTrackReader.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/PulseSystemSound.h"
#include "platform/linux/SystemClock.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"
#include "testsupport/media/Services.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>

using namespace molvik;
using namespace std::chrono_literals;

// Against the test command's sound server (scripts/sound-server.sh): its
// default sink "speech" plays the other apps' sound; a second null sink's
// monitor, remapped as the source "mic", is the microphone.
namespace {

// Where a track's sound begins, in seconds.
double firstSound(const test::RecordedTrack& track)
{
    for (size_t i = 0; i < track.samples.size(); ++i)
        if (std::fabs(track.samples[i]) > 0.1f)
            return double(i) / track.rate;
    return track.seconds();
}

struct MeetingRecorderSound : testing::Test {
    SystemClock clock;
    std::unique_ptr<PulseAudio> sound;
    PulseSystemSound apps;
    test::TempFolder folder;
    std::unique_ptr<test::CallDevices> devices;
    std::vector<std::unique_ptr<test::Child>> players;

    void SetUp() override
    {
        const QString server = qEnvironmentVariable("MOLVIK_SOUND_SERVER");
        if (server.isEmpty())
            MOLVIK_NEEDS_SERVICE("no test sound server: run under scripts/sound-server.sh");
        devices = std::make_unique<test::CallDevices>();
        ASSERT_TRUE(devices->ready()) << "the microphone's sink could not be made";
        sound = std::make_unique<PulseAudio>(clock, server);
        ASSERT_TRUE(test::pumpUntil([&] {
            const auto input = sound->input().defaultInput();
            return input && input->name == QStringLiteral("mic");
        }));
        // The apps play 440 Hz, the person at the microphone 880 Hz; the
        // takes start once both sinks play (a busy machine takes seconds to
        // start a player).
        play(440, QStringLiteral("speech"));
        play(880, QStringLiteral("voice"));
        ASSERT_TRUE(test::pumpUntil([] { return playing(QStringLiteral("speech")) && playing(QStringLiteral("voice")); },
                                    30000));
    }
    // A stream plays into the sink.
    static bool playing(const QString& sink)
    {
        const std::optional<QString> sinks = test::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
        for (const QString& line : sinks.value_or(QString()).split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() >= 5 && fields[1] == sink)
                return fields[4] == QLatin1String("RUNNING");
        }
        return false;
    }
    void TearDown() override
    {
        players.clear();
        sound.reset();
        devices.reset();
    }

    void play(int frequency, const QString& sink)
    {
        const QString wav = folder.file(QStringLiteral("%1.wav").arg(frequency));
        ASSERT_TRUE(test::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("sine=frequency=%1:duration=30:sample_rate=48000").arg(frequency),
                                     QStringLiteral("-af"), QStringLiteral("volume=4"), wav}));
        players.push_back(std::make_unique<test::Child>(
            QStringLiteral("paplay"), QStringList{QStringLiteral("--device=") + sink, wav},
            QStringList{QStringLiteral("PULSE_SERVER=") + qEnvironmentVariable("MOLVIK_SOUND_SERVER")}, false));
    }
    void wait(Duration d)
    {
        const Duration until = clock.now() + d;
        test::pumpUntil([&] { return clock.now() >= until; });
    }
};

TEST_F(MeetingRecorderSound, ACallIsRecordedAsTwoTracksWithoutItsPause)
{
    MeetingRecorder recorder(sound->input(), &apps, clock);
    std::vector<QString> interruptions;
    recorder.setInterrupted([&](const QString& m) { interruptions.push_back(m); });
    const QString destination = folder.file(QStringLiteral("call.mov"));
    const Duration asked = clock.now();
    test::awaitTask(recorder.start(destination, true));
    // A new stream of the server takes a while to deliver its first sound;
    // the file starts there.
    bool heard = false;
    ASSERT_TRUE(test::pumpUntil([&] { return heard = heard || recorder.readLevel() > 0.3f; }));
    const Duration seen = clock.now();
    // The file starts with whichever track is heard first; on a busy
    // machine the other may come up to two seconds later, so the take runs
    // long enough before its pause to judge both.
    wait(3500ms);
    const Duration paused = clock.now();
    recorder.setPaused(true);
    wait(1000ms);
    EXPECT_EQ(recorder.readLevel(), 0);
    const Duration resumed = clock.now();
    recorder.setPaused(false);
    wait(1500ms);
    const Duration stopping = clock.now();
    const std::optional<QString> warning = test::awaitTask(recorder.stop());
    const Duration stopped = clock.now();
    EXPECT_EQ(warning, std::nullopt) << warning.value_or(QString()).toStdString();
    EXPECT_TRUE(interruptions.empty());
    EXPECT_FALSE(recorder.dropped());

    const auto facts = test::readMovie(destination);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->indexFirst);
    EXPECT_FALSE(facts->fragmented);
    const auto recording = test::readRecording(destination);
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->errors, 0);
    ASSERT_EQ(recording->tracks.size(), 2u);
    const test::RecordedTrack& appsTrack = recording->tracks[0];
    const test::RecordedTrack& mic = recording->tracks[1];
    EXPECT_EQ(appsTrack.codec, QStringLiteral("aac"));
    EXPECT_EQ(mic.codec, QStringLiteral("aac"));
    EXPECT_EQ(appsTrack.channels, 2);
    EXPECT_EQ(mic.channels, 1);
    EXPECT_EQ(mic.rate, 48000);
    // About five seconds recorded, the second of the pause cut out: no
    // less than ran between the first sound seen and the stop, no more than
    // between the start and the stop's end. A loaded machine widens both.
    const double pause = toSeconds(resumed - paused);
    EXPECT_GE(mic.seconds(), toSeconds(stopping - seen) - pause - 0.3);
    EXPECT_LE(mic.seconds(), toSeconds(stopped - asked) - pause + 0.3);
    EXPECT_NEAR(appsTrack.seconds(), mic.seconds(), 0.1);
    // Each track holds its own sound from its first, before and after the
    // cut (where the tone's phase jumps).
    const double bothHeard = std::max(firstSound(appsTrack), firstSound(mic));
    ASSERT_LT(bothHeard, 2.8) << "seconds into the file";
    for (const auto& [from, to] : {std::pair{std::max(0.3, bothHeard + 0.1), 3.2}, std::pair{3.9, 4.7}}) {
        EXPECT_GT(test::toneAmplitude(appsTrack, 440, from, to), 0.25) << from;
        EXPECT_LT(test::toneAmplitude(appsTrack, 880, from, to), 0.02) << from;
        EXPECT_GT(test::toneAmplitude(mic, 880, from, to), 0.25) << from;
        EXPECT_LT(test::toneAmplitude(mic, 440, from, to), 0.02) << from;
    }
}

TEST_F(MeetingRecorderSound, ARecorderKilledMidTakeLeavesAFileThatPlaysToItsLastFragment)
{
    for (const bool call : {false, true}) {
        SCOPED_TRACE(call ? "call" : "microphone");
        const QString destination = folder.file(call ? QStringLiteral("killed.mov") : QStringLiteral("killed.m4a"));
        QStringList arguments{destination};
        if (call)
            arguments << QStringLiteral("call");
        test::Child probe(QStringLiteral(MOLVIK_MEETING_RECORDER_PROBE), arguments);
        ASSERT_EQ(probe.readLine(30000), QStringLiteral("recording"));
        // At least two whole fragments on disk, the last second of them
        // with the microphone's tone: a call's file starts with whichever
        // stream is heard first, so on a busy machine the microphone's
        // track may open with seconds of silence.
        double onDisk = 0;
        ASSERT_TRUE(test::pumpUntil([&] {
            const auto partial = test::readRecording(destination);
            if (!partial || partial->tracks.size() != (call ? 2u : 1u))
                return false;
            const test::RecordedTrack& mic = partial->tracks.back();
            onDisk = mic.seconds();
            return onDisk >= 2.0 && test::toneAmplitude(mic, 880, onDisk - 1.0, onDisk) > 0.25;
        }));
        probe.kill(SIGKILL);
        probe.wait();

        const auto facts = test::readMovie(destination);
        ASSERT_TRUE(facts);
        EXPECT_TRUE(facts->fragmented);
        const auto killed = test::readRecording(destination);
        ASSERT_TRUE(killed);
        EXPECT_EQ(killed->errors, 0);
        ASSERT_EQ(killed->tracks.size(), call ? 2u : 1u);
        const test::RecordedTrack& mic = killed->tracks.back();
        EXPECT_EQ(mic.rate, call ? 48000 : 44100);
        EXPECT_GE(mic.seconds(), onDisk);
        EXPECT_GT(test::toneAmplitude(mic, 880, onDisk - 1.0, onDisk), 0.25);

        // Put in order, it keeps every fragment.
        MeetingRecorder::repair(destination);
        const auto repaired = test::readRecording(destination);
        ASSERT_TRUE(repaired);
        ASSERT_EQ(repaired->tracks.size(), killed->tracks.size());
        EXPECT_NEAR(repaired->tracks.back().seconds(), mic.seconds(), 0.05);
        EXPECT_TRUE(test::readMovie(destination)->indexFirst);
    }
}

} // namespace
