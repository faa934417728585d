/*
 * Checks the arithmetic that finds scenes: how many pictures to sample, which changes between them
 * become cuts, and how cuts become segments. Changes are given as plain times and amounts, so no
 * movie is read. The cut points include the movie's start and end, and neighbouring points bound
 * one scene.
 */
#include "edit/SceneFinder.h"

#include <gtest/gtest.h>

namespace molvik {
namespace {

using SceneFinder::Change;
using SceneFinder::cutPoints;

TEST(SceneSampling, ThreeASecondUpTo160)
{
    // The count is three a second, rounded down and held at 160: 53.4 s would give 160.2. The step
    // is the duration divided by the count, and the tolerance a quarter of the step, at most 0.22;
    // for 7200 s a quarter would be 11.25.
    struct Case {
        double duration;
        int count;
        double step;
        double tolerance;
    };
    const Case cases[] = {
        {1, 3, 1.0 / 3, 1.0 / 12}, {10, 30, 1.0 / 3, 1.0 / 12}, {53.4, 160, 53.4 / 160, 53.4 / 640},
        {60, 160, 0.375, 0.09375}, {7200, 160, 45, 0.22},
    };
    for (const Case& c : cases) {
        const SceneFinder::Sampling s = SceneFinder::sampling(c.duration);
        EXPECT_EQ(s.count, c.count) << c.duration;
        EXPECT_DOUBLE_EQ(s.step, c.step) << c.duration;
        EXPECT_DOUBLE_EQ(s.tolerance, c.tolerance) << c.duration;
    }
}

// A steady picture (amount 1) with these changes.
std::vector<Change> steady(double duration, double step, std::vector<Change> changes)
{
    std::vector<Change> out;
    // The half step of slack keeps rounding from adding a sample at the very end: 20 s at 0.25
    // stops at 19.75.
    for (int i = 1; i * step < duration - step / 2; ++i) {
        Change c{i * step, 1};
        for (const Change& change : changes)
            if (std::abs(change.time - c.time) < step / 2)
                c = change;
        out.push_back(c);
    }
    return out;
}

TEST(CutRule, KeepsTheStrongestChangesApart)
{
    struct Case {
        const char* name;
        double duration;
        std::vector<Change> changes;
        std::vector<double> cuts;
    };
    // In the spacing case 1.15 s from the start is just enough, while 18.9 is only 1.1 s from the
    // end and is dropped.
    const Case cases[] = {
        {"one second: nothing fits", 1, {{1.0 / 3, 200}, {2.0 / 3, 200}}, {0, 1}},
        {"a still picture", 20, {{5, 0}, {10, 0}, {15, 0}}, {0, 20}},
        {"at the floor of 5 no cut, just above one", 20, steady(20, 0.25, {{5, 5.0}, {10, 5.001}}), {0, 10, 20}},
        {"a weaker change near a stronger one is dropped", 20, steady(20, 0.25, {{10, 90}, {10.5, 80}, {12, 70}}),
         {0, 10, 12, 20}},
        {"exactly the spacing from the start", 20, steady(20, 0.05, {{1.15, 50}, {18.9, 50}}), {0, 1.15, 20}},
        {"ties: the earlier first", 20, steady(20, 0.25, {{9, 40}, {9.5, 40}}), {0, 9, 20}},
        {"the typical change is the upper middle", 20, {{4, 1}, {8, 2}, {12, 4}, {16, 6}}, {0, 20}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cutPoints(c.changes, c.duration), c.cuts) << c.name;
}

TEST(CutRule, MakesAtMostSevenInnerCutsFromTheStrongest)
{
    std::vector<Change> strong;
    // Strength grows with time, from 11 at 2 s to 39 at 58 s, so the seven strongest are the last
    // seven, from 46 s on.
    for (int i = 1; i < 30; ++i)
        strong.push_back({2.0 * i, 10.0 + i});
    const std::vector<double> cuts = cutPoints(steady(60, 0.25, strong), 60);
    EXPECT_EQ(cuts, (std::vector<double>{0, 46, 48, 50, 52, 54, 56, 58, 60}));
    const std::vector<EditSegment> scenes = SceneFinder::scenes(cuts);
    ASSERT_EQ(scenes.size(), 8u);
    EXPECT_EQ(scenes.front(), (EditSegment{0, 46, QString()}));
    EXPECT_EQ(scenes.back(), (EditSegment{58, 60, QString()}));
}

} // namespace
} // namespace molvik
