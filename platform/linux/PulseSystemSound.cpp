#include "platform/linux/PulseSystemSound.h"

#include <pulse/error.h>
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

} // namespace

std::unique_ptr<SoundCapture> PulseSystemSound::captureOutput()
{
    return std::make_unique<PulseCapture>();
}

} // namespace molvik
