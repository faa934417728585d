#pragma once

#include "platform/WebRtc.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace molvik {

// A thread that runs the work queued on it one piece after another.
class SerialQueue {
public:
    explicit SerialQueue(const char* name);
    // Runs what is queued, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work);
    // Runs work once the steady clock reaches the instant, after what is due before it.
    void asyncAt(std::chrono::steady_clock::time_point at, std::function<void()> work);
    // Returns once everything queued before it has run. Not on the queue itself.
    void sync();
    bool isCurrent() const;

private:
    // Shared with the thread, which may outlive this object when the last
    // owner lets go from inside a piece of work.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> work;
        std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timed;
        bool ending = false;
    };
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// Between the capture and the peer's frame sink: keeps only the newest
// picture and hands it on from a thread of its own, so the sink never has
// more than one call in flight and a slow encoder costs frame rate, not
// delay. Reports the capture's own end once and re-sends the last picture
// on a still screen.
class RemoteDisplayFrames : public std::enable_shared_from_this<RemoteDisplayFrames> {
public:
    enum Status : int { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };
    using OnFrame = std::function<void(const webrtc::VideoFrame&)>;
    using OnStop = std::function<void(const QString&)>;
    // Nanoseconds on CLOCK_MONOTONIC.
    using Now = std::function<std::int64_t()>;

    static std::shared_ptr<RemoteDisplayFrames> create(OnFrame onFrame, OnStop onStop, Now now = {});
    ~RemoteDisplayFrames();

    static QString stopMessage();
    static std::int64_t monotonicNs();

    // Where capture runs and refreshes are handled ("frames").
    SerialQueue& queue() { return *m_queue; }

    // On the frames queue: one reading of the capture at its arrival time.
    void accept(int status, std::optional<webrtc::VideoFrame> picture, std::int64_t now);
    // The capture ended on its own.
    void fail();
    // Any thread: re-sends the last picture when the screen has been still
    // for half a second, or at once for a viewer that just connected.
    void refreshIfStill(bool viewerConnected);
    // Owner's thread: nothing is delivered or reported after it returns.
    void close();

    bool closed() const;
    bool submitted() const;

private:
    RemoteDisplayFrames(OnFrame onFrame, OnStop onStop, Now now);
    void schedule(std::int64_t now);
    void submitLatest();
    bool discard();

    OnFrame m_onFrame;
    OnStop m_onStop;
    Now m_now;
    mutable std::mutex m_lock;
    std::optional<webrtc::VideoFrame> m_latest;
    bool m_scheduled = false;
    bool m_submitted = false;
    std::int64_t m_lastTime = 0;
    bool m_closed = false;
    std::unique_ptr<SerialQueue> m_queue;
    std::unique_ptr<SerialQueue> m_delivery;
};

} // namespace molvik
