/*
 * Checks the plan-editing functions of the scenes namespace on small plans built in memory, with
 * no window or player. Splitting, cutting and restoring take a plan and return a new one, so the
 * tests compare result and input side by side. The setters change the plan they are given, so each
 * needs a plan of its own to work on. The last test covers the text shown for times and the
 * reading of typed ones, with the locale passed in.
 */
#include "edit/WorkshopScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace molvik;
using scenes::SceneTime;

namespace {

// The title and outro are fixed and not empty, so a test that compares whole plans also notices
// when an edit loses them.
EditPlan planOf(std::vector<EditSegment> segments)
{
    return EditPlan{QStringLiteral("Title"), QStringLiteral("Bye"), std::move(segments)};
}

// Scenes lie back to back from 0: evenScenes(3) gives 0–5, 5–10 and 10–15, labelled S0, S1 and S2.
EditPlan evenScenes(int count, double each = 5)
{
    std::vector<EditSegment> segments;
    for (int i = 0; i < count; ++i)
        segments.push_back(EditSegment{i * each, (i + 1) * each, QStringLiteral("S%1").arg(i)});
    return planOf(std::move(segments));
}

} // namespace

TEST(WorkshopScenes, SplitsAtThePlayheadOnlyAtLeastOneSecondInsideTheScene)
{
    struct Case {
        double start, end, playhead, expected;
    };
    const Case cases[] = {
        {10, 20, 11, 11},     // exactly start + 1
        {10, 20, 19, 19},     // exactly end − 1
        {10, 20, 14.25, 14.25},
        {10, 20, 10.5, 15},   // too near the start: the middle
        {10, 20, 19.5, 15},   // too near the end
        {10, 20, 0, 15},      // no player reads as 0
        {10, 20, 30, 15},     // outside the scene
        {4, 6, 5, 5},         // a 2-second scene always splits 1 s in
        {4, 6, 4.2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "-" << c.end << " at " << c.playhead);
        // The scene under test sits at index 1 between two neighbours, so the checks below also
        // show that scenes before it keep their index and later ones move up by one.
        const EditPlan plan = planOf({{0, c.start, "Before"}, {c.start, c.end, "Kept"}, {c.end, 60, "After"}});
        const EditPlan split = scenes::split(plan, 1, c.playhead);
        ASSERT_EQ(split.segments.size(), 4u);
        EXPECT_EQ(split.segments[1], (EditSegment{c.start, c.expected, "Kept"}));
        // Only the first half keeps the label; the second starts without one.
        EXPECT_EQ(split.segments[2], (EditSegment{c.expected, c.end, ""}));
        EXPECT_EQ(split.segments[0], plan.segments[0]);
        EXPECT_EQ(split.segments[3], plan.segments[2]);
        EXPECT_EQ(split.title, plan.title);
        EXPECT_EQ(split.outro, plan.outro);
    }
}

TEST(WorkshopScenes, SplitIsOfferedFromTwoSecondsAndBelowEightScenes)
{
    // Both halves need a full second, so 1.9 s is too short and 2 s just enough. Indexes 1 and -1
    // name no scene in a one-scene plan and are refused.
    EXPECT_FALSE(scenes::canSplit(planOf({{0, 1.9, ""}}), 0));
    EXPECT_TRUE(scenes::canSplit(planOf({{0, 2, ""}}), 0));
    EXPECT_FALSE(scenes::canSplit(planOf({{0, 2, ""}}), 1));
    EXPECT_FALSE(scenes::canSplit(planOf({{0, 2, ""}}), -1));

    // At 5 s each, these scenes are long enough to split, so only the count of eight can refuse
    // them. Cutting one brings splitting back for the seven left.
    EditPlan full = evenScenes(8);
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(scenes::canSplit(full, i)) << i;
    EXPECT_EQ(scenes::countText(full), "8/8");
    const EditPlan seven = scenes::cut(full, 3);
    EXPECT_EQ(scenes::countText(seven), "7/8");
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(scenes::canSplit(seven, i)) << i;
    EXPECT_EQ(scenes::countText(evenScenes(1)), "1/8");
}

TEST(WorkshopScenes, CutKeepsTheOtherTimesAndNeverTheOnlyScene)
{
    EXPECT_FALSE(scenes::canCut(evenScenes(1)));
    EXPECT_TRUE(scenes::canCut(evenScenes(2)));
    const EditPlan cut = scenes::cut(evenScenes(3), 1);
    ASSERT_EQ(cut.segments.size(), 2u);
    EXPECT_EQ(cut.segments[0], (EditSegment{0, 5, "S0"}));
    EXPECT_EQ(cut.segments[1], (EditSegment{10, 15, "S2"})); // the gap stays

    // Restoring replaces the five scenes with a single unlabelled one from 0 to the given length,
    // and keeps title and outro.
    const EditPlan whole = scenes::restored(evenScenes(5), 73.4);
    EXPECT_EQ(whole, planOf({{0, 73.4, ""}}));
}

