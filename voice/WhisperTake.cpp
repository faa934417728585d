/*
 * Collects one take of microphone audio behind a single lock: buffers are resampled, appended
 * after room left for the header, and passed to the callback. Sealing drains the resampler, and
 * only then is the header filled in and the array handed out. A failure is remembered rather than
 * thrown on the appending thread, and surfaces when the take is sealed.
 */
#include "voice/WhisperTake.h"

#include "platform/SpeechResampler.h"
#include "platform/Wav.h"

#include "library/TrelvackError.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <vector>

namespace molvik {

WhisperTake::WhisperTake(double sampleRate, OnPCM onPCM) : m_onPCM(std::move(onPCM))
{
    m_pcm = QByteArray(kHeaderBytes, '\0');
    // Rates beyond a few hundred kHz are no microphone's.
    if (std::isfinite(sampleRate) && sampleRate >= 1000 && sampleRate <= 768000)
        m_resampler = SpeechResampler::make(sampleRate);
    if (!m_resampler)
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
    if (sampleRate != m_resampler->inputRate()) {
        m_failed = true;
        return;
    }
    convert(samples, false);
}

void WhisperTake::convert(std::span<const float> samples, bool flush)
{
    m_out.clear();
    const bool converted = flush ? m_resampler->flush(m_out) : m_resampler->convert(samples, m_out);
    const auto frames = static_cast<qsizetype>(m_out.size());
    // Checked before anything is stored, so a buffer that would pass the limit fails the whole
    // take instead of being cut short.
    if (!converted || m_pcm.size() + 2 * frames > kMaxBytes) {
        m_failed = true;
        return;
    }
    if (frames == 0)
        return;
    // Widening to int first lets -32768 count as 32768, which a 16-bit value cannot hold.
    for (qint16 s : m_out)
        m_peak = std::max(m_peak, std::abs(int(s)));
    const qsizetype at = m_pcm.size();
    m_pcm.resize(at + 2 * frames);
    qToLittleEndian<qint16>(m_out.data(), frames, m_pcm.data() + at);
    if (m_onPCM)
        m_onPCM(m_out);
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
    // Must come before the guard: seal() takes the same non-recursive lock.
    seal();
    std::lock_guard guard(m_lock);
    if (m_peak < kQuietPeak)
        throw TrelvackError(QStringLiteral("No speech detected."));
    if (m_pcm.size() <= kHeaderBytes)
        throw TrelvackError(QStringLiteral("This recording has already been processed."));
    writeWavHeader(m_pcm);
    // Leaves an empty array behind, which the size test above turns into an error on a second
    // call.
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
