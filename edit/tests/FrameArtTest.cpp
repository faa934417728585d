/*
 * Checks the still artwork of a movie: title cards, scene tags, decorations and backdrops.
 * layoutCard is tested alone with made-up width functions, so its line breaks and sizes do not
 * depend on fonts. The other tests draw real images through FrameArt and measure their pixels,
 * partly with drawnBounds and runsAlong. Artwork positions count upwards from the bottom edge but
 * image rows count downwards, so expected rows are often written as the height minus a value.
 */
#include "edit/FrameArt.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

const QSizeF kLandscape(1920, 1080);
const QSizeF kPortrait(1080, 1920);

// Words alone are narrow; any two together are too wide to share a line.
double oneWordPerLine(const QString& text, int)
{
    return text.contains(QLatin1Char(' ')) ? 1e9 : 10;
}

// The rows and columns that hold anything drawn.
QRect drawnBounds(const QImage& image)
{
    // Uniting a null rectangle with a pixel gives that pixel, so an image with nothing drawn
    // returns a null rectangle. Pixels with an alpha of 40 or less, such as faint letter edges,
    // are left out.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 40)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// How many separate drawn stretches a closed path of points crosses.
int runsAlong(const QImage& image, const std::vector<QPoint>& points)
{
    int runs = 0;
    // Starting from the state of the last point joins the two ends of the path, so a stretch lying
    // across the first point is counted once. The list must not be empty, and a path drawn all the
    // way round gives 0.
    bool inside = qAlpha(image.pixel(points.back())) > 128;
    for (const auto& point : points) {
        const bool now = qAlpha(image.pixel(point)) > 128;
        runs += now && !inside;
        inside = now;
    }
    return runs;
}

} // namespace

TEST(CardLayout, WordsFillLinesAndTheSizeShrinksUntilTheyFit)
{
    struct Case {
        const char* name;
        QString text;
        EditStyle style;
        QSizeF size;
        std::function<double(const QString&, int)> width;
        QStringList lines;
        int fontSize;
        int placeSize;
    };
    // "Hello world" at size 143 measures 0.3 × 143 × 11 = 471.9, well inside the landscape line of
    // 0.465 × 1920 = 892.8.
    const auto narrow = [](const QString& text, int m) { return 0.3 * m * double(text.size()); };
    // The word is ten times as wide as the type size: 92 would need 920, over 892.8, and the next
    // size down, 89, needs 890 and fits.
    const auto wideWord = [](const QString&, int m) { return 10.0 * m; };
    // The expected sizes go down in steps of 3 from 143, or from 176 for launch. Five portrait
    // lines at 125 need 125 × 5 × 1.08 = 675, over 672, so 122 is taken. Both sizes agree when the
    // text fits; when it never does, fontSize ends at 29 and placeSize one step lower at 26.
    const Case cases[] = {
        {"spaces and a line break collapse", QStringLiteral("  Hello \n  world  "), EditStyle::tour, kLandscape, narrow,
         {QStringLiteral("Hello world")}, 143, 143},
        {"launch is in capitals at 176", QStringLiteral("Hello world"), EditStyle::launch, kLandscape, narrow,
         {QStringLiteral("HELLO WORLD")}, 176, 176},
        {"three lines fit in landscape", QStringLiteral("a b c"), EditStyle::lesson, kLandscape, oneWordPerLine,
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 143, 143},
        {"four lines never fit in landscape", QStringLiteral("a b c d"), EditStyle::tour, kLandscape, oneWordPerLine,
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}, 29, 26},
        {"five portrait lines need m × 5 × 1.08 ≤ 672", QStringLiteral("a b c d e"), EditStyle::tour, kPortrait,
         oneWordPerLine, QStringLiteral("a b c d e").split(' '), 122, 122},
        {"six portrait lines never fit", QStringLiteral("a b c d e f"), EditStyle::launch, kPortrait, oneWordPerLine,
         QStringLiteral("A B C D E F").split(' '), 29, 26},
        {"a word wider than the line shrinks the size", QStringLiteral("word"), EditStyle::tour, kLandscape, wideWord,
         {QStringLiteral("word")}, 89, 89},
        {"no words", QStringLiteral(" \n\t "), EditStyle::tour, kLandscape, narrow, {}, 0, 0},
    };
    for (const auto& c : cases) {
        const auto layout = layoutCard(c.text, c.style, c.size, c.width);
        EXPECT_EQ(layout.lines, c.lines) << c.name;
        EXPECT_EQ(layout.fontSize, c.fontSize) << c.name;
        EXPECT_EQ(layout.placeSize, c.placeSize) << c.name;
    }
    // Greedy: words join until the next one would cross 0.465 × 1920.
    const auto layout = layoutCard(QStringLiteral("aaaa bbbb cccc"), EditStyle::tour, kLandscape,
                                   [](const QString& text, int) { return text.size() > 9 ? 900.0 : 100.0; });
    // The first two words make 9 characters and measure 100. Adding the third makes 14, which
    // measures 900 and crosses 892.8.
    EXPECT_EQ(layout.lines, (QStringList{QStringLiteral("aaaa bbbb"), QStringLiteral("cccc")}));
}

