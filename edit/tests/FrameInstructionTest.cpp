/*
 * Tests how one frame of the finished movie is composed at a given time: which shot and tag apply,
 * how opaque the screen is, and what gets painted. movieOf builds a FrameInstruction from a
 * timeline and real artwork. The tests then question it at two levels: layers() gives opacities
 * without painting, and frame() paints the image or throws an EditIssue when a picture it needs is
 * null. Times passed in are movie times, so tests with a title card first read the scene's start
 * from the timeline.
 */
#include "edit/FrameInstruction.h"

#include <gtest/gtest.h>

using namespace molvik;

namespace {

const QSizeF kLandscape(1920, 1080);


// A movie of the given scenes with real artwork; cards only where asked.
FrameInstruction movieOf(EditStyle style, std::vector<EditSegment> scenes, bool opening, bool ending,
                         std::optional<DisplayMatrix> camera = std::nullopt,
                         PresenterLayout layout = PresenterLayout::beside, QSizeF size = kLandscape)
{
    // An empty title or ending leaves that card out of the timeline, so the text here and the
    // matching image below are switched by the same flag.
    const EditPlan plan{opening ? QStringLiteral("A short tour") : QString(), ending ? QStringLiteral("Thanks") : QString(),
                        std::move(scenes)};
    EditTimeline timeline(plan, style);
    const FrameArt art{size, style};
    FrameInstruction::Art images;
    images.background = art.backdrop();
    images.decoration = art.decoration();
    if (opening)
        images.opening = art.title(plan.title);
    if (ending)
        images.ending = art.title(plan.outro);
    // The tag list gets one entry per scene, in scene order, because the position is what ties a
    // tag to its scene.
    for (size_t i = 0; i < plan.segments.size(); ++i)
        images.tags.push_back(art.tag(QStringLiteral("Scene"), int(i)));
    // A default DisplayMatrix leaves the screen picture as stored. Without a camera matrix the
    // movie has no presenter and needs no presenter picture.
    return FrameInstruction(timeline, art, std::move(images), DisplayMatrix{}, camera, layout);
}

// Returns -1 when no screen layer exists, so a missing layer cannot pass for one that has faded to
// 0.
double screenOpacity(const FrameInstruction& movie, double t)
{
    for (const auto& layer : movie.layers(MediaTime::fromSeconds(t), QSize(1920, 1080), QSize(640, 480)))
        if (layer.source == Layer::Source::screen)
            return layer.opacity;
    return -1;
}

// Paints the frame only for its outcome: empty text on success, otherwise the sentence of the
// EditIssue. A null pointer stands for a missing picture.
QString issueAt(const FrameInstruction& movie, double t, const QImage* source, const QImage* presenter)
{
    try {
        movie.frame(MediaTime::fromSeconds(t), source, presenter);
        return {};
    } catch (const EditIssue& issue) {
        return *issue.errorDescription;
    }
}

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

} // namespace

