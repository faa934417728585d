#pragma once

#include "platform/Audio.h"
#include "platform/Clock.h"
#include "remote/protocol/RemoteVoiceSource.h"

#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {
class AudioCapture;
class AudioInput;
class SpeechResampler;
} // namespace molvik

namespace molvik::remote {

// The hand-over of one capture between the sound server's thread, which
// appends blocks of input, and the pump, which drains whole 10 ms chunks into
// 640-byte frames: a single-producer single-consumer ring of 120 ms per
// channel. The writer never blocks or allocates; a reader that falls behind
// spoils the capture rather than letting audio be lost or delayed silently.
class RemoteMicrophoneFrames {
public:
    static constexpr int kFrameBytes = 640;
    static constexpr int kFrameSamples = 320;
    static constexpr int kChunksInRing = 12;

    // None (the microphone is unavailable) unless the format is
    // non-interleaved 32-bit float with 1 to 32 channels at 8 to 192 kHz.
    static std::unique_ptr<RemoteMicrophoneFrames> make(const AudioFormat& format);
    ~RemoteMicrophoneFrames();

    // Frames per channel in one chunk: a hundredth of the rate, rounded up.
    qsizetype chunk() const { return m_chunk; }
    qsizetype capacity() const { return m_capacity; }
    int channels() const { return m_channels; }

    // The sound server's thread: stores one block, or spoils the capture
    // when its layout differs from the start's or the ring would overflow.
    void append(const PcmBuffer& block);

    // Any thread; never cleared.
    void invalidate() { m_invalid.store(true, std::memory_order_release); }
    bool invalid() const { return m_invalid.load(std::memory_order_acquire); }

    enum class Drained { nothing, some, failed, cancelled };
    // The pump: converts every waiting whole chunk and hands out each frame
    // once its 640 bytes are complete; a partial chunk waits for the next
    // call. Failed once the capture is spoilt or the converter fails.
    Drained drain(const RemoteVoiceSource::OnFrame& onFrame, const std::atomic<bool>& stopping);

private:
    RemoteMicrophoneFrames(int channels, qsizetype chunk, std::unique_ptr<SpeechResampler> resampler);
    bool convertChunk(const RemoteVoiceSource::OnFrame& onFrame, const std::atomic<bool>& stopping, bool& stopped);

    const int m_channels;
    const qsizetype m_chunk;
    const qsizetype m_capacity;
    // Channel i from i × capacity on.
    std::vector<float> m_ring;
    std::atomic<qint64> m_read{0};
    std::atomic<qint64> m_written{0};
    std::atomic<bool> m_invalid{false};
    // The pump's own.
    std::unique_ptr<SpeechResampler> m_resampler;
    std::vector<float> m_mono;
    std::vector<qint16> m_converted;
    std::vector<qint16> m_packet;
};

// What wakes the capture's pump: beat() every 8 ms on a thread of its own,
// until it answers false or the pump is stopped.
class CapturePump {
public:
    using Beat = std::function<bool(const std::atomic<bool>& stopping)>;
    virtual ~CapturePump() = default;
    virtual void start(Beat beat) = 0;
    // Once it returns no beat runs or will run.
    virtual void stop() = 0;
};

// The pump on a thread of its own, waking every 8 ms.
std::unique_ptr<CapturePump> threadPump();

// This computer's microphone as the voice relay's source: the sound
// server's default input, converted to 16 kHz frames. It fails, once, when
// the default input changes, its stream fails, moves or is suspended, the
// pump falls behind, or no sound arrives for 2 s at first or 1 s later.
class RemoteMicrophoneCapture final : public RemoteVoiceSource {
public:
    using RequestPermission = std::function<QCoro::Task<bool>()>;
    struct Setup {
        AudioInput* input = nullptr;
        Clock* clock = nullptr;
        // This system asks no microphone permission: by default granted.
        RequestPermission requestPermission;
        // By default threadPump().
        std::function<std::unique_ptr<CapturePump>()> pump;
    };

    static constexpr Duration kFirstSound = std::chrono::seconds(2);
    static constexpr Duration kPause = std::chrono::seconds(1);

    explicit RemoteMicrophoneCapture(Setup setup);
    ~RemoteMicrophoneCapture() override;

    QCoro::Task<std::optional<VoiceSourceFailure>> start(OnFrame onFrame, OnFailure onFailure) override;
    void stop() override;

    // The current start or capture; none while stopped.
    const std::optional<QUuid>& attempt() const { return m_attempt; }
    bool running() const { return m_pump != nullptr; }

private:
    // Main-thread record of whether this capture still exists, for the
    // failure action that arrives from other threads.
    struct Presence {
        RemoteMicrophoneCapture* capture = nullptr;
    };
    std::function<void()> failureAction(QUuid attempt, std::shared_ptr<RemoteMicrophoneFrames> frames,
                                        OnFailure onFailure) const;
    static CapturePump::Beat pumpBeat(std::shared_ptr<RemoteMicrophoneFrames> frames, OnFrame onFrame, Clock* clock,
                                      std::function<void()> failed);

    Setup m_setup;
    std::shared_ptr<Presence> m_presence;
    std::optional<QUuid> m_attempt;
    std::unique_ptr<AudioCapture> m_capture;
    std::shared_ptr<RemoteMicrophoneFrames> m_frames;
    std::unique_ptr<QObject> m_observer;
    std::unique_ptr<CapturePump> m_pump;
};

} // namespace molvik::remote
