/*
 * Checks the text excerpts taken from a movie's narration: how they are shortened, which scenes
 * and paths are refused, and what is heard in each scene. NarrationFixture puts its own engines
 * into the static settings of NarrationContext and LocalWhisper and puts the defaults back
 * afterwards. SpokenNarration adds espeak-ng sentences, which movie() mixes into ffmpeg clips at
 * chosen times. Each case goes through excerpts(), which pumps the event loop until keep() has
 * filled in an Outcome. Recognition is real, so heard text is matched by telling words instead of
 * whole sentences.
 */
#include "edit/NarrationExcerpts.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"
#include "voice/LocalWhisper.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>

namespace molvik {
namespace {

TEST(NarrationShorten, KeepsAtMost150CharactersCutAtASpace)
{
    const QString word149(149, QLatin1Char('w'));
    const QString ten = QStringLiteral("abcde fghi");
    struct Case {
        const char* name;
        QString text;
        QString shortened;
    };
    // The ellipsis counts towards the 150. With 151 characters the cut falls at the space at 145,
    // leaving 145 characters and the mark. A word of 152 letters has no space to cut at, so it is
    // cut at 149 and the mark makes 150. The accented text is 300 code units long and still passes
    // whole.
    const Case cases[] = {
        {"white space made single", QStringLiteral("  so \n we\t\tbegin  "), QStringLiteral("so we begin")},
        {"exactly 150", ten.repeated(15), ten.repeated(15)},
        // 151: the last space within the first 149 is at 145.
        {"151", ten.repeated(15) + QLatin1Char('x'), ten.repeated(14) + QStringLiteral("abcde…")},
        {"one long word", word149 + QStringLiteral("xyz"), word149 + QStringLiteral("…")},
        // A letter with its combining mark is one character.
        {"150 accented", QStringLiteral("e\u0301").repeated(150), QStringLiteral("e\u0301").repeated(150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NarrationContext::shorten(c.text), c.shortened);
    }
}

// Tells three endings apart: excerpts, an error sentence, or cancelled. While done is false the
// other fields mean nothing yet.
struct Outcome {
    bool done = false;
    std::vector<QString> excerpts;
    QString error;
    bool cancelled = false;
};

// Writes through the pointer after suspending, so the Outcome must outlive the task. Setting done
// comes last, once the result is in place.
QCoro::Task<> keep(QCoro::Task<std::vector<QString>> task, Outcome* out)
{
    try {
        out->excerpts = co_await std::move(task);
    } catch (const EditIssue& e) {
        out->error = e.errorDescription.value_or(QString());
    } catch (const EditCancelled&) {
        out->cancelled = true;
    }
    out->done = true;
}

struct NarrationFixture : ::testing::Test {
    test::TempFolder folder;
    test::ManualClock clock;
    // The engines' callback reads this field each time it is asked, so a case can change the
    // language after the fixture is built.
    QString locale = QStringLiteral("en_US");

    NarrationFixture()
    {
        // These paths lie in the fresh temporary folder, where nothing creates them, so a Whisper
        // installed on the machine cannot take over from PocketSphinx.
        LocalWhisper::setPlaces({folder.file(QStringLiteral("none")), folder.file(QStringLiteral("none.bin")), {}});
        NarrationContext::setEngines(
            {std::make_shared<PocketSphinxRecognizer>(), &clock, [this] { return locale; }});
    }
    ~NarrationFixture() override
    {
        // The engines hold a pointer to clock and a callback on this fixture. They must be cleared
        // here, before the members go, because the setting is static and outlives the fixture.
        NarrationContext::setEngines({});
        LocalWhisper::setPlaces(LocalWhisper::defaultPlaces());
    }

    Outcome excerpts(const QString& source, std::optional<QString> presenter, std::vector<EditSegment> scenes,
                     CancelToken token = {})
    {
        Outcome out;
        auto task = keep(NarrationContext::excerpts(source, std::move(presenter), std::move(scenes), token), &out);
        // The limit is long because speech recognition does its real work during this wait.
        EXPECT_TRUE(test::pumpUntil([&] { return out.done; }, 120000));
        return out;
    }
};

TEST_F(NarrationFixture, RefusesBadScenesAndPlacesBeforeOpeningAnything)
{
    // None of these files exists: the checks come first.
    const QString source = folder.file(QStringLiteral("missing.mov"));
    // Each of the nine is a valid scene by itself, so only their number can be the reason for
    // refusal.
    const std::vector<EditSegment> nine(9, EditSegment{0, 1, {}});
    struct Case {
        const char* name;
        QString source;
        std::optional<QString> presenter;
        std::vector<EditSegment> scenes;
        QString error;
    };
    // A scene must start at 0 or later, end after it starts, and end by 7200 s; 7200.5 is just
    // past that. As the source is missing, getting any error but kFailed shows that the check ran
    // before the file was opened.
    const Case cases[] = {
        {"a relative path", QStringLiteral("clip.mov"), std::nullopt, {{0, 1, {}}}, NarrationContext::kNotLocal},
        {"a web presenter", source, QStringLiteral("https://example.com/p.mov"), {{0, 1, {}}},
         NarrationContext::kNotLocal},
        {"no scenes", source, std::nullopt, {}, NarrationContext::kScenes},
        {"nine scenes", source, std::nullopt, nine, NarrationContext::kScenes},
        {"past two hours", source, std::nullopt, {{7100, 7200.5, {}}}, NarrationContext::kScenes},
        {"start at end", source, std::nullopt, {{3, 3, {}}}, NarrationContext::kScenes},
        {"before the start", source, std::nullopt, {{-1, 3, {}}}, NarrationContext::kScenes},
        // Only then is the file opened.
        {"a missing file", source, std::nullopt, {{0, 3, {}}}, NarrationContext::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(excerpts(c.source, c.presenter, c.scenes).error, c.error);
    }
}

// Movies of espeak-ng speech heard by PocketSphinx.
struct SpokenNarration : NarrationFixture {
    const QString weather = QStringLiteral("the weather is nice today and we will walk in the park");
    const QString report = QStringLiteral("please send the report to the team tomorrow morning");

    void SetUp() override
    {
        if (!PocketSphinxRecognizer().supports(QStringLiteral("en_US")))
            MOLVIK_NEEDS_SERVICE("PocketSphinx's US English model is not installed");
        if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav(weather), weather}) != 0 ||
            QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav(report), report}) != 0)
            MOLVIK_NEEDS_SERVICE("espeak-ng is not installed");
    }

    // The fourth word names the file: "nice.wav" for the weather sentence and "report.wav" for the
    // other. A further sentence needs a different fourth word, or it would overwrite one of these.
    QString wav(const QString& text) const { return folder.file(text.section(u' ', 3, 3) + QStringLiteral(".wav")); }

    // A movie of `seconds` with its picture from videoStart on and each
    // sentence said at its time; no sound track without sentences unless
    // silent.
    QString movie(const QString& name, double seconds, std::vector<std::pair<QString, double>> said,
                  double videoStart = 0, bool silent = false)
    {
        const QString path = folder.file(name);
        QStringList args;
        // The offset applies to the input that follows it, so it must stand before the picture's
        // "-i". The picture is shortened by the same amount: a 16 s movie starting at 5 s gets 11
        // s of picture.
        if (videoStart > 0)
            args << "-itsoffset" << QString::number(videoStart);
        args << "-f" << "lavfi" << "-i"
             << QStringLiteral("color=c=gray:s=64x64:r=10:d=%1").arg(seconds - videoStart);
        QString graph;
        QString mix;
        // Input 0 is the picture, so sounds count from 1. Sentences at 2 and 25 s give
        // "[1]adelay=2000[s1];[2]adelay=25000[s2];" followed by "[s1][s2]amix=inputs=2", the
        // delays being in milliseconds.
        int input = 1;
        for (const auto& [text, at] : said) {
            args << "-i" << wav(text);
            graph += QStringLiteral("[%1]adelay=%2[s%1];").arg(input).arg(int(at * 1000));
            mix += QStringLiteral("[s%1]").arg(input);
            ++input;
        }
        // Adds a sound track with nothing to hear, which is a different case from a movie with no
        // sound track at all.
        if (silent) {
            args << "-f" << "lavfi" << "-i" << QStringLiteral("anullsrc=r=22050:cl=mono:d=%1").arg(seconds);
            graph += QStringLiteral("[%1]anull[s%1];").arg(input);
            mix += QStringLiteral("[s%1]").arg(input);
            ++input;
        }
        args << "-map" << "0:v";
        if (input > 1) {
            // normalize=0 keeps amix from lowering each voice as inputs are added. apad then
            // supplies silence without end, so the "-t" below is what ends the file.
            graph += mix + QStringLiteral("amix=inputs=%1:normalize=0,apad[a]").arg(input - 1);
            args << "-filter_complex" << graph << "-map" << "[a]" << "-c:a" << "aac";
        }
        args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-t" << QString::number(seconds) << path;
        EXPECT_TRUE(test::runFfmpeg(args));
        return path;
    }

    // Whether an excerpt holds any of a sentence's telling words: the
    // recogniser hears espeak-ng's voice well, not perfectly.
    static bool says(const QString& excerpt, const char* sentence)
    {
        // Any name other than "weather" selects the report's words. The two lists share no word,
        // so a match also tells which sentence was heard.
        const QStringList words = QString::fromLatin1(sentence) == u"weather"
                                      ? QStringList{"weather", "walk", "park", "nice", "today"}
                                      : QStringList{"report", "team", "tomorrow", "morning", "send"};
        return std::any_of(words.begin(), words.end(), [&](const QString& w) { return excerpt.contains(w); });
    }
};

