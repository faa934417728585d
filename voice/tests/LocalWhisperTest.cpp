/*
 * Checks transcription by a separate helper program: the choice of language code, when the helper
 * is used, its arguments and time limit, and how its output becomes text or an error. The process
 * tests start a stub whose behaviour is set through environment variables and which leaves files
 * showing what it received and how far it got. The helper runs in real time while the time limits
 * run on a manual clock. A test therefore waits for one of the stub's files before it moves the
 * clock, and pumps the event loop for the outcome.
 */
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"
#include "voice/tests/TaskOutcome.h"
#include "voice/LocalWhisper.h"
#include "voice/WhisperTake.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::collect;
using molvik::test::ManualClock;
using molvik::test::TaskOutcome;
using molvik::test::pumpUntil;
using molvik::test::TempFolder;

namespace {

// The messages are written out here, so a change of wording in the code shows up as a failing
// test.
const QString kShort = QStringLiteral("Hold a little longer and speak.");
const QString kSendFailed = QStringLiteral("Couldn’t finish sending audio for local transcription.");
const QString kUnfinished = QStringLiteral("Local transcription didn’t finish. Check the selected language.");
const QString kNoSpeech = QStringLiteral("No speech detected.");

// An image of the given size: a header and a quiet ramp.
QByteArray image(qsizetype bytes)
{
    QByteArray wav(bytes, '\0');
    // Starts at 44 to leave room for the header. The pattern repeats every 251 bytes, so a lost
    // block of, say, 4096 bytes shifts what follows by 80 steps and shows when the input is
    // compared.
    for (qsizetype i = 44; i < bytes; ++i)
        wav[i] = char(i % 251);
    writeWavHeader(wav);
    return wav;
}

// Holds what one helper run needs. The folder is declared before the model because the model's
// path is made from it.
struct HelperFixture : ::testing::Test {
    TempFolder folder;
    ManualClock clock;
    QString model = folder.write(QStringLiteral("ggml-base.bin"), "model");
    TaskOutcome outcome;

    // The environment belongs to the whole test program, so settings left behind would steer the
    // stub in later tests.
    void TearDown() override
    {
        for (const char* name : {"MOLVIK_STUB", "MOLVIK_STUB_ARGS", "MOLVIK_STUB_INPUT", "MOLVIK_STUB_OUTPUT",
                                 "MOLVIK_STUB_FLOOD", "MOLVIK_STUB_STARTED", "MOLVIK_STUB_TERMED"})
            qunsetenv(name);
    }

    QString file(const char* name) const { return folder.file(QString::fromUtf8(name)); }

    // Must be called before start(), since the helper takes over the environment as it is at
    // launch. The files lie in this test's own folder, so none is left from another test.
    void stub(const char* mode)
    {
        qputenv("MOLVIK_STUB", mode);
        qputenv("MOLVIK_STUB_ARGS", file("args").toUtf8());
        qputenv("MOLVIK_STUB_INPUT", file("input").toUtf8());
        qputenv("MOLVIK_STUB_STARTED", file("started").toUtf8());
        qputenv("MOLVIK_STUB_TERMED", file("termed").toUtf8());
    }

    // Returns without waiting, for tests that have to act while the helper runs; run() also waits
    // for the outcome.
    void start(const QByteArray& wav, const QString& language = QStringLiteral("en-US"),
               const QString& helper = QStringLiteral(MOLVIK_SPEECH_STUB), CancelToken token = {})
    {
        collect(LocalWhisper::recognize(wav, language, helper, model, clock, token), &outcome);
    }

    // Does not clear the outcome. A second run in the same test must reset it first, or the wait
    // ends at once with the old result.
    TaskOutcome run(const QByteArray& wav, const QString& language = QStringLiteral("en-US"))
    {
        start(wav, language);
        EXPECT_TRUE(pumpUntil([&] { return outcome.done; }));
        return outcome;
    }

    bool exists(const char* name) const { return QFile::exists(file(name)); }
};

} // namespace

