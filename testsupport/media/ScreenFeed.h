#pragma once

#include "platform/ScreenSource.h"
#include "platform/WebRtc.h"

#include <QRect>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace molvik::remote {

// Reads one area of the screen on a thread of its own and hands each new
// picture, as 4:2:0 stamped with CLOCK_MONOTONIC at the read, to a frame
// sink such as a host peer's videoSink. An unchanged screen is sent again
// once a second, so a viewer that joins late still gets a picture.
class ScreenFeed {
public:
    using Sink = std::function<void(const webrtc::VideoFrame&)>;

    // The pictures have the area's size, rounded down to even sides.
    ScreenFeed(ScreenSource& screen, QRect area, Sink sink, int framesPerSecond = 30);
    // Stops the thread; no picture goes to the sink afterwards.
    ~ScreenFeed();
    ScreenFeed(const ScreenFeed&) = delete;
    ScreenFeed& operator=(const ScreenFeed&) = delete;

    std::uint64_t pictures() const { return m_pictures.load(); }
    // Why the feed ended on its own (the screen could not be read); absent
    // while it runs.
    std::optional<QString> failure() const;

private:
    void run(ScreenSource& screen, QRect area, int framesPerSecond);

    Sink m_sink;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::optional<QString> m_failure;
    std::atomic<std::uint64_t> m_pictures{0};
    std::thread m_thread;
};

} // namespace molvik::remote