TEST(FrameInstruction, TransitionsTagsAndShotsFollowTheirWindows)
{
    // The first number is the scene length. Transitions reach 0.42 s for tour, 0.27 s for lesson
    // and 0.12 s for launch, but short scenes get less: at 1 s both tour and lesson come down to
    // 0.24 s.
    const std::tuple<double, EditStyle, double> transitions[] = {
        {1, EditStyle::tour, 0.24}, {10, EditStyle::tour, 0.42}, {0.5, EditStyle::launch, 0.12},
        {30, EditStyle::launch, 0.12}, {10, EditStyle::lesson, 0.27}, {1, EditStyle::lesson, 0.24},
    };
    for (const auto& [d, style, L] : transitions)
        EXPECT_DOUBLE_EQ(FrameInstruction::transitionLength(d, style), L) << d;

    // Many rows sit on a boundary or just before it, since a shot includes its start but not its
    // end. Cutaway repeats every 15 s: 33.3 is 3.3 s into the third round, still below 3.4, so the
    // presenter fills the frame. Montage starts over at 9.5 s.
    const std::tuple<PresenterLayout, double, Shot> shots[] = {
        {PresenterLayout::beside, 0, Shot::sideBySide},      {PresenterLayout::beside, 100, Shot::sideBySide},
        {PresenterLayout::cutaway, 0, Shot::presenterFull},  {PresenterLayout::cutaway, 3.39, Shot::presenterFull},
        {PresenterLayout::cutaway, 3.4, Shot::screenOnly},   {PresenterLayout::cutaway, 14.9, Shot::screenOnly},
        {PresenterLayout::cutaway, 15, Shot::presenterFull}, {PresenterLayout::cutaway, 18.5, Shot::screenOnly},
        {PresenterLayout::cutaway, 33.3, Shot::presenterFull}, {PresenterLayout::montage, 0, Shot::presenterFull},
        {PresenterLayout::montage, 1.54, Shot::presenterFull}, {PresenterLayout::montage, 1.55, Shot::screenOnly},
        {PresenterLayout::montage, 3.8, Shot::sideBySide},   {PresenterLayout::montage, 7.14, Shot::sideBySide},
        {PresenterLayout::montage, 7.15, Shot::screenOnly},  {PresenterLayout::montage, 9.5, Shot::presenterFull},
    };
    for (const auto& [layout, p, shot] : shots)
        EXPECT_EQ(FrameInstruction::shotAt(layout, p), shot) << rawValue(layout).toStdString() << " " << p;

    // A 0.3 s scene: from 0.051 s to 0.2 s, never fully; a 10 s scene: 0.34 s to 3.7 s.
    const std::tuple<double, double, bool> tags[] = {
        {0.3, 0.05, false}, {0.3, 0.06, true}, {0.3, 0.19, true}, {0.3, 0.2, false},
        {10, 0.33, false},  {10, 0.35, true},  {10, 3.69, true},  {10, 3.71, false},
    };
    for (const auto& [d, v, shown] : tags)
        EXPECT_EQ(FrameInstruction::tagAlpha(v, d) > 0, shown) << d << " " << v;
    // The short scene's window of about 0.15 s leaves no time to reach full opacity, so the whole
    // scene is scanned in steps of 1 ms. One second into a 10 s scene the tag is fully shown.
    for (double v = 0; v < 0.3; v += 0.001)
        EXPECT_LT(FrameInstruction::tagAlpha(v, 0.3), 1);
    EXPECT_EQ(FrameInstruction::tagAlpha(1, 10), 1);

    const auto [screen, presenter] = FrameInstruction::besideRects(kLandscape);
    // The outer margins match: the presenter's box ends at 1374.72 + 480 = 1854.72, which is 65.28
    // short of the right edge, the same as the screen's left margin.
    EXPECT_EQ(screen, QRectF(65.28, 64.8, 1267.2, 950.4));
    EXPECT_EQ(presenter, QRectF(1374.72, 64.8, 480, 950.4));
    const auto [upper, lower] = FrameInstruction::besideRects(QSizeF(1080, 1920));
    // These rectangles count y upwards, so the upper box has the larger y. QRectF's bottom() is y
    // plus height, and subtracting the height gives y back. One pixel of overlap is tolerated.
    EXPECT_GE(upper.bottom() - upper.height(), lower.top() + lower.height() - 1); // stacked, screen on top
}

TEST(FrameInstruction, ScenesFadeOnlyWhereAnotherPictureFollows)
{
    // Without a title card the first frame is the scene, fully visible; the
    // last scene does not fade out without an end card.
    const auto bare = movieOf(EditStyle::tour, {{0, 5, {}}, {10, 15, {}}}, false, false);
    // Scene 2 starts at 5 s in the movie although its source range starts at 10 s, and the movie
    // ends at 10 s, so 9.99 is practically its last moment.
    EXPECT_EQ(screenOpacity(bare, 0), 1);
    EXPECT_LT(screenOpacity(bare, 4.99), 0.2); // scene 1 fades out before scene 2
    EXPECT_EQ(screenOpacity(bare, 5.0), 0);    // and scene 2 fades in
    EXPECT_EQ(screenOpacity(bare, 9.99), 1);

    const auto carded = movieOf(EditStyle::tour, {{0, 5, {}}}, true, true);
    const double s0 = carded.timeline().scenes()[0].start.seconds();
    EXPECT_EQ(screenOpacity(carded, s0), 0);
    // By 0.42 s, the longest tour transition, the fade in is complete.
    EXPECT_EQ(screenOpacity(carded, s0 + 0.42), 1);
    EXPECT_LT(screenOpacity(carded, s0 + 4.99), 0.2);
}

