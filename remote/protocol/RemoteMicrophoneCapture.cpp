/*
 * Turns microphone sound into fixed-size mono frames of little-endian 16-bit samples. start asks
 * for permission, opens the input and lets its handler copy blocks into the ring of
 * RemoteMicrophoneFrames; a pump then drains the ring, mixes, resamples and cuts the frames. stop
 * clears the id in m_attempt, so a start that resumes late or a failure still in the queue sees
 * that its attempt is over. Failures mark the shared frames invalid at once and leave the teardown
 * to the main thread.
 */
#include "remote/protocol/RemoteMicrophoneCapture.h"

#include "platform/AudioInput.h"
#include "platform/SpeechResampler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace molvik::remote {

QString describe(MicrophoneCaptureError error)
{
    switch (error) {
    case MicrophoneCaptureError::busy: return QStringLiteral("Another recording is in progress.");
    case MicrophoneCaptureError::denied: return QStringLiteral("Allow microphone access for Molvik to send your voice.");
    case MicrophoneCaptureError::unavailable:
        return QStringLiteral("The microphone isn’t available. Check the audio input and try again.");
    case MicrophoneCaptureError::inactive: return QStringLiteral("Return to Molvik and tap the microphone again.");
    }
    return {};
}

std::unique_ptr<RemoteMicrophoneFrames> RemoteMicrophoneFrames::make(const AudioFormat& format)
{
    if (format.sample != AudioFormat::Sample::float32 || format.interleaved || format.channels < 1 ||
        format.channels > 32 || !(format.sampleRate >= 8000 && format.sampleRate <= 192000))
        return nullptr;
    std::unique_ptr<SpeechResampler> resampler = SpeechResampler::make(format.sampleRate);
    if (!resampler)
        return nullptr;
    const auto chunk = qsizetype(std::ceil(format.sampleRate / 100));
    return std::unique_ptr<RemoteMicrophoneFrames>(
        new RemoteMicrophoneFrames(format.channels, chunk, std::move(resampler)));
}

// The ring holds one stretch of m_capacity samples per channel, so sample i of channel c lies at c
// * m_capacity + i. Its size is a multiple of the chunk, which drain relies on.
RemoteMicrophoneFrames::RemoteMicrophoneFrames(int channels, qsizetype chunk, std::unique_ptr<SpeechResampler> resampler)
    : m_channels(channels), m_chunk(chunk), m_capacity(kChunksInRing * chunk),
      m_ring(size_t(channels) * size_t(m_capacity), 0.0f), m_resampler(std::move(resampler)), m_mono(size_t(chunk))
{
    m_converted.reserve(size_t(chunk) + 1024);
    m_packet.reserve(kFrameSamples);
}

RemoteMicrophoneFrames::~RemoteMicrophoneFrames() = default;

// The writing side of a ring with one writer and one reader: only append moves m_written and only
// drain moves m_read. A block that does not fit or has the wrong shape invalidates the frames
// instead of being skipped.
void RemoteMicrophoneFrames::append(const PcmBuffer& block)
{
    const qsizetype n = block.frameLength();
    if (n == 0 || invalid())
        return;
    if (block.bufferCount() != m_channels) {
        invalidate();
        return;
    }
    // Acquire pairs with the release in drain, so space is reused only after its samples have been
    // read out.
    const qint64 read = m_read.load(std::memory_order_acquire);
    const qint64 written = m_written.load(std::memory_order_relaxed);
    if (written - read + n > m_capacity) {
        // The pump fell behind.
        invalidate();
        return;
    }
    const auto at = qsizetype(written % m_capacity);
    // A block that passes the end is copied in two parts: with a capacity of 1000, at 900 and n
    // 250, 100 samples go to the end and 150 to the start.
    const qsizetype first = std::min(n, m_capacity - at);
    for (int channel = 0; channel < m_channels; ++channel) {
        const float* samples = block.floatChannel(channel);
        if (!samples || block.format().stride() != 1 || qsizetype(block.bytes(channel).size()) < 4 * n) {
            invalidate();
            return;
        }
        float* area = m_ring.data() + qsizetype(channel) * m_capacity;
        std::memcpy(area + at, samples, size_t(first) * sizeof(float));
        std::memcpy(area, samples + first, size_t(n - first) * sizeof(float));
    }
    // Published last, once for all channels: a reader that sees the new count also sees the
    // samples, and a block abandoned halfway is never counted.
    m_written.store(written + n, std::memory_order_release);
}

