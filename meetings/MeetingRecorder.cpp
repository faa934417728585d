/*
 * Records the microphone, and in a call the other apps' sound too, into one file through a small
 * pipeline of threads. The capture threads place their buffers on a shared timeline and queue
 * them; one writer thread takes the queue in order and feeds the file, so slow writing does not
 * hold up capture. start() builds the Take and its threads, pause and level calls reach into it
 * under its lock, and stop() silences the microphone before the queue is drained and the file
 * closed off the main thread. A watch ticking once a second turns a microphone that delivers
 * nothing into a failure, which reaches the main thread as a queued call.
 */
#include "meetings/MeetingRecorder.h"

#include "capture/MovieWriter.h"
#include "capture/NarrationRecorder.h"
#include "meetings/MeetingAudioFile.h"
#include "meetings/MeetingAudioTimeline.h"
#include "meetings/MeetingError.h"
#include "platform/AudioInput.h"
#include "platform/OffThread.h"
#include "platform/Platform.h"
#include "platform/SystemSound.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/stat.h>

namespace molvik {

Q_LOGGING_CATEGORY(lcMeetingRecorder, "ai.quenvarlin.molvik.meeting.audio", QtInfoMsg)

namespace {

// The tracks of the two files.
constexpr int kAppsTrack = 0;

// Uses lstat, so a symbolic link counts as existing even when its target is gone. Only ENOENT
// means new: a path that cannot be examined for another reason, such as a forbidden folder, is
// refused.
bool isNewLocalFile(const QString& destination)
{
    if (destination.isEmpty() || !QFileInfo(destination).isAbsolute())
        return false;
    struct stat st{};
    return ::lstat(QFile::encodeName(destination).constData(), &st) != 0 && errno == ENOENT;
}

} // namespace

// The sound of one recording between the capture threads (the microphone's
// handler on the sound server's thread, the reader of the other apps'
// sound), the thread that writes the file and the main thread. The
// handlers only place, meter and queue the sound; everything under `lock`
// is short and never waits.
struct MeetingRecorder::Take {
    // One buffer on its way to the writer. It carries the origin along, so the writer can start
    // the file without going back to the guarded fields.
    struct Entry {
        int track = 0;
        Duration at{};
        Duration origin{};
        int rate = 0;
        std::vector<float> samples;
    };

    // Fixed before the threads start.
    bool call = false;
    // 0 when the microphone records alone and 1 in a call, where track 0 belongs to the other
    // apps. A track number therefore means something only together with `call`.
    int micTrack = 0;
    // Used by the writer thread without the lock while it runs. Other threads touch it only after
    // halt() has joined the writer.
    std::unique_ptr<MeetingAudioFile> file;
    // Called on whichever thread failed, so it has to pass the message on to the main thread
    // itself.
    std::function<void(const QString&)> report;

    std::mutex lock;
    std::condition_variable ready;
    MeetingAudioTimeline timeline;
    // The adjusted time of the first accepted sound of either track, set once and shared by both
    // so that they keep their offset. With a first sound at 12.0 s, a later buffer at 12.5 s is
    // queued with origin 12.0 s whichever track it is for.
    std::optional<Duration> origin;
    float peak = 0;
    bool dropped = false;
    // Writing failed, perhaps after finishing began (no failure then).
    bool broken = false;
    bool finished = false;
    std::optional<QString> failure;
    std::deque<Entry> queue;
    // Tells the writer to leave once the queue is empty; deliver() accepts nothing after it is
    // set.
    bool closed = false;

    // The microphone's handler alone.
    std::optional<MicrophoneTimeline> micPlace;
    // When the last buffer arrived, as a count of Duration ticks. It is atomic so that the watch
    // on the main thread can read it without the lock.
    std::atomic<qint64> micHeard{0};
    // The other apps' sound.
    std::atomic<bool> stopApps{false};
    std::thread apps;
    std::thread writer;

    // Destroying a std::thread that is still joinable ends the program, so the threads are joined
    // here. Calling halt() a second time is harmless because it tests joinable() first.
    ~Take() { halt(); }