TEST(FrameInstruction, CardsNeedNoVideoAndScenesDo)
{
    const auto movie = movieOf(EditStyle::tour, {{0, 5, {}}}, true, true, DisplayMatrix{}, PresenterLayout::beside);
    // The card preview asks for 0.86 s without any frame.
    const QImage card = movie.frame(MediaTime::fromSeconds(0.86), nullptr, nullptr);
    EXPECT_EQ(card.size(), QSize(1920, 1080));
    EXPECT_EQ(qAlpha(card.pixel(960, 540)), 255);
    // One unit before the end still falls within the end card, so this must work without pictures
    // too.
    EXPECT_NO_THROW(movie.frame(movie.timeline().length() - MediaTime{1}, nullptr, nullptr));

    // Two seconds into a 5 s scene is clear of the fades at both ends, so the colours below are
    // unmixed.
    const double scene = movie.timeline().scenes()[0].start.seconds() + 2;
    const QImage screen = filled(QSize(1920, 1080), Qt::red);
    const QImage person = filled(QSize(640, 480), Qt::blue);
    EXPECT_EQ(issueAt(movie, scene, nullptr, &person), QStringLiteral("The movie has an unreadable video frame."));
    EXPECT_EQ(issueAt(movie, scene, &screen, nullptr),
              QStringLiteral("A presenter frame is missing. Check that both recordings cover the entire cut."));

    // Side by side: the screen left in its rounded box, the presenter right.
    const QImage beside = movie.frame(MediaTime::fromSeconds(scene), &screen, &person);
    // Both points are at mid height: column 700 lies in the screen's box, which spans about 65 to
    // 1332, and column 1600 in the presenter's, about 1375 to 1855.
    EXPECT_EQ(QColor(beside.pixel(700, 540)), QColor(Qt::red));
    EXPECT_EQ(QColor(beside.pixel(1600, 540)), QColor(Qt::blue));
    EXPECT_EQ(beside.pixel(66, 1080 - 66), QColor::fromRgbF(0.056f, 0.055f, 0.073f).rgb()); // rounded corner
}

// The export scales the screen beforehand to about its place beside the
// presenter; drawing it must not resample, and so soften, it a second time.
TEST(FrameInstruction, APictureScaledToItsPlaceKeepsItsPixels)
{
    const auto movie = movieOf(EditStyle::tour, {{0, 5, {}}}, false, false, DisplayMatrix{}, PresenterLayout::beside);
    // The box is 1267.2 wide, and 1267.2 × 9 / 16 = 712.8, so this is a 16:9 picture rounded up to
    // whole pixels. With stripes one pixel wide, blending neighbours would show up as grey.
    QImage stripes(1268, 713, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QImage person = filled(QSize(640, 480), Qt::blue);
    const QImage frame = movie.frame(MediaTime::fromSeconds(2), &stripes, &person);
    for (int x = 600; x < 640; ++x) {
        EXPECT_TRUE(frame.pixel(x, 540) == qRgb(0, 0, 0) || frame.pixel(x, 540) == qRgb(255, 255, 255)) << x;
        // Neighbours must differ as well, so a doubled or skipped column fails even when every
        // pixel is pure black or white.
        EXPECT_NE(frame.pixel(x, 540), frame.pixel(x + 1, 540)) << x;
    }
}

TEST(FrameInstruction, FramesAreTurnedUprightByTheDisplayMatrix)
{
    QSizeF extent;
    // oriented writes the upright size through the pointer: a quarter turn swaps the sides, and a
    // half turn keeps them.
    FrameInstruction::oriented(QSize(200, 100), DisplayMatrix{0, 1, -1, 0}, &extent);
    EXPECT_EQ(extent, QSizeF(100, 200));
    FrameInstruction::oriented(QSize(200, 100), DisplayMatrix{-1, 0, 0, -1}, &extent);
    EXPECT_EQ(extent, QSizeF(200, 100));

    // A portrait phone recording stored sideways fills the frame's height.
    QImage sideways(400, 200, QImage::Format_ARGB32);
    sideways.fill(Qt::green);
    const EditPlan plan{{}, {}, {{0, 5, {}}}};
    const FrameArt art{kLandscape, EditStyle::lesson};
    // There are no card images, and the one scene has an empty tag, so nothing is drawn over the
    // picture.
    FrameInstruction::Art images{art.backdrop(), art.decoration(), {}, {}, {std::nullopt}};
    const FrameInstruction turned(EditTimeline(plan, EditStyle::lesson), art, images, DisplayMatrix{0, 1, -1, 0},
                                  std::nullopt, PresenterLayout::beside);
    const QImage frame = turned.frame(MediaTime::fromSeconds(2), &sideways, nullptr);
    // Turned upright, the picture is 200 × 400. Scaled to the full height of 1080 it is 540 wide
    // and, centred, covers columns 690 to 1230. Column 960 is therefore green near both edges, and
    // column 500 lies outside.
    EXPECT_EQ(QColor(frame.pixel(960, 5)), QColor(Qt::green));
    EXPECT_EQ(QColor(frame.pixel(960, 1075)), QColor(Qt::green));
    EXPECT_EQ(frame.pixel(500, 540), QColor::fromRgbF(0.03f, 0.04f, 0.07f).rgb()); // beside the upright picture
}
