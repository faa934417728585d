/*
 * Drives camera feeds, preview layers and mirrors from one fake device and checks when that device
 * is opened, shared, given back or refused. Making a feed claims the device, and running it lets
 * frames through to the layers and mirrors on its session. Frames are emitted by hand and drawn
 * when pending events are processed, so a test emits, drains the event queue and then reads the
 * counters.
 */
#include "capture/CameraFeed.h"
#include "capture/CameraLayer.h"
#include "capture/CameraMirror.h"
#include "capture/CaptureProblem.h"
#include "setup/MacPermission.h"
#include "testsupport/Await.h"
#include "testsupport/FakeCameraSource.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// Waits for the coroutine to finish, so an exception thrown while the feed is made comes straight
// out of this call.
std::shared_ptr<CameraFeed> feedOn(FakeCameraSource& camera, bool separate = false)
{
    return finish(CameraFeed::make(camera, separate));
}

bool run(CameraFeed& feed, bool on) { return finish(feed.setRunning(on)); }

void drawPending() { QCoreApplication::processEvents(); }

} // namespace

TEST(CameraSession, TwoFeedsShareTheDeviceAndEachLetsItGoOnStop)
{
    FakeCameraSource camera;
    auto bubble = feedOn(camera, true);
    auto preview = feedOn(camera);
    // Making the feeds is enough to open the device; neither has been started yet, and the second
    // one joins the first opening.
    EXPECT_EQ(camera.deviceOpens(), 1);
    EXPECT_EQ(camera.openedSize(), QSize(1280, 720));
    ASSERT_TRUE(run(*bubble, true));
    ASSERT_TRUE(run(*preview, true));
    auto first = CameraLayer::preview(bubble->session());
    auto second = CameraLayer::preview(preview->session());
    camera.frame();
    drawPending();
    EXPECT_EQ(first->framesShown(), 1);
    EXPECT_EQ(second->framesShown(), 1);
    EXPECT_EQ(first->image().pixel(3, 4), FakeCameraSource::pixel(3, 4, 0));

    EXPECT_FALSE(run(*bubble, false));
    EXPECT_TRUE(camera.isOpen());
    camera.frame();
    drawPending();
    EXPECT_EQ(first->framesShown(), 1);
    EXPECT_EQ(second->framesShown(), 2);
    // The other feed has already stopped, so this is the last claim and the device closes with it.
    run(*preview, false);
    EXPECT_FALSE(camera.isOpen());

    // Started again, the feed claims the camera anew.
    EXPECT_TRUE(run(*bubble, true));
    EXPECT_EQ(camera.deviceOpens(), 2);
}

TEST(CameraSession, ADeviceThatDisappearsInterruptsEverySessionOnce)
{
    FakeCameraSource camera;
    auto a = feedOn(camera);
    auto b = feedOn(camera);
    run(*a, true);
    run(*b, true);
    // One counter serves both sessions: 2 means one signal from each, while a repeated signal
    // would push it higher.
    int interruptions = 0;
    QObject::connect(&a->session(), &CameraSession::interrupted, [&] { ++interruptions; });
    QObject::connect(&b->session(), &CameraSession::interrupted, [&] { ++interruptions; });
    camera.disappear();
    EXPECT_EQ(interruptions, 2);
    EXPECT_FALSE(a->session().running());
    EXPECT_FALSE(b->session().running());
    // Nothing to claim any more.
    EXPECT_FALSE(run(*a, true));
}

TEST(CameraSession, AFeedThatCannotClaimTheCameraSaysWhy)
{
    struct Case {
        const char* name;
        void (*arrange)(FakeCameraSource&);
        QString sentence;
    };
    const Case cases[] = {
        {"missing", [](FakeCameraSource& c) { c.present = false; }, "Connect a camera or turn the camera off."},
        {"busy", [](FakeCameraSource& c) { c.busyElsewhere = true; },
         "The camera isn’t available. Check other apps using the camera."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCameraSource camera;
        c.arrange(camera);
        try {
            feedOn(camera);
            ADD_FAILURE() << "made";
        } catch (const CaptureProblem& e) {
            EXPECT_EQ(e.message(), c.sentence);
        }
    }
    FakeCameraSource camera;
    // The third argument stands in for the permission check. A refusal throws the MacPermission
    // value itself, not a CaptureProblem, and must come before the device is touched.
    EXPECT_THROW(finish(CameraFeed::make(camera, false, [] { return false; })), MacPermission);
    EXPECT_EQ(camera.deviceOpens(), 0);
}

TEST(CameraMirror, DeliversOnlyWhileOnAndDropsFramesWhileBusy)
{
    FakeCameraSource camera;
    auto feed = feedOn(camera);
    run(*feed, true);
    auto mirror = CameraMirror::make(feed->session());
    ASSERT_TRUE(mirror);

    camera.frame();
    drawPending();
    EXPECT_EQ(mirror->framesDelivered() + mirror->framesDropped(), 0);

    mirror->display(true);
    // Switching on twice must not subscribe twice, or the counts below would come out higher than
    // one delivered and two dropped.
    mirror->display(true);
    // Three frames before the first is drawn: two are dropped, not queued.
    camera.frame();
    camera.frame();
    camera.frame();
    drawPending();
    EXPECT_EQ(mirror->framesDelivered(), 1);
    EXPECT_EQ(mirror->framesDropped(), 2);
    EXPECT_FALSE(mirror->layer().image().isNull());

    // A frame waiting when the mirror goes off never shows afterwards.
    camera.frame();
    mirror->display(false);
    mirror->display(false);
    EXPECT_TRUE(mirror->layer().image().isNull());
    // Back on before the queue is drained, so the old frame has every chance to appear; the layer
    // must still be empty and its count still 1.
    mirror->display(true);
    drawPending();
    EXPECT_TRUE(mirror->layer().image().isNull());
    EXPECT_EQ(mirror->layer().framesShown(), 1);
}

TEST(CameraMirror, ASessionWithoutRoomGetsNoMirror)
{
    FakeCameraSource camera;
    auto feed = feedOn(camera);
    // With no output slot left, make returns null instead of throwing, and the feed itself can
    // still run.
    feed->session().outputLimit = 0;
    EXPECT_FALSE(CameraMirror::make(feed->session()));
    EXPECT_TRUE(run(*feed, true));
}
