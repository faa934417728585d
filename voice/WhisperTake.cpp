#include "voice/WhisperTake.h"

#include "platform/Wav.h"

#include "library/TrelvackError.h"

#include <QtEndian>

#include <soxr.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace molvik {

struct WhisperTake::Converter {
    soxr_t soxr = nullptr;
    ~Converter()
    {
        if (soxr)
            soxr_delete(soxr);
    }
};

WhisperTake::WhisperTake(double sampleRate, OnPCM onPCM)
    : m_rate(sampleRate), m_converter(std::make_unique<Converter>()), m_onPCM(std::move(onPCM))
{
    m_pcm = QByteArray(kHeaderBytes, '\0');
    // Rates beyond a few hundred kHz are no microphone's.
    if (std::isfinite(sampleRate) && sampleRate >= 1000 && sampleRate <= 768000) {
        // No dither: silence stays zero, so the peak tells silence apart.
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER;
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        m_converter->soxr = soxr_create(sampleRate, kRate, 1, &error, &io, &quality, nullptr);
        if (error)
            m_converter->soxr = nullptr;
    }
    if (!m_converter->soxr)
        throw TrelvackError(QStringLiteral("This microphone format isn’t supported."));
    m_pcm.reserve(kHeaderBytes + kReservedBytes);
}

WhisperTake::~WhisperTake() = default;

void WhisperTake::append(std::span<const float> samples, double sampleRate)
{
    std::lock_guard guard(m_lock);
    if (m_sealed || m_failed || samples.empty())
        return;
    // A device change in the middle of a take ruins the take.
    if (sampleRate != m_rate) {
        m_failed = true;
        return;
    }
    convert(samples, false);
}

void WhisperTake::convert(std::span<const float> samples, bool flush)
{
    const size_t capacity =
        flush ? 1024 : static_cast<size_t>(std::ceil(double(samples.size()) * kRate / m_rate)) + 64;
    std::vector<qint16> out(capacity);
    size_t consumed = 0;
    for (;;) {
        size_t used = 0;
        size_t produced = 0;
        // A null input asks for the converter's remaining output.
        const float* input = flush ? nullptr : samples.data() + consumed;
        const soxr_error_t error = soxr_process(m_converter->soxr, input, flush ? 0 : samples.size() - consumed,
                                                &used, out.data(), capacity, &produced);
        if (error) {
            m_failed = true;
            return;
        }
        consumed += used;
        const auto frames = static_cast<qsizetype>(produced);
        if (m_pcm.size() + 2 * frames > kMaxBytes) {
            m_failed = true;
            return;
        }
        if (frames == 0)
            return;
        const std::span<const qint16> fresh(out.data(), produced);
        for (qint16 s : fresh)
            m_peak = std::max(m_peak, std::abs(int(s)));
        const qsizetype at = m_pcm.size();
        m_pcm.resize(at + 2 * frames);
        qToLittleEndian<qint16>(fresh.data(), frames, m_pcm.data() + at);
        if (m_onPCM)
            m_onPCM(fresh);
        // A full output buffer may leave more output pending.
        if (produced < capacity && (flush || consumed == samples.size()))
            return;
    }
}

void WhisperTake::seal()
{
    std::lock_guard guard(m_lock);
    if (!m_sealed) {
        if (!m_failed)
            convert({}, true);
        m_sealed = true;
    }
    if (m_failed)
        throw TrelvackError(QStringLiteral("Couldn’t process microphone input."));
}

QByteArray WhisperTake::wav()
{
    seal();
    std::lock_guard guard(m_lock);
    if (m_peak < kQuietPeak)
        throw TrelvackError(QStringLiteral("No speech detected."));
    if (m_pcm.size() <= kHeaderBytes)
        throw TrelvackError(QStringLiteral("This recording has already been processed."));
    writeWavHeader(m_pcm);
    return std::exchange(m_pcm, QByteArray());
}

int WhisperTake::peak() const
{
    std::lock_guard guard(m_lock);
    return m_peak;
}

void writeWavHeader(QByteArray& pcm)
{
    writeWavHeader(pcm.data(), quint32(pcm.size() - WhisperTake::kHeaderBytes), WhisperTake::kRate);
}

} // namespace molvik