TEST(FrameArt, TitleSitsOnItsBaselineAtTheLeftEdge)
{
    // The line break and extra spaces collapse, leaving one line. None of its letters reaches
    // below the baseline, so the lowest drawn row shows where the baseline is.
    const QImage card = FrameArt{kLandscape, EditStyle::tour}.title(QStringLiteral("  Hi \n   Tim "));
    ASSERT_EQ(card.size(), QSize(1920, 1080));
    const QRect bounds = drawnBounds(card);
    // Baseline 0.49 × 1080 − 0.34 × 143 above the bottom; flat letters sit on it.
    EXPECT_NEAR(bounds.bottom(), 1080 - (0.49 * 1080 - 0.34 * 143), 2.5);
    // The line starts at column 127, and the first letter may begin slightly further right because
    // of its own side margin.
    EXPECT_GE(bounds.left(), 127);
    EXPECT_LE(bounds.left(), 127 + 20);
    // One line: cap height of a 143-point face, far less than two lines.
    EXPECT_LT(bounds.height(), 143);

    EXPECT_TRUE(drawnBounds(FrameArt{kLandscape, EditStyle::tour}.title(QStringLiteral("  \n "))).isNull());

    // Capitals in the condensed face are taller than the lower case above.
    const QRect launch = drawnBounds(FrameArt{kLandscape, EditStyle::launch}.title(QStringLiteral("Hi Tim")));
    EXPECT_GT(launch.height(), bounds.height());
    // The larger size lowers the baseline: 529.2 − 59.84 = 469.36 above the bottom, so about row
    // 610.6.
    EXPECT_NEAR(launch.bottom(), 1080 - (0.49 * 1080 - 0.34 * 176), 2.5);
}

TEST(FrameArt, LongTitlesStayWithinTheLine)
{
    const FrameArt art{kLandscape, EditStyle::lesson};
    // Without a space there is nowhere to break, so the title can fit only by shrinking.
    const QRect bounds = drawnBounds(art.title(QStringLiteral("Supercalifragilisticexpialidocious-and-then-some")));
    EXPECT_LE(bounds.right(), 127 + 0.465 * 1920 + 4);
}

