/*
 * Tests how a plan and a style become a timeline: a title card that grows with its text, the
 * scenes joined without gaps, and an end card. Positions are MediaTime counts of 1/600 s and are
 * compared exactly, while card lengths in seconds get a tiny tolerance. The last test covers the
 * rounding from seconds to units that those positions depend on.
 */
#include "edit/EditTimeline.h"

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// The default scene gives the card tests a first scene, whose start shows where the title card
// ends.
EditPlan planOf(QString title, QString outro, std::vector<EditSegment> segments = {{0, 10, {}}})
{
    return EditPlan{std::move(title), std::move(outro), std::move(segments)};
}

} // namespace

TEST(EditTimeline, CardLengthsFollowTheCharacterCount)
{
    struct Case {
        QString title;
        EditStyle style;
        double intro;
        int64_t firstScene; // in 1/600 s
    };
    // Up to 16 characters take 2 s and each further one adds 0.044 s, up to 3.6 s. Thirty give 2 +
    // 14 × 0.044 = 2.616 s, which is 1569.6 units and rounds to 1570. Launch takes 0.6 s off after
    // the cap, so 54 characters give 3.0 s.
    const Case cases[] = {
        {QString(16, 'a'), EditStyle::tour, 2.0, 1200},
        {QString(17, 'a'), EditStyle::tour, 2.044, 1226},
        {QString(30, 'a'), EditStyle::tour, 2.616, 1570},
        {QString(52, 'a'), EditStyle::tour, 3.584, 2150},
        {QString(52, 'a'), EditStyle::launch, 2.984, 1790},
        {QString(53, 'a'), EditStyle::tour, 3.6, 2160},
        {QString(54, 'a'), EditStyle::launch, 3.0, 1800},
        {QString(54, 'a'), EditStyle::lesson, 3.6, 2160},
        {QStringLiteral("  \n \t  \n"), EditStyle::tour, 0, 0},
        {QStringLiteral("   ab   "), EditStyle::tour, 2.0, 1200},
        {QStringLiteral("ab"), EditStyle::launch, 1.4, 840},
        {{}, EditStyle::tour, 0, 0},
    };
    for (const auto& c : cases) {
        const EditTimeline timeline(planOf(c.title, {}), c.style);
        EXPECT_NEAR(timeline.intro(), c.intro, 1e-12) << c.title.size() << " " << rawValue(c.style).toStdString();
        EXPECT_EQ(timeline.scenes().at(0).start.value, c.firstScene) << c.title.size();
    }

    struct Ending {
        qsizetype n;
        EditStyle style;
        double ending;
    };
    // Up to 20 characters take 1.85 s and each further one adds 0.04 s, so 48 give 1.85 + 28 ×
    // 0.04 = 2.97 s. Launch takes off 0.5 s. The row of 100 shows no cap.
    const Ending endings[] = {
        {0, EditStyle::tour, 0},
        {20, EditStyle::tour, 1.85},
        {48, EditStyle::tour, 2.97},
        {48, EditStyle::lesson, 2.97},
        {48, EditStyle::launch, 2.47},
        {100, EditStyle::tour, 1.85 + 80 * 0.04},
    };
    for (const auto& e : endings)
        EXPECT_NEAR(EditTimeline(planOf({}, QString(e.n, 'z')), e.style).ending(), e.ending, 1e-12) << e.n;
    EXPECT_EQ(EditTimeline(planOf({}, QStringLiteral("   ")), EditStyle::tour).ending(), 0);
}

TEST(EditTimeline, ScenesPlayBackToBackAndGapsDisappear)
{
    // The scenes last 6.8 s and 5.5 s, or 4080 and 3300 units. The second starts where the first
    // ends, while the plan kept inside still says 20.0.
    const EditTimeline timeline(planOf({}, {}, {{3.2, 10.0, {}}, {20.0, 25.5, {}}}), EditStyle::tour);
    ASSERT_EQ(timeline.scenes().size(), 2u);
    EXPECT_EQ(timeline.scenes()[0], (MediaTimeRange{MediaTime{0}, MediaTime{4080}}));
    EXPECT_EQ(timeline.scenes()[1], (MediaTimeRange{MediaTime{4080}, MediaTime{3300}}));
    EXPECT_EQ(timeline.length(), MediaTime{7380});
    EXPECT_DOUBLE_EQ(timeline.length().seconds(), 12.3);
    EXPECT_EQ(timeline.style(), EditStyle::tour);
    EXPECT_EQ(timeline.plan().segments[1].start, 20.0);

    // Each end is rounded before the subtraction.
    const EditTimeline rounded(planOf({}, {}, {{0.0004, 1.0004, {}}}), EditStyle::tour);
    EXPECT_EQ(rounded.scenes()[0].duration, MediaTime{600});

    // With cards on both ends.
    const EditTimeline carded(planOf(QString(30, 't'), QString(48, 'o'), {{0, 5, {}}, {8, 9.5, {}}}), EditStyle::tour);
    EXPECT_EQ(carded.scenes()[1].start, MediaTime{1570 + 3000});
    // Title card, two scenes, then the end card of 2.97 × 600 = 1782 units.
    EXPECT_EQ(carded.length(), MediaTime{1570 + 3000 + 900 + 1782});

    const EditTimeline empty(planOf(QStringLiteral("Hi"), QStringLiteral("Bye"), {}), EditStyle::launch);
    EXPECT_TRUE(empty.scenes().empty());
    EXPECT_EQ(empty.length(), MediaTime{840 + 810});
}

TEST(MediaTime, SecondsRoundToTheNearestUnitHalvesAwayFromZero)
{
    // 1/1200 s is exactly half a unit, so it becomes 1 and its negative -1, while 0.00083 s is
    // 0.498 units and becomes 0.
    const std::pair<double, int64_t> cases[] = {
        {0, 0}, {1, 600}, {0.0004, 0}, {1.0004, 600}, {2.044, 1226}, {1.0 / 1200, 1}, {-1.0 / 1200, -1},
        {0.00083, 0}, {-0.5, -300}, {7200, 4320000},
    };
    for (const auto& [seconds, units] : cases)
        EXPECT_EQ(MediaTime::fromSeconds(seconds).value, units) << seconds;
}
