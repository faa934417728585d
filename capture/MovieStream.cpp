#include "capture/MovieStream.h"

#include "capture/CaptureProblem.h"
#include "capture/MovieWriter.h"
#include "capture/SoundTrack.h"
#include "platform/OneShot.h"
#include "platform/ScreenSource.h"
#include "platform/SystemSound.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <deque>
#include <thread>

#include <cstdio>
#include <ctime>

namespace molvik {

Q_LOGGING_CATEGORY(lcMovie, "ai.quenvarlin.molvik.capture.movie", QtInfoMsg)

namespace {

// Media timing runs on the capture threads, off the main thread's clock: the
// monotonic clock, the one the sound server's times are read on.
Duration monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// How long the sound may take to catch up with the last picture at the end.
constexpr Duration kDrain = std::chrono::milliseconds(300);

void sleepUntil(Duration at)
{
    const auto ns = at.count();
    timespec ts{};
    ts.tv_sec = time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

int encoderThreads()
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return int(std::min(3u, cores));
}

} // namespace

struct MovieStream::Shared {
    // Fixed before the threads start.
    ScreenSource* screen = nullptr;
    SystemSound* sound = nullptr;
    CaptureSource source;
    QString destination;

    std::atomic<bool> stop{false};
    // The first frame's capture time in nanoseconds, once known.
    std::atomic<qint64> firstFrame{-1};
    // Where the last picture ends, in nanoseconds, once capture is over.
    static constexpr qint64 kNoPictures = -2;
    std::atomic<qint64> picturesEnd{-1};

    // Main thread only.
    bool alive = true;
    Events events;
    OneShot<CaptureOutcome> opened;
    OneShot<bool> stopped;

    // Runs fn on the main thread while the stream still exists.
    static void post(const std::shared_ptr<Shared>& shared, std::function<void(Shared&)> fn)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shared, fn = std::move(fn)] {
                if (shared->alive)
                    fn(*shared);
            },
            Qt::QueuedConnection);
    }
};

namespace {

using Shared = MovieStream::Shared;

// Converted pictures on their way to the encoder, a few at the most.
class PictureQueue {
public:
    struct Entry {
        MovieWriter::Picture picture;
        int64_t frame = 0;
    };
    static constexpr size_t kLimit = 8;

    // False when the queue is full (the entry is dropped) or closed.
    bool push(Entry entry)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_entries.size() >= kLimit)
            return false;
        m_entries.push_back(std::move(entry));
        m_ready.notify_one();
        return true;
    }
    // Waits for the next entry; false once the queue is closed and empty.
    bool pop(Entry& entry)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_closed || !m_entries.empty(); });
        if (m_entries.empty())
            return false;
        entry = std::move(m_entries.front());
        m_entries.pop_front();
        return true;
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Entry> m_entries;
    bool m_closed = false;
};

// Reads what the output plays into the movie's sound track, each chunk
// where the sound server's timing puts it on the movie's clock. When the
// pictures have ended, what the server still holds of the time up to the
// last picture is read too; an output that sends nothing more (nothing
// plays) ends in silence.
void recordSound(const std::shared_ptr<Shared>& shared, SoundCapture& capture, MovieWriter& writer)
{
    const int rate = capture.rate();
    const int channels = capture.channels();
    std::vector<float> buffer(size_t(rate / 10) * size_t(channels));
    std::vector<float> silence;
    SoundTrack track(rate, channels, [&](const float* samples, long long frames) {
        if (!samples) {
            silence.assign(size_t(std::min<long long>(frames, rate)) * size_t(channels), 0.0f);
            for (long long left = frames; left > 0;) {
                const int now = int(std::min<long long>(left, rate));
                writer.addSound(silence.data(), now);
                left -= now;
            }
            return;
        }
        writer.addSound(samples, int(frames));
    });
    std::optional<Duration> drainUntil;
    try {
        for (;;) {
            const qint64 first = shared->firstFrame.load();
            if (first >= 0)
                track.start(Duration(first));
            const qint64 end = shared->picturesEnd.load();
            if (end == Shared::kNoPictures)
                return;
            if (end >= 0 && !drainUntil) {
                track.end(Duration(end));
                drainUntil = std::max(monotonicNow(), Duration(end)) + kDrain;
            }
            if (track.complete() || (drainUntil && monotonicNow() > *drainUntil))
                break;
            const int frames = capture.read(buffer.data(), int(buffer.size()) / channels);
            if (frames > 0)
                track.add(capture.heardAt(), buffer.data(), frames);
        }
        track.fill();
    } catch (const std::exception& e) {
        // The movie goes on without the rest of the sound.
        qCWarning(lcMovie) << "System audio ended:" << e.what();
    }
}

void finishMovie(const std::shared_ptr<Shared>& shared, std::unique_ptr<MovieWriter> writer)
{
    try {
        writer->finish();
        writer.reset();
        rewriteIndexFirst(shared->destination);
    } catch (...) {
        Shared::post(shared, [error = std::current_exception()](Shared& s) {
            if (s.events.didFail)
                s.events.didFail(error);
        });
        return;
    }
    Shared::post(shared, [](Shared& s) {
        if (s.events.didFinishRecording)
            s.events.didFinishRecording();
    });
}

