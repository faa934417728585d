#pragma once

#include "platform/SpeechResampler.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace molvik {

// One dictation session's audio for the speech helper: the microphone's
// mono float buffers, converted as they arrive into 16 kHz 16-bit samples
// kept in memory, then handed out once as a WAV image. The audio thread
// appends; the main thread or the finishing task seals and takes the image.
class WhisperTake {
public:
    static constexpr int kRate = SpeechResampler::kRate;
    static constexpr qsizetype kHeaderBytes = 44;
    // 60 s of audio needs no reallocation.
    static constexpr qsizetype kReservedBytes = 1'920'000;
    // The header and 30 minutes 15 seconds of audio.
    static constexpr qsizetype kMaxBytes = 58'080'044;
    // Below this the take is silence.
    static constexpr int kQuietPeak = 32;

    // Called with each converted buffer while the take's lock is held: it
    // must not call back into the take.
    using OnPCM = std::function<void(std::span<const qint16>)>;

    // Buffers of any other rate ruin the take. Throws TrelvackError when the
    // rate cannot be converted.
    explicit WhisperTake(double sampleRate, OnPCM onPCM = {});
    ~WhisperTake();
    WhisperTake(const WhisperTake&) = delete;
    WhisperTake& operator=(const WhisperTake&) = delete;

    // One microphone buffer at sampleRate; ignored once sealed or failed.
    void append(std::span<const float> samples, double sampleRate);
    // Ends the audio (flushing the converter once); throws TrelvackError
    // when a buffer failed to convert.
    void seal();
    // Seals, then hands out the WAV image; the take keeps no audio after.
    QByteArray wav();

    // The loudest sample converted so far (0 to 32768).
    int peak() const;

private:
    // Under m_lock.
    void convert(std::span<const float> samples, bool flush);

    std::unique_ptr<SpeechResampler> m_resampler;
    std::vector<qint16> m_out;
    const OnPCM m_onPCM;
    mutable std::mutex m_lock;
    QByteArray m_pcm;
    int m_peak = 0;
    bool m_failed = false;
    bool m_sealed = false;
};

// The WAV image of 16 kHz mono 16-bit samples: 44 header bytes, then the
// samples. pcm holds 44 bytes of room for the header before the samples.
void writeWavHeader(QByteArray& pcm);

} // namespace molvik
