/*
 * Runs meeting transcription from a sound file to timed lines, first with a scripted recogniser
 * and then with the real one. Tests write sound into a temporary folder; the fixture's run passes
 * it to transcribe, pumps the event loop until the coroutine ends and returns an Outcome holding
 * the lines or the failure. The scripted recogniser counts the decoders it opens and keeps the
 * terms it was given, so tests also see how the work was split. The speech helper's places,
 * environment variables and file limit belong to the whole process and are put back after use.
 */
#include "meetings/MeetingError.h"
#include "meetings/MeetingTranscription.h"
#include "platform/Wav.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "platform/media/MediaError.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"
#include "voice/LocalWhisper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace molvik {
namespace {

using Lines = QList<MeetingNote::Line>;

// What a transcription ended with: its lines, or the sentence or kind of
// its failure.
struct Outcome {
    bool done = false;
    Lines lines;
    QString error;
    bool cancelled = false;
};

// Turns the ways a transcription can end into fields, so these failures are not lost in a task
// that no one awaits. The two meeting kinds are caught ahead of std::exception, so each lands in
// its own field. The Outcome must live until done is set.
QCoro::Task<> keep(QCoro::Task<Lines> task, Outcome* out)
{
    try {
        out->lines = co_await std::move(task);
    } catch (const MeetingError& e) {
        out->error = e.message();
    } catch (const MeetingCancelled&) {
        out->cancelled = true;
    } catch (const std::exception& e) {
        out->error = QString::fromUtf8(e.what());
    }
    out->done = true;
}

// The optional stays empty until the answer is there, which tells no answer yet from an empty list
// of languages.
QCoro::Task<> keepLanguages(MeetingTranscription* transcription, std::optional<QStringList>* out)
{
    out->emplace(co_await transcription->availableLanguages());
}

QStringList awaitLanguages(MeetingTranscription& transcription)
{
    std::optional<QStringList> out;
    auto task = keepLanguages(&transcription, &out);
    EXPECT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
    return out.value_or(QStringList{});
}

// A recogniser that hears "words" in every utterance holding sound. It ends
// an utterance only when finished, or, with endEvery, every so many seconds
// of audio by itself.
class ScriptedRecognizer final : public SpeechRecognizer {
public:
    QStringList served{QStringLiteral("en_US")};
    double endEvery = 0;
    // Decoders handed out, which is one for each utterance the caller cuts itself. Read it after
    // the run, as decoders open on the work's thread.
    int opened = 0;
    QStringList hints;
    // Called on the work's thread as each decoder opens.
    std::function<void()> onOpen;

    // Takes both spellings of a locale, en-US and en_US; served must hold the underscore one.
    bool supports(const QString& id) const override { return served.contains(QString(id).replace('-', '_')); }
    QStringList locales() const override { return served; }
    std::unique_ptr<Decoder> open(const QString& id, const QStringList& given) override
    {
        if (!supports(id))
            return nullptr;
        ++opened;
        hints = given;
        if (onOpen)
            onOpen();
        return std::make_unique<Scripted>(endEvery);
    }

private:
    class Scripted final : public Decoder {
    public:
        explicit Scripted(double every) : m_every(qint64(every * 16000)) {}
        std::optional<std::vector<Piece>> process(std::span<const qint16> samples) override
        {
            std::vector<Piece> pieces;
            for (const qint16 s : samples) {
                // One loud sample makes the utterance count as sound. The made tone peaks at 12000
                // and its gaps are exactly 0, so 1000 tells them apart.
                m_loud = m_loud || std::abs(s) > 1000;
                // The count goes up first in the condition, so m_fed moves even when endEvery is
                // 0. With endEvery 15 an utterance ends at each 240000th sample.
                if (++m_fed - m_start == m_every && m_every > 0)
                    end(pieces);
            }
            return pieces;
        }
        std::optional<std::vector<Piece>> finish() override
        {
            std::vector<Piece> pieces;
            end(pieces);
            return pieces;
        }