TEST_F(SpokenNarration, HearsTheFirst18SecondsOfEachScene)
{
    const QString source = movie(QStringLiteral("talk.mov"), 40, {{weather, 2}, {report, 25}});
    // Scenes may overlap, and each gets its own excerpt in the order given. The report starts at
    // 25 s: the scene from 20 s hears up to 38 s and catches it, while the scene from 0 stops at
    // 18 s.
    const Outcome out = excerpts(source, std::nullopt, {{0, 10, {}}, {20, 40, {}}, {0, 40, {}}, {10, 19, {}}});
    ASSERT_EQ(out.excerpts.size(), 4u) << out.error.toStdString();
    EXPECT_TRUE(says(out.excerpts[0], "weather")) << out.excerpts[0].toStdString();
    EXPECT_TRUE(says(out.excerpts[1], "report")) << out.excerpts[1].toStdString();
    // The whole-talk scene is heard over its first 18 s only.
    EXPECT_TRUE(says(out.excerpts[2], "weather")) << out.excerpts[2].toStdString();
    EXPECT_FALSE(says(out.excerpts[2], "report")) << out.excerpts[2].toStdString();
    // Nothing is said between 10 and 19 s.
    EXPECT_EQ(out.excerpts[3], QString());
    // Pieces are joined with single spaces.
    EXPECT_EQ(out.excerpts[1], NarrationContext::shorten(out.excerpts[1]));
}

