/*
 * Checks how several taps on one fake camera share a single device, from opening and frame
 * delivery to failure and loss. Most cases open through take(), which waits for the asynchronous
 * open, then drive the camera by hand or by a manual clock and read its counters. The held-open
 * case calls open() directly, because it needs the opens still pending.
 */
#include "testsupport/Await.h"
#include "testsupport/FakeCameraSource.h"
#include "testsupport/ManualClock.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// An open that fails throws CameraUnavailable out of this call, which the failure cases rely on.
std::shared_ptr<CameraTap> take(FakeCameraSource& camera, QSize preferred = {})
{
    return finish(camera.open(preferred));
}

} // namespace

TEST(FakeCameraSource, TwoConsumersShareOneDeviceUntilTheLastLetsGo)
{
    ManualClock clock;
    FakeCameraSource camera(&clock);
    auto first = take(camera, {640, 360});
    auto second = take(camera, {1280, 720});
    auto third = second->share();
    EXPECT_EQ(camera.deviceOpens(), 1);
    EXPECT_EQ(camera.taps(), 3);
    // The device keeps the size it was opened with.
    EXPECT_EQ(second->size(), QSize(640, 360));

    std::vector<Duration> times;
    int seenBySecond = 0;
    first->setHandler([&](const CameraFrame& frame) { times.push_back(frame.time); });
    second->setHandler([&](const CameraFrame&) { ++seenBySecond; });
    auto timer = camera.run(clock, 100ms);
    // At one frame per 100 ms this gives three frames, so the first and last are 200 ms apart.
    clock.advance(300ms);
    EXPECT_EQ(times.size(), 3u);
    EXPECT_EQ(seenBySecond, 3);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(times.back() - times.front(), 200ms);

    // An empty handler stops delivery to this tap while it still holds the device.
    second->setHandler({});
    clock.advance(100ms);
    EXPECT_EQ(seenBySecond, 3);

    // The tap made by share() counts by itself: the device stays open after the tap it came from
    // has gone.
    first.reset();
    second.reset();
    EXPECT_TRUE(camera.isOpen());
    third.reset();
    EXPECT_FALSE(camera.isOpen());
    EXPECT_EQ(camera.deviceCloses(), 1);
}

TEST(FakeCameraSource, AFrameImageSharesThePixelsAndOutlivesTheFrame)
{
    FakeCameraSource camera;
    auto tap = take(camera);
    QImage kept;
    const uchar* pixels = nullptr;
    tap->setHandler([&](const CameraFrame& frame) {
        kept = frame.image();
        pixels = frame.planes[0];
    });
    camera.frame();
    tap.reset();
    ASSERT_FALSE(kept.isNull());
    // Equal addresses prove that nothing was copied; constBits() is needed, as bits() may detach
    // the image and copy it.
    EXPECT_EQ(kept.constBits(), pixels);
    EXPECT_EQ(kept.pixel(5, 7), FakeCameraSource::pixel(5, 7, 0));
}

TEST(FakeCameraSource, UnavailableDevicesGiveTheirSentence)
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
        {"silent", [](FakeCameraSource& c) { c.failsToStart = true; },
         "The camera didn’t start. Check other apps using it, or turn the camera off."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCameraSource camera;
        c.arrange(camera);
        try {
            take(camera);
            // Reached only when the open succeeds, which would otherwise pass unnoticed.
            ADD_FAILURE() << "opened";
        } catch (const CameraUnavailable& e) {
            EXPECT_EQ(e.message(), c.sentence);
        }
        EXPECT_FALSE(camera.isOpen());
    }
}

TEST(FakeCameraSource, ADisappearingDeviceTellsEveryTapOnce)
{
    FakeCameraSource camera;
    auto first = take(camera);
    auto second = take(camera);
    int told = 0;
    first->onLost = [&] { ++told; };
    // A consumer that drops its tap when told.
    second->onLost = [&] {
        // Counted before the reset, since dropping the tap can destroy this handler and its
        // captures.
        ++told;
        second.reset();
    };
    camera.disappear();
    // The repeat must tell nobody again: two taps, so the count stays at 2.
    camera.disappear();
    EXPECT_EQ(told, 2);
    EXPECT_TRUE(first->lost());
    EXPECT_FALSE(camera.frame());
    EXPECT_THROW(take(camera), CameraUnavailable);
}

TEST(FakeCameraSource, HeldOpensJoinOneDeviceWhenReleased)
{
    FakeCameraSource camera;
    camera.holdOpens = true;
    auto a = camera.open();
    auto b = camera.open();
    EXPECT_EQ(camera.waitingOpens(), 2);
    EXPECT_FALSE(a.isReady());
    // Must come before finish(), which would otherwise wait on opens that are still held.
    camera.releaseOpens();
    auto first = finish(std::move(a));
    auto second = finish(std::move(b));
    EXPECT_EQ(camera.deviceOpens(), 1);
    EXPECT_EQ(camera.taps(), 2);
}