RemoteMicrophoneFrames::Drained RemoteMicrophoneFrames::drain(const RemoteVoiceSource::OnFrame& onFrame,
                                                              const std::atomic<bool>& stopping)
{
    if (invalid())
        return Drained::failed;
    // Read once, so blocks that arrive during the loop wait for the next call, as does a remainder
    // shorter than a chunk.
    const qint64 written = m_written.load(std::memory_order_acquire);
    qint64 read = m_read.load(std::memory_order_relaxed);
    bool used = false;
    while (written - read >= m_chunk) {
        if (stopping.load(std::memory_order_acquire))
            return Drained::cancelled;
        // A chunk never wraps: the ring is a whole number of chunks and the
        // reader moves by whole chunks.
        const auto at = qsizetype(read % m_capacity);
        const float scale = 1.0f / float(m_channels);
        for (qsizetype i = 0; i < m_chunk; ++i) {
            float sum = 0;
            for (int channel = 0; channel < m_channels; ++channel)
                sum += m_ring[size_t(qsizetype(channel) * m_capacity + at + i)];
            m_mono[size_t(i)] = sum * scale;
        }
        read += m_chunk;
        // m_mono already holds the chunk, so its space goes back to append before the conversion
        // and the callback run.
        m_read.store(read, std::memory_order_release);
        bool stopped = false;
        if (!convertChunk(onFrame, stopping, stopped))
            return stopped ? Drained::cancelled : Drained::failed;
        used = true;
    }
    return used ? Drained::some : Drained::nothing;
}

// Samples short of a full packet stay in m_packet for the next chunk, so frames need not line up
// with chunks. On false, stopped tells a requested stop from a failure.
bool RemoteMicrophoneFrames::convertChunk(const RemoteVoiceSource::OnFrame& onFrame, const std::atomic<bool>& stopping,
                                          bool& stopped)
{
    m_converted.clear();
    if (!m_resampler->convert(m_mono, m_converted) || invalid())
        return false;
    for (const qint16 sample : m_converted) {
        m_packet.push_back(sample);
        if (m_packet.size() < size_t(kFrameSamples))
            continue;
        if (stopping.load(std::memory_order_acquire)) {
            stopped = true;
            return false;
        }
        if (invalid())
            return false;
        QByteArray frame(kFrameBytes, Qt::Uninitialized);
        qToLittleEndian<qint16>(m_packet.data(), kFrameSamples, frame.data());
        m_packet.clear();
        if (onFrame)
            onFrame(frame);
    }
    return true;
}

namespace {

// Calls the beat from its own thread, waiting 8 ms before each call, until the beat returns false
// or stop is called. stop joins that thread, so the beat must not call it.
class ThreadPump final : public CapturePump {
public:
    ~ThreadPump() override { stop(); }

    void start(Beat beat) override
    {
        // Assigning to a std::thread that is still joinable would end the program, and a thread
        // whose beat returned false stays joinable until stop.
        stop();
        m_stopping.store(false);
        m_thread = std::thread([this, beat = std::move(beat)] {
            std::unique_lock lock(m_mutex);
            for (;;) {
                m_wake.wait_for(lock, std::chrono::milliseconds(8), [this] { return m_stopping.load(); });
                if (m_stopping.load())
                    return;
                // The lock is released during the beat so that stop can set the flag while a long
                // drain, which checks it between frames, is running.
                lock.unlock();
                const bool again = beat(m_stopping);
                lock.lock();
                if (!again)
                    return;
            }
        });
    }