TEST(FrameArt, TagShowsTheNumberAndTheLabel)
{
    const FrameArt art{kLandscape, EditStyle::tour};
    // A blank label gives no image at all, so the result has to be checked before use.
    EXPECT_FALSE(art.tag(QStringLiteral("  \n "), 0).has_value());

    const auto tag = art.tag(QStringLiteral("Export"), 0);
    ASSERT_TRUE(tag.has_value());
    // The width depends on the font in use, so the word is measured here with the face, size and
    // spacing the tag is expected to use. The other 155 pixels are the room around it, and int()
    // drops the fraction.
    const double word = QFontMetricsF(cardFont(CardFace::bold, 43, -0.6)).horizontalAdvance(QStringLiteral("Export"));
    EXPECT_EQ(tag->width(), int(word + 155));
    EXPECT_EQ(tag->height(), 104);
    EXPECT_EQ(qAlpha(tag->pixel(0, 0)), 0); // the rounded corner
    EXPECT_EQ(QColor(tag->pixel(24, 52)), QColor(255, 128, 76)); // the accent circle, left of the digits
    EXPECT_EQ(QColor(tag->pixel(100, 10)), QColor(23, 20, 32)); // the backdrop

    // So many wide letters would run far past the frame; the tag stops at 1776 of its 1920 pixels.
    const auto long_ = art.tag(QString(400, QLatin1Char('W')), 99);
    ASSERT_TRUE(long_.has_value());
    EXPECT_EQ(long_->width(), 1776);
}

TEST(FrameArt, DecorationsHaveTheirShapes)
{
    const QImage launch = FrameArt{kLandscape, EditStyle::launch}.decoration();
    // The decoration extends 384 pixels beyond the frame on every side, giving 1920 + 768 by 1080
    // + 768. The pivot below has to include that margin.
    ASSERT_EQ(launch.size(), QSize(2688, 1848));
    // The pivot, in image rows counted from the top.
    const QPointF pivot(384 + 0.85 * 1920, 1848 - (384 + 0.52 * 1080));
    std::vector<QPoint> circle;
    // At a radius of 300, 3600 steps lie about half a pixel apart, so the walk does not jump over
    // a narrow piece or gap.
    for (int i = 0; i < 3600; ++i) {
        const double a = 2 * M_PI * i / 3600;
        circle.push_back((pivot + QPointF(300 * std::cos(a), 300 * std::sin(a))).toPoint());
    }
    EXPECT_EQ(runsAlong(launch, circle), 28);

    const QImage lesson = FrameArt{kLandscape, EditStyle::lesson}.decoration();
    int rings = 0, thick = 0;
    bool inside = false;
    // Walks right from the pivot, counting a ring at each change from clear to drawn and adding up
    // the fully opaque pixels. Soft ring edges are why the opaque total is checked as a range.
    for (int r = 80; r < 470; ++r) {
        const int alpha = qAlpha(lesson.pixel((pivot + QPointF(r, 0)).toPoint()));
        if (alpha > 60 && !inside)
            ++rings;
        inside = alpha > 60;
        thick += alpha == 255;
    }
    EXPECT_EQ(rings, 10);
    EXPECT_GE(thick, 8); // only the fourth ring is opaque, 10 pixels wide
    EXPECT_LE(thick, 11);

    const QImage tour = FrameArt{kPortrait, EditStyle::tour}.decoration();
    EXPECT_EQ(tour.size(), QSize(1848, 2688));
    EXPECT_FALSE(drawnBounds(tour).isNull());
}

TEST(FrameArt, BackdropsFillTheFrame)
{
    const QImage launch = FrameArt{kLandscape, EditStyle::launch}.backdrop();
    EXPECT_EQ(launch.size(), QSize(1920, 1080));
    EXPECT_EQ(QColor(launch.pixel(960, 540)), QColor(202, 251, 72));

    const QImage lesson = FrameArt{kLandscape, EditStyle::lesson}.backdrop();
    EXPECT_EQ(QColor(lesson.pixel(30, 30)), QColor(248, 244, 235));
    // A dot of the grid: lower-left corner (18, 18), side 3, y upwards.
    EXPECT_NE(QColor(lesson.pixel(19, 1080 - 20)), QColor(248, 244, 235));

    const QImage tour = FrameArt{kLandscape, EditStyle::tour}.backdrop();
    // This backdrop changes colour across the frame, so the test asks for an opaque corner and a
    // difference in red instead of exact colours.
    EXPECT_EQ(qAlpha(tour.pixel(5, 5)), 255);
    // Warmer near the first glow (lower right) than at the top left.
    EXPECT_GT(qRed(tour.pixel(1840, 1000)), qRed(tour.pixel(200, 50)));
}
