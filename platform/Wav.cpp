#include "platform/Wav.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>

namespace molvik {

namespace {

constexpr int kHeaderSize = 44;

void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void put16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

QByteArray wavImage(std::span<const qint16> samples, int sampleRate)
{
    const auto dataSize = quint32(samples.size() * 2);
    QByteArray out;
    out.reserve(kHeaderSize + qsizetype(dataSize));
    out.append("RIFF", 4);
    put32(out, dataSize + 36);
    out.append("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1); // integer PCM
    put16(out, 1); // one channel
    put32(out, quint32(sampleRate));
    put32(out, quint32(sampleRate) * 2);
    put16(out, 2);
    put16(out, 16);
    out.append("data", 4);
    put32(out, dataSize);
    for (qint16 sample : samples)
        put16(out, quint16(sample));
    return out;
}

std::optional<PcmBuffer> decodeWav(const QByteArray& image, long* code)
{
    auto fail = [code](long error) -> std::optional<PcmBuffer> {
        if (code)
            *code = error;
        return std::nullopt;
    };
    const auto* bytes = reinterpret_cast<const uchar*>(image.constData());
    if (image.size() < kHeaderSize || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(bytes + 36, "data", 4) != 0)
        return fail(EINVAL);
    const auto format = qFromLittleEndian<quint16>(bytes + 20);
    const auto channels = qFromLittleEndian<quint16>(bytes + 22);
    const auto rate = qFromLittleEndian<quint32>(bytes + 24);
    const auto bits = qFromLittleEndian<quint16>(bytes + 34);
    const auto dataSize = qFromLittleEndian<quint32>(bytes + 40);
    if (qFromLittleEndian<quint32>(bytes + 16) != 16 || format != 1 || bits != 16 || channels == 0 || rate == 0)
        return fail(ENOTSUP);
    if (qsizetype(dataSize) > image.size() - kHeaderSize)
        return fail(EINVAL);
    const qsizetype frames = qsizetype(dataSize) / (2 * channels);
    PcmBuffer buffer({AudioFormat::Sample::int16, double(rate), int(channels), true}, frames);
    buffer.setFrameLength(frames);
    qint16* out = buffer.int16Channel(0);
    for (qsizetype i = 0; i < frames * channels; ++i)
        out[i] = qFromLittleEndian<qint16>(bytes + kHeaderSize + 2 * i);
    return buffer;
}

} // namespace molvik