TEST(WorkshopScenes, TypedTimesAreClampedAndUnusableOnesDropped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int index;
        SceneTime which;
        double typed;
        EditSegment expected;
    };
    // Finite times are clamped to the movie, here 0 to 60. NaN and the infinities are dropped, not
    // clamped, and so is a time for a scene that does not exist.
    const Case cases[] = {
        {0, SceneTime::end, 9999, {10, 60, "A"}},
        {0, SceneTime::start, -3, {0, 20, "A"}},
        {0, SceneTime::start, 30, {30, 20, "A"}}, // not compared with the end
        {0, SceneTime::end, 0.5, {10, 0.5, "A"}},
        {0, SceneTime::end, nan, {10, 20, "A"}},
        {0, SceneTime::start, inf, {10, 20, "A"}},
        {0, SceneTime::start, -inf, {10, 20, "A"}},
        {1, SceneTime::end, 5, {10, 20, "A"}},
        {-1, SceneTime::end, 5, {10, 20, "A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.typed);
        EditPlan plan = planOf({{10, 20, "A"}});
        scenes::setTime(plan, c.index, c.which, c.typed, 60);
        EXPECT_EQ(plan.segments[0], c.expected);
    }
    const EditPlan plan = planOf({{10, 20, "A"}});
    EXPECT_EQ(scenes::time(plan, 0, SceneTime::end), 20);
    // Reading a scene outside the plan gives 0 or an empty text.
    EXPECT_EQ(scenes::time(plan, 1, SceneTime::end), 0);
    EXPECT_EQ(scenes::label(plan, 3), "");
}

TEST(WorkshopScenes, TextsAreCutToTheirLimitsInCharacters)
{
    EditPlan plan = planOf({{0, 10, ""}});
    scenes::setTitle(plan, QString(60, 'T'));
    scenes::setOutro(plan, QString(50, 'O'));
    scenes::setLabel(plan, 0, QString(45, 'L'));
    // There is no scene 1, so the label is dropped; the size check below shows that no scene was
    // added for it.
    scenes::setLabel(plan, 1, QStringLiteral("nowhere"));
    EXPECT_EQ(plan.title, QString(54, 'T'));
    EXPECT_EQ(plan.outro, QString(48, 'O'));
    EXPECT_EQ(plan.segments[0].label, QString(42, 'L'));
    ASSERT_EQ(plan.segments.size(), 1u);

    // A letter with a combining mark and a flag count once each, and are
    // never cut in half.
    const QString accented = QStringLiteral("e\u0301");
    // One flag is two code points and four UTF-16 units, so a cut by QString length could tear it
    // apart.
    const QString flag = QStringLiteral("\U0001F1F3\U0001F1F4");
    QString label;
    // 41 accented letters are 82 UTF-16 units but 41 characters. With a limit of 42 the first flag
    // still fits whole and the second is dropped.
    for (int i = 0; i < 41; ++i)
        label += accented;
    scenes::setLabel(plan, 0, label + flag + flag);
    EXPECT_EQ(plan.segments[0].label, label + flag);
    scenes::setTitle(plan, QStringLiteral("Short"));
    EXPECT_EQ(plan.title, "Short");
}

TEST(WorkshopScenes, TimesShowInTheUsersLocaleWithUpToTwoFractionDigits)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        double seconds;
        QString english, german;
    };
    // Rounding can carry over, 59.999 to 60, and trailing zeros go. A tiny negative time shows as
    // 0 without a minus sign.
    const Case cases[] = {
        {12.5, "12.5", "12,5"}, {3, "3", "3"}, {1.234, "1.23", "1,23"}, {59.999, "60", "60"},
        {0.1 + 0.2, "0.3", "0,3"}, {-0.001, "0", "0"}, {7200, "7,200", "7.200"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scenes::timeText(c.seconds, english), c.english) << c.seconds;
        EXPECT_EQ(scenes::timeText(c.seconds, german), c.german) << c.seconds;
    }
    EXPECT_EQ(scenes::parseTime("12,5", german), 12.5);
    EXPECT_EQ(scenes::parseTime(" 12.5 ", english), 12.5);
    // Text that is no number gives nullopt, which callers can tell from a typed 0.
    EXPECT_EQ(scenes::parseTime("abc", english), std::nullopt);
    EXPECT_EQ(scenes::parseTime("", english), std::nullopt);
    // Unlike timeText, this one keeps two fraction digits, so 73.4 shows as 73.40.
    EXPECT_EQ(scenes::originalText(73.4), "73.40 s original");
    EXPECT_EQ(scenes::labelPlaceholder(0), "Chapter 1 label (optional)");
}
