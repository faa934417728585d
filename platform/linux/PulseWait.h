#pragma once

#include "platform/Clock.h"

#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <sys/time.h>

namespace molvik::pulse {

// Holds a connection thread's lock; callbacks run with it held already.
class Locked {
public:
    explicit Locked(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~Locked() { pa_threaded_mainloop_unlock(m_loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

// Waits, with the lock held, until done() holds or limit has passed; false
// when the time ran out. A server that stops answering must never hold the
// caller for good, so a timer on the loop wakes the wait.
template <typename Done> bool waitFor(pa_threaded_mainloop* loop, Duration limit, Done done)
{
    struct Alarm {
        pa_threaded_mainloop* loop;
        bool rang = false;
    } alarm{loop, false};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at), pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(limit).count()));
    pa_time_event* event = api->time_new(
        api, &at,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* a = static_cast<Alarm*>(data);
            a->rang = true;
            pa_threaded_mainloop_signal(a->loop, 0);
        },
        &alarm);
    bool met = done();
    while (!met && !alarm.rang) {
        pa_threaded_mainloop_wait(loop);
        met = done();
    }
    api->time_free(event);
    return met;
}

} // namespace molvik::pulse
