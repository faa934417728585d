#include "platform/linux/PulseSystemSound.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <ctime>
#include <stdexcept>
#include <string>

namespace molvik {

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;

Duration monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class PulseCapture final : public SoundCapture {
public:
    PulseCapture()
    {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = kRate;
        spec.channels = kChannels;
        // Reads of about 20 ms, so a stop is noticed quickly.
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(20000, &spec));
        int error = 0;
        m_stream = pa_simple_new(nullptr, "Molvik", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "System audio", &spec,
                                 nullptr, &attr, &error);
        if (!m_stream)
            throw std::runtime_error("System audio isn’t available: " + std::string(pa_strerror(error)) + ".");
    }
    ~PulseCapture() override { pa_simple_free(m_stream); }

    int rate() const override { return kRate; }
    int channels() const override { return kChannels; }

    int read(float* out, int frames) override
    {
        // A blocking read returns only when the whole buffer is full, so ask
        // for one fragment at a time.
        const int chunk = std::min(frames, kRate / 50);
        int error = 0;
        if (pa_simple_read(m_stream, out, size_t(chunk) * kChannels * sizeof(float), &error) < 0)
            throw std::runtime_error("System audio stopped: " + std::string(pa_strerror(error)) + ".");
        const pa_usec_t latency = pa_simple_get_latency(m_stream, &error);
        m_heardAt = monotonicNow() - std::chrono::microseconds(latency == pa_usec_t(-1) ? 0 : latency) -
                    std::chrono::microseconds(qint64(chunk) * 1000000 / kRate);
        return chunk;
    }

    Duration heardAt() const override { return m_heardAt; }

private:
    pa_simple* m_stream = nullptr;
    Duration m_heardAt{};
};

// Asks the server for its default source and whether it monitors an output.
struct InputQuery {
    enum class Step { connecting, serverInfo, sourceInfo, done } step = Step::connecting;
    bool found = false;
    pa_context* context = nullptr;

    static void onState(pa_context* context, void* data)
    {
        auto* query = static_cast<InputQuery*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            query->step = Step::serverInfo;
            pa_operation_unref(pa_context_get_server_info(context, onServer, query));
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: query->step = Step::done; break;
        default: break;
        }
    }
    static void onServer(pa_context* context, const pa_server_info* info, void* data)
    {
        auto* query = static_cast<InputQuery*>(data);
        if (!info || !info->default_source_name) {
            query->step = Step::done;
            return;
        }
        query->step = Step::sourceInfo;
        pa_operation_unref(pa_context_get_source_info_by_name(context, info->default_source_name, onSource, query));
    }
    static void onSource(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        auto* query = static_cast<InputQuery*>(data);
        if (info && info->monitor_of_sink == PA_INVALID_INDEX)
            query->found = true;
        if (eol)
            query->step = Step::done;
    }
};

} // namespace

std::unique_ptr<SoundCapture> PulseSystemSound::captureOutput()
{
    return std::make_unique<PulseCapture>();
}

bool PulseSystemSound::hasInput()
{
    pa_mainloop* loop = pa_mainloop_new();
    InputQuery query;
    query.context = pa_context_new(pa_mainloop_get_api(loop), "Molvik");
    pa_context_set_state_callback(query.context, InputQuery::onState, &query);
    bool started = pa_context_connect(query.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    // A server that does not answer within two seconds counts as none.
    const Duration deadline = monotonicNow() + std::chrono::seconds(2);
    while (started && query.step != InputQuery::Step::done) {
        const Duration left = deadline - monotonicNow();
        if (left <= Duration::zero())
            break;
        if (pa_mainloop_prepare(loop, int(std::chrono::duration_cast<std::chrono::microseconds>(left).count())) < 0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            started = false;
    }
    pa_context_disconnect(query.context);
    pa_context_unref(query.context);
    pa_mainloop_free(loop);
    return query.found;
}

} // namespace molvik
