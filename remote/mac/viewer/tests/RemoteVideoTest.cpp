// The viewer's picture drawn offscreen from a probe's frames.
#include "remote/mac/viewer/RemoteVideo.h"
#include "remote/protocol/FrameProbe.h"
#include "remote/protocol/RemoteSession.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/Pixels.h"

#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

struct Yuv {
    quint8 y, u, v;
};
// BT.709 video range.
constexpr Yuv kRed{63, 102, 240};
constexpr Yuv kBlue{32, 240, 118};

// Left half one colour, right half the other.
webrtc::VideoFrame halves(int w, int h, Yuv left, Yuv right)
{
    webrtc::VideoFrame frame{w, h, {}, 0};
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    frame.i420.resize(qsizetype(w) * h + 2 * qsizetype(cw) * ch);
    auto* p = reinterpret_cast<quint8*>(frame.i420.data());
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            *p++ = c < w / 2 ? left.y : right.y;
    for (int plane = 0; plane < 2; ++plane)
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c)
                *p++ = c < cw / 2 ? (plane ? left.v : left.u) : (plane ? right.v : right.u);
    return frame;
}

QImage shot(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(RemoteVideo, FitsThePictureWithItsShapeKeptAndCentred)
{
    struct Row {
        QSize picture;
        QRect bounds, fitted;
    };
    const Row rows[] = {
        {{1920, 1080}, {0, 0, 200, 200}, {0, 44, 200, 112}},   // bars above and below
        {{1080, 1920}, {0, 0, 200, 200}, {44, 0, 112, 200}},   // bars left and right
        {{1440, 900}, {10, 20, 1440, 900}, {10, 20, 1440, 900}}, // exact
        {{0, 0}, {0, 0, 200, 200}, {}},
        {{1920, 1080}, {0, 0, 0, 0}, {}},
        {{4000, 1}, {0, 0, 100, 100}, {0, 49, 100, 1}}, // never thinner than a pixel
    };
    for (const Row& row : rows)
        EXPECT_EQ(RemoteVideo::fit(row.picture, row.bounds), row.fitted) << testing::PrintToString(row.picture) << " in " << testing::PrintToString(row.bounds);
}

TEST(RemoteVideo, DrawsTheLatestPictureLetterboxedAndBlackWithoutOne)
{
    test::ManualClock clock;
    auto probe = std::make_shared<remote::FrameProbe>(clock, nullptr);
    // A view made after the first picture shows it at once.
    probe->render(halves(64, 36, kRed, kBlue));
    RemoteVideo video(probe);
    video.resize(200, 200);
    QSignalSpy sizes(&video, &RemoteVideo::pictureSizeChanged);
    ASSERT_TRUE(test::pumpUntil([&] { return video.pictureSize() == QSize(64, 36); }));
    EXPECT_EQ(sizes.count(), 1);
    EXPECT_EQ(video.pictureRect(), QRect(0, 44, 200, 112));

    QImage image = shot(video);
    EXPECT_GT(test::pixelsNear(image, {10, 60, 80, 80}, Qt::red, 24), 6000);
    EXPECT_GT(test::pixelsNear(image, {110, 60, 80, 80}, Qt::blue, 24), 6000);
    EXPECT_EQ(test::pixelsNear(image, {0, 0, 200, 44}, Qt::black, 0), 200 * 44);
    EXPECT_EQ(test::pixelsNear(image, {0, 156, 200, 44}, Qt::black, 0), 200 * 44);

    // A new picture replaces it; one of the same size is no new size.
    probe->render(halves(64, 36, kBlue, kRed));
    ASSERT_TRUE(test::pumpUntil([&] {
        return test::pixelsNear(shot(video), {10, 60, 80, 80}, Qt::blue, 24) > 6000;
    }));
    EXPECT_EQ(sizes.count(), 1);

    // A probe of its own is a new track: black until its first picture.
    auto next = std::make_shared<remote::FrameProbe>(clock, nullptr);
    video.setProbe(next);
    probe->render(halves(64, 36, kRed, kRed));
    test::pumpUntil([] { return false; }, 50);
    EXPECT_TRUE(video.pictureSize().isEmpty());
    EXPECT_EQ(test::pixelsNear(shot(video), video.rect(), Qt::black, 0), 200 * 200);
    next->render(halves(36, 64, kRed, kRed));
    ASSERT_TRUE(test::pumpUntil([&] { return video.pictureSize() == QSize(36, 64); }));
    EXPECT_EQ(video.pictureRect(), QRect(44, 0, 112, 200));
    EXPECT_GT(test::pixelsNear(shot(video), {50, 10, 100, 180}, Qt::red, 24), 17000);
}

TEST(RemoteVideo, FollowsTheSessionAndOutlivesItsProbe)
{
    test::ManualClock clock;
    RemoteSession::Services services;
    services.clock = &clock;
    RemoteSession session(services, true);
    // Without a peer the session has no track: black.
    RemoteVideo video(session);
    video.resize(120, 90);
    EXPECT_EQ(test::pixelsNear(shot(video), video.rect(), Qt::black, 0), 120 * 90);

    // A picture on its way reaches each view only after the view is gone:
    // the library's thread holds it between taking the probe's views and
    // handing it to them. Each step is handed over, never spun for, so a
    // thread that runs others one at a time still lets the main one run.
    auto probe = std::make_shared<remote::FrameProbe>(clock, nullptr);
    probe->render(halves(16, 16, kRed, kRed));
    std::binary_semaphore go{0}, held{0}, release{0}, rendered{0};
    // Attached before any view, so called first: the library's thread
    // waits here with the picture while the main thread ends the view.
    const auto mainThread = std::this_thread::get_id();
    probe->attach([&](const webrtc::VideoFrame&) {
        if (std::this_thread::get_id() == mainThread)
            return;
        held.release();
        release.acquire();
    });
    std::atomic<bool> stop{false};
    std::thread library([&] {
        const auto frame = halves(16, 16, kRed, kRed);
        while (go.acquire(), !stop) {
            probe->render(frame);
            rendered.release();
        }
    });
    constexpr auto kGiveUp = std::chrono::seconds(30);
    for (int i = 0; i < 10; ++i) {
        {
            RemoteVideo shortLived(probe);
            EXPECT_TRUE(test::pumpUntil([&] { return shortLived.pictureSize() == QSize(16, 16); }));
            go.release();
            if (!held.try_acquire_for(kGiveUp)) {
                ADD_FAILURE() << "the library's thread never rendered";
                break;
            }
        }
        release.release();
        if (!rendered.try_acquire_for(kGiveUp)) {
            ADD_FAILURE() << "a picture for a view that is gone never returned";
            break;
        }
        // Nothing was queued for the view that is gone.
        QCoreApplication::processEvents();
    }
    stop = true;
    release.release();
    go.release();
    library.join();
    probe->close();
    probe->render(halves(16, 16, kBlue, kBlue));
    EXPECT_FALSE(probe->latest());
}
