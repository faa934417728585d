// The newest-frame hand-off on its real threads: one slot, stamps that
// always grow, the capture's end reported once, refreshes of a still
// picture, and a close that waits for a delivery in flight.
#include "remote/mac/host/RemoteDisplayFrames.h"
#include "testsupport/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace molvik;

namespace {

webrtc::VideoFrame picture(char fill)
{
    return webrtc::VideoFrame{2, 2, QByteArray(6, fill), 0};
}

// What reached the sink, with a gate that holds a delivery until opened.
struct Sink {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<char, std::int64_t>> frames;
    std::vector<QString> stops;
    bool gated = false;
    bool inside = false;

    RemoteDisplayFrames::OnFrame onFrame()
    {
        return [this](const webrtc::VideoFrame& frame) {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return !gated; });
            frames.emplace_back(frame.i420.at(0), frame.timestampNs);
            inside = false;
            changed.notify_all();
        };
    }
    RemoteDisplayFrames::OnStop onStop()
    {
        return [this](const QString& message) {
            std::lock_guard lock(mutex);
            stops.push_back(message);
            changed.notify_all();
        };
    }
    void waitInside()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    void waitFrames(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(test::kGiveUpMs),
                         [&] { return frames.size() >= count; });
    }
    void open()
    {
        std::lock_guard lock(mutex);
        gated = false;
        changed.notify_all();
    }
};

// Runs work on the frames queue and waits for it.
void onQueue(RemoteDisplayFrames& frames, std::function<void()> work)
{
    std::promise<void> done;
    frames.queue().async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

std::atomic<std::int64_t> g_now{0};

std::shared_ptr<RemoteDisplayFrames> make(Sink& sink)
{
    return RemoteDisplayFrames::create(sink.onFrame(), sink.onStop(), [] { return g_now.load(); });
}

} // namespace

TEST(RemoteDisplayFrames, OnlyTheNewestPictureIsDelivered)
{
    Sink sink;
    sink.gated = true;
    auto frames = make(sink);
    onQueue(*frames, [&] { frames->accept(RemoteDisplayFrames::complete, picture('a'), 100); });
    sink.waitInside();
    // Whoever sees a picture arrive also sees that one went out (the
    // session's first-picture watchdog asks).
    EXPECT_TRUE(frames->submitted());
    // While 'a' is in the sink, 'b' and 'c' arrive: only 'c' follows, with
    // its own arrival time.
    onQueue(*frames, [&] {
        frames->accept(RemoteDisplayFrames::complete, picture('b'), 200);
        frames->accept(RemoteDisplayFrames::started, picture('c'), 300);
        frames->accept(RemoteDisplayFrames::idle, std::nullopt, 400);
        frames->accept(RemoteDisplayFrames::complete, std::nullopt, 500);
    });
    sink.open();
    sink.waitFrames(2);
    frames->close();
    const std::vector<std::pair<char, std::int64_t>> expected{{'a', 100}, {'c', 300}};
    EXPECT_EQ(sink.frames, expected);
    EXPECT_TRUE(frames->submitted());
}

TEST(RemoteDisplayFrames, SameArrivalTimesStillGrow)
{
    Sink sink;
    auto frames = make(sink);
    onQueue(*frames, [&] { frames->accept(RemoteDisplayFrames::complete, picture('a'), 100); });
    // The first delivery ends before the second picture arrives.
    sink.waitFrames(1);
    onQueue(*frames, [&] { frames->accept(RemoteDisplayFrames::complete, picture('b'), 100); });
    sink.waitFrames(2);
    frames->close();
    ASSERT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[1].second, 101);
}

TEST(RemoteDisplayFrames, CloseWaitsForTheDeliveryInFlight)
{
    Sink sink;
    sink.gated = true;
    auto frames = make(sink);
    onQueue(*frames, [&] { frames->accept(RemoteDisplayFrames::complete, picture('a'), 1); });
    sink.waitInside();
    auto closing = std::async(std::launch::async, [&] { frames->close(); });
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    sink.open();
    closing.wait();
    EXPECT_EQ(sink.frames.size(), 1u);
    onQueue(*frames, [&] { frames->accept(RemoteDisplayFrames::complete, picture('b'), 2); });
    frames->refreshIfStill(true);
    frames->queue().sync();
    EXPECT_EQ(sink.frames.size(), 1u);
    EXPECT_TRUE(sink.stops.empty());
}

TEST(RemoteDisplayFrames, TheCapturesEndIsReportedOnce)
{
    for (int status : {int(RemoteDisplayFrames::blank), int(RemoteDisplayFrames::suspended), int(RemoteDisplayFrames::stopped), 9}) {
        Sink sink;
        auto frames = make(sink);
        onQueue(*frames, [&] {
            frames->accept(status, std::nullopt, 1);
            frames->fail();
            frames->accept(RemoteDisplayFrames::complete, picture('a'), 2);
        });
        frames->close();
        EXPECT_EQ(sink.stops, std::vector<QString>{QStringLiteral("The computer stopped sharing its display.")})
            << status;
        EXPECT_TRUE(sink.frames.empty());
        EXPECT_TRUE(frames->closed());
    }
}

TEST(RemoteDisplayFrames, StillPicturesAreSentAgain)
{
    Sink sink;
    auto frames = make(sink);
    // Nothing to send before the first picture.
    g_now = 1'000'000'000;
    frames->refreshIfStill(true);
    frames->queue().sync();
    onQueue(*frames, [&] { frames->accept(RemoteDisplayFrames::complete, picture('a'), 1'000'000'000); });
    sink.waitFrames(1);

    const auto refresh = [&](std::int64_t at, bool viewer) {
        g_now = at;
        frames->refreshIfStill(viewer);
        frames->queue().sync();
    };
    // 400 ms after the last one nothing; 600 ms after, again, later stamped.
    refresh(1'400'000'000, false);
    refresh(1'600'000'000, false);
    sink.waitFrames(2);
    // A viewer that just connected gets it at once.
    refresh(1'600'000'001, true);
    sink.waitFrames(3);
    frames->close();
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.frames[1].second, 1'600'000'000);
    EXPECT_EQ(sink.frames[2].second, 1'600'000'001);
}