    // The microphone stopped on its own; in a call that ends the call's sound.
    void microphoneStopped() { fail(call ? kInterrupted + kCallMicrophoneStopped : kMicrophoneStopped); }

    // Only the first failure counts, and none once finishing began.
    void fail(const QString& message)
    {
        {
            std::lock_guard guard(lock);
            if (finished || failure)
                return;
            failure = message;
        }
        // Logged and reported after the lock is released: the mutex is not recursive, so a
        // callback that came back into the take would deadlock under it.
        qCWarning(lcMeetingRecorder) << "Meeting audio:" << message;
        if (report)
            report(message);
    }

    void deliver(int track, Duration capturedAt, int rate, const float* samples, qsizetype frames, int channels,
                 float strength)
    {
        {
            std::lock_guard guard(lock);
            if (finished || failure || closed)
                return;
            // A buffer for which the timeline gives no time is left out without being counted as
            // dropped.
            const std::optional<Duration> at = timeline.adjusted(capturedAt);
            if (!at)
                return;
            if (!origin)
                origin = *at;
            peak = std::max(peak, strength);
            // A full queue loses the newest buffer instead of making a capture thread wait. For a
            // microphone alone at 48 kHz with buffers of 1024 frames, 512 entries hold about 10.9
            // seconds. The peak was taken before this test, so the level keeps moving while sound
            // is dropped.
            if (queue.size() >= kQueueLimit) {
                dropped = true;
                return;
            }
            // The samples are copied because the caller's memory is only borrowed; readApps()
            // overwrites its buffer on the next read.
            queue.push_back({track, *at, *origin, rate,
                             std::vector<float>(samples, samples + frames * channels)});
        }
        ready.notify_one();
    }

    void microphone(const PcmBuffer& buffer)
    {
        const Duration arrived = fromSeconds(buffer.time);
        // Noted before anything can reject the buffer, so one without float samples or one that
        // arrives during a pause still proves that the microphone is alive.
        micHeard.store(arrived.count());
        const float* samples = buffer.floatChannel(0);
        if (!samples || !micPlace)
            return;
        const Duration at = micPlace->place(buffer.frameLength(), arrived);
        deliver(micTrack, at, int(buffer.format().sampleRate), samples, buffer.frameLength(), 1,
                MeetingAudioMeter::strength(buffer));
    }

    void readApps(const std::shared_ptr<SoundCapture>& capture)
    {
        const int rate = capture->rate();
        const int channels = capture->channels();
        // Room for a fiftieth of a second per read: at 48000 Hz in stereo that is 960 frames, or
        // 1920 floats.
        std::vector<float> buffer(size_t(rate / 50) * size_t(channels));
        try {
            while (!stopApps.load()) {
                const int frames = capture->read(buffer.data(), int(buffer.size()) / channels);
                // A read without sound goes back to the loop's test, where a stop is noticed.
                // halt() can join this thread only after the current read() has returned.
                if (frames <= 0)
                    continue;
                const std::span<const float> got(buffer.data(), size_t(frames) * size_t(channels));
                deliver(kAppsTrack, capture->heardAt(), rate, got.data(), frames, channels,
                        MeetingAudioMeter::strength(got));
            }
        } catch (const std::exception& e) {
            // An exception that left a thread's function would end the program, so it becomes the
            // recording's failure here.
            fail(kInterrupted + QString::fromUtf8(e.what()));
        }
    }

    void write()
    {
        for (;;) {
            Entry entry;
            {
                std::unique_lock guard(lock);
                // Waking with an empty queue can only mean closed, which is why the next test may
                // end the thread. While entries remain it carries on even when closed, so the tail
                // of the recording gets written.
                ready.wait(guard, [this] { return closed || !queue.empty(); });
                if (queue.empty())
                    return;
                // After a failed write the thread stays and throws the queue away, so memory does
                // not fill up until halt() closes it.
                if (broken) {
                    queue.clear();
                    continue;
                }
                entry = std::move(queue.front());
                queue.pop_front();
            }
            // The file is written without the lock, so the capture handlers wait at most for the
            // short queue operations.
            try {
                // Repeated for every entry with the same value, since the origin never changes
                // once it is set.
                file->start(entry.origin);
                const int channels = entry.track == kAppsTrack && call ? 2 : 1;
                file->add(entry.track, entry.at, entry.samples.data(), (long long)(entry.samples.size()) / channels,
                          entry.rate);
            } catch (const std::exception& e) {
                qCWarning(lcMeetingRecorder) << "Writing meeting audio:" << e.what();
                {
                    std::lock_guard guard(lock);
                    // Set before fail(), which does nothing once finishing has begun or an earlier
                    // failure stands. finish() can then still warn about a write that failed while
                    // the queue was being drained.
                    broken = true;
                }
                fail(call ? kCannotSave : kMicrophoneInterrupted);
            }
        }
    }