void run(std::shared_ptr<Shared> shared)
{
    const CaptureSource source = shared->source;
    std::unique_ptr<ScreenGrabber> grabber;
    std::unique_ptr<SoundCapture> capture;
    std::unique_ptr<MovieWriter> writer;
    try {
        grabber = shared->screen->grabber(source.pixels, source.pointer, source.keptWindow);
        if (source.systemAudio) {
            try {
                if (!shared->sound)
                    throw std::runtime_error("no sound server");
                capture = shared->sound->captureOutput();
            } catch (const std::exception& e) {
                qCWarning(lcMovie) << "System audio:" << e.what();
                throw CaptureProblem(CaptureProblem::kSystemAudio);
            }
        }
        MovieWriter::Settings settings;
        settings.source = grabber->size();
        settings.size = source.size;
        settings.framesPerSecond = source.framesPerSecond;
        settings.sound = capture != nullptr;
        if (capture) {
            settings.soundRate = capture->rate();
            settings.soundChannels = capture->channels();
        }
        settings.threads = encoderThreads();
        writer = std::make_unique<MovieWriter>(shared->destination, settings);
    } catch (...) {
        Shared::post(shared, [error = std::current_exception()](Shared& s) { s.opened.settle(CaptureOutcome{error}); });
        return;
    }
    Shared::post(shared, [](Shared& s) { s.opened.settle(CaptureOutcome{}); });

    std::thread soundThread;
    if (capture)
        soundThread = std::thread([shared, &capture, &writer] { recordSound(shared, *capture, *writer); });

    const int fps = source.framesPerSecond;
    std::exception_ptr streamError;
    std::exception_ptr outputError;
    // Encoding runs on a thread of its own, so a busy encoder never holds
    // the screen's reading back: the capture thread only reads and converts.
    std::exception_ptr convertError;
    PictureQueue queue;
    std::thread encoder([shared, &queue, &writer, &outputError] {
        bool first = true;
        PictureQueue::Entry entry;
        while (queue.pop(entry)) {
            try {
                writer->addPicture(entry.picture, entry.frame);
            } catch (...) {
                outputError = std::current_exception();
                shared->stop.store(true);
                return;
            }
            if (first) {
                first = false;
                Shared::post(shared, [](Shared& s) {
                    if (s.events.didStartRecording)
                        s.events.didStartRecording();
                });
            }
        }
    });
    Duration start{};
    int64_t lastFrame = -1;
    MovieWriter::Picture last;
    for (bool first = true; !shared->stop.load(); first = false) {
        ScreenGrabber::Picture picture;
        try {
            picture = grabber->read();
        } catch (...) {
            streamError = std::current_exception();
            break;
        }
        const Duration captured = monotonicNow();
        if (first) {
            start = captured;
            shared->firstFrame.store(captured.count());
            Shared::post(shared, [captured](Shared& s) {
                if (s.events.firstFrame)
                    s.events.firstFrame(captured);
            });
        }
        // A picture read late takes the place of the frames it missed.
        const auto frame = int64_t(std::llround(toSeconds(captured - start) * fps));
        try {
            if (picture.changed || !last)
                last = writer->convert(picture.pixels, picture.stride);
        } catch (...) {
            convertError = std::current_exception();
            break;
        }
        // An encoder that fell behind loses this frame rather than the pace.
        queue.push({last, frame});
        lastFrame = frame;
        sleepUntil(start + fromSeconds(double(frame + 1) / fps));
    }
    shared->picturesEnd.store(lastFrame < 0 ? Shared::kNoPictures
                                            : (start + fromSeconds(double(lastFrame + 1) / fps)).count());
    queue.close();
    encoder.join();
    last.reset();
    if (!outputError)
        outputError = convertError;
    shared->stop.store(true);
    if (soundThread.joinable())
        soundThread.join();
    capture.reset();
    grabber.reset();
    Shared::post(shared, [](Shared& s) { s.stopped.settle(true); });

    if (streamError) {
        Shared::post(shared, [streamError](Shared& s) {
            if (s.events.didStopWithError)
                s.events.didStopWithError(streamError);
        });
    }
    if (outputError) {
        // What was written stays: every fragment before the failure plays.
        writer.reset();
        Shared::post(shared, [outputError](Shared& s) {
            if (s.events.didFail)
                s.events.didFail(outputError);
        });
        return;
    }
    finishMovie(shared, std::move(writer));
}

} // namespace

MovieStream::MovieStream(ScreenSource& screen, SystemSound* sound, const CaptureSource& source,
                         const QString& destination, Events events)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->screen = &screen;
    m_shared->sound = sound;
    m_shared->source = source;
    m_shared->destination = destination;
    m_shared->events = std::move(events);
}

MovieStream::~MovieStream()
{
    m_shared->alive = false;
    m_shared->stop.store(true);
}

QCoro::Task<> MovieStream::startCapture()
{
    std::shared_ptr<Shared> shared = m_shared;
    std::thread(run, shared).detach();
    const CaptureOutcome opened = co_await shared->opened.wait();
    if (opened.error)
        std::rethrow_exception(opened.error);
}

QCoro::Task<> MovieStream::stopCapture()
{
    std::shared_ptr<Shared> shared = m_shared;
    shared->stop.store(true);
    co_await shared->stopped.wait();
}

RecordingStreamFactory MovieStream::factory(ScreenSource& screen, SystemSound* sound)
{
    return [&screen, sound](const CaptureSource& source, const QString& destination, Events events) {
        return std::make_unique<MovieStream>(screen, sound, source, destination, std::move(events));
    };
}

} // namespace molvik
