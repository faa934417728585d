/*
 * Writes and reads WAV images with a fixed 44-byte header. wavImage() has writeWavHeader() fill
 * the front and puts the samples behind it, while decodeWav() checks the same offsets before it
 * copies samples into a PcmBuffer. Numbers are converted to and from little-endian explicitly, so
 * the host's byte order does not matter.
 */
#include "platform/Wav.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>

namespace molvik {

namespace {

constexpr int kHeaderSize = 44;

} // namespace

void writeWavHeader(char* header, quint32 dataSize, int sampleRate)
{
    auto u32 = [header](int at, quint32 v) { qToLittleEndian<quint32>(v, header + at); };
    auto u16 = [header](int at, quint16 v) { qToLittleEndian<quint16>(v, header + at); };
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 on top of the samples.
    u32(4, dataSize + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    u32(16, 16);
    u16(20, 1); // integer PCM
    u16(22, 1); // one channel
    u32(24, quint32(sampleRate));
    // Bytes per second at 2 bytes a frame: 16000 Hz gives 32000.
    u32(28, quint32(sampleRate) * 2);
    u16(32, 2);
    u16(34, 16);
    std::memcpy(header + 36, "data", 4);
    u32(40, dataSize);
}

QByteArray wavImage(std::span<const qint16> samples, int sampleRate)
{
    const auto dataSize = quint32(samples.size() * 2);
    // Left uninitialized because the header and samples cover every byte; 160 samples make 44 +
    // 320 = 364.
    QByteArray out(kHeaderSize + qsizetype(dataSize), Qt::Uninitialized);
    writeWavHeader(out.data(), dataSize, sampleRate);
    // An empty span may have no data pointer at all.
    if (!samples.empty())
        qToLittleEndian<qint16>(samples.data(), qsizetype(samples.size()), out.data() + kHeaderSize);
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
    // The size test comes first and keeps all the header reads below in bounds. An image with
    // another chunk before "data" is refused here.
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
    // A cut-off image is refused, while bytes after the stated data are ignored.
    if (qsizetype(dataSize) > image.size() - kHeaderSize)
        return fail(EINVAL);
    // Rounds down to whole frames: 10 bytes of stereo give 10 / 4 = 2 frames, and the last 2 bytes
    // are dropped.
    const qsizetype frames = qsizetype(dataSize) / (2 * channels);
    PcmBuffer buffer({AudioFormat::Sample::int16, double(rate), int(channels), true}, frames);
    buffer.setFrameLength(frames);
    qint16* out = buffer.int16Channel(0);
    // Copies all channels in one run, in the interleaved order they have in the image.
    for (qsizetype i = 0; i < frames * channels; ++i)
        out[i] = qFromLittleEndian<qint16>(bytes + kHeaderSize + 2 * i);
    return buffer;
}

} // namespace molvik
