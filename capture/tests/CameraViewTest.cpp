/*
 * Checks the camera bubble from its geometry up to its window: outline shapes, the masked view,
 * placement, dragging, and the handover of the mirror. The geometry tests call pure functions with
 * tables of numbers, while the window tests build a real bubble over a fake camera through a
 * shared fixture. The rule that ties them together is that the mirror is off while the bubble sits
 * on its target spot and goes on once the bubble is somewhere else. The fixture records each
 * handover and each reported failure so that tests can compare them in order.
 */
#include "capture/CameraBubble.h"
#include "capture/CameraFeed.h"
#include "capture/CameraLayer.h"
#include "capture/CameraMirror.h"
#include "capture/CaptureProblem.h"
#include "testsupport/Await.h"
#include "testsupport/FakeCameraSource.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTest>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

TEST(CameraShape, OutlinesAndRadii)
{
    struct Case {
        CameraShape shape;
        QRectF rect;
        qreal inset;
        qreal radius;
        QRectF bounds;
    };
    // The rounded radius is 0.225 of the shorter side less the inset, and not below zero: 144
    // gives 32.4, an inset of 1 leaves 31.4, and 200 by 100 gives 22.5. For 4 by 4 with inset 2 it
    // would be 0.9 - 2, so the radius is 0 and nothing is left of the rectangle. A negative inset
    // grows the outline, as -2 turns 100 into 104.
    const Case cases[] = {
        {CameraShape::rounded, {0, 0, 144, 144}, 0, 32.4, {0, 0, 144, 144}},
        // The ring runs parallel to the matte.
        {CameraShape::rounded, {0, 0, 144, 144}, 1, 31.4, {1, 1, 142, 142}},
        // The shorter side decides.
        {CameraShape::rounded, {0, 0, 200, 100}, 0, 22.5, {0, 0, 200, 100}},
        {CameraShape::rounded, {0, 0, 4, 4}, 2, 0, {}},
        {CameraShape::square, {0, 0, 144, 144}, 1, 0, {1, 1, 142, 142}},
        {CameraShape::circle, {0, 0, 144, 100}, 0, 0, {0, 0, 144, 100}},
        {CameraShape::circle, {0, 0, 100, 100}, -2, 0, {-2, -2, 104, 104}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.shape).toStdString() + " inset " + std::to_string(c.inset));
        EXPECT_NEAR(cornerRadius(c.shape, c.rect, c.inset), c.radius, 1e-9);
        const QRectF bounds = cameraPath(c.shape, c.rect, c.inset).boundingRect();
        EXPECT_NEAR(bounds.x(), c.bounds.x(), 1e-6);
        EXPECT_NEAR(bounds.width(), c.bounds.width(), 1e-6);
        EXPECT_NEAR(bounds.height(), c.bounds.height(), 1e-6);
    }
    // A circle leaves the corners out; a square does not.
    EXPECT_FALSE(cameraPath(CameraShape::circle, {0, 0, 100, 100}, 0).contains(QPointF(2, 2)));
    EXPECT_TRUE(cameraPath(CameraShape::square, {0, 0, 100, 100}, 0).contains(QPointF(2, 2)));

    // Names are matched exactly: other capitals, an empty string or a leading space yield no shape
    // instead of a default.
    for (const char* raw : {"Circle", "SQUARE", "", " rounded"})
        EXPECT_FALSE(cameraShape(raw)) << raw;
    EXPECT_EQ(kCameraShapes.size(), 3u);
}

TEST(CameraMaskView, LaysOutOnlyWithASizeAndTouchesNothingWhenNothingChanged)
{
    // The view keeps plain pointers to the layers, so they are declared first and outlive it.
    CameraLayer first;
    CameraLayer second;
    CameraMaskView view;
    view.display(&first, CameraShape::rounded, 2);
    view.show();
    EXPECT_TRUE(view.mattePath().isEmpty());
    view.resize(144, 144);
    // A ring of width 2 is drawn along a path inset by half its width, which puts its outer edge
    // on the edge of the view.
    EXPECT_NEAR(view.ringPath().boundingRect().x(), 1, 1e-6);
    EXPECT_FALSE(view.ringHidden());
    // The count is taken after the first layout, so that an identical display call can be shown to
    // change no layer.
    const int changes = view.layerChanges();
    view.display(&first, CameraShape::rounded, 2);
    EXPECT_EQ(view.layerChanges(), changes);

    // Width 0 hides the ring and leaves the matte at the full 144.
    view.display(&first, CameraShape::rounded, 0);
    EXPECT_TRUE(view.ringHidden());
    EXPECT_NEAR(view.mattePath().boundingRect().width(), 144, 1e-6);
    view.display(&first, CameraShape::rounded, 2);
    EXPECT_FALSE(view.ringHidden());

    view.display(&second, CameraShape::rounded, 2);
    EXPECT_EQ(view.video(), &second);

    const QPainterPath before = view.mattePath();
    view.setShape(CameraShape::rounded);
    EXPECT_EQ(view.mattePath(), before);
    view.setShape(CameraShape::circle);
    EXPECT_FALSE(view.mattePath().contains(QPointF(3, 3)));
}

