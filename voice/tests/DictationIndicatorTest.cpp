/*
 * Checks the plain functions that decide what the dictation plate says and how it moves. heading()
 * and secondRow() turn an IndicatorState into words, drop() turns a progress value into a frame,
 * shell() turns a frame into an outline, and Spring and lift() turn seconds into motion. Inputs
 * are passed as values, so no window or clock is needed and the tests can run in any order.
 */
#include "platform/HoldKey.h"
#include "voice/DictationIndicator.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace molvik;
using namespace molvik::indicator;
using Phase = Dictation::Phase;

namespace {
// Builds a fresh state on each call, so one row's changes can't leak into the next. Five seconds
// keeps it well away from the last minute, which would take over the heading.
IndicatorState listeningState()
{
    IndicatorState s;
    s.phase = Phase::listening;
    s.activityLabel = QStringLiteral("Listening · 0:05");
    s.elapsedSeconds = 5;
    return s;
}
} // namespace

TEST(DictationIndicatorModel, HeadingFollowsTheLastMinuteThenCommandThenDestinationThenMode)
{
    struct Case {
        const char* name;
        int elapsed;
        bool commanding;
        std::optional<QString> destination;
        bool whisper;
        QString heading;
        // The accessible name can say more than the plate shows: in the destination row only the
        // app is visible, while this name keeps the state in front of it.
        QString accessible;
    };
    const QString app = QStringLiteral("→ Editor");
    // With a limit of 30 minutes, or 1800 s, the last minute starts at 1740, so 1739 still shows
    // the app. In the last row command and destination are both set and both give way, in the
    // accessible name too.
    const Case cases[] = {
        {"plain", 5, false, std::nullopt, false, "Listening", "Listening"},
        {"whisper boost", 5, false, std::nullopt, true, "Whisper", "Whisper"},
        {"destination", 5, false, app, true, app, "Whisper " + app},
        {"command hides destination", 5, true, app, false, "Command", "Command " + app},
        {"1739 s is not the last minute", 1739, false, app, false, app, "Listening " + app},
        {"last minute", 1740, true, app, false, "Stopping in", "Stopping in"},
    };
    for (const Case& c : cases) {
        IndicatorState s = listeningState();
        s.elapsedSeconds = c.elapsed;
        s.commanding = c.commanding;
        s.destinationLabel = c.destination;
        s.whisper = c.whisper;
        EXPECT_EQ(heading(s), c.heading) << c.name;
        EXPECT_EQ(headingAccessibleName(s), c.accessible) << c.name;
    }
}

