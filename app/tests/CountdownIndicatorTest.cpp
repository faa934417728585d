/*
 * Renders the countdown ring into an image and samples its pixels, then checks that the indicator
 * appears in the application while a countdown runs. The first test needs only the widget; the
 * second launches the application and moves the studio through its states, looking for the
 * indicator in the visible windows.
 */
#include "app/CountdownIndicator.h"
#include "app/tests/LaunchFixture.h"
#include "platform/Palette.h"

#include <QApplication>
#include <QImage>

#include <cmath>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::LaunchFixture;

namespace {

// The ring's pixel at an angle, in degrees clockwise from the top.
QColor ringAt(const QImage& shot, double degrees)
{
    // Samples one pixel inside the edge. For a side of 28 the centre is 14 and the radius 13, so 0
    // degrees gives pixel (14, 1); the 0.5 turns a coordinate into a pixel index.
    const double radians = degrees * M_PI / 180.0;
    const double radius = CountdownIndicator::kSide / 2.0 - 1;
    const double centre = CountdownIndicator::kSide / 2.0;
    return shot.pixelColor(qRound(centre + radius * std::sin(radians) - 0.5),
                           qRound(centre - radius * std::cos(radians) - 0.5));
}

bool coral(const QColor& c)
{
    return c.red() > 200 && c.green() > 150 && c.blue() < 80;
}

} // namespace

TEST(CountdownIndicator, TheCoralArcStartsAtTheTopAndCoversTheDigitsShareOfThree)
{
    struct Case {
        int digit;
        std::vector<double> lit;
        std::vector<double> dark;
    };
    // Each digit lights digit/3 of the circle: 360, 240 or 120 degrees. The samples keep clear of
    // the arc's ends, so for 2 the angle 200 is lit and 270 is dark.
    const Case cases[] = {
        {3, {10, 90, 180, 270, 350}, {}},
        {2, {10, 90, 200}, {270, 300}},
        {1, {10, 60, 100}, {150, 200, 270, 330}},
    };
    for (const Case& c : cases) {
        CountdownIndicator indicator(c.digit);
        EXPECT_EQ(indicator.size(), QSize(28, 28));
        EXPECT_EQ(indicator.accessibleName(), QStringLiteral("Recording in %1").arg(c.digit));
        QImage shot(indicator.size(), QImage::Format_ARGB32);
        shot.fill(Color::ink());
        indicator.render(&shot);
        for (double at : c.lit)
            EXPECT_TRUE(coral(ringAt(shot, at))) << c.digit << " at " << at;
        for (double at : c.dark) {
            const QColor pixel = ringAt(shot, at);
            EXPECT_FALSE(coral(pixel)) << c.digit << " at " << at;
            EXPECT_GT(pixel.lightness(), Color::ink().lightness()) << "the rule ring at " << at;
        }
        // The digit in white at the centre.
        int white = 0;
        // Counts bright pixels in the middle 12 by 12 square, which lies well inside the ring, so
        // the ring cannot be mistaken for the digit.
        for (int y = 8; y < 20; ++y)
            for (int x = 8; x < 20; ++x)
                white += shot.pixelColor(x, y).lightness() > 200;
        EXPECT_GT(white, 4) << c.digit;
    }
}

TEST(CountdownIndicator, TheRecordingControlsShowItWhileTheCountdownRuns)
{
    LaunchFixture f;
    f.setupDone();
    f.fake.defaults.setStringArray(toolSet::kEnabledKey, {"Capture"});
    f.launch();
    // Searches every visible top-level window, so the test does not depend on which one holds the
    // indicator. No value means that none shows it.
    const auto shown = [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible())
                if (auto* indicator = top->findChild<CountdownIndicator*>())
                    return std::optional<int>(indicator->digit());
        }
        return std::optional<int>();
    };
    for (int digit : {3, 2, 1}) {
        f.studio().setState(Studio::State::countdown(digit));
        EXPECT_EQ(shown(), digit);
    }
    f.studio().setState(Studio::State::recording());
    EXPECT_EQ(shown(), std::nullopt);
}