TEST(CameraBubble, Placement)
{
    struct Case {
        const char* name;
        QRectF bounds;
        QRectF target;
        bool separate;
        QRectF expected;
    };
    // The spot ends at 744 by 644, which lies inside the first two bounds and outside the next
    // two.
    const QRectF spot(600, 500, 144, 144);
    // A target that fits within the bounds is used as it is, touching edges included. Otherwise
    // the bubble goes to the lower-left corner with a side of 0.19 of the shorter bounds side,
    // held between 48 and 190: 400 gives 76, 96 would give 18.24 and is raised to 48, and 1080
    // would give 205.2 and is cut to 190. The margin is 24, or 16 in the small area. A separate
    // bubble skips the containment test and keeps its target.
    const Case cases[] = {
        {"target inside", {0, 0, 1280, 800}, spot, false, spot},
        {"target touching the edge", {600, 500, 144, 144}, spot, false, spot},
        {"side 96", {10, 20, 200, 96}, spot, false, {10 + 16, 20 + 96 - 16 - 48, 48, 48}},
        {"side 400", {0, 0, 400, 600}, spot, false, {24, 600 - 24 - 76, 76, 76}},
        {"side 1080", {0, 0, 1920, 1080}, {1900, 1000, 144, 144}, false, {24, 1080 - 24 - 190, 190, 190}},
        {"separate keeps the target outside", {0, 0, 400, 400}, spot, true, spot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CameraBubble::placement(c.bounds, c.target, c.separate), c.expected);
    }
}

