#pragma once

#include "platform/Clock.h"
#include "platform/WebRtc.h"

#include <QSize>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace molvik::remote {

// Watches the received screen track: keeps its latest picture and until
// when that counts as fresh, reports a first picture and every change of
// size, and hands each picture to the views attached to it. Safe on any
// thread; callbacks run on the thread that rendered the picture, outside
// the lock.
class FrameProbe {
public:
    using Frame = webrtc::VideoFrame;
    using Renderer = std::function<void(const Frame&)>;
    static constexpr Duration kFreshFor = 6s;

    // `changed` gets the size of the first picture, of one whose size
    // differs from the one before, and of the next after announceNext().
    FrameProbe(const Clock& clock, std::function<void(QSize)> changed);

    // A picture of the track; empty ones, and any after close(), are ignored.
    void render(const Frame& frame);
    void close();
    // The next picture is reported even at the same size.
    void announceNext();

    bool closed() const;
    std::optional<Frame> latest() const;
    // Continuous clock: the last picture's arrival plus six seconds.
    std::optional<Duration> expires() const;

    // A view: it gets the latest picture at once (so it is not blank when
    // made after the first), then every picture until detached. A picture
    // on its way may still reach a renderer while it is being detached.
    int attach(Renderer renderer);
    void detach(int id);

private:
    const Clock& m_clock;
    const std::function<void(QSize)> m_changed;
    mutable std::mutex m_lock;
    std::optional<Frame> m_latest;
    std::optional<Duration> m_expires;
    bool m_announceNext = false;
    bool m_closed = false;
    int m_nextId = 0;
    std::map<int, std::shared_ptr<const Renderer>> m_renderers;
};

} // namespace molvik::remote