TEST(DictationIndicatorModel, SecondRowShowsTheWordsOfTheRightSourceOrThePlaceholder)
{
    // The placeholder on the plate leaves the key out, but its accessible name includes it. The
    // label comes from holdKeyLabel() so that the test doesn't fix which key it is.
    const QString release = QStringLiteral("Release %1 to finish").arg(holdKeyLabel());
    struct Case {
        const char* name;
        Phase phase;
        bool usingFn;
        QString raw;
        QString text;
        DictationClock::Stop stop;
        // Here {} means there is no outcome yet, while QString() is an outcome without words; the
        // last row depends on the difference.
        std::optional<QString> result;
        std::optional<QString> row;
        bool quiet;
        QString accessible;
    };
    const auto released = DictationClock::Stop::released;
    const auto limit = DictationClock::Stop::limit;
    const Case cases[] = {
        {"key take shows raw speech", Phase::listening, true, "raw words", "draft", released, {}, "raw words", false,
         "raw words"},
        {"page take shows the draft", Phase::listening, false, "raw words", "draft", released, {}, "draft", false,
         "draft"},
        {"nothing heard yet", Phase::listening, true, "", "draft", released, {}, "Release to finish · 30 min max",
         true, release},
        {"finishing after the limit", Phase::finishing, true, "raw", "", limit, {}, "Finishing transcript…", true,
         "Finishing transcript…"},
        {"finishing after release", Phase::finishing, true, "raw", "", released, {}, std::nullopt, false, ""},
        {"getting ready", Phase::gettingReady, true, "", "", released, {}, std::nullopt, false, ""},
        {"an empty outcome is still the outcome", Phase::listening, true, "raw", "", released, QString(),
         std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        IndicatorState s;
        s.phase = c.phase;
        s.usingFn = c.usingFn;
        s.rawSpeech = c.raw;
        s.text = c.text;
        s.stopReason = c.stop;
        const auto row = secondRow(s, c.result);
        ASSERT_EQ(row.has_value(), c.row.has_value()) << c.name;
        // An outcome ends the listening view even while the phase still says listening, and the
        // meter goes with it.
        EXPECT_EQ(listening(s, c.result), c.phase == Phase::listening && !c.result) << c.name;
        EXPECT_EQ(showsMeter(s, c.result), listening(s, c.result)) << c.name;
        if (!row)
            continue;
        EXPECT_EQ(row->text, *c.row) << c.name;
        EXPECT_EQ(row->quiet, c.quiet) << c.name;
        EXPECT_EQ(row->accessibleName, c.accessible) << c.name;
    }
}

// The rows fit one rule: a retracting plate is in; otherwise it is out if it has appeared, has no
// entry to play, or motion is reduced.
TEST(DictationIndicatorModel, PlateIsOutUnlessItMustDropInOrIsRetracting)
{
    struct Case {
        bool retract, appeared, animatesIn, reduceMotion, shown;
    };
    const Case cases[] = {
        {false, false, true, false, false}, // a new panel starts in, then drops
        {false, true, true, false, true},   {false, false, false, false, true},
        {false, false, true, true, true},   {true, true, false, false, false},
        {true, true, false, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(c.retract, c.appeared, c.animatesIn, c.reduceMotion), c.shown)
            << c.retract << c.appeared << c.animatesIn << c.reduceMotion;
}

TEST(DictationIndicatorModel, DropGrowsFromASliverAndStretchesOnlyInHeight)
{
    struct Case {
        double progress;
        std::optional<qreal> camera;
        QRectF frame;
        double opacity;
        double scale;
    };
    // Width runs from 54 to 340 points around a fixed middle: at 0.5 it is 54 + 286 × 0.5 = 197,
    // leaving 71.5 on each side. Height is 68 × progress, so 1.1 gives 74.8, while 1.3 would give
    // 88.4 and is held at 80. With a 120-point housing the width starts at 120 and the full height
    // is 76.
    const Case cases[] = {
        {0, std::nullopt, QRectF(143, 0, 54, 0), 0, 0},
        {0.5, std::nullopt, QRectF(71.5, 0, 197, 34), 0, 0.5},
        {0.87, std::nullopt, QRectF(18.59, 0, 302.82, 59.16), 0.5, 0.87},
        {1, std::nullopt, QRectF(0, 0, 340, 68), 1, 1},
        // The entry spring's overshoot stretches the height up to the panel.
        {1.1, std::nullopt, QRectF(0, 0, 340, 74.8), 1, 1},
        {1.3, std::nullopt, QRectF(0, 0, 340, 80), 1, 1},
        {-0.2, std::nullopt, QRectF(143, 0, 54, 0), 0, 0},
        {0, 120.0, QRectF(110, 0, 120, 0), 0, 0},
        {1, 120.0, QRectF(0, 0, 340, 76), 1, 1},
    };
    for (const Case& c : cases) {
        const Drop d = drop(c.progress, c.camera);
        EXPECT_NEAR(d.frame.x(), c.frame.x(), 0.01) << c.progress;
        EXPECT_NEAR(d.frame.width(), c.frame.width(), 0.01) << c.progress;
        EXPECT_NEAR(d.frame.height(), c.frame.height(), 0.01) << c.progress;
        EXPECT_EQ(d.frame.y(), 0);
        EXPECT_NEAR(d.contentOpacity, c.opacity, 0.01) << c.progress;
        EXPECT_NEAR(d.contentScale, c.scale, 1e-9) << c.progress;
    }
}

TEST(DictationIndicatorModel, ShellIsARoundedPlateOrANeckOpenUnderTheHousing)
{
    EXPECT_TRUE(shell(QRectF(0, 0, 0, 68), std::nullopt).isEmpty());
    EXPECT_TRUE(shell(QRectF(0, 0, 340, 0), 120.0).isEmpty());

    const QPainterPath plate = shell(QRectF(0, 0, 340, 68), std::nullopt);
    EXPECT_EQ(plate.boundingRect(), QRectF(0, 0, 340, 68));
    // The corner's arc is centred on (26, 26), and (2, 2) lies about 34 points from there, beyond
    // the radius.
    EXPECT_FALSE(plate.contains(QPointF(2, 2))); // the 26-point corner is cut
    EXPECT_TRUE(plate.contains(QPointF(26, 26)));

    const QPainterPath neck = shell(QRectF(0, 0, 340, 76), 120.0);
    // Starts and ends at the neck's top corners, half the housing either side
    // of the middle; the edge between them is never drawn.
    EXPECT_EQ(neck.elementAt(0), QPointF(110, 0));
    // The path stays open: closing it would take the current position back to (110, 0). contains()
    // closes the gap by itself, so the points below can still be tested.
    EXPECT_EQ(neck.currentPosition(), QPointF(230, 0));
    EXPECT_NEAR(neck.boundingRect().top(), 0, 1e-9);
    EXPECT_NEAR(neck.boundingRect().bottom(), 76, 1e-9);
    // Beside the neck, above the 8-point lip, is outside; the body is inside.
    EXPECT_FALSE(neck.contains(QPointF(40, 3)));
    EXPECT_TRUE(neck.contains(QPointF(170, 3)));
    EXPECT_TRUE(neck.contains(QPointF(40, 40)));

    // A housing wider than the plate allows stops two corner radii short.
    const QPainterPath wide = shell(QRectF(0, 0, 340, 76), 400.0);
    // Half of 400 to the left of the middle would be 170 − 200 = −30; the limit brings the start
    // back to 24.
    EXPECT_EQ(wide.elementAt(0), QPointF(24, 0));
}

TEST(DictationIndicatorModel, SpringsSettleOnTargetAndOnlyTheEntryOvershoots)
{
    EXPECT_EQ(kEntry.value(0), 0);
    EXPECT_EQ(kExit.value(0), 0);
    double entryPeak = 0;
    double exitPeak = 0;
    for (double t = 0; t < 1; t += 0.002) {
        entryPeak = std::max(entryPeak, kEntry.value(t));
        exitPeak = std::max(exitPeak, kExit.value(t));
    }
    EXPECT_GT(entryPeak, 1.02);
    EXPECT_LE(exitPeak, 1.0);
    // At its settle time a spring may be at most 0.001 off target, so an animation can end there
    // without a visible jump.
    for (const Spring& s : {kEntry, kExit}) {
        const double settle = s.settleTime();
        EXPECT_GE(settle, s.duration);
        EXPECT_LT(settle, 3 * s.duration);
        EXPECT_NEAR(s.value(settle), 1, 1e-3);
    }
    // By its duration the exit is as good as done.
    EXPECT_GT(kExit.value(kExit.duration), 0.98);
}

TEST(DictationIndicatorModel, MarkHopsUpAndBackInAThirdOfASecond)
{
    EXPECT_EQ(lift(0), 0);
    EXPECT_NEAR(lift(0.12), 1, 1e-9);
    EXPECT_GT(lift(0.06), 0.3);
    EXPECT_GT(lift(0.2), 0.1);
    EXPECT_LT(lift(0.2), 1);
    // The lift has to be almost 0 just before 0.32 s, or the cut to exactly 0 would show as a
    // jerk.
    EXPECT_NEAR(lift(0.3199), 0, 1e-3);
    EXPECT_EQ(lift(0.32), 0);
    EXPECT_EQ(lift(2), 0);
}