    void setPaused(bool paused, Duration now)
    {
        std::lock_guard guard(lock);
        // After a failure a call refuses both pausing and resuming with the original sentence,
        // while a microphone-only recording may still be paused but not resumed.
        if (failure) {
            if (call)
                throw MeetingError(*failure);
            if (!paused)
                throw MeetingError(kMicrophoneResume);
        }
        if (finished)
            throw MeetingError(kStopped);
        timeline.setPaused(paused, now);
        // Forgets the loudness from before the switch, so the first reading after a resume does
        // not show old sound.
        peak = 0;
    }

    float readLevel()
    {
        std::lock_guard guard(lock);
        if (timeline.paused())
            return 0;
        // Taking the peak also clears it, so each reading covers the sound since the one before.
        return std::exchange(peak, 0.0f);
    }

    bool wasDropped()
    {
        std::lock_guard guard(lock);
        return dropped;
    }

    // Stops the threads; what is queued is still written.
    void halt()
    {
        // The order matters. The reader is joined first and without the lock, because it may be
        // waiting for that lock in deliver(). Only then is the queue closed, under the lock so
        // that the writer cannot miss the change between its test and its sleep, and the writer is
        // joined after it has drained the queue.
        stopApps.store(true);
        if (apps.joinable())
            apps.join();
        {
            std::lock_guard guard(lock);
            finished = true;
            closed = true;
        }
        ready.notify_all();
        if (writer.joinable())
            writer.join();
    }