    private:
        // Times count from this decoder's first sample, so a caller that opens a second one has to
        // add where it began. Silence gives no piece but still moves the start on. The spaces
        // around the text are there to be trimmed: the tests expect "words".
        void end(std::vector<Piece>& pieces)
        {
            if (m_loud)
                pieces.push_back({double(m_start) / 16000, double(m_fed) / 16000, QStringLiteral(" words "), true});
            m_start = m_fed;
            m_loud = false;
        }
        qint64 m_every;
        qint64 m_fed = 0;
        qint64 m_start = 0;
        bool m_loud = false;
    };
};

// 16 kHz sound: a loud tone, with silent stretches [from, to) in seconds.
QByteArray toneWithGaps(double seconds, std::vector<std::pair<double, double>> gaps)
{
    std::vector<qint16> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000;
        const bool quiet = std::any_of(gaps.begin(), gaps.end(), [&](auto g) { return t >= g.first && t < g.second; });
        samples[i] = quiet ? 0 : qint16(std::lround(12000 * std::sin(2 * 3.14159265 * 300 * t)));
    }
    return wavImage(samples, 16000);
}

// Whether this process holds the file open.
bool openHere(const QString& path)
{
    // The links in /proc hold resolved paths, so a symbolic link on the way to the temporary
    // folder must be resolved here too. This form of canonical throws if the file is gone.
    const std::filesystem::path wanted = std::filesystem::canonical(QFile::encodeName(path).toStdString());
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        // A descriptor may close between being listed and being read; the error code then leaves
        // an empty path, which matches nothing.
        if (std::filesystem::read_symlink(fd.path(), unreadable) == wanted)
            return true;
    }
    return false;
}

struct TranscriptionFixture : ::testing::Test {
    test::TempFolder folder;
    test::ManualClock clock;
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
    // The service is built from the recogniser and the clock, so it has to be declared after both:
    // members are made in the order they stand.
    std::shared_ptr<MeetingTranscription> transcription = MeetingTranscription::onDevice(recognizer, clock);
    std::vector<double> reports;

    TranscriptionFixture()
    {
        // No speech helper unless a test installs one.
        LocalWhisper::setPlaces({folder.file(QStringLiteral("none")), folder.file(QStringLiteral("none.bin")), {}});
    }
    // The places are shared by the whole process, so a helper installed by one test must not stay
    // for the next.
    ~TranscriptionFixture() override { LocalWhisper::setPlaces(LocalWhisper::defaultPlaces()); }

    Outcome run(const QString& path, const QString& language = QStringLiteral("en_US"), QStringList terms = {},
                CancelToken token = {}, std::function<void(double)> onProgress = {})
    {
        return runUrl(QUrl::fromLocalFile(path), language, std::move(terms), token, std::move(onProgress));
    }

    Outcome runUrl(const QUrl& url, const QString& language, QStringList terms, CancelToken token,
                   std::function<void(double)> onProgress = {})
    {
        Outcome out;
        MeetingTranscription::Progress progress = [this, onProgress](double share) {
            reports.push_back(share);
            if (onProgress)
                onProgress(share);
        };
        auto task = keep(transcription->transcribe(url, language, std::move(terms), true, progress, token), &out);
        EXPECT_TRUE(test::pumpUntil([&] { return out.done; }, 120000));
        return out;
    }
};

TEST_F(TranscriptionFixture, AnUtteranceIsEndedAtTheQuietestPointAfterItsFirst20Seconds)
{
    // The quiet stretch at 12 s comes too early to end the utterance; the
    // one at 26 s is where it is cut.
    const QString path = folder.write(QStringLiteral("long.wav"), toneWithGaps(45, {{12, 12.2}, {26, 26.2}}));
    const Outcome cut = run(path);
    ASSERT_TRUE(cut.done);
    ASSERT_EQ(cut.lines.size(), 2) << cut.error.toStdString();
    EXPECT_EQ(cut.lines[0], (MeetingNote::Line{0, QStringLiteral("words")}));
    EXPECT_NEAR(cut.lines[1].start, 26.15, 0.06);
    EXPECT_EQ(recognizer->opened, 2);

    // A recogniser that ends its utterances itself is never cut.
    recognizer->endEvery = 15;
    recognizer->opened = 0;
    const Outcome own = run(path);
    // 45 s are three times 15, so the third utterance ends with the last sample and finish finds
    // nothing more to give. None reaches 20 s, so no cut falls due and one decoder serves the
    // whole file.
    ASSERT_EQ(own.lines.size(), 3);
    EXPECT_EQ(own.lines[1].start, 15);
    EXPECT_EQ(own.lines[2].start, 30);
    EXPECT_EQ(recognizer->opened, 1);
}

