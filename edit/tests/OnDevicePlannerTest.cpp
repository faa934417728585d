/*
 * Checks, stage by stage, how a recording's scenes become a labelled edit plan, using drawn stills
 * and no video file. Long scenes are halved into candidates, stills and texts become a prompt, the
 * model's JSON answer is decoded, and makePlan matches its chapters to the scenes by number. A
 * scripted model plays the answers and records what it was asked, so a test sets its answer,
 * window or count before the call and reads the requests after it.
 */
#include "edit/OnDevicePlanner.h"

#include "edit/tests/MediaFixtures.h"
#include "testsupport/Await.h"
#include "testsupport/ScriptedLanguageModel.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace molvik {
namespace {

namespace L = LocalVideoEditor;

// Each neighbouring pair of cuts becomes one unlabelled scene: {0, 10, 30} gives 0–10 and 10–30.
// Starting at 1 means an empty list or a single cut gives no scenes.
std::vector<EditSegment> spans(const std::vector<double>& cuts)
{
    std::vector<EditSegment> out;
    for (size_t i = 1; i < cuts.size(); ++i)
        out.push_back(EditSegment{cuts[i - 1], cuts[i], {}});
    return out;
}

// Undoes spans for scenes that touch. Inner ends are not looked at, so a gap would not show in the
// result.
std::vector<double> cutsOf(const std::vector<EditSegment>& scenes)
{
    std::vector<double> out;
    for (const EditSegment& s : scenes)
        out.push_back(s.start);
    if (!scenes.empty())
        out.push_back(scenes.back().end);
    return out;
}

using test::failure;

// A scene is halved while it is longer than 36 s and there are fewer than eight. 100 s become two
// of 50, then four of 25, and nothing is over 36 any more. In the 200 s case the seventh scene
// splits at 106; that makes eight, so its halves stay at 100 s each.
TEST(OnDeviceCandidates, LongScenesAreHalvedLongestFirstUntilShortOrEight)
{
    struct Case {
        const char* name;
        std::vector<double> in;
        std::vector<double> out;
    } cases[] = {
        {"100 s becomes four of 25", {0, 100}, {0, 25, 50, 75, 100}},
        {"37 s is split", {0, 37}, {0, 18.5, 37}},
        {"36 s is not", {0, 36}, {0, 36}},
        {"equal longest: the earlier first", {0, 40, 80}, {0, 20, 40, 60, 80}},
        {"seven with one of 200 s: one split, then eight",
         {0, 1, 2, 3, 4, 5, 6, 206},
         {0, 1, 2, 3, 4, 5, 6, 106, 206}},
        {"eight already", {0, 50, 51, 52, 53, 54, 55, 56, 57}, {0, 50, 51, 52, 53, 54, 55, 56, 57}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cutsOf(L::candidates(spans(c.in))), c.out);
    }
    // The first part keeps its label; the new one has none.
    const auto split = L::candidates({EditSegment{0, 40, QStringLiteral("Intro")}});
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].label, QStringLiteral("Intro"));
    EXPECT_TRUE(split[1].label.isEmpty());
}

