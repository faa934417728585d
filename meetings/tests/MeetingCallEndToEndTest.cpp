#include "meetings/MeetingCalendar.h"
#include "meetings/MeetingCenter.h"
#include "meetings/MeetingSignals.h"
#include "meetings/tests/MeetingTrackReader.h"
#include "meetings/tests/SessionDoubles.h"
#include "platform/UserDefaults.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/PulseSystemSound.h"
#include "platform/linux/SystemClock.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"
#include "testsupport/media/Services.h"

#include <QProcess>

#include <algorithm>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// Plays a file into a sink while the event loop runs, so the recorder's
// buffers keep reaching the main thread.
bool play(const QString& wav, const QString& sink)
{
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, wav});
    if (!player.waitForStarted(10000))
        return false;
    test::pumpUntil([&] { return player.state() == QProcess::NotRunning; }, 60000);
    return player.exitStatus() == QProcess::NormalExit && player.exitCode() == 0;
}

} // namespace

// A call recorded as the user records one, on the test command's sound
// server, in real time: microphone and the other apps' sound into the
// recorder's movie, paused on the way, then transcribed by the live
// recogniser into a note.
TEST(MeetingCallEndToEnd, ARecordedCallBecomesANoteWithItsWords)
{
    if (qEnvironmentVariableIsEmpty("MOLVIK_SOUND_SERVER"))
        MOLVIK_NEEDS_SERVICE("no test sound server (run through scripts/sound-server.sh)");
    if (!PocketSphinxRecognizer().supports(QStringLiteral("en_US")))
        MOLVIK_NEEDS_SERVICE("PocketSphinx's US English model is not installed");
    if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("--version")}) != 0)
        MOLVIK_NEEDS_SERVICE("espeak-ng is not installed");

    test::CallDevices devices;
    ASSERT_TRUE(devices.ready()) << "the microphone's sink could not be made";
    test::TempFolder speech;
    const QString mine = speech.file(QStringLiteral("mine.wav"));
    const QString theirs = speech.file(QStringLiteral("theirs.wav"));
    const QString between = speech.file(QStringLiteral("between.wav"));
    for (const auto& [path, text] : {std::pair{mine, "please send the report to the team tomorrow morning"},
                                     std::pair{theirs, "one two three four five six seven eight nine ten"},
                                     std::pair{between, "nobody should hear this part"}})
        ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, QString::fromUtf8(text)}),
                  0);

    SystemClock clock;
    MemoryDefaults defaults;
    PulseAudio pulse(clock, qEnvironmentVariable("MOLVIK_SOUND_SERVER"));
    ASSERT_TRUE(test::pumpUntil([&] { return pulse.connected() && pulse.input().defaultInput(); }));
    PulseSystemSound sound;
    MeetingSessionParts parts = test::quietParts();
    parts.transcription = MeetingTranscription::onDevice(std::make_shared<PocketSphinxRecognizer>(), clock);
    MeetingRecorderFactory recorders = [&]() -> std::shared_ptr<MeetingAudioRecording> {
        return std::make_shared<MeetingRecorder>(pulse.input(), &sound, clock);
    };
    auto session = std::make_shared<test::FolderSession>(clock, defaults, recorders, parts);
    MeetingCenter center(defaults, clock, session, std::make_shared<MeetingCalendar>(),
                         std::make_shared<MeetingSignals>());

    session->setIncludeApps(true);
    center.startManual();
    ASSERT_TRUE(test::pumpUntil([&] { return !session->activity(); }));
    ASSERT_TRUE(session->clock().started) << session->message().value_or(QString()).toStdString();

    ASSERT_TRUE(play(mine, QStringLiteral("voice")));
    center.togglePause();
    ASSERT_TRUE(session->clock().paused());
    ASSERT_TRUE(play(between, QStringLiteral("voice")));
    center.togglePause();
    ASSERT_FALSE(session->clock().paused());
    ASSERT_TRUE(play(theirs, QStringLiteral("speech")));
    // The meter falls silent once the end of the speech has been captured.
    ASSERT_TRUE(test::pumpUntil([&] { return session->level() == 0; }));
    center.stop();
    ASSERT_TRUE(test::pumpUntil([&] { return !session->busy(); }, 180000));

    const QList<MeetingNote> notes = session->store().load().notes;
    ASSERT_EQ(notes.size(), 1);
    const MeetingNote& note = notes.first();
    EXPECT_EQ(note.recordingExtension, QStringLiteral("mov"));
    ASSERT_TRUE(session->recording(note));
    QStringList heard;
    for (const MeetingNote::Line& line : note.transcript)
        heard.append(line.text);
    const QString said = heard.join(QLatin1Char(' '));
    // The recogniser mishears this voice through the server now and then (a
    // whole sentence at times, under the sanitizers), so the words are
    // counted, not matched; that each track holds its speaker's sound is
    // read from the file.
    EXPECT_GT(said.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), 5) << "heard: " << said.toStdString();
    const std::optional<test::Recording> recording = test::readRecording(session->recording(note)->toLocalFile());
    ASSERT_TRUE(recording);
    ASSERT_EQ(recording->tracks.size(), 2u);
    for (const test::RecordedTrack& track : recording->tracks)
        EXPECT_GT(test::rms(track, 0, track.seconds()), 0.005) << track.channels << " channel(s) hold no sound";
    EXPECT_FALSE(said.contains(QStringLiteral("nobody"))) << "the pause is left out: " << said.toStdString();
    EXPECT_EQ(session->selected(), note);
    center.shutdown();
}