TEST(LocalWhisper, CodesFollowTheLocalesFirstPartAndItsAliases)
{
    ASSERT_EQ(LocalWhisper::codes().size(), 99);
    EXPECT_EQ(LocalWhisper::codes().front(), "en");
    EXPECT_EQ(LocalWhisper::codes().back(), "su");
    // The first part counts in either case and with either separator, and leading separators are
    // skipped, so "_-de" gives "de". Some codes are aliases: "nb" becomes "no", "fil" becomes
    // "tl". An empty optional means the language has no code, as for "yue-HK".
    const std::vector<std::pair<const char*, std::optional<QString>>> cases{
        {"en-US", "en"}, {"EN_gb", "en"}, {"zh-Hans-CN", "zh"}, {"nb_NO", "no"}, {"jv-ID", "jw"},
        {"fil-PH", "tl"}, {"he-IL", "he"}, {"iw", "he"},       {"haw", "haw"},  {"_-de", "de"},
        {"yue-HK", {}},  {"", {}},         {"xx", {}},         {"-", {}}};
    for (const auto& [locale, code] : cases)
        EXPECT_EQ(LocalWhisper::code(QString::fromUtf8(locale)), code) << locale;
}

TEST(LocalWhisper, UsesThePackOnlyWhenHelperAndModelArePresent)
{
    TempFolder folder;
    const QString helper = folder.write(QStringLiteral("molvik-speech"), "#!/bin/sh\n");
    // The file needs the owner's execute permission to count as a helper; the "plain" file below
    // goes without it.
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString notExecutable = folder.write(QStringLiteral("plain"), "x");
    const QString model = folder.write(QStringLiteral("ggml-base.bin"), "m");
    const auto onDevice = [](const QString& locale) { return locale.startsWith(QLatin1String("en")); };
    struct Case {
        const char* name;
        LocalWhisper::Places places;
        const char* locale;
        bool prefer;
        bool expected;
    };
    // The pack needs a helper that can run, a model and a language code. Given those, it is used
    // when preferred, or when no recogniser on the device takes the locale; a missing predicate
    // counts as none.
    const std::vector<Case> cases{
        {"preferred, with helper and model", {helper, model, onDevice}, "en-US", true, true},
        {"not preferred, recognised on the device", {helper, model, onDevice}, "en-US", false, false},
        {"not preferred, no recogniser for it", {helper, model, onDevice}, "de-DE", false, true},
        {"not preferred, no live recogniser at all", {helper, model, {}}, "en-US", false, true},
        {"no code for the language", {helper, model, onDevice}, "yue-HK", true, false},
        {"no model", {helper, folder.file(QStringLiteral("missing.bin")), onDevice}, "de-DE", true, false},
        {"no helper", {folder.file(QStringLiteral("missing")), model, onDevice}, "de-DE", true, false},
        {"a helper that cannot run", {notExecutable, model, onDevice}, "de-DE", true, false},
    };
    for (const auto& c : cases) {
        // The places are shared by the whole program, so the defaults are put back after the loop.
        LocalWhisper::setPlaces(c.places);
        EXPECT_EQ(LocalWhisper::usesPack(QString::fromUtf8(c.locale), c.prefer), c.expected) << c.name;
        // Depends on the two files alone: for "yue-HK" the pack is included and still not used.
        EXPECT_EQ(LocalWhisper::included(), QFileInfo(c.places.helper).isExecutable() &&
                                                QFileInfo::exists(c.places.model))
            << c.name;
    }
    LocalWhisper::setPlaces(LocalWhisper::defaultPlaces());
}