    // Once the microphone is stopped: the file finished, with its warning.
    std::optional<QString> finish()
    {
        halt();
        // The writer has been joined by now, so what written() answers is final.
        const bool apps = call && file->written(kAppsTrack);
        const bool mic = file->written(micTrack);
        std::optional<QString> warning;
        {
            std::lock_guard guard(lock);
            // Without a written track there is nothing to keep: the file is abandoned and the
            // first failure, if there was one, becomes the error.
            if (!origin || (!apps && !mic)) {
                file->abandon();
                throw MeetingError(failure.value_or(kNothingCaptured));
            }
            // Only one warning is given, the first that applies: a reported failure, a late write
            // error, a missing track of a call, then dropped sound.
            if (failure)
                warning = failure;
            else if (broken)
                warning = call ? kCannotSave : kMicrophoneInterrupted;
            else if (call && !mic)
                warning = kOnlySystemSound;
            else if (call && !apps)
                warning = kOnlyMicrophone;
            else if (dropped)
                warning = kDropped;
        }
        try {
            file->finish();
        } catch (const std::exception& e) {
            qCWarning(lcMeetingRecorder) << "Finishing meeting audio:" << e.what();
            throw MeetingError(kCannotFinish);
        }
        return warning;
    }
};

MeetingRecorder::MeetingRecorder(AudioInput& input, SystemSound* sound, Clock& clock)
    : m_input(input), m_sound(sound), m_clock(clock)
{
}

MeetingRecorder::~MeetingRecorder()
{
    // The watch goes first because its callback uses this object. The microphone is stopped next,
    // so its handler adds nothing while the take winds down.
    m_watch.reset();
    if (m_microphone)
        m_microphone->stop();
    // The take ends its threads; the file keeps its whole fragments.
    m_take.reset();
}

MeetingRecorderFactory MeetingRecorder::factory(const Platform& platform)
{
    // The pointers are copied out, so the factory does not depend on the Platform object itself.
    // The input and the clock are dereferenced for each recorder and must not be null; the system
    // sound may be.
    AudioInput* input = platform.audioInput;
    SystemSound* sound = platform.systemSound;
    Clock* clock = platform.clock;
    return [input, sound, clock]() -> std::shared_ptr<MeetingAudioRecording> {
        return std::make_shared<MeetingRecorder>(*input, sound, *clock);
    };
}

void MeetingRecorder::repair(const QString& path)
{
    // The suffix decides the kind, matching what start() writes: a .mov for a call, an .m4a for
    // the microphone alone. Any other suffix is treated as m4a.
    const MeetingAudioFile::Kind kind = path.endsWith(QStringLiteral(".mov"), Qt::CaseInsensitive)
                                            ? MeetingAudioFile::Kind::mov
                                            : MeetingAudioFile::Kind::m4a;
    rewriteIndexFirst(path, Tail::mayBeCut, MeetingAudioFile::muxer(kind));
}

QStringList MeetingRecorder::repairUnfinished(const QStringList& recordings)
{
    QStringList repaired;
    for (const QString& file : recordings) {
        // A file already in order is skipped and not listed, so an empty answer means that nothing
        // on disk was repaired.
        if (!stillFragmented(file))
            continue;
        try {
            repair(file);
            repaired << file;
        } catch (const std::exception& e) {
            qCWarning(lcMeetingRecorder) << "An interrupted recording stays fragmented:" << e.what();
        }
    }
    return repaired;
}

QCoro::Task<> MeetingRecorder::start(QString destination, bool includeApps, CancelToken token)
{
    if (m_used || !isNewLocalFile(destination))
        throw MeetingError(kNewDestination);
    if (!m_input.defaultInput())
        throw MeetingError(kMicrophoneAccess);
    if (token.cancelled())
        throw MeetingCancelled();
    // Set only after the cheap checks, so a refused destination, a missing microphone or an early
    // cancel does not use the recorder up. A failure from here on does.
    m_used = true;

    std::unique_ptr<AudioCapture> microphone = m_input.open();
    const AudioFormat format = microphone ? microphone->format() : AudioFormat{};
    // The handler reads channel 0 as floats and delivers a single channel, so any other format is
    // refused before a file is created.
    if (!format.usable() || format.channels != 1 || format.sample != AudioFormat::Sample::float32)
        throw MeetingError(kMicrophoneDidNotStart);

    QPointer<MeetingRecorder> self(this);
    std::shared_ptr<SoundCapture> apps;
    if (includeApps) {
        if (!m_sound)
            throw MeetingError(kNoSystemSound);
        SystemSound* sound = m_sound;
        // The sound server may take seconds to answer.
        std::function<std::shared_ptr<SoundCapture>()> open = [sound] {
            return std::shared_ptr<SoundCapture>(sound->captureOutput());
        };
        bool opened = true;
        try {
            apps = co_await offMainThread(std::move(open));
        } catch (const std::exception& e) {
            qCWarning(lcMeetingRecorder) << "Other apps' sound:" << e.what();
            // Only noted here; the error is thrown after the test below, since the recorder may
            // have been destroyed while the sound server was answering.
            opened = false;
        }
        if (!self)
            co_return;
        if (!opened || !apps)
            throw MeetingError(kNoSystemSound);
        if (token.cancelled())
            throw MeetingCancelled();
    }

    auto take = std::make_shared<Take>();
    take->call = includeApps;
    take->micTrack = includeApps ? 1 : 0;
    take->micPlace.emplace(format.sampleRate);
    take->report = [self](const QString& message) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, message] {
                if (self && self->m_interrupted)
                    self->m_interrupted(message);
            },
            Qt::QueuedConnection);
    };
    try {
        std::vector<MeetingAudioFile::Track> tracks;
        if (includeApps)
            tracks = {{kCallRate, 2, 192000}, {kCallRate, 1, 96000}};
        else
            tracks = {{kMicrophoneRate, 1, 96000}};
        take->file = std::make_unique<MeetingAudioFile>(
            destination, includeApps ? MeetingAudioFile::Kind::mov : MeetingAudioFile::Kind::m4a, tracks);
    } catch (const std::system_error& e) {
        // The file may have appeared since the check at the top, so this gives the same sentence
        // as that check.
        if (e.code() == std::errc::file_exists)
            throw MeetingError(kNewDestination);
        qCWarning(lcMeetingRecorder) << "Creating the meeting file:" << e.what();
        throw MeetingError(kCannotOpen);
    } catch (const std::exception& e) {
        qCWarning(lcMeetingRecorder) << "Creating the meeting file:" << e.what();
        throw MeetingError(kCannotOpen);
    }
    // The threads get a plain pointer. A shared one could make a thread the last owner of the
    // take, whose destructor would then join the very thread it runs on. The pointer stays valid
    // because halt() joins both threads before the take dies.
    Take* raw = take.get();
    take->writer = std::thread([raw] { raw->write(); });

    const AudioCapture::Handler handler = [take](const PcmBuffer& buffer) { take->microphone(buffer); };
    // Seeded with the present time, so a microphone that never delivers a buffer is judged from
    // now and not from zero.
    take->micHeard.store(m_clock.now().count());
    const QString failure = co_await microphone->startLater(kCaptureFrames, handler);
    // The clean-up uses only local variables, so it also works when the recorder is gone. The
    // microphone stops first, then the writer is joined, and only then is the file abandoned, so
    // nobody is still writing to it.
    if (!self || !failure.isEmpty() || token.cancelled()) {
        microphone->stop();
        take->halt();
        take->file->abandon();
        if (!self)
            co_return;
        if (!failure.isEmpty()) {
            qCWarning(lcMeetingRecorder) << "The microphone:" << failure;
            throw MeetingError(kMicrophoneDidNotStart);
        }
        throw MeetingCancelled();
    }
    if (apps) {
        // The reader is the capture's one thread from here on.
        take->apps = std::thread([raw, apps] { raw->readApps(apps); });
    }
    // The members are filled only after everything has started, so after a failed start the
    // recorder still counts as idle and stop() returns none.
    m_take = std::move(take);
    m_microphone = std::move(microphone);
    m_destination = destination;
    watchMicrophone();
}

