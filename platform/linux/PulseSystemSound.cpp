#include "platform/linux/PulseSystemSound.h"

#include "platform/linux/PulseWait.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace molvik {

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr Duration kOpenLimit = std::chrono::seconds(5);
// Reads wait about a fragment, so a stop is noticed quickly.
constexpr Duration kFragment = std::chrono::milliseconds(20);
// The server is asked for its timing this often while sound comes.
constexpr Duration kReport = std::chrono::milliseconds(100);

Duration monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

Duration framesSpan(long long frames)
{
    return std::chrono::nanoseconds(frames * 1000000000LL / kRate);
}

void signalLoop(pa_threaded_mainloop* loop)
{
    pa_threaded_mainloop_signal(loop, 0);
}

// The default output's monitor through a connection of its own. Every
// fragment is stamped when it is taken from the stream, from the server's
// timing of the stream and the count of frames read before it: the sound
// server knows when each sample left the output, the arrival does not.
class PulseOutputCapture final : public SoundCapture {
public:
    PulseOutputCapture() = default;
    ~PulseOutputCapture() override
    {
        if (!m_loop)
            return;
        {
            pulse::Locked lock(m_loop);
            if (m_stream) {
                pa_stream_set_state_callback(m_stream, nullptr, nullptr);
                pa_stream_set_read_callback(m_stream, nullptr, nullptr);
                pa_stream_disconnect(m_stream);
                pa_stream_unref(m_stream);
            }
            if (m_context) {
                pa_context_set_state_callback(m_context, nullptr, nullptr);
                pa_context_disconnect(m_context);
                pa_context_unref(m_context);
            }
        }
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    void open()
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            unavailable("no memory");
        pa_threaded_mainloop_set_name(m_loop, "molvik-output");
        pulse::Locked lock(m_loop);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Molvik");
        if (!m_context)
            unavailable("no memory");
        pa_context_set_state_callback(
            m_context, [](pa_context*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }, m_loop);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            unavailable(pa_strerror(pa_context_errno(m_context)));
        if (pa_threaded_mainloop_start(m_loop) < 0)
            unavailable("no thread");
        comeUp([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; },
               [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)); });

        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
        m_stream = pa_stream_new(m_context, "System audio", &spec, nullptr);
        if (!m_stream)
            unavailable(pa_strerror(pa_context_errno(m_context)));
        auto wake = [](pa_stream*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); };
        pa_stream_set_state_callback(m_stream, wake, m_loop);
        pa_stream_set_read_callback(
            m_stream, [](pa_stream*, size_t, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); },
            m_loop);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(kFragment.count() / 1000), &spec));
        const auto flags = pa_stream_flags_t(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(m_stream, "@DEFAULT_MONITOR@", &attr, flags) < 0)
            unavailable(pa_strerror(pa_context_errno(m_context)));
        comeUp([this] { return pa_stream_get_state(m_stream) == PA_STREAM_READY; },
               [this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)); });
    }

    int rate() const override { return kRate; }
    int channels() const override { return kChannels; }

    int read(float* out, int frames) override
    {
        pulse::Locked lock(m_loop);
        if (m_fragments.empty()) {
            pulse::waitFor(m_loop, kFragment, [this] { return broken() || pa_stream_readable_size(m_stream) > 0; });
            if (broken())
                throw std::runtime_error("System audio stopped: " +
                                         std::string(pa_strerror(pa_context_errno(m_context))) + ".");
            take();
        }
        if (m_fragments.empty())
            return 0;
        Fragment& front = m_fragments.front();
        const long long left = (long long)(front.samples.size()) / kChannels - front.used;
        const int n = int(std::min<long long>(frames, left));
        std::memcpy(out, front.samples.data() + front.used * kChannels, size_t(n) * kChannels * sizeof(float));
        m_heardAt = front.at + framesSpan(front.used);
        front.used += n;
        if (front.used * kChannels >= (long long)(front.samples.size()))
            m_fragments.pop_front();
        return n;
    }

    Duration heardAt() const override { return m_heardAt; }

private:
    struct Fragment {
        Duration at;
        std::vector<float> samples;
        long long used = 0;
    };

    [[noreturn]] static void unavailable(const char* why)
    {
        throw std::runtime_error("System audio isn’t available: " + std::string(why) + ".");
    }

    // With the lock held: waits for the connection or the stream to come up;
    // throws when it fails or the server does not answer in time.
    template <typename Ready, typename Failed> void comeUp(Ready ready, Failed failed)
    {
        if (!pulse::waitFor(m_loop, kOpenLimit, [&] { return ready() || failed(); }))
            unavailable("the sound server did not answer");
        if (!ready())
            unavailable(pa_strerror(pa_context_errno(m_context)));
    }

    bool broken() const
    {
        return !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)) ||
               !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
    }

    // When the frame after the last one read was heard: now, less how far
    // the stream's time has run past the frames read. The stream's time is
    // worked out from the server's last report, as the library does (what
    // the server had written, the transport, the source's buffer, less the
    // output's own buffer, since a monitor hears a sample only when the
    // output plays it) but signed and aged from the report, where the
    // library's smoothed figure clamps at 0 and trails a change of the
    // output's latency for a second. Until the server has reported once,
    // the time of arrival stands in.
    Duration nextFrameAt()
    {
        const Duration now = monotonicNow();
        if (now - m_asked > kReport) {
            m_asked = now;
            if (pa_operation* o = pa_stream_update_timing_info(m_stream, nullptr, nullptr))
                pa_operation_unref(o);
        }
        const pa_timing_info* info = pa_stream_get_timing_info(m_stream);
        if (!info || info->write_index_corrupt) {
            const auto queued = (long long)(pa_stream_readable_size(m_stream) / (kChannels * sizeof(float)));
            return now - framesSpan(queued);
        }
        timeval wall{};
        pa_gettimeofday(&wall);
        const long long written = info->write_index / (long long)(kChannels * sizeof(float));
        const Duration time = framesSpan(written) + std::chrono::microseconds(qint64(info->transport_usec)) +
                              std::chrono::microseconds(qint64(info->source_usec)) -
                              std::chrono::microseconds(qint64(info->sink_usec)) +
                              std::chrono::microseconds(pa_timeval_diff(&wall, &info->timestamp));
        return now - (time - framesSpan(m_framesRead));
    }

    // Takes every readable fragment off the stream, each with its time.
    void take()
    {
        while (pa_stream_readable_size(m_stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
                return;
            Fragment fragment;
            fragment.at = nextFrameAt();
            const size_t frames = bytes / (kChannels * sizeof(float));
            // A hole in the stream is silence of its length.
            fragment.samples.assign(frames * kChannels, 0.0f);
            if (data)
                std::memcpy(fragment.samples.data(), data, frames * kChannels * sizeof(float));
            pa_stream_drop(m_stream);
            m_framesRead += (long long)(frames);
            if (frames > 0)
                m_fragments.push_back(std::move(fragment));
        }
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::deque<Fragment> m_fragments;
    long long m_framesRead = 0;
    Duration m_asked{};
    Duration m_heardAt{};
};

} // namespace

std::unique_ptr<SoundCapture> PulseSystemSound::captureOutput()
{
    auto capture = std::make_unique<PulseOutputCapture>();
    capture->open();
    return capture;
}

} // namespace molvik