TEST(LocalWhisper, ArgumentsAndWatchdogFollowTheTakesLength)
{
    const QStringList tail{"-np", "-sns", "-bs", "1", "-t", "4", "-otxt", "-of", "-", "-"};
    // 960,044 bytes are the 44-byte header and 30 seconds at 32,000 bytes a second. Up to that
    // length "-nt" is passed; one byte more and it is left out.
    EXPECT_EQ(LocalWhisper::arguments("/m.bin", "de", 960'044), QStringList({"-m", "/m.bin", "-l", "de", "-nt"}) + tail);
    EXPECT_EQ(LocalWhisper::arguments("/m.bin", "de", 960'045), QStringList({"-m", "/m.bin", "-l", "de"}) + tail);

    // Half the audio's length plus 15 seconds, but at least 35. For 60 seconds that is 30 + 15 =
    // 45; for 10 seconds it would be 20, so the minimum applies.
    const std::vector<std::pair<double, double>> deadlines{
        {0, 35}, {10, 35}, {40, 35}, {60, 45}, {120, 75}, {1815, 922.5}};
    for (const auto& [audio, seconds] : deadlines)
        EXPECT_DOUBLE_EQ(toSeconds(LocalWhisper::watchdog(44 + qsizetype(audio * 32000))), seconds) << audio;
    // Shorter than the header itself: this must give the minimum rather than count a negative
    // length.
    EXPECT_DOUBLE_EQ(toSeconds(LocalWhisper::watchdog(10)), 35);
}

TEST(LocalWhisper, TranscriptDropsBlankLinesAndMarkersAndJoinsTheRest)
{
    // Lines are joined with nothing between them, so the space in "Hello world." is the second
    // line's own and "one", "two" run together. A marker is dropped when it is the whole line and
    // kept inside a sentence. A byte that is not valid UTF-8 becomes the replacement character.
    const std::vector<std::pair<QByteArray, QString>> cases{
        {" Hello\n world.\n", "Hello world."},
        {"one\r\ntwo\vthree\fsix", "onetwothreesix"},
        {QByteArray(" A\xc2\x85 B\xe2\x80\xa8 C\xe2\x80\xa9 D"), "A B C D"},
        {" [BLANK_AUDIO]\n\t[silence] \n Yes\n", "Yes"},
        {" Say [BLANK_AUDIO] now\n", "Say [BLANK_AUDIO] now"},
        {QByteArray(" caf\xff\n"), QStringLiteral("caf\uFFFD")},
    };
    for (const auto& [output, text] : cases)
        EXPECT_EQ(LocalWhisper::transcript(output), text) << output.toStdString();
    // When nothing is left after the blank lines and markers, the call throws instead of returning
    // an empty text.
    for (const QByteArray& silent : {QByteArray(), QByteArray("\n\n \n"), QByteArray("[BLANK_AUDIO]\n [silence]\t\n")}) {
        try {
            LocalWhisper::transcript(silent);
            ADD_FAILURE() << silent.toStdString();
        } catch (const TrelvackError& e) {
            EXPECT_EQ(e.detail(), kNoSpeech);
        }
    }
}

TEST_F(HelperFixture, TheHelperGetsItsArgumentsAndTheImageAndItsOutputIsTheTranscript)
{
    stub("echo");
    // One byte more than the longest image that is refused as too short.
    const QByteArray wav = image(4001);
    const TaskOutcome out = run(wav, QStringLiteral("nb_NO"));
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.text, "Hello world.");
    EXPECT_EQ(TempFolder::read(file("input")), wav);
    // The stub writes one argument per line. "nb_NO" must have reached it as "no".
    EXPECT_EQ(QString::fromUtf8(TempFolder::read(file("args"))).split('\n', Qt::SkipEmptyParts),
              LocalWhisper::arguments(model, QStringLiteral("no"), wav.size()));
    // Nothing waits on the clock once it is done.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(HelperFixture, ShortTakesAndUnknownLanguagesNeverStartTheHelper)
{
    stub("echo");
    EXPECT_EQ(run(image(4000)).error, kShort);
    // Without this reset the second run would report the first one's error.
    outcome = {};
    // Long enough to be sent, so the refusal comes from the language, which has no code; the
    // message is the same.
    EXPECT_EQ(run(image(8000), QStringLiteral("yue-HK")).error, kShort);
    // The stub would have written this file had it been started even once.
    EXPECT_FALSE(exists("args"));
}

TEST_F(HelperFixture, EveryWayTheHelperFailsHasItsMessage)
{
    struct Case {
        const char* mode;
        const char* output;
        qsizetype bytes;
        QString error;
    };
    const std::vector<Case> cases{
        {"fail", nullptr, 8000, kUnfinished},
        // Quits reading before a megabyte of audio has gone.
        {"close", nullptr, 1 << 20, kSendFailed},
        {"echo", "[BLANK_AUDIO]\n[silence]\n", 8000, kNoSpeech},
        {"echo", "\n \n", 8000, kNoSpeech},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        stub(c.mode);
        // A null output leaves the variable unset; it is removed again after each case so the next
        // one does not inherit it.
        if (c.output)
            qputenv("MOLVIK_STUB_OUTPUT", c.output);
        outcome = {};
        start(image(c.bytes));
        ASSERT_TRUE(pumpUntil([&] { return outcome.done; }));
        EXPECT_EQ(outcome.error, c.error);
        qunsetenv("MOLVIK_STUB_OUTPUT");
    }
}

TEST_F(HelperFixture, AFailedLaunchGivesTheSystemsError)
{
    start(image(8000), QStringLiteral("en"), file("no-such-helper"));
    ASSERT_TRUE(pumpUntil([&] { return outcome.done; }));
    // The text comes from the system, so the test asks just that there is one and that it is not
    // the general message.
    EXPECT_FALSE(outcome.error.isEmpty());
    EXPECT_NE(outcome.error, kUnfinished);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(HelperFixture, TheWatchdogStopsAHelperThatRunsTooLong)
{
    stub("sleep");
    // Ten seconds of audio: 35 s.
    start(image(44 + 10 * 32000));
    ASSERT_TRUE(pumpUntil([&] { return exists("started"); }));
    clock.advance(34900ms);
    // Gives a timer that had fired too early the chance to act; without this the check below would
    // prove little.
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome.done);
    // Completes the 35 seconds: half of ten plus 15 is 20, below the minimum.
    clock.advance(100ms);
    ASSERT_TRUE(pumpUntil([&] { return outcome.done; }));
    EXPECT_EQ(outcome.error, kUnfinished);
}

TEST_F(HelperFixture, AHelperThatIgnoresTheStopIsKilled)
{
    stub("ignore-term");
    start(image(8000));
    ASSERT_TRUE(pumpUntil([&] { return exists("started"); }));
    clock.advance(35s);
    // The file shows that the request to stop has reached the helper, which carries on regardless.
    // The kill is timed from the stop, so the clock stands still until then.
    ASSERT_TRUE(pumpUntil([&] { return exists("termed"); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome.done);
    // Three seconds after the stop, as written.
    clock.advance(3s - 1ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome.done);
    // The last millisecond of the three seconds; the helper is killed and the run ends with the
    // general message.
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return outcome.done; }));
    EXPECT_EQ(outcome.error, kUnfinished);
}

TEST_F(HelperFixture, OutputIsReadWhileTheImageIsWrittenAndCapped)
{
    // A megabyte of output before it reads a megabyte of input: no deadlock.
    stub("flood");
    qputenv("MOLVIK_STUB_FLOOD", "1048576");
    const QByteArray wav = image(1 << 20);
    TaskOutcome out = run(wav);
    EXPECT_EQ(out.error, "");
    // That is 1,047,552 characters, 1,024 fewer than the bytes written, as line breaks do not get
    // into the transcript.
    EXPECT_EQ(out.text.size(), 1024 * 1023);
    EXPECT_EQ(TempFolder::read(file("input")), wav);

    // Endless output is cut off.
    qputenv("MOLVIK_STUB_FLOOD", "0");
    outcome = {};
    out = run(wav);
    EXPECT_EQ(out.error, kUnfinished);
}

TEST_F(HelperFixture, CancellingKillsTheHelper)
{
    stub("sleep");
    CancelSource cancel;
    start(image(8000), QStringLiteral("en"), QStringLiteral(MOLVIK_SPEECH_STUB), cancel.token());
    // Cancelling has to meet a running helper here, not one still being launched.
    ASSERT_TRUE(pumpUntil([&] { return exists("started"); }));
    cancel.cancel();
    ASSERT_TRUE(pumpUntil([&] { return outcome.done; }));
    // The clock never moves in this test, so the helper's end cannot come from the time limit or
    // from the delay before a kill.
    EXPECT_EQ(outcome.error, kUnfinished);
    EXPECT_EQ(clock.pendingTimers(), 0);
}
