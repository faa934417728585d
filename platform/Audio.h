#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace molvik {

// How a block of PCM samples is laid out.
struct AudioFormat {
    enum class Sample { float32, int16 };

    Sample sample = Sample::float32;
    double sampleRate = 0;
    int channels = 0;
    // Interleaved audio keeps every channel in one buffer, frame by frame;
    // otherwise each channel has a buffer of its own.
    bool interleaved = false;

    // What the microphone and the cue player exchange: 32-bit float, mono.
    static AudioFormat floatMono(double rate) { return {Sample::float32, rate, 1, false}; }

    bool usable() const { return sampleRate > 0 && channels > 0; }
    int bytesPerSample() const { return sample == Sample::float32 ? 4 : 2; }
    int bufferCount() const { return interleaved ? 1 : channels; }
    // The distance, in samples, between two frames of one channel.
    int stride() const { return interleaved ? channels : 1; }
    bool operator==(const AudioFormat&) const = default;
};

// A block of audio: a format, a capacity and a length in frames, zeroed
// storage per buffer, and the time it arrived.
class PcmBuffer {
public:
    PcmBuffer() = default;
    PcmBuffer(const AudioFormat& format, qsizetype frameCapacity);

    const AudioFormat& format() const { return m_format; }
    qsizetype frameCapacity() const { return m_capacity; }
    qsizetype frameLength() const { return m_length; }
    // Clamped to the capacity.
    void setFrameLength(qsizetype frames);
    double duration() const { return m_format.sampleRate > 0 ? double(m_length) / m_format.sampleRate : 0; }

    int bufferCount() const { return int(m_buffers.size()); }
    std::span<std::byte> bytes(int buffer);
    std::span<const std::byte> bytes(int buffer) const;

    // The first sample of a channel; step by format().stride() to the next
    // frame. Null when the samples are of the other kind or there is no such
    // channel.
    float* floatChannel(int channel);
    const float* floatChannel(int channel) const;
    qint16* int16Channel(int channel);
    const qint16* int16Channel(int channel) const;

    // The samples of a mono float buffer (empty for any other layout).
    std::span<const float> mono() const;

    // Seconds of the host's monotonic clock at which the buffer arrived.
    double time = 0;

private:
    AudioFormat m_format;
    qsizetype m_capacity = 0;
    qsizetype m_length = 0;
    std::vector<std::vector<std::byte>> m_buffers;
};

// A sound device as the sound server describes it.
struct AudioDevice {
    // Stable for one device while it is plugged in; a headset that changes
    // profile keeps it.
    quint32 id = 0;
    QString name;
    QString description;
    // A Bluetooth (classic or LE) device.
    bool bluetooth = false;
    // Output latency in seconds, when the server reports one.
    std::optional<double> latency;

    bool operator==(const AudioDevice&) const = default;
};

} // namespace molvik
