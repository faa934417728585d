#pragma once

#include "platform/AudioInput.h"
#include "platform/AudioOutput.h"

#include <QPointer>
#include <QString>

#include <deque>
#include <vector>

namespace molvik::test {

// A microphone that plays what the test feeds it (a generated signal or a
// WAV file's samples), cut into the buffers the capture asked for, on the
// caller's thread.
class FakeAudioInput final : public AudioInput {
    Q_OBJECT
public:
    using AudioInput::AudioInput;

    std::optional<AudioDevice> defaultInput() const override { return m_device; }
    std::unique_ptr<AudioCapture> open() override;

    // Changes the default input and says so.
    void setDefaultInput(std::optional<AudioDevice> device);

    // Delivers the samples to the running capture in whole buffers, stamped
    // from startTime on at the format's rate; a remainder is kept for the
    // next feed. False when no capture runs.
    bool feed(std::span<const float> samples, double startTime);

    // The running capture's stream fails under it (as a moved or suspended
    // one does). False when no capture runs or it was told already.
    bool loseStream();

    // The format the next capture reports.
    AudioFormat format = AudioFormat::floatMono(48000);
    // The next start() fails with this when it is not empty.
    QString startFailure;
    int opened = 0;
    bool running() const { return m_handler != nullptr; }

private:
    friend class FakeCapture;
    std::optional<AudioDevice> m_device = AudioDevice{1, QStringLiteral("mic"), QStringLiteral("Microphone"), false, std::nullopt};
    AudioCapture::Handler m_handler;
    AudioCapture::Lost m_lost;
    AudioFormat m_format;
    qsizetype m_frames = 0;
    std::vector<float> m_rest;
};

// An output that keeps every buffer it was asked to play; the test ends each
// playback or changes the output under it.
class FakeAudioOutput final : public AudioOutput {
    Q_OBJECT
public:
    struct Started {
        PcmBuffer buffer;
        float volume;
        // Null once the player stopped it.
        QPointer<AudioPlayback> playback;
        QString name;
    };

    using AudioOutput::AudioOutput;

    std::optional<AudioDevice> defaultOutput() const override { return device; }
    using AudioOutput::play;
    std::unique_ptr<AudioPlayback> play(const PcmBuffer& buffer, float volume, long* code,
                                        const QString& name) override;

    void setDefaultOutput(std::optional<AudioDevice> next);
    // Plays through the latest playback's end, or changes the output under it.
    void finishLatest();
    void reconfigureLatest();
    // The latest playback never got going.
    void failLatest(long code);

    std::optional<AudioDevice> device = AudioDevice{7, QStringLiteral("speakers"), QStringLiteral("Speakers"), false, std::nullopt};
    // Codes the next play() calls fail with, in turn.
    std::deque<long> failures;
    std::vector<Started> started;
    int attempts = 0;
};

// Samples for the fake microphone.
std::vector<float> sine(double frequency, double amplitude, double seconds, double rate);
// The samples of a 16-bit WAV file, mixed to mono; empty when unreadable.
std::vector<float> wavSamples(const QString& path, double* rate = nullptr);

} // namespace molvik::test
