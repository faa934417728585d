/*
 * Carries captured pictures to the peer's sink over two worker threads and reports when capture
 * ends. A reading goes from accept() through schedule() to the delivery queue, where
 * submitLatest() takes whatever picture is newest by then; refreshIfStill() joins the same path
 * with the picture already held. Picture, stamp and flags are shared under m_lock, which is
 * released before a callback runs. Once discard() has set m_closed, no further picture is taken
 * up.
 */
#include "remote/mac/host/RemoteDisplayFrames.h"

#include <pthread.h>
#include <time.h>

namespace molvik {

SerialQueue::SerialQueue(const char* name) : m_state(std::make_shared<State>())
{
    m_thread = std::thread(run, m_state);
    pthread_setname_np(m_thread.native_handle(), name);
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->ending = true;
    }
    m_state->wake.notify_all();
    // A thread cannot join itself, so when the last owner lets go inside a piece of work, the
    // thread is detached and finishes alone.
    if (isCurrent())
        m_thread.detach();
    else if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::run(std::shared_ptr<State> state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        const auto due = [&] {
            return !state->timed.empty() && state->timed.begin()->first <= std::chrono::steady_clock::now();
        };
        if (state->timed.empty() || state->ending)
            state->wake.wait(lock, [&] { return state->ending || !state->work.empty() || !state->timed.empty(); });
        else
            state->wake.wait_until(lock, state->timed.begin()->first,
                                   [&] { return state->ending || !state->work.empty() || due(); });
        std::function<void()> work;
        if (!state->work.empty()) {
            work = std::move(state->work.front());
            state->work.pop_front();
        } else if (state->ending) {
            // Timed work left at the end is dropped.
            return;
        } else if (due()) {
            work = std::move(state->timed.begin()->second);
            state->timed.erase(state->timed.begin());
        } else {
            // Timed work arrived during the open-ended wait but is not due yet; the next round
            // waits for its instant.
            continue;
        }
        lock.unlock();
        work();
        // Whatever the work held goes before the lock is taken again.
        work = nullptr;
        lock.lock();
    }
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->work.push_back(std::move(work));
    }
    m_state->wake.notify_one();
}

void SerialQueue::asyncAt(std::chrono::steady_clock::time_point at, std::function<void()> work)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->timed.emplace(at, std::move(work));
    }
    m_state->wake.notify_one();
}

void SerialQueue::sync()
{
    if (isCurrent())
        return;
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
    async([&] {
        // Notifying under the lock keeps sync() from returning, and its locals from going, before
        // notify_one() is done.
        std::lock_guard lock(mutex);
        ran = true;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return ran; });
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

// ---- Hand-off

std::shared_ptr<RemoteDisplayFrames> RemoteDisplayFrames::create(OnFrame onFrame, OnStop onStop, Now now)
{
    return std::shared_ptr<RemoteDisplayFrames>(
        new RemoteDisplayFrames(std::move(onFrame), std::move(onStop), now ? std::move(now) : Now(monotonicNs)));
}

RemoteDisplayFrames::RemoteDisplayFrames(OnFrame onFrame, OnStop onStop, Now now)
    : m_onFrame(std::move(onFrame)), m_onStop(std::move(onStop)), m_now(std::move(now)),
      m_queue(std::make_unique<SerialQueue>("frames")), m_delivery(std::make_unique<SerialQueue>("delivery"))
{
}

RemoteDisplayFrames::~RemoteDisplayFrames() = default;

QString RemoteDisplayFrames::stopMessage()
{
    return QStringLiteral("The computer stopped sharing its display.");
}

std::int64_t RemoteDisplayFrames::monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void RemoteDisplayFrames::accept(int status, std::optional<webrtc::VideoFrame> picture, std::int64_t now)
{
    switch (status) {
    case complete:
    case started: {
        if (!picture)
            return;
        std::lock_guard lock(m_lock);
        if (m_closed)
            return;
        m_latest = std::move(picture);
        schedule(now);
        return;
    }
    case idle:
        return;
    default:
        // Blank, suspended, stopped and unknown statuses all end the sharing. fail() locks m_lock
        // itself, so it must not be held here.
        fail();
    }
}

// Called with m_lock held. Stamps strictly rise even when the clock does not: a last stamp of 100
// and a now of 90 give 101. While a delivery is pending, only the stamp moves.
void RemoteDisplayFrames::schedule(std::int64_t now)
{
    m_lastTime = std::max(m_lastTime + 1, now);
    if (m_scheduled)
        return;
    m_scheduled = true;
    std::weak_ptr<RemoteDisplayFrames> weak = weak_from_this();
    m_delivery->async([weak] {
        if (auto self = weak.lock())
            self->submitLatest();
    });
}

void RemoteDisplayFrames::submitLatest()
{
    webrtc::VideoFrame picture;
    {
        std::lock_guard lock(m_lock);
        // Cleared before the sink is called, so a picture arriving during a slow call queues
        // another delivery instead of being left behind.
        m_scheduled = false;
        if (m_closed || !m_latest)
            return;
        picture = *m_latest;
        picture.timestampNs = m_lastTime;
        // Counted before the hand-over: whoever sees the picture arrive
        // also sees that one went out.
        m_submitted = true;
    }
    m_onFrame(picture);
}

void RemoteDisplayFrames::refreshIfStill(bool viewerConnected)
{
    const std::int64_t now = m_now();
    std::weak_ptr<RemoteDisplayFrames> weak = weak_from_this();
    m_queue->async([weak, now, viewerConnected] {
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard lock(self->m_lock);
        // The time was read before the hop to this queue, so a picture accepted meanwhile can
        // carry a later stamp and make the refresh needless. With the last stamp at 1.0 s, 1.4 s
        // sends nothing and 1.5 s sends again.
        if (self->m_closed || self->m_scheduled || !self->m_latest || self->m_lastTime >= now)
            return;
        if (viewerConnected || now - self->m_lastTime >= 500'000'000)
            self->schedule(now);
    });
}

// Only the first caller gets true, which decides who may report: a fail() after close(), or a
// second fail(), stays silent.
bool RemoteDisplayFrames::discard()
{
    std::lock_guard lock(m_lock);
    if (m_closed)
        return false;
    m_closed = true;
    m_latest.reset();
    return true;
}

void RemoteDisplayFrames::fail()
{
    if (!discard())
        return;
    std::weak_ptr<RemoteDisplayFrames> weak = weak_from_this();
    m_delivery->async([weak] {
        if (auto self = weak.lock())
            self->m_onStop(stopMessage());
    });
}

void RemoteDisplayFrames::close()
{
    // Closing first makes queued deliveries return early; sync() then waits out a call already in
    // the sink, and a stop report queued by an earlier fail().
    discard();
    m_delivery->sync();
}

bool RemoteDisplayFrames::closed() const
{
    std::lock_guard lock(m_lock);
    return m_closed;
}

bool RemoteDisplayFrames::submitted() const
{
    std::lock_guard lock(m_lock);
    return m_submitted;
}

} // namespace molvik
