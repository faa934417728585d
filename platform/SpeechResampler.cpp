/*
 * Turns a stream of mono float samples into 16-bit integers at kRate through one soxr converter.
 * make() builds an object only once soxr has accepted the rate, and convert() and flush() both go
 * through run(), which appends to the caller's vector. The converter keeps state between calls, so
 * blocks must come in stream order, with flush() last.
 */
#include "platform/SpeechResampler.h"

#include <soxr.h>

#include <cmath>

namespace molvik {

struct SpeechResampler::State {
    soxr_t soxr = nullptr;
    // Also runs when soxr_create() gave nothing and make() drops the state, hence the null check.
    ~State()
    {
        if (soxr)
            soxr_delete(soxr);
    }
};

std::unique_ptr<SpeechResampler> SpeechResampler::make(double inputRate)
{
    if (!std::isfinite(inputRate) || inputRate <= 0)
        return nullptr;
    // No dither: silence stays zero, so a peak tells silence apart.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    auto state = std::make_unique<State>();
    state->soxr = soxr_create(inputRate, kRate, 1, &error, &io, &quality, nullptr);
    if (error || !state->soxr)
        return nullptr;
    return std::unique_ptr<SpeechResampler>(new SpeechResampler(inputRate, std::move(state)));
}

SpeechResampler::SpeechResampler(double rate, std::unique_ptr<State> state) : m_rate(rate), m_state(std::move(state)) {}

SpeechResampler::~SpeechResampler() = default;

bool SpeechResampler::convert(std::span<const float> samples, std::vector<qint16>& out)
{
    // Empty input stops here: its data pointer may be null, which soxr would take as the end of
    // the stream.
    return samples.empty() || run(samples, false, out);
}

bool SpeechResampler::flush(std::vector<qint16>& out)
{
    return run({}, true, out);
}

bool SpeechResampler::run(std::span<const float> samples, bool flush, std::vector<qint16>& out)
{
    // Room for what this input gives, with some to spare for the filter's
    // own delay; a full pass asks again.
    const size_t room =
        flush ? 1024 : static_cast<size_t>(std::ceil(double(samples.size()) * kRate / m_rate)) + 64;
    size_t consumed = 0;
    // At 48000 Hz, 480 samples get room for 160 + 64 = 224. A pass that fills its room may have
    // left output behind, so only a short pass with all input consumed ends the loop.
    for (;;) {
        const size_t at = out.size();
        out.resize(at + room);
        size_t used = 0;
        size_t produced = 0;
        // A null input asks for the converter's remaining output.
        const float* input = flush ? nullptr : samples.data() + consumed;
        const soxr_error_t error = soxr_process(m_state->soxr, input, flush ? 0 : samples.size() - consumed, &used,
                                                out.data() + at, room, &produced);
        // Trimmed before the error check, so a failure leaves no unwritten samples at the end.
        out.resize(at + produced);
        if (error)
            return false;
        consumed += used;
        if (produced < room && (flush || consumed == samples.size()))
            return true;
    }
}

} // namespace molvik