void MeetingRecorder::watchMicrophone()
{
    m_watch = m_clock.every(std::chrono::seconds(1), [this] {
        if (!m_take)
            return;
        const Duration heard{m_take->micHeard.load()};
        // With a last buffer at 10.0 s and ticks on the full second, 13.0 s is exactly the limit
        // and passes, and 14.0 s reports the stall. Later ticks repeat the call, but fail() keeps
        // only the first.
        if (m_clock.now() - heard > kStalledLimit)
            m_take->microphoneStopped();
    });
}

void MeetingRecorder::setPaused(bool paused)
{
    if (!m_take)
        throw MeetingError(kStopped);
    m_take->setPaused(paused, m_clock.now());
}

float MeetingRecorder::readLevel()
{
    return m_take ? m_take->readLevel() : 0.0f;
}

QCoro::Task<std::optional<QString>> MeetingRecorder::stop()
{
    if (!m_take)
        co_return std::nullopt;
    m_watch.reset();
    // Emptying the member at once makes the recorder idle for other calls during the wait below,
    // and a second stop() returns none. The local copy keeps the take alive.
    std::shared_ptr<Take> take = std::exchange(m_take, {});
    // Once stopped, no call of the handler runs or will run.
    m_microphone->stop();
    m_microphone.reset();
    std::function<std::optional<QString>()> finish = [take] { return take->finish(); };
    QPointer<MeetingRecorder> self(this);
    std::optional<QString> warning;
    std::exception_ptr error;
    try {
        // Finishing waits for the queue to be written out, so it runs off the main thread. The
        // function holds the take and not the recorder, which may be destroyed meanwhile.
        warning = co_await offMainThread(std::move(finish));
    } catch (...) {
        // Kept for later so that the dropped state is recorded on the failing path too.
        error = std::current_exception();
    }
    if (self)
        m_dropped = take->wasDropped();
    if (error)
        std::rethrow_exception(error);
    co_return warning;
}

bool MeetingRecorder::dropped() const
{
    return m_take ? m_take->wasDropped() : m_dropped;
}

QString MeetingRecorder::destination() const
{
    return m_destination;
}

} // namespace molvik
