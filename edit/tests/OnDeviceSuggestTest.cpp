/*
 * Runs the planner on real pictures: short clips whose frames show their own number are sampled,
 * read as text and passed through suggest to a finished plan. The number read back proves which
 * frame was taken. Cuts, narration and the model's answer are scripted, so the decoding and the
 * text reading are what really runs. The tests share one set of clips, made at first use, and
 * check that it was made before they rely on it.
 */
#include "edit/OnDevicePlanner.h"

#include "edit/ScreenText.h"
#include "edit/tests/MediaFixtures.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ScriptedLanguageModel.h"
#include "testsupport/TempFolder.h"

#include <QFont>
#include <QJsonArray>
#include <QPainter>

#include <gtest/gtest.h>

namespace molvik {
namespace {

namespace L = LocalVideoEditor;

const QString kFont = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// The box fills the picture white before the text goes on top, so the order of the two filters
// matters. The frame number counts from 0, and arg replaces %1 but leaves %{frame_num} for the
// filter to expand.
QStringList numbering()
{
    return {"-vf", QStringLiteral("drawbox=c=white:t=fill,drawtext=fontfile=%1:text='Frame %{frame_num}':fontsize=64:"
                                  "x=40:y=140")
                       .arg(kFont)};
}

// White pictures that say which frame they are, large enough to read.
struct Clips {
    // Members are initialised in the order they are declared: the folder, then the paths inside
    // it, then made, which writes the files. Moving made up would use paths that do not exist yet.
    test::TempFolder folder;
    QString numbered = folder.file("numbered.mp4");  // 10 s, 640 × 360
    QString late = folder.file("late.mp4");          // the same, its pictures from 1 s of the file
    bool made = test::makeClip(numbered, 10, numbering(), "640x360") &&
                test::makeClip(late, 10, numbering() << "-output_ts_offset" << "1", "640x360");
};

// A local static is built on the first call and kept, so the clips are encoded once for the whole
// run.
Clips& clips()
{
    static Clips made;
    return made;
}

TEST(ScreenText, ReadsTheLinesDrawnIntoAStill)
{
    QImage still(900, 320, QImage::Format_RGB32);
    still.fill(Qt::white);
    {
        // The inner block ends the painter before the still is read, so no drawing is still open
        // on the image.
        QPainter painter(&still);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(44);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(40, 100, QStringLiteral("Export settings"));
        painter.drawText(40, 220, QStringLiteral("Record a clip"));
    }
    ScreenText reader;
    ASSERT_TRUE(reader.ready());
    EXPECT_EQ(reader.read(still), QStringLiteral("Export settings | Record a clip"));

    QImage blank(400, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(reader.read(blank), QString());
    EXPECT_EQ(reader.read(QImage()), QString());
}

std::vector<EditSegment> threeScenes() { return {{0, 3, {}}, {3, 7, {}}, {7, 10, {}}}; }

TEST(OnDeviceSample, OneExactStillPerSceneWithItsText)
{
    ASSERT_TRUE(clips().made);
    const std::vector<L::Frame> frames =
        L::sampleNow(QUrl::fromLocalFile(clips().numbered), threeScenes(), {"first", "", "third"}, {});
    ASSERT_EQ(frames.size(), 3u);
    // The middles: 1.5 s, 5 s and 8.5 s at 30 pictures a second.
    EXPECT_EQ(frames[0].text, QStringLiteral("Frame 45"));
    EXPECT_EQ(frames[1].text, QStringLiteral("Frame 150"));
    EXPECT_EQ(frames[2].text, QStringLiteral("Frame 255"));
    EXPECT_EQ(frames[0].narration, QStringLiteral("first"));
    EXPECT_EQ(frames[2].narration, QStringLiteral("third"));
    for (const L::Frame& f : frames) {
        EXPECT_EQ(f.image.size(), QSize(640, 360));
        EXPECT_EQ(f.image.format(), QImage::Format_RGB32);
    }

    // Scene times count from the first picture, wherever the file starts it.
    const std::vector<L::Frame> late = L::sampleNow(QUrl::fromLocalFile(clips().late), threeScenes(), {}, {});
    ASSERT_EQ(late.size(), 3u);
    // The pictures start at 1 s of this file, so scene time 1.5 s lies at 2.5 s of the file.
    // Taking 1.5 s as file time would land 0.5 s into the pictures, on Frame 15.
    EXPECT_EQ(late[0].text, QStringLiteral("Frame 45"));
    EXPECT_EQ(late[2].text, QStringLiteral("Frame 255"));

    bool asked = false;
    EXPECT_EQ(test::failure([&] {
                  L::sampleNow(QUrl::fromLocalFile(clips().numbered), threeScenes(), {}, [&] { return asked = true; });
              }),
              QStringLiteral("cancelled"));
    EXPECT_EQ(test::failure([] { L::sampleNow(QUrl("https://example.org/a.mp4"), threeScenes(), {}, {}); }),
              L::kBadSource);
}

QJsonObject answer(const std::vector<std::pair<int, int>>& chapters)
{
    QJsonArray list;
    for (const auto& [number, importance] : chapters)
        list.append(QJsonObject{{"number", number}, {"label", QStringLiteral("show frame %1").arg(number)},
                                {"importance", importance}});
    return QJsonObject{{"title", "numbered frames"}, {"chapters", list}, {"ending", "thanks for watching"}};
}

struct OnDeviceSuggest : ::testing::Test {
    test::ScriptedLanguageModel model;
    int cutsAsked = 0;
    int narrationAsked = 0;
    CancelSource cancel;

    void SetUp() override { ASSERT_TRUE(clips().made); }

    L::Tools tools()
    {
        L::Tools t;
        t.model = &model;
        // A lambda's captures live in the lambda and not in the coroutine's frame, so the Tools
        // that holds it must outlive the task it returns. The scenes end at 10 s, the same as the
        // request's duration.
        t.cuts = [this](QUrl, double, CancelToken) -> QCoro::Task<std::vector<EditSegment>> {
            ++cutsAsked;
            co_return threeScenes();
        };
        t.narrator = [this](QString, std::optional<QString>, std::vector<EditSegment> scenes,
                            CancelToken) -> QCoro::Task<std::vector<QString>> {
            ++narrationAsked;
            std::vector<QString> said(scenes.size());
            // The index fits because the three scenes, of 3, 4 and 3 s, are too short to be halved
            // and arrive as they were cut.
            said[1] = QStringLiteral("now the middle");
            co_return said;
        };
        return t;
    }
    static L::Request request(bool narration = false, bool highlights = false)
    {
        L::Request r;
        r.source = QUrl::fromLocalFile(clips().numbered);
        r.duration = 10;
        r.style = EditStyle::lesson;
        r.title = QStringLiteral("Counting");
        r.brief = QStringLiteral("Name each frame");
        r.narration = narration;
        r.highlights = highlights;
        return r;
    }
    // The plan, or how it failed.
    std::variant<EditPlan, QString> run(L::Request r, std::optional<CancelToken> token = std::nullopt)
    {
        // Stays empty until keep has stored a plan or a sentence, which is what the event loop is
        // pumped for. If pumpUntil gives up, the EXPECT fails and "unfinished" is returned, so the
        // empty optional is not read.
        std::optional<std::variant<EditPlan, QString>> out;
        auto runner = keep(L::suggest(tools(), std::move(r), token.value_or(cancel.token())), out);
        EXPECT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
        return out ? *out : std::variant<EditPlan, QString>(QStringLiteral("unfinished"));
    }
    // Turns both ways of failing into text, so a test can compare them like a result. The task is
    // taken by value and lives in this coroutine's frame; out is a reference and must outlive it.
    static QCoro::Task<> keep(QCoro::Task<EditPlan> task, std::optional<std::variant<EditPlan, QString>>& out)
    {
        try {
            out = co_await std::move(task);
        } catch (const EditIssue& issue) {
            out = *issue.errorDescription;
        } catch (const EditCancelled&) {
            out = QStringLiteral("cancelled");
        }
    }
};

TEST_F(OnDeviceSuggest, TheModelSeesEveryCandidateAndItsAnswerBecomesThePlan)
{
    model.answer = answer({{1, 5}, {2, 1}, {3, 4}});
    const auto result = run(request(true, true));
    // The streamed text is evaluated only when the assertion fails. With a plan in the variant,
    // get<QString> would throw.
    ASSERT_TRUE(std::holds_alternative<EditPlan>(result)) << std::get<QString>(result).toStdString();
    const EditPlan& plan = std::get<EditPlan>(result);
    EXPECT_EQ(plan.title, QStringLiteral("Numbered frames"));
    EXPECT_EQ(plan.outro, QStringLiteral("Thanks for watching"));
    // Highlights of three keep two: scenes 1 and 3.
    EXPECT_EQ(plan.segments, (std::vector<EditSegment>{{0, 3, QStringLiteral("Show frame 1")},
                                                       {7, 10, QStringLiteral("Show frame 3")}}));

    ASSERT_EQ(model.requests.size(), 1u);
    const Prompt& p = model.requests[0].prompt;
    // Two opening parts and three for each of three scenes. Index 3 is the first scene's
    // narration, 6 the second's, and 7 the second's image.
    ASSERT_EQ(p.size(), 11u);
    EXPECT_EQ(p[0].text, QStringLiteral("Style: Walkthrough. Working title: Counting. Creator brief: Name each frame"));
    EXPECT_EQ(p[2].text, QStringLiteral("Scene 1. Screen text: Frame 45"));
    EXPECT_TRUE(p[3].text.isEmpty());
    EXPECT_EQ(p[6].text, QStringLiteral("Narration excerpt: now the middle"));
    EXPECT_EQ(p[7].image.size(), QSize(640, 360));
    EXPECT_EQ(narrationAsked, 1);
}

// A refusal and an answer that does not decode both come from the model and share kFailed. An
// answer that decodes but names scene 2 twice gets as far as makePlan and keeps its kMismatch.
TEST_F(OnDeviceSuggest, FailuresKeepTheirSentencesAndTheModelsBecomeOne)
{
    struct Case {
        const char* name;
        std::variant<QJsonObject, QString> answer;
        QString failure;
    } cases[] = {
        {"a refusal", QStringLiteral("guardrail"), L::kFailed},
        {"an answer off the schema", QJsonObject{{"title", 1}}, L::kFailed},
        {"a scene named twice", answer({{1, 3}, {2, 3}, {2, 3}}), L::kMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.answer = c.answer;
        const auto result = run(request());
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        EXPECT_EQ(std::get<QString>(result), c.failure);
    }
    EXPECT_EQ(narrationAsked, 0);

    model.answer = answer({{1, 3}, {2, 3}, {3, 3}});
    // The answer is a good one this time, so the count is what ends the run: 3000 tokens are past
    // the 2495 that a window of 4096 allows.
    model.count = [](const Prompt&) { return 3000; };
    EXPECT_EQ(std::get<QString>(run(request())), L::kTooMuchText);
}

// Availability, the source, its length, the presenter and the cancel token are all checked before
// any work. The counter at the end covers every run above it, so a single early call for cuts
// would show. A duration of 7200.5 s is half a second over two hours.
TEST_F(OnDeviceSuggest, NothingStartsWhenTheModelCannotRunOrTheSourceIsWrong)
{
    model.available = ModelAvailability::notReady;
    EXPECT_EQ(std::get<QString>(run(request())), L::kNotReady);
    // Without this, the runs below would end at the model and not at their own bad request.
    model.available = ModelAvailability::available;

    L::Request remote = request();
    remote.source = QUrl("https://example.org/a.mp4");
    EXPECT_EQ(std::get<QString>(run(remote)), L::kBadSource);
    L::Request tooLong = request();
    tooLong.duration = 7200.5;
    EXPECT_EQ(std::get<QString>(run(tooLong)), L::kBadSource);
    L::Request presenter = request();
    presenter.presenter = QUrl("https://example.org/cam.mp4");
    EXPECT_EQ(std::get<QString>(run(presenter)), L::kBadSource);

    // This comes last because run takes its token from the same source by default.
    const CancelToken stopped = cancel.token();
    cancel.cancel();
    EXPECT_EQ(std::get<QString>(run(request(), stopped)), QStringLiteral("cancelled"));
    EXPECT_EQ(cutsAsked, 0);
    EXPECT_TRUE(model.requests.empty());
}

} // namespace
} // namespace molvik