    void stop() override
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard guard(m_mutex);
            // Set under the mutex, so the change cannot fall between the thread's test and its
            // sleep and miss the wake-up.
            m_stopping.store(true);
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

QCoro::Task<bool> granted()
{
    co_return true;
}

VoiceSourceFailure because(MicrophoneCaptureError error)
{
    return VoiceSourceFailure{error, false, {}};
}

VoiceSourceFailure cancelled()
{
    return VoiceSourceFailure{std::nullopt, true, {}};
}

} // namespace

std::unique_ptr<CapturePump> threadPump()
{
    return std::make_unique<ThreadPump>();
}

RemoteMicrophoneCapture::RemoteMicrophoneCapture(Setup setup)
    : m_setup(std::move(setup)), m_presence(std::make_shared<Presence>())
{
    // Queued failures and a suspended start hold their own reference to the presence and look here
    // to learn whether this object still exists.
    m_presence->capture = this;
    if (!m_setup.requestPermission)
        m_setup.requestPermission = granted;
    if (!m_setup.pump)
        m_setup.pump = threadPump;
}

RemoteMicrophoneCapture::~RemoteMicrophoneCapture()
{
    stop();
    m_presence->capture = nullptr;
}

QCoro::Task<std::optional<VoiceSourceFailure>> RemoteMicrophoneCapture::start(OnFrame onFrame, OnFailure onFailure)
{
    if (m_attempt)
        co_return because(MicrophoneCaptureError::busy);
    const QUuid attempt = QUuid::createUuid();
    // Set before the first co_await, so a second start during the permission question gets busy.
    m_attempt = attempt;
    const std::shared_ptr<Presence> presence = m_presence;

    QCoro::Task<bool> asking = m_setup.requestPermission();
    const bool allowed = co_await std::move(asking);
    // This object may have been destroyed during the wait, so presence is tested before any member
    // is read. If stop ran meanwhile, it has already cleaned up.
    if (!presence->capture || m_attempt != attempt)
        co_return cancelled();
    if (!allowed) {
        stop();
        co_return because(MicrophoneCaptureError::denied);
    }
    if (!m_setup.input || !m_setup.clock) {
        stop();
        co_return because(MicrophoneCaptureError::unavailable);
    }
    m_capture = m_setup.input->open();
    std::unique_ptr<RemoteMicrophoneFrames> made =
        m_capture ? RemoteMicrophoneFrames::make(m_capture->format()) : nullptr;
    if (!made) {
        stop();
        co_return because(MicrophoneCaptureError::unavailable);
    }
    m_frames = std::move(made);
    const std::function<void()> failed = failureAction(attempt, m_frames, std::move(onFailure));
    m_observer = std::make_unique<QObject>();
    // The server reports a device again when only its details change (a
    // stream's latency request does that); only another device counts.
    AudioInput* input = m_setup.input;
    const std::optional<AudioDevice> device = input->defaultInput();
    QObject::connect(input, &AudioInput::defaultInputChanged, m_observer.get(), [input, device, failed] {
        const std::optional<AudioDevice> now = input->defaultInput();
        if (!device || !now || now->id != device->id || now->name != device->name)
            failed();
    });
    m_capture->onLost(failed);

    const std::shared_ptr<RemoteMicrophoneFrames> into = m_frames;
    const AudioCapture::Handler handler = [into](const PcmBuffer& block) { into->append(block); };
    QCoro::Task<QString> opening = m_capture->startLater(into->chunk(), handler);
    const QString refused = co_await std::move(opening);
    if (!presence->capture || m_attempt != attempt)
        co_return cancelled();
    if (!refused.isEmpty()) {
        stop();
        co_return VoiceSourceFailure{std::nullopt, false, refused};
    }
    // The pump is set up only once the input has started, because pumpBeat begins the time limit
    // for the first sound as it builds the beat.
    m_pump = m_setup.pump();
    m_pump->start(pumpBeat(m_frames, std::move(onFrame), m_setup.clock, failed));
    co_return std::nullopt;
}

std::function<void()> RemoteMicrophoneCapture::failureAction(QUuid attempt,
                                                             std::shared_ptr<RemoteMicrophoneFrames> frames,
                                                             OnFailure onFailure) const
{
    // From the sound server's thread, the pump or the main thread: it only
    // spoils the frames and moves on to the main thread, where the attempt
    // decides, so the failure is reported once.
    return [presence = m_presence, attempt, frames = std::move(frames), onFailure = std::move(onFailure)] {
        frames->invalidate();
        // stop joins the pump thread, so running it straight from a beat would have that thread
        // wait for itself.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [presence, attempt, onFailure] {
                RemoteMicrophoneCapture* capture = presence->capture;
                if (!capture || capture->m_attempt != attempt)
                    return;
                // stop comes first: it clears m_attempt, so later failures of this attempt return
                // above and onFailure may call start again without getting busy.
                capture->stop();
                if (onFailure)
                    onFailure();
            },
            Qt::QueuedConnection);
    };
}

CapturePump::Beat RemoteMicrophoneCapture::pumpBeat(std::shared_ptr<RemoteMicrophoneFrames> frames, OnFrame onFrame,
                                                    Clock* clock, std::function<void()> failed)
{
    // stall is the time by which sound must arrive: kFirstSound after the beat is built, then
    // kPause after each call that drained a chunk. Chunks count, not loudness, so a silent input
    // that still delivers blocks does not trip it. The clock must outlive the pump.
    return [frames = std::move(frames), onFrame = std::move(onFrame), clock, failed = std::move(failed),
            stall = clock->now() + kFirstSound](const std::atomic<bool>& stopping) mutable {
        if (stopping.load())
            return false;
        switch (frames->drain(onFrame, stopping)) {
        case RemoteMicrophoneFrames::Drained::cancelled: return false;
        case RemoteMicrophoneFrames::Drained::failed: failed(); return false;
        case RemoteMicrophoneFrames::Drained::some: stall = clock->now() + kPause; break;
        case RemoteMicrophoneFrames::Drained::nothing: break;
        }
        if (clock->now() >= stall) {
            failed();
            return false;
        }
        return true;
    };
}

void RemoteMicrophoneCapture::stop()
{
    // The order matters. Clearing the attempt first turns away a waiting start and queued
    // failures; the pump is stopped next, which for the thread pump means no frame is delivered
    // after stop returns; only then are the input and the frames let go. A repeated call finds
    // nothing left to do.
    m_attempt.reset();
    if (m_pump) {
        m_pump->stop();
        m_pump.reset();
    }
    m_observer.reset();
    if (m_capture) {
        m_capture->stop();
        m_capture.reset();
    }
    m_frames.reset();
}

} // namespace molvik::remote