// White space is folded, the first letter raised and an overlong text cut at a word's end. An
// address, a link, a tag, a control or direction character, or nothing left gives nullopt, which
// means refused. Tab and line feed count as space, while U+0007 is refused.
TEST(OnDeviceClean, ModelTextIsTidiedOrRefused)
{
    const QString sixty = QStringLiteral("open the settings window and choose the export presets there");
    // The expected cut rests on this length. The words up to "the" take 39 characters and "export"
    // would bring them to 46, past 42, so the cut falls back to the space before it.
    ASSERT_EQ(sixty.size(), 60);
    // Fifty x have no space to fall back to and are cut hard at 42. Raising the first letter may
    // lengthen the text, as U+00DF becomes SS, and must leave a combining accent on its letter.
    struct Case {
        QString in;
        std::optional<QString> out;
    } cases[] = {
        {QStringLiteral("  record\t a \n clip "), QStringLiteral("Record a clip")},
        {sixty, QStringLiteral("Open the settings window and choose the")},
        {QStringLiteral("x").repeated(50), QStringLiteral("X") + QStringLiteral("x").repeated(41)},
        {QStringLiteral("\u00DFtart here"), QStringLiteral("SStart here")},
        {QStringLiteral("e\u0301 grapheme"), QStringLiteral("E\u0301 grapheme")},
        {QStringLiteral("Mail me at a@b.example"), std::nullopt},
        {QStringLiteral("a@ b is fine"), QStringLiteral("A@ b is fine")},
        {QStringLiteral("see HTTPS://x"), std::nullopt},
        {QStringLiteral("go to www.example.org"), std::nullopt},
        {QStringLiteral("a <b> tag"), std::nullopt},
        {QStringLiteral("turn \u202Eit"), std::nullopt},
        {QStringLiteral("isolate \u2068it"), std::nullopt},
        {QStringLiteral("bell\u0007"), std::nullopt},
        {QStringLiteral(" \t\n"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(L::clean(c.in, 42), c.out);
    }
    // Characters, not code units: 42 emoji pairs fit.
    const QString flags = QStringLiteral("\U0001F1E9\U0001F1EA").repeated(43);
    // Each flag is two code points and four UTF-16 units. The 43 flags are 172 units; the cut
    // keeps 168, which is 42 whole flags with no half left at the end.
    EXPECT_EQ(L::clean(flags, 42), QStringLiteral("\U0001F1E9\U0001F1EA").repeated(42));
}

TEST(OnDeviceClean, ALongRunWithoutSpacesIsScannedOnce)
{
    // A word of half a million letters and no "@" after its start.
    const QString word = QStringLiteral("@") + QStringLiteral("a").repeated(500000);
    EXPECT_TRUE(L::clean(word, 42).has_value());
    // Here text stands on both sides of the "@", far past the 42nd character. It is still refused,
    // so the check has to cover the whole text and not just the part that is kept.
    EXPECT_FALSE(L::clean(QStringLiteral("a").repeated(500000) + QStringLiteral("@b"), 42).has_value());
}

std::vector<L::Chapter> chapters(const std::vector<qint64>& importances)
{
    std::vector<L::Chapter> out;
    for (size_t i = 0; i < importances.size(); ++i)
        out.push_back(L::Chapter{qint64(i + 1), QStringLiteral("step %1").arg(i + 1), importances[i]});
    return out;
}

std::vector<double> startsOf(const EditPlan& plan)
{
    std::vector<double> out;
    for (const EditSegment& s : plan.segments)
        out.push_back(s.start);
    return out;
}

// A chapter finds its scene by number, not by its place in the answer: number 1 comes second in
// the list but labels the scene from 0 to 10.
TEST(OnDeviceMakePlan, NamesEverySceneOnceAndKeepsTheirOrder)
{
    const auto scenes = spans({0, 10, 20, 30});
    std::vector<L::Chapter> shuffled{{3, QStringLiteral("wrap up"), 2}, {1, QStringLiteral("open the app"), 5},
                                     {2, QStringLiteral("record"), 3}};
    const EditPlan plan = L::makePlan(scenes, 30, QStringLiteral("my tour"), QStringLiteral("try it"), shuffled, false);
    EXPECT_EQ(plan.title, QStringLiteral("My tour"));
    EXPECT_EQ(plan.outro, QStringLiteral("Try it"));
    ASSERT_EQ(plan.segments.size(), 3u);
    EXPECT_EQ(plan.segments[0], (EditSegment{0, 10, QStringLiteral("Open the app")}));
    EXPECT_EQ(plan.segments[2], (EditSegment{20, 30, QStringLiteral("Wrap up")}));

    // The rows cover what makePlan demands: numbers that run from 1 to the scene count without
    // repeats, scenes that touch and reach from 0 to the duration, labels that pass clean, and an
    // importance of 1 to 5 on a kept chapter. They share one sentence, kMismatch.
    struct Case {
        const char* name;
        std::vector<EditSegment> scenes;
        double duration;
        std::vector<L::Chapter> chapters;
    } refused[] = {
        {"a number twice", scenes, 30, {{1, "a", 3}, {2, "b", 3}, {2, "c", 3}}},
        {"two chapters for three scenes", scenes, 30, {{1, "a", 3}, {2, "b", 3}}},
        {"a number past the scenes", scenes, 30, {{1, "a", 3}, {2, "b", 3}, {4, "c", 3}}},
        {"no scenes", {}, 30, {}},
        {"a gap between scenes", {{0, 10, {}}, {11, 30, {}}}, 30, {{1, "a", 3}, {2, "b", 3}}},
        {"not from zero", {{1, 30, {}}}, 30, {{1, "a", 3}}},
        {"short of the end", {{0, 29, {}}}, 30, {{1, "a", 3}}},
        {"an e-mail in a label", scenes, 30, {{1, "a", 3}, {2, "ask me@x.io", 3}, {3, "c", 3}}},
        {"a blank label", scenes, 30, {{1, "a", 3}, {2, " ", 3}, {3, "c", 3}}},
        {"importance 6 kept", scenes, 30, {{1, "a", 6}, {2, "b", 3}, {3, "c", 3}}},
        {"importance 0 kept", scenes, 30, {{1, "a", 0}, {2, "b", 3}, {3, "c", 3}}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { L::makePlan(c.scenes, c.duration, "T", "E", c.chapters, false); }), L::kMismatch);
    }
    EXPECT_EQ(failure([&] { L::makePlan(scenes, 30, "<b>", "E", chapters({3, 3, 3}), false); }), L::kMismatch);
    EXPECT_EQ(failure([&] { L::makePlan(scenes, 30, "T", "www.x", chapters({3, 3, 3}), false); }), L::kMismatch);
    // A scene the plan rules refuse keeps that rule's own sentence.
    const QString tooShort = failure([] { L::makePlan(spans({0, 0.1, 30}), 30, "T", "E", chapters({3, 3}), false); });
    EXPECT_FALSE(tooShort.isEmpty());
    EXPECT_NE(tooShort, L::kMismatch);
}

TEST(OnDeviceMakePlan, HighlightsKeepTheMostImportantTwoThirds)
{
    // Ranking 1, 5, 3, 4, 7, 2, 6, 8: the first five, back in order.
    const auto eight = spans({0, 1, 2, 3, 4, 5, 6, 7, 8});
    const EditPlan plan = L::makePlan(eight, 8, "T", "E", chapters({5, 1, 3, 3, 5, 1, 3, 1}), true);
    EXPECT_EQ(startsOf(plan), (std::vector<double>{0, 2, 3, 4, 6}));
    EXPECT_EQ(plan.segments[1].label, QStringLiteral("Step 3"));
    // Without highlights, all of them cover the recording.
    EXPECT_EQ(L::makePlan(eight, 8, "T", "E", chapters({5, 1, 3, 3, 5, 1, 3, 1}), false).segments.size(), 8u);

    const size_t kept[] = {1, 1, 2, 3, 3, 4, 5, 5};
    for (size_t n = 1; n <= 8; ++n) {
        std::vector<double> cuts;
        for (size_t i = 0; i <= n; ++i)
            cuts.push_back(double(i));
        SCOPED_TRACE(n);
        EXPECT_EQ(L::makePlan(spans(cuts), double(n), "T", "E", chapters(std::vector<qint64>(n, 3)), true).segments.size(),
                  kept[n - 1]);
    }
    // An importance out of range on a dropped chapter does not matter.
    EXPECT_NO_THROW(L::makePlan(spans({0, 1, 2, 3}), 3, "T", "E", chapters({5, 5, 0}), true));
    // The range is checked after the choice, and two of three are kept. Above, the 0 ranks last
    // and drops out; here the 9 ranks first, is kept and so is refused.
    EXPECT_EQ(failure([] { L::makePlan(spans({0, 1, 2, 3}), 3, "T", "E", chapters({5, 9, 1}), true); }), L::kMismatch);
}

TEST(OnDeviceAvailability, EachOutcomeHasItsSentence)
{
    test::ScriptedLanguageModel model;
    const std::pair<ModelAvailability, std::optional<QString>> cases[] = {
        {ModelAvailability::available, std::nullopt},
        {ModelAvailability::notEnabled, QStringLiteral("Turn on On-device AI in Settings to use local AI.")},
        {ModelAvailability::notReady, QStringLiteral("On-device AI is getting ready. Try again in a few minutes.")},
        {ModelAvailability::other,
         QStringLiteral("On-device AI is unavailable on this device. You can still use Find scenes.")},
    };
    for (const auto& [availability, reason] : cases) {
        model.available = availability;
        EXPECT_EQ(L::unavailableReason(model), reason);
    }
}

QImage still(QColor colour)
{
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Two opening texts come first, then screen text, narration and image for each scene. Scene k,
// counted from 0, therefore starts at index 2 + 3k, and two scenes give 8 parts.
TEST(OnDevicePrompt, PartsFollowTheSceneOrderExactly)
{
    const std::vector<L::Frame> frames{
        {still(Qt::red), QStringLiteral("File | Edit"), QStringLiteral("First we open it.")},
        {still(Qt::blue), QString(), QString()},
    };
    const QString longTitle = QStringLiteral("t").repeated(60);
    const QString longBrief = QStringLiteral("b").repeated(700);
    const Prompt p = L::prompt(frames, EditStyle::lesson, longTitle, longBrief);
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(p[0].text, QStringLiteral("Style: Walkthrough. Working title: ") + QStringLiteral("t").repeated(54) +
                             QStringLiteral(". Creator brief: ") + QStringLiteral("b").repeated(500));
    EXPECT_EQ(p[1].text, QStringLiteral("Write a title and exactly 2 chapters for these numbered scenes, followed by a "
                                        "short ending."));
    EXPECT_EQ(p[2].text, QStringLiteral("Scene 1. Screen text: File | Edit"));
    EXPECT_EQ(p[3].text, QStringLiteral("Narration excerpt: First we open it."));
    EXPECT_TRUE(p[4].isImage());
    EXPECT_EQ(p[4].image.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(p[5].text, QStringLiteral("Scene 2. Screen text: "));
    // A scene without narration still gets its part, an empty text. Leaving it out would shift the
    // parts after it.
    EXPECT_FALSE(p[6].isImage());
    EXPECT_TRUE(p[6].text.isEmpty());
    EXPECT_TRUE(p[7].isImage());

    EXPECT_EQ(L::prompt({}, EditStyle::tour, {}, {})[0].text,
              QStringLiteral("Style: Product tour. Working title: . Creator brief: "));
    EXPECT_TRUE(L::prompt({}, EditStyle::launch, {}, {})[0].text.startsWith(QStringLiteral("Style: Launch reel.")));
}

// The longer side comes down to 640 and the other follows with its fraction dropped: 922 × 640 /
// 1640 = 359.8 gives 359. For 3000 × 2 the short side would come to 0.43, so it is held at 1,
// because a QImage with a side of 0 is null.
TEST(OnDevicePrompt, TheModelImageIsSmallOpaqueAndNeverEnlarged)
{
    struct Case {
        QSize in;
        QSize out;
    } cases[] = {{{1640, 922}, {640, 359}}, {{922, 1640}, {359, 640}}, {{320, 200}, {320, 200}}, {{3000, 2}, {640, 1}}};
    for (const Case& c : cases) {
        QImage frame(c.in, QImage::Format_ARGB32);
        frame.fill(Qt::transparent);
        const QImage small = L::modelImage(frame);
        EXPECT_EQ(small.size(), c.out);
        EXPECT_EQ(small.format(), QImage::Format_RGB32);
    }
    EXPECT_EQ(failure([] { L::modelImage(QImage()); }), L::kNoBitmap);
}

QJsonObject answer(const std::vector<std::pair<int, int>>& chapters, QString title = QStringLiteral("Quick tour"))
{
    QJsonArray list;
    for (const auto& [number, importance] : chapters)
        list.append(QJsonObject{{"number", number}, {"label", QStringLiteral("do step %1").arg(number)},
                                {"importance", importance}});
    return QJsonObject{{"title", title}, {"chapters", list}, {"ending", QStringLiteral("try it today")}};
}

TEST(OnDeviceAnalyze, OneGuidedRequestWhenThePromptFits)
{
    test::ScriptedLanguageModel model;
    model.answer = answer({{1, 5}, {2, 3}});
    const std::vector<L::Frame> frames{{still(Qt::red), {}, {}}, {still(Qt::blue), {}, {}}};
    const L::Suggestion s = test::finish(L::analyze(model, frames, EditStyle::tour, "T", "B", {}));
    EXPECT_EQ(s.title, QStringLiteral("Quick tour"));
    // The labels are still in lower case: analyze hands them on as decoded, and makePlan tidies
    // them.
    EXPECT_EQ(s.chapters, (std::vector<L::SceneCopy>{{1, "do step 1", 5}, {2, "do step 2", 3}}));

    ASSERT_EQ(model.requests.size(), 1u);
    const auto& r = model.requests[0];
    EXPECT_EQ(r.instructions.count(u'\n'), 3);
    EXPECT_TRUE(r.instructions.endsWith(QStringLiteral("Do not invent product names or marketing claims.")));
    EXPECT_TRUE(r.options.greedy);
    EXPECT_FALSE(r.options.temperature);
    EXPECT_EQ(r.options.maxResponseTokens, 900);
    EXPECT_EQ(r.prompt.size(), 8u);
    ASSERT_EQ(r.schema.records.size(), 2u);
    // Record 0 is the whole answer and record 1 one chapter. The 8 matches the count at which
    // halving stops.
    const auto& chaptersField = r.schema.records[0].fields[1];
    EXPECT_EQ(chaptersField.name, QStringLiteral("chapters"));
    EXPECT_EQ(chaptersField.least, 1);
    EXPECT_EQ(chaptersField.most, 8);
    EXPECT_EQ(r.schema.records[1].fields[2].most, 5);
}

// The prompt must stay under the window less 1600. For 4096 that is 2496, so 2495 tokens are asked
// and 2496 refused; for 8192 the limit is 6592. A model that does not tell its window is treated
// as one of 4096.
TEST(OnDeviceAnalyze, TheTokenBudgetLeaves1600OfTheWindow)
{
    const std::vector<L::Frame> frames{{still(Qt::red), {}, {}}};
    struct Case {
        std::optional<int> window;
        int tokens;
        bool asked;
    } cases[] = {
        {4096, 2495, true}, {4096, 2496, false}, {std::nullopt, 2495, true}, {std::nullopt, 2496, false},
        {8192, 6591, true}, {8192, 6592, false},
    };
    for (const Case& c : cases) {
        test::ScriptedLanguageModel model;
        model.window = c.window;
        model.count = [&](const Prompt&) { return c.tokens; };
        model.answer = answer({{1, 3}});
        SCOPED_TRACE(c.tokens);
        const QString failed = failure([&] { test::finish(L::analyze(model, frames, EditStyle::tour, "", "", {})); });
        EXPECT_EQ(failed, c.asked ? QString() : L::kTooMuchText);
        // The prompt is counted once in either case, and a refused one does not reach the model.
        EXPECT_EQ(model.requests.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(model.counted.size(), 1u);
    }
}

// A number as the title fails in decoding, and analyze lets the DecodeError out unchanged. It is
// suggest that turns it into a sentence for the user.
TEST(OnDeviceAnalyze, AnAnswerOffTheSchemaIsTheModelsFailure)
{
    test::ScriptedLanguageModel model;
    model.answer = QJsonObject{{"title", 3}};
    EXPECT_THROW(test::finish(L::analyze(model, {{still(Qt::red), {}, {}}}, EditStyle::tour, "", "", {})),
                 json::DecodeError);
}

} // namespace
} // namespace molvik