// The first case mixes the sound to a file under the caches folder and closes the recording before
// the model opens. The other two cannot keep such a file, and the recording is then still open
// when the first decoder is made. All three must hear the same lines.
TEST_F(TranscriptionFixture, TheRecordingIsClosedBeforeTheModelOpensOrElseReadAsItIsHeard)
{
    const QString path = folder.write(QStringLiteral("long.wav"), toneWithGaps(45, {{12, 12.2}, {26, 26.2}}));
    const QString cache = folder.file(QStringLiteral("cache"));
    std::optional<bool> openAtModel;
    // Only the first decoder counts: the file is cut into two utterances, so a second one opens
    // later. The answer is set on the work's thread and read once the run is over.
    recognizer->onOpen = [&] {
        if (!openAtModel)
            openAtModel = openHere(path);
    };
    struct Case {
        const char* name;
        QString caches;
        // The most a file of this process may grow to; 0 for no limit.
        rlim_t fileLimit;
        bool readAsHeard;
    };
    const Case cases[] = {
        {"room for the mix", cache, 0, false},
        {"no caches folder", folder.write(QStringLiteral("not-a-folder"), "x"), 0, true},
        {"the disk fills a second in", cache, 32000, true},
    };
    std::optional<Lines> heard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(c.caches));
        rlimit unlimited{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with an error that the code can handle.
        const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
        if (c.fileLimit > 0) {
            // The soft limit alone goes down, so it can be raised again after the run without
            // privileges. 32000 bytes are one second of 16-bit mono sound at 16 kHz.
            const rlimit limit{c.fileLimit, unlimited.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        openAtModel.reset();
        const Outcome out = run(path);
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        // Limit, signal and variable go back before the assertions, since a failed ASSERT leaves
        // the test at once and would pass them on to later tests.
        std::signal(SIGXFSZ, ignored);
        qunsetenv("XDG_CACHE_HOME");

        ASSERT_EQ(out.lines.size(), 2) << out.error.toStdString();
        if (!heard)
            heard = out.lines;
        EXPECT_EQ(out.lines, *heard);
        EXPECT_EQ(openAtModel, std::optional<bool>(c.readAsHeard));
        // The mix leaves nothing behind.
        EXPECT_TRUE(QDir(cache + QStringLiteral("/molvik")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// At 4096 samples a block, the first report on 160000 samples is 0.0256. 39 blocks reach 0.9984,
// and the last 256 samples add less than a hundredth, so the last report may stop short of 1.
TEST_F(TranscriptionFixture, ReportsProgressInHundredthsAndGivesTheFirst60Terms)
{
    const QString path = folder.write(QStringLiteral("tone.wav"), toneWithGaps(10, {}));
    QStringList terms;
    for (int i = 0; i < 75; ++i)
        terms << QStringLiteral("term%1").arg(i);
    const Outcome out = run(path, QStringLiteral("en-US"), terms);
    ASSERT_EQ(out.lines.size(), 1) << out.error.toStdString();
    EXPECT_EQ(recognizer->hints, terms.mid(0, 60));
    ASSERT_FALSE(reports.empty());
    // The first block is always reported; then steps of a hundredth or more.
    EXPECT_NEAR(reports.front(), 4096.0 / 16000 / 10, 1e-9);
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i] - reports[i - 1], 0.01 - 1e-12);
    EXPECT_LE(reports.back(), 1.0);
    EXPECT_GT(reports.back(), 0.97);
}

TEST_F(TranscriptionFixture, FailsWithTheSentenceOfEachStep)
{
    const QString tone = folder.write(QStringLiteral("tone.wav"), toneWithGaps(2, {}));
    // A gap over the whole length leaves only zeros, so the file plays but no utterance holds
    // sound.
    const QString silence = folder.write(QStringLiteral("silence.wav"), toneWithGaps(2, {{0, 2}}));
    const QString empty = folder.write(QStringLiteral("empty.wav"), wavImage({}, 16000));
    const QString picture = folder.file(QStringLiteral("picture.mov"));
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x64:d=1:r=10", "-c:v", "libx264", picture}));

    struct Case {
        const char* name;
        QUrl file;
        QString language;
        QString error;
    };
    const Case cases[] = {
        {"a web address", QUrl(QStringLiteral("https://example.com/a.m4a")), QStringLiteral("en_US"),
         MeetingTranscription::kNotLocal},
        {"a film without sound", QUrl::fromLocalFile(picture), QStringLiteral("en_US"), MeetingTranscription::kNoAudio},
        {"no samples", QUrl::fromLocalFile(empty), QStringLiteral("en_US"), MeetingTranscription::kNotPlayable},
        {"no language", QUrl::fromLocalFile(tone), QString(), MeetingTranscription::kLanguage},
        {"an unserved language", QUrl::fromLocalFile(tone), QStringLiteral("de_DE"), MeetingTranscription::kLanguage},
        {"silence", QUrl::fromLocalFile(silence), QStringLiteral("en_US"), MeetingTranscription::kNoSpeech},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = runUrl(c.file, c.language, {}, {});
        EXPECT_EQ(out.error, c.error);
        EXPECT_TRUE(out.lines.isEmpty());
    }

    // A computer with no on-device speech at all says so once the file is
    // known to have sound.
    recognizer->served.clear();
    EXPECT_EQ(run(tone).error, MeetingTranscription::kUnavailable);
    EXPECT_TRUE(awaitLanguages(*transcription).isEmpty());
    EXPECT_EQ(run(picture).error, MeetingTranscription::kNoAudio);
}

TEST_F(TranscriptionFixture, CancellingStopsAtTheNextBlock)
{
    const QString path = folder.write(QStringLiteral("tone.wav"), toneWithGaps(30, {}));
    CancelSource before;
    const CancelToken early = before.token();
    before.cancel();
    EXPECT_TRUE(run(path, QStringLiteral("en_US"), {}, early).cancelled);
    EXPECT_EQ(recognizer->opened, 0);

    CancelSource midway;
    const Outcome out = run(path, QStringLiteral("en_US"), {}, midway.token(), [&](double share) {
        // The cancel comes from inside a progress call, at about 6 of 30 s. Work may run on a
        // little before it sees the token, so the check allows up to half the file.
        if (share > 0.2)
            midway.cancel();
    });
    EXPECT_TRUE(out.cancelled);
    EXPECT_TRUE(out.error.isEmpty());
    EXPECT_LT(reports.back(), 0.5);
}

TEST_F(TranscriptionFixture, OffersTheRecognisersLocalesAndWithAModelTheHelpersByName)
{
    recognizer->served = {QStringLiteral("fr_FR"), QStringLiteral("en_US"), QStringLiteral("de_DE")};
    // Names in the user's language: English, French, German.
    EXPECT_EQ(awaitLanguages(*transcription),
              (QStringList{QStringLiteral("en_US"), QStringLiteral("fr_FR"), QStringLiteral("de_DE")}));

    const QString helper = folder.write(QStringLiteral("molvik-speech"), "#!/bin/sh\n");
    QFile::setPermissions(helper, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    LocalWhisper::setPlaces({helper, folder.write(QStringLiteral("model.bin"), "model"), {}});
    const QStringList all = awaitLanguages(*transcription);
    EXPECT_EQ(all.size(), 3 + LocalWhisper::codes().size());
    // The two lists are merged by name and not joined end to end: the helper's "en" comes before
    // the recogniser's "en_US", and the helper's "fr" after it.
    EXPECT_LT(all.indexOf(QStringLiteral("en")), all.indexOf(QStringLiteral("en_US")));
    EXPECT_LT(all.indexOf(QStringLiteral("en_US")), all.indexOf(QStringLiteral("fr")));
}

TEST_F(TranscriptionFixture, TheHelperHearsWindowsOfAtMostFiveMinutesCutWhereItIsQuiet)
{
    // Six minutes with a quiet moment at 4:40, in the last 30 s of the
    // first window.
    const QString path = folder.write(QStringLiteral("long.wav"), toneWithGaps(360, {{280, 280.2}}));
    LocalWhisper::setPlaces({QStringLiteral(MOLVIK_SPEECH_STUB), folder.write(QStringLiteral("model.bin"), "m"), {}});
    const QString args = folder.file(QStringLiteral("args.txt"));
    // Holds the sound of the latest window, as the helper runs once for each. After a 44-byte WAV
    // header come 32000 bytes a second, so about 79.85 s are expected at the end.
    const QString input = folder.file(QStringLiteral("input.wav"));
    qputenv("MOLVIK_STUB_ARGS", QFile::encodeName(args));
    qputenv("MOLVIK_STUB_INPUT", QFile::encodeName(input));
    // The helper's table gives times in milliseconds, so 61250 becomes 61.25 s. Doubled quotes in
    // a field stand for one, outer spaces are trimmed and the [BLANK_AUDIO] row gives no line.
    qputenv("MOLVIK_STUB_OUTPUT", "start,end,text\n0,1500,\" Hello, \"\"team\"\"\"\n2000,2500,\"[BLANK_AUDIO]\"\n"
                                  "61250,64000,\" Next, please.\"\n");
    // With no locale served by the recogniser, the lines can only come from the helper.
    recognizer->served.clear();
    const Outcome out = run(path, QStringLiteral("en"), {QStringLiteral("Molvik"), QStringLiteral("Quenvarlin")});
    qunsetenv("MOLVIK_STUB_ARGS");
    qunsetenv("MOLVIK_STUB_INPUT");
    qunsetenv("MOLVIK_STUB_OUTPUT");

    // Two windows with the same two spoken rows make four lines, and those of the second window
    // are moved on by its start: 280.15 + 61.25 is 341.4 s.
    ASSERT_EQ(out.lines.size(), 4) << out.error.toStdString();
    EXPECT_EQ(out.lines[0], (MeetingNote::Line{0, QStringLiteral("Hello, \"team\"")}));
    EXPECT_EQ(out.lines[1], (MeetingNote::Line{61.25, QStringLiteral("Next, please.")}));
    EXPECT_NEAR(out.lines[2].start, 280.15, 0.06);
    EXPECT_EQ(out.lines[2].text, QStringLiteral("Hello, \"team\""));
    EXPECT_NEAR(out.lines[3].start, 280.15 + 61.25, 0.06);
    // The second window is the rest of the file.
    EXPECT_NEAR(double(QFileInfo(input).size() - 44) / 32000, 360 - 280.15, 0.06);
    const QStringList given = QString::fromUtf8(test::TempFolder::read(args)).split(u'\n');
    EXPECT_TRUE(given.contains(QStringLiteral("-ocsv")));
    EXPECT_EQ(given.value(given.indexOf(QStringLiteral("--prompt")) + 1), QStringLiteral("Molvik, Quenvarlin"));
    EXPECT_EQ(given.value(given.indexOf(QStringLiteral("-l")) + 1), QStringLiteral("en"));
}

// The real recogniser on espeak-ng speech: two sentences, a.wav and b.wav.
struct SpokenFixture : TranscriptionFixture {
    std::shared_ptr<MeetingTranscription> live =
        MeetingTranscription::onDevice(std::make_shared<PocketSphinxRecognizer>(), clock);
    QString a = folder.file(QStringLiteral("a.wav"));
    QString b = folder.file(QStringLiteral("b.wav"));
    // The first sentence's length in seconds.
    double first = 0;

    void SetUp() override
    {
        if (!PocketSphinxRecognizer().supports(QStringLiteral("en_US")))
            MOLVIK_NEEDS_SERVICE("PocketSphinx's US English model is not installed");
        const std::optional<double> said =
            speak(QStringLiteral("the weather is nice today and we will walk in the park"), a);
        if (!said || !speak(QStringLiteral("please send the report to the team tomorrow morning"), b))
            MOLVIK_NEEDS_SERVICE("espeak-ng is not installed");
        first = *said;
        // The inherited run uses transcription, so from here on it drives the real recogniser in
        // place of the scripted one.
        transcription = live;
    }

    // Speech into a WAV file, and its length in seconds.
    static std::optional<double> speak(const QString& text, const QString& path)
    {
        if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text}) != 0)
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const std::optional<PcmBuffer> pcm = decodeWav(file.readAll());
        if (!pcm)
            return std::nullopt;
        return double(pcm->frameLength()) / pcm->format().sampleRate;
    }

    // A call's recording: the microphone speaks at 1 s, the other apps
    // answer two seconds after it ends.
    QString call()
    {
        const QString mov = folder.file(QStringLiteral("call.mov"));
        // In milliseconds: with a first sentence of 3.5 s the answer starts at (1 + 3.5 + 2) *
        // 1000 = 6500. The two voices stay separate tracks, as each has its own -map.
        const QString answer = QString::number(int((1 + first + 2) * 1000));
        EXPECT_TRUE(test::runFfmpeg({"-i", a, "-i", b, "-filter_complex",
                                     "[0]adelay=1000[m];[1]adelay=" + answer + "[o]", "-map", "[m]", "-map", "[o]",
                                     "-c:a", "aac", "-y", mov}));
        return mov;
    }

    // The two sentences heard as two lines, each where it was said.
    void expectBoth(const QString& path, double firstAt, double secondAt)
    {
        const Outcome out = run(path);
        QStringList texts;
        for (const auto& line : out.lines)
            texts << line.text;
        ASSERT_EQ(out.lines.size(), 2) << out.error.toStdString() << " " << texts.join(u'|').toStdString();
        EXPECT_NEAR(out.lines[0].start, firstAt, 0.4);
        EXPECT_NEAR(out.lines[1].start, secondAt, 0.4);
        EXPECT_TRUE(out.lines[0].text.contains(QStringLiteral("weather"))) << texts[0].toStdString();
        EXPECT_TRUE(out.lines[1].text.contains(QStringLiteral("report"))) << texts[1].toStdString();
    }
};

TEST_F(SpokenFixture, WordsComeOutAsLinesWhereTheyWereSaid)
{
    // Two seconds of silence, the first sentence, three more, the second.
    const QString padded = folder.file(QStringLiteral("padded.wav"));
    const QString joined = folder.file(QStringLiteral("joined.wav"));
    // sox pads 2 s before and 3 s after, so once b is joined on, the second sentence starts at 2 +
    // first + 3.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {a, padded, QStringLiteral("pad"), QStringLiteral("2"),
                                                        QStringLiteral("3")}),
              0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {padded, b, joined}), 0);
    const QString m4a = folder.file(QStringLiteral("meeting.m4a"));
    ASSERT_TRUE(test::runFfmpeg({"-i", joined, "-c:a", "aac", m4a}));
    expectBoth(m4a, 2, 2 + first + 3);
}