TEST(CameraBubble, OnTargetAllowsOnePointOfOverhang)
{
    const QRectF target(100, 100, 144, 144);
    struct Case {
        QRectF frame;
        bool inside;
    };
    // An offset of 1 still counts as on the target and 1.5 does not, in either direction; a
    // smaller frame elsewhere is off it.
    const Case cases[] = {
        {target, true},
        {target.translated(1, 0), true},
        {target.translated(0, -1), true},
        {target.translated(1.5, 0), false},
        {target.translated(0, 1.5), false},
        {{0, 0, 48, 48}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(CameraBubble::onTarget(target, cases[i].frame), cases[i].inside) << "case " << i;
}

TEST(CameraDragView, DragsStopAtEveryEdge)
{
    const QRectF bounds(100, 100, 400, 300);
    const QSizeF size(80, 80);
    const QPointF grab(10, 20);
    struct Case {
        const char* name;
        QPointF pointer;
        QPointF origin;
    };
    // The origin is the pointer less the grab point, then clamped so the whole bubble stays
    // inside. 300,250 less 10,20 gives 290,230. With a size of 80, x may run from 100 to 500 - 80
    // = 420 and y from 100 to 400 - 80 = 320.
    const Case cases[] = {
        {"inside keeps the grab point", {300, 250}, {290, 230}},
        {"left", {50, 250}, {100, 230}},
        {"right", {900, 250}, {420, 230}},
        {"top", {300, 0}, {290, 100}},
        {"bottom", {300, 900}, {290, 320}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameraDragView::dragOrigin(bounds, size, grab, c.pointer), c.origin) << c.name;
    // Larger than the bounds: right and top edges on those of the bounds.
    EXPECT_EQ(CameraDragView::dragOrigin({0, 0, 50, 50}, {80, 80}, {}, {10, 10}), QPointF(-30, 0));
}

namespace {

// The callbacks made here capture this, so the fixture must stay where it is and outlive the
// bubble. Tests declare it before the bubble for that reason.
struct BubbleFixture {
    FakeCameraSource camera;
    std::vector<CameraMirror*> moves;
    std::vector<QString> failures;

    std::unique_ptr<CameraBubble> make(QRectF bounds, QRectF target, bool separate = false)
    {
        CameraBubble::PresenterMaker presenter;
        // What makes the bubble separate is that a maker is supplied; the null capture it returns
        // is enough for these tests.
        if (separate)
            presenter = [](CameraSession&) { return std::shared_ptr<PresenterCapture>(); };
        auto bubble = finish(CameraBubble::make(camera, bounds, target, presenter,
                                                        [this](CameraMirror* mirror) { moves.push_back(mirror); }));
        // Unpacks a CaptureProblem to its message. Another type of exception would pass through
        // the handler uncaught.
        std::function<void(std::exception_ptr)> failed = [this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const CaptureProblem& e) {
                failures.push_back(e.message());
            }
        };
        finish(bubble->show(failed));
        return bubble;
    }

    void drag(CameraBubble& bubble, QPoint from, QPoint to)
    {
        QWidget* view = bubble.view();
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        // Built by hand so that the event carries the left button as held, along with a global
        // position. That position is worked out before the window moves, so the drag distance is
        // to minus from.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(view->mapToGlobal(to)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    }
};

} // namespace

TEST(CameraBubble, SitsOnTheSpotAndHandsOverTheMirrorWhenDraggedAway)
{
    BubbleFixture f;
    const QRectF area(0, 0, 1280, 800);
    const QRectF spot(600, 600, 144, 144);
    auto bubble = f.make(area, spot);
    ASSERT_TRUE(bubble->panel()->isVisible());
    EXPECT_TRUE(bubble->panel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(bubble->frame(), spot);
    ASSERT_TRUE(bubble->mirror());
    EXPECT_FALSE(bubble->mirror()->enabled());
    // Showing the bubble on its spot already reports once, with null, so the receiver knows that
    // it has no mirror.
    EXPECT_EQ(f.moves, std::vector<CameraMirror*>{nullptr});
    EXPECT_EQ(bubble->view()->cursor().shape(), Qt::OpenHandCursor);
    EXPECT_FALSE(bubble->panel()->mask().isEmpty());

    // The pointer travels -300 both ways, which takes the window from 600,600 to 300,300.
    f.drag(*bubble, {72, 72}, {-228, -228});
    EXPECT_TRUE(bubble->moved());
    EXPECT_EQ(bubble->panel()->pos(), QPoint(300, 300));
    EXPECT_TRUE(bubble->mirror()->enabled());
    EXPECT_EQ(f.moves.back(), bubble->mirror());

    // A new spot does not move a dragged bubble, but one it now covers
    // takes the mirror away.
    bubble->position({300, 300, 144, 144});
    EXPECT_EQ(bubble->panel()->pos(), QPoint(300, 300));
    EXPECT_EQ(f.moves.back(), nullptr);
    EXPECT_FALSE(bubble->mirror()->enabled());

    bubble->position({800, 600, 144, 144});
    EXPECT_EQ(f.moves.back(), bubble->mirror());
    // Clears the moved state and returns to the latest spot, the one given while the bubble was
    // still dragged away. Landing there takes the mirror back again.
    bubble->resetPosition();
    EXPECT_FALSE(bubble->moved());
    EXPECT_EQ(bubble->frame(), QRectF(800, 600, 144, 144));
    EXPECT_EQ(f.moves.back(), nullptr);

    // A spot outside the area puts it into the lower-left corner.
    bubble->position({1200, 700, 144, 144});
    // The spot would end at x = 1344, beyond 1280, so the corner applies: 0.19 of 800 is 152.
    // Being off the spot, the bubble hands the mirror over although nobody dragged it.
    EXPECT_EQ(bubble->frame(), QRectF(24, 800 - 24 - 152, 152, 152));
    EXPECT_EQ(f.moves.back(), bubble->mirror());

    finish(bubble->close());
    EXPECT_EQ(f.moves.back(), nullptr);
    EXPECT_FALSE(bubble->mirror()->enabled());
    EXPECT_FALSE(bubble->panel()->isVisible());
    EXPECT_FALSE(f.camera.isOpen());
}

TEST(CameraBubble, WithAPresenterItStaysOnTheSpotAndCannotBeDragged)
{
    BubbleFixture f;
    // Lies outside the 800 by 600 bounds on purpose: a separate bubble is not pulled into the
    // corner.
    const QRectF spot(1200, 700, 144, 144);
    auto bubble = f.make({0, 0, 800, 600}, spot, true);
    EXPECT_EQ(bubble->frame(), spot);
    EXPECT_FALSE(bubble->mirror());
    EXPECT_NE(bubble->view()->cursor().shape(), Qt::OpenHandCursor);
    f.drag(*bubble, {72, 72}, {10, 10});
    EXPECT_FALSE(bubble->moved());
    EXPECT_EQ(bubble->panel()->pos(), spot.topLeft().toPoint());
    EXPECT_EQ(f.camera.openedSize(), QSize(1280, 720));
    for (CameraMirror* m : f.moves)
        EXPECT_EQ(m, nullptr);
}

TEST(CameraBubble, ReportsACameraThatFailsToStartOrGoesAway)
{
    {
        BubbleFixture f;
        auto bubble = finish(CameraBubble::make(f.camera, {0, 0, 800, 600}, {10, 10, 144, 144}, {}, {}));
        // The camera goes while the bubble is not yet shown.
        f.camera.disappear();
        try {
            // A failure to start is thrown from show itself, so the empty failure callback is not
            // needed here.
            finish(bubble->show({}));
            ADD_FAILURE() << "shown";
        } catch (const CaptureProblem& e) {
            EXPECT_EQ(e.message(), CameraBubble::kDidNotStart);
        }
    }
    BubbleFixture f;
    auto bubble = f.make({0, 0, 800, 600}, {10, 10, 144, 144});
    f.camera.disappear();
    // The loss reaches the failure callback by way of the event loop, so it has to run before the
    // list is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.failures, std::vector<QString>{CameraBubble::kDisconnected});
    // The bubble stays until its owner closes it.
    EXPECT_TRUE(bubble->panel()->isVisible());
    finish(bubble->close());
}