TEST_F(SpokenNarration, PrefersThePresentersVoice)
{
    // Both movies speak at 2 s and last equally long, so the words alone show which one was
    // listened to.
    const QString source = movie(QStringLiteral("screen.mov"), 8, {{weather, 2}});
    const QString presenter = movie(QStringLiteral("presenter.mov"), 8, {{report, 2}});
    const QString mute = movie(QStringLiteral("mute.mov"), 8, {});
    const Outcome preferred = excerpts(source, presenter, {{0, 8, {}}});
    ASSERT_EQ(preferred.excerpts.size(), 1u) << preferred.error.toStdString();
    EXPECT_TRUE(says(preferred.excerpts[0], "report")) << preferred.excerpts[0].toStdString();
    // A presenter movie without sound leaves the recording's own.
    const Outcome fallback = excerpts(source, mute, {{0, 8, {}}});
    ASSERT_EQ(fallback.excerpts.size(), 1u) << fallback.error.toStdString();
    EXPECT_TRUE(says(fallback.excerpts[0], "weather")) << fallback.excerpts[0].toStdString();
    // The same silent movie that was passed over as presenter is an error as the source, since no
    // other sound is left.
    EXPECT_EQ(excerpts(mute, std::nullopt, {{0, 8, {}}}).error, NarrationContext::kNoAudio);
}

TEST_F(SpokenNarration, SceneTimesCountFromThePicturesStart)
{
    // The picture starts at 5 s; the sentence is said at 7 s, 2 s into it.
    const QString late = movie(QStringLiteral("late.mov"), 16, {{weather, 7}}, 5);
    // Five seconds are added to reach the movie's own time. The first scene covers 5 to 6.5 s,
    // before the sentence; the second covers 6 to 14 s and holds it.
    const Outcome out = excerpts(late, std::nullopt, {{0, 1.5, {}}, {1, 9, {}}});
    ASSERT_EQ(out.excerpts.size(), 2u) << out.error.toStdString();
    EXPECT_EQ(out.excerpts[0], QString());
    EXPECT_TRUE(says(out.excerpts[1], "weather")) << out.excerpts[1].toStdString();
}

TEST_F(SpokenNarration, FailsWithoutAModelForTheLanguageOrWithoutSpeech)
{
    const QString source = movie(QStringLiteral("talk.mov"), 8, {{weather, 2}});
    locale = QStringLiteral("de_DE");
    EXPECT_EQ(excerpts(source, std::nullopt, {{0, 8, {}}}).error, NarrationContext::kNoModel);
    locale = QStringLiteral("en_US");
    const QString quiet = movie(QStringLiteral("quiet.mov"), 8, {}, 0, true);
    // Both scenes are empty here, and that makes it an error. One silent scene among spoken ones
    // only gives an empty excerpt, as in the 18-second case.
    EXPECT_EQ(excerpts(quiet, std::nullopt, {{0, 4, {}}, {4, 8, {}}}).error, NarrationContext::kNoSpeech);

    CancelSource job;
    const CancelToken token = job.token();
    // Cancelled before the call starts: it must end as cancelled, not with an error sentence or an
    // excerpt.
    job.cancel();
    EXPECT_TRUE(excerpts(source, std::nullopt, {{0, 8, {}}}, token).cancelled);
}

} // namespace
} // namespace molvik
