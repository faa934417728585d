/*
 * Allocates and hands out PCM sample storage. The constructor sizes the buffers once from the
 * format and capacity; the accessors then give views into them, by raw buffer or by channel,
 * without copying. The frame length starts at zero and limits what mono() shows, so a writer has
 * to set it as well as fill the samples.
 */
#include "platform/Audio.h"

#include <algorithm>

namespace molvik {

PcmBuffer::PcmBuffer(const AudioFormat& format, qsizetype frameCapacity)
    : m_format(format), m_capacity(std::max<qsizetype>(0, frameCapacity))
{
    // For 480 frames of 16-bit stereo: 1920 bytes in one buffer when interleaved, 960 in each of
    // two otherwise. Negative capacities and channel counts become zero before the unsigned casts,
    // which would turn them into huge sizes.
    const auto perBuffer = size_t(m_capacity) * size_t(format.bytesPerSample()) *
                           size_t(format.interleaved ? std::max(0, format.channels) : 1);
    m_buffers.assign(size_t(std::max(0, format.bufferCount())), std::vector<std::byte>(perBuffer));
}

void PcmBuffer::setFrameLength(qsizetype frames)
{
    // Changes just the count; the storage keeps its size and contents.
    m_length = std::clamp<qsizetype>(frames, 0, m_capacity);
}

std::span<std::byte> PcmBuffer::bytes(int buffer)
{
    if (buffer < 0 || buffer >= bufferCount())
        return {};
    return m_buffers[size_t(buffer)];
}

std::span<const std::byte> PcmBuffer::bytes(int buffer) const
{
    if (buffer < 0 || buffer >= bufferCount())
        return {};
    return m_buffers[size_t(buffer)];
}

namespace {
// The first byte of a channel's samples, or null.
template <typename Buffers>
auto channelStart(Buffers& buffers, const AudioFormat& format, int channel, AudioFormat::Sample kind)
    -> decltype(buffers.front().data())
{
    if (format.sample != kind || channel < 0 || channel >= format.channels || buffers.empty())
        return nullptr;
    auto& storage = buffers[format.interleaved ? 0 : size_t(channel)];
    if (storage.empty())
        return nullptr;
    // Interleaved channels start one sample apart: channel 1 of 16-bit audio begins at byte 2.
    return storage.data() + (format.interleaved ? size_t(channel) * size_t(format.bytesPerSample()) : 0);
}
} // namespace

float* PcmBuffer::floatChannel(int channel)
{
    return reinterpret_cast<float*>(channelStart(m_buffers, m_format, channel, AudioFormat::Sample::float32));
}

const float* PcmBuffer::floatChannel(int channel) const
{
    return reinterpret_cast<const float*>(channelStart(m_buffers, m_format, channel, AudioFormat::Sample::float32));
}

qint16* PcmBuffer::int16Channel(int channel)
{
    return reinterpret_cast<qint16*>(channelStart(m_buffers, m_format, channel, AudioFormat::Sample::int16));
}

const qint16* PcmBuffer::int16Channel(int channel) const
{
    return reinterpret_cast<const qint16*>(channelStart(m_buffers, m_format, channel, AudioFormat::Sample::int16));
}

std::span<const float> PcmBuffer::mono() const
{
    if (m_format.channels != 1)
        return {};
    const float* first = floatChannel(0);
    return first ? std::span<const float>(first, size_t(m_length)) : std::span<const float>();
}

} // namespace molvik