TEST_F(SpokenFixture, BothTracksOfACallAreHeard)
{
    expectBoth(call(), 1, 1 + first + 2);
}

TEST_F(SpokenFixture, TheDictionaryCutToTheLanguageModelsWordsHearsTheSameAndIsKept)
{
    // One sentence, after the two quiet seconds the recogniser needs to
    // settle, is heard three times over: a longer recording costs minutes
    // under the sanitizers and shows nothing more.
    const QString padded = folder.file(QStringLiteral("padded.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {a, padded, QStringLiteral("pad"), QStringLiteral("2"),
                                                        QStringLiteral("1")}),
              0);
    const QString said = folder.file(QStringLiteral("said.m4a"));
    ASSERT_TRUE(test::runFfmpeg({"-i", padded, "-c:a", "aac", said}));
    PocketSphinxRecognizer::Model whole = PocketSphinxRecognizer::usEnglish();
    whole.cache.clear();
    PocketSphinxRecognizer::Model cut = whole;
    // The two models differ in the cache folder alone, so any difference in what is heard comes
    // from the cut dictionary kept there.
    cut.cache = folder.file(QStringLiteral("speech"));
    const auto hear = [&](const PocketSphinxRecognizer::Model& model) {
        // A new recogniser for each call, so that the model is loaded afresh and not kept from the
        // call before.
        transcription = MeetingTranscription::onDevice(std::make_shared<PocketSphinxRecognizer>(model), clock);
        return run(said).lines;
    };
    const Lines heard = hear(whole);
    ASSERT_EQ(heard.size(), 1);
    EXPECT_TRUE(heard.front().text.contains(QStringLiteral("weather"))) << heard.front().text.toStdString();
    EXPECT_EQ(hear(cut), heard);
    const QStringList made = QDir(cut.cache).entryList(QDir::Files);
    ASSERT_EQ(made.size(), 1);
    const QString kept = cut.cache + QLatin1Char('/') + made.front();
    const QByteArray entries = test::TempFolder::read(kept);
    EXPECT_LT(entries.size(), QFileInfo(whole.dictionary).size() * 3 / 4);
    // A word with its other pronunciations stays; one the model lacks goes.
    EXPECT_TRUE(entries.contains("\nread R EH D\nread(2) R IY D\n"));
    EXPECT_TRUE(entries.contains("\nweather W EH DH ER\n"));
    EXPECT_FALSE(entries.contains("\nweatherholtz "));

    // The next load reads the kept cut: without "weather" it is not heard.
    QByteArray without;
    for (const QByteArray& line : entries.split('\n'))
        if (!line.isEmpty() && !line.startsWith("weather"))
            without += line + '\n';
    // Makes sure an entry was removed, or the last check would prove nothing.
    ASSERT_LT(without.size(), entries.size());
    folder.write(QStringLiteral("speech/") + made.front(), without);
    // If this load made the cut anew in place of reading the kept file, the word would be back and
    // heard again.
    const Lines after = hear(cut);
    ASSERT_FALSE(after.isEmpty());
    EXPECT_FALSE(after.front().text.contains(QStringLiteral("weather"))) << after.front().text.toStdString();
}

} // namespace
} // namespace molvik
