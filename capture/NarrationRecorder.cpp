/*
 * Turns microphone buffers into a CAF file that lines up with the first frame of a screen
 * recording. A delivered buffer is resampled to 48 kHz if needed, given a capture time by the
 * timeline, and appended by the sample sink, which pads, trims or silences it against that time.
 * The file grows in a hidden folder beside its destination and moves there when the take is
 * stopped; a cancelled or failed take removes the folder. Callers attach, start, then stop or
 * cancel. One mutex guards the recorder's state, a second the samples.
 */
#include "capture/NarrationRecorder.h"

#include "capture/CaptureProblem.h"
#include "platform/media/Resampler.h"
#include "capture/SoundPlacement.h"
#include "platform/AudioInput.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <system_error>

namespace molvik {
namespace {

// Frames at 48 kHz in a span of time, rounded half away from zero.
long long framesRounded(Duration d)
{
    // Duration counts nanoseconds, and 48 frames per millisecond is 48 per 1,000,000 ns, so
    // integers suffice: 10,417 ns scales to 500,016, plus half is 1,000,016, which is frame 1. The
    // negative branch rounds the magnitude, because integer division truncates toward zero.
    const long long scaled = d.count() * 48;
    const long long half = 500000;
    return scaled >= 0 ? (scaled + half) / 1000000 : -((-scaled + half) / 1000000);
}

// Frames at 48 kHz in a span of time, rounded up.
long long framesUp(Duration d)
{
    // Truncation alone already rounds a negative value up: -1.5 frames becomes -1. A positive
    // value needs the added 999999, so that 1 ns (scaled 48) still gives one frame.
    const long long scaled = d.count() * 48;
    return scaled >= 0 ? (scaled + 999999) / 1000000 : -((-scaled) / 1000000);
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

// --- NarrationRecord ---

bool NarrationRecord::write(const QString& folder) const
{
    QJsonObject object;
    object.insert(QStringLiteral("take"), take);
    object.insert(QStringLiteral("offset"), placed.offset);
    return writeFileAtomically(folder + QLatin1Char('/') + kName, QJsonDocument(object).toJson(QJsonDocument::Compact),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

std::optional<NarrationRecord> NarrationRecord::read(const QString& folder)
{
    constexpr qint64 kLargest = 4096;
    const FileRead file = readRegularFile(folder + QLatin1Char('/') + kName, kLargest);
    if (file.outcome != FileRead::Outcome::read)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.bytes).object();
    const QJsonValue take = object.value(QStringLiteral("take"));
    const QJsonValue offset = object.value(QStringLiteral("offset"));
    if (!take.isString() || !offset.isDouble() || !std::isfinite(offset.toDouble()))
        return std::nullopt;
    NarrationRecord record;
    record.take = take.toString();
    record.placed.offset = offset.toDouble();
    // Only a plain name beside the movie.
    if (record.take.isEmpty() || record.take.contains(QLatin1Char('/')) || record.take.startsWith(QLatin1Char('.')))
        return std::nullopt;
    return record;
}

// --- NarrationSamples ---

NarrationSamples::NarrationSamples(QString destination) : m_destination(std::move(destination))
{
    m_folder = QFileInfo(m_destination).absolutePath() + QStringLiteral("/.voice-") +
               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

NarrationSamples::~NarrationSamples()
{
    cancel();
}

void NarrationSamples::checkDestination() const
{
    if (!m_destination.startsWith(QLatin1Char('/')) ||
        QFileInfo(m_destination).suffix().toLower() != QLatin1String("caf"))
        throw CaptureProblem(kWrongDestination);
    // lstat does not follow links, so a dangling link under that name counts as a file already
    // there.
    struct stat info;
    if (::lstat(native(m_destination).constData(), &info) == 0)
        throw std::system_error(EEXIST, std::generic_category(), "A file with that name already exists");
}

void NarrationSamples::screenFrame(Duration at)
{
    if (m_closed || m_origin)
        return;
    // The origin is set before the replay, otherwise append would hold the same buffers again.
    // They are taken out of m_held first and go through append oldest first.
    m_origin = at;
    auto held = std::exchange(m_held, {});
    m_heldFrames = 0;
    for (const auto& [buffer, when] : held)
        append(buffer, when);
}

void NarrationSamples::record(std::exception_ptr error)
{
    if (!m_failure)
        m_failure = error;
    // What the file holds now may be cut anywhere: no crash may mix it in.
    if (m_ownsFolder)
        QFile::remove(m_folder + QLatin1Char('/') + NarrationRecord::kName);
}

// Overwrites m_scratch, so append fills it with samples after the silence is written. 2500 frames
// with a chunk of 1024 go out as 1024, 1024 and 452.
void NarrationSamples::writeSilence(long long frames, qsizetype chunk)
{
    m_scratch.assign(size_t(chunk), 0.0f);
    while (frames > 0) {
        const long long now = std::min<long long>(frames, chunk);
        m_file->write(m_scratch.data(), now);
        frames -= now;
    }
}

void NarrationSamples::append(const PcmBuffer& buffer, Duration at)
{
    const qsizetype n = buffer.frameLength();
    if (m_closed || m_failure || !m_stoppedBy.isEmpty() || n < 1)
        return;
    const AudioFormat& format = buffer.format();
    if (n > kLargestBuffer || format.sample != AudioFormat::Sample::float32 || format.sampleRate != kRate ||
        format.channels != 1 || !buffer.floatChannel(0)) {
        m_stoppedBy = kUnsupportedFormat;
        return;
    }
    if (!m_origin) {
        m_held.emplace_back(buffer, at);
        m_heldFrames += n;
        while (m_heldFrames > kGapFrames) {
            m_heldFrames -= m_held.front().first.frameLength();
            m_held.pop_front();
        }
        return;
    }
    // Ends at or before the first screen frame: nothing of it is in the movie.
    if (at + fromSeconds(double(n) / kRate) <= *m_origin)
        return;

    try {
        if (!m_file) {
            checkDestination();
            if (::mkdir(native(m_folder).constData(), 0700) != 0)
                throw std::system_error(errno, std::generic_category(), "Couldn’t make the narration folder");
            // Set once mkdir has succeeded, so cancel does not delete a folder this take did not
            // make.
            m_ownsFolder = true;
            m_file = AudioFile::create(m_folder + QLatin1Char('/') + NarrationRecord::kSound, kRate, 1);
            m_first = at;
            // Without its record a take left by a crash is only removed.
            NarrationRecord{QFileInfo(m_destination).fileName(), {toSeconds(at - *m_origin), {}}}.write(m_folder);
        }

        // Positions count from the first written buffer, not from the first screen frame, so the
        // first target is 0. The distance between the two is carried by the result's offset.
        const long long target = framesRounded(at - *m_first);
        if (target - m_file->frames() > kGapFrames) {
            m_stoppedBy = kInterrupted;
            return;
        }
        const SoundStep step = soundStep(target, m_file->frames(), n, kDriftFrames);
        if (step.silence > 0)
            writeSilence(step.silence, n);
        const auto skip = qsizetype(step.skip);
        if (skip >= n)
            return;
        const qsizetype count = n - skip;

        m_scratch.resize(size_t(n));
        if (m_muted) {
            std::fill(m_scratch.begin(), m_scratch.begin() + count, 0.0f);
        } else {
            // Sound from before the first screen frame, or before the latest unmute, becomes
            // silence of the same length, so the file's timing holds. A buffer starting 10 ms
            // before the first screen frame has its first 480 frames zeroed.
            const Duration threshold = std::max(m_audibleFrom.value_or(*m_origin), *m_origin);
            const long long quiet = framesUp(threshold - at);
            // quiet counts from the buffer's first frame, while the copy starts at skip. With n
            // 1024, quiet 480 and skip 100, 380 frames of the copy are zeroed; a negative quiet
            // gives 0.
            const qsizetype silent =
                qsizetype(std::max<long long>(std::min<long long>(quiet, n) - skip, 0));
            const float* samples = buffer.floatChannel(0);
            std::copy(samples + skip, samples + n, m_scratch.begin());
            std::fill(m_scratch.begin(), m_scratch.begin() + std::min(silent, count), 0.0f);
        }
        m_file->write(m_scratch.data(), count);
    } catch (...) {
        // The error is kept for finish to rethrow, since append usually runs in the capture's
        // callback and not under the caller who stops the take.
        record(std::current_exception());
    }
}

void NarrationSamples::setMuted(bool muted, Duration now)
{
    // A repeated unmute must not move m_audibleFrom forward, which would silence sound captured in
    // between.
    if (muted == m_muted)
        return;
    m_muted = muted;
    // Buffers reach the sink after they were captured, so some from the muted stretch can still
    // arrive; this time keeps them silent.
    if (!muted)
        m_audibleFrom = now;
}

NarrationResult NarrationSamples::finish()
{
    if (m_failure) {
        const std::exception_ptr failure = m_failure;
        cancel();
        std::rethrow_exception(failure);
    }
    if (m_closed || !m_first || !m_origin || !m_file || m_file->frames() < 1) {
        // A take that was stopped before anything was written reports the reason for the stop; one
        // already cancelled or finished reports that nothing was captured.
        const QString why = m_stoppedBy.isEmpty() || m_closed ? kNothingCaptured : m_stoppedBy;
        cancel();
        throw CaptureProblem(why);
    }
    const QString working = m_folder + QLatin1Char('/') + NarrationRecord::kSound;
    try {
        m_file->close();
        m_file.reset();
        if (::chmod(native(working).constData(), 0600) != 0)
            throw std::system_error(errno, std::generic_category(), "Couldn’t protect the narration");
        if (renameNoReplace(native(working).constData(), native(m_destination).constData()) != 0)
            throw std::system_error(errno ? errno : EIO, std::generic_category(), "Couldn’t move the narration");
    } catch (...) {
        cancel();
        throw;
    }
    NarrationResult result;
    // A first buffer captured 250 ms after the screen frame gives 0.25; one captured 10 ms before
    // it gives -0.01.
    result.offset = toSeconds(*m_first - *m_origin);
    if (!m_stoppedBy.isEmpty())
        result.notice = m_stoppedBy + kKeptBefore;
    cancel();
    return result;
}

// Can be called repeatedly: m_ownsFolder is cleared, so the destructor has nothing left to delete
// after finish or an earlier cancel. The file is released before its folder is removed.
void NarrationSamples::cancel()
{
    m_closed = true;
    m_held.clear();
    m_file.reset();
    if (m_ownsFolder) {
        QDir(m_folder).removeRecursively();
        m_ownsFolder = false;
    }
}

// --- MicrophoneTimeline ---

Duration MicrophoneTimeline::span(long long frames) const
{
    return fromSeconds(double(frames) / m_rate);
}

// Finds a buffer's first frame by counting frames from an anchor, and reconsiders the anchor once
// per 48 buffers. It must be called once for each buffer, in order, since m_count advances each
// time.
Duration MicrophoneTimeline::place(qsizetype frames, Duration arrived)
{
    const Duration estimate = arrived - span(frames);
    if (!m_started) {
        m_started = true;
        m_anchor = estimate;
    }
    // The smallest deviation is kept because a delayed delivery can only add lateness: stamps 3, 7
    // and 5 ms late give 3.
    m_windowLow = std::min(m_windowLow, estimate - (m_anchor + span(m_count)));
    // With lows of 4 ms and then 3 ms, the first window shifts nothing and the second shifts 3 ms.
    // A low of -2 ms shifts at once.
    if (++m_inWindow == kWindow) {
        Duration shift{};
        // Arrivals earlier than their place are never scheduling: the device
        // runs ahead, or the first buffer came late. Lateness must last.
        if (m_windowLow < -kDeadBand)
            shift = m_windowLow;
        else if (m_windowLow > kDeadBand && m_previousLow > kDeadBand)
            shift = std::min(m_windowLow, m_previousLow);
        m_anchor += shift;
        // The remembered low is restated against the moved anchor, so lateness already corrected
        // is not counted again in the next window.
        m_previousLow = m_windowLow - shift;
        m_inWindow = 0;
        m_windowLow = Duration::max();
    }
    const Duration at = m_anchor + span(m_count);
    m_count += frames;
    return at;
}

// --- NarrationRecorder ---

NarrationRecorder::NarrationRecorder(QString destination, AudioInput& input, Clock& clock)
    : m_input(input), m_clock(clock), m_samples(std::move(destination))
{
}

// The flag is cleared first so that a startLater still suspended returns without touching the
// destroyed recorder. After a stop, cancel does nothing and the delivered file stays.
NarrationRecorder::~NarrationRecorder()
{
    *m_alive = false;
    cancel();
}

void NarrationRecorder::attach()
{
    std::lock_guard lock(m_lock);
    if (m_closed || m_attached || m_capture)
        throw CaptureProblem(kInUse);
    m_attached = true;
}

void NarrationRecorder::screenFrame(Duration at)
{
    std::lock_guard queue(m_queue);
    m_samples.screenFrame(at);
}

void NarrationRecorder::prepare()
{
    if (m_closed || !m_attached || m_capture)
        throw CaptureProblem(kNotAttached);
    {
        std::lock_guard queue(m_queue);
        m_samples.checkDestination();
    }
    if (!m_input.defaultInput())
        throw CaptureProblem(kNoMicrophone);
    std::unique_ptr<AudioCapture> capture = m_input.open();
    const AudioFormat format = capture ? capture->format() : AudioFormat{};
    if (!format.usable() || format.channels != 1 || format.sample != AudioFormat::Sample::float32)
        throw CaptureProblem(kUnavailable);
    capture->setName(QStringLiteral("Narration"));
    {
        std::lock_guard queue(m_queue);
        try {
            if (format.sampleRate != NarrationSamples::kRate)
                m_resampler = std::make_unique<Resampler>(int(format.sampleRate), NarrationSamples::kRate, 1);
        } catch (const MediaError&) {
            throw CaptureProblem(kCannotRecord);
        }
        m_timeline.emplace(NarrationSamples::kRate);
    }
    // Assigned last: if anything above throws, there is no capture and stop answers kNotRecording.
    m_capture = std::move(capture);
}

void NarrationRecorder::started(const QString& failure)
{
    if (failure.isEmpty())
        return;
    close();
    std::lock_guard queue(m_queue);
    m_samples.cancel();
    throw CaptureProblem(kDidNotStart);
}

void NarrationRecorder::start()
{
    std::lock_guard lock(m_lock);
    prepare();
    started(m_capture->start(kCaptureFrames, [this](const PcmBuffer& buffer) { deliver(buffer); }));
}

QCoro::Task<> NarrationRecorder::startLater()
{
    AudioCapture* capture = nullptr;
    {
        // The lock ends with this block, before the co_await, so stop or cancel can run while the
        // start is pending.
        std::lock_guard lock(m_lock);
        prepare();
        capture = m_capture.get();
    }
    const AudioCapture::Handler handler = [this](const PcmBuffer& buffer) { deliver(buffer); };
    const std::shared_ptr<bool> alive = m_alive;
    const QString failure = co_await capture->startLater(kCaptureFrames, handler);
    // Read through the coroutine's own copy of the pointer, and before m_lock, which is itself a
    // member of the recorder.
    if (!*alive)
        co_return;
    std::lock_guard lock(m_lock);
    // Stopped or cancelled while the server answered: that decided the take.
    if (m_closed)
        co_return;
    started(failure);
}

// On the capture's thread.
void NarrationRecorder::deliver(const PcmBuffer& buffer)
{
    std::lock_guard queue(m_queue);
    if (m_samples.closed() || !m_timeline)
        return;
    const Duration arrived = fromSeconds(buffer.time);
    // Without a resampler, a buffer at another rate also goes this way, and append ends the take
    // with kUnsupportedFormat.
    if (!m_resampler || buffer.format().sampleRate == NarrationSamples::kRate) {
        m_samples.append(buffer, m_timeline->place(buffer.frameLength(), arrived));
        return;
    }
    // The converter holds a few frames back; the ones it hands out now left
    // the device that much before the buffer arrived.
    for (auto& channel : m_converted)
        channel.clear();
    const float* in = buffer.floatChannel(0);
    try {
        m_resampler->convert(&in, int(buffer.frameLength()), m_converted);
    } catch (const MediaError&) {
        return;
    }
    const qsizetype made = qsizetype(m_converted.empty() ? 0 : m_converted[0].size());
    if (made == 0)
        return;
    // The delay is counted in 48 kHz frames: 48 of them move the arrival back by 1 ms.
    const Duration held = fromSeconds(double(m_resampler->delay()) / NarrationSamples::kRate);
    PcmBuffer converted(AudioFormat::floatMono(NarrationSamples::kRate), made);
    converted.setFrameLength(made);
    std::copy(m_converted[0].begin(), m_converted[0].end(), converted.floatChannel(0));
    m_samples.append(converted, m_timeline->place(made, arrived - held));
}

void NarrationRecorder::close()
{
    m_closed = true;
    // Once stop() returns no delivery runs; the queue is not held here, so
    // one that waits for it can finish.
    if (m_capture)
        m_capture->stop();
    m_capture.reset();
}

NarrationResult NarrationRecorder::stop()
{
    std::lock_guard lock(m_lock);
    if (m_closed || !m_capture)
        throw CaptureProblem(kNotRecording);
    close();
    std::lock_guard queue(m_queue);
    return m_samples.finish();
}

void NarrationRecorder::cancel()
{
    std::lock_guard lock(m_lock);
    if (m_closed)
        return;
    close();
    std::lock_guard queue(m_queue);
    m_samples.cancel();
}

void NarrationRecorder::setMuted(bool muted)
{
    // The clock is read before waiting for m_queue, so a write in progress does not push back the
    // moment from which sound is audible.
    const Duration now = m_clock.now();
    std::lock_guard queue(m_queue);
    m_samples.setMuted(muted, now);
}

bool NarrationRecorder::muted() const
{
    std::lock_guard queue(m_queue);
    return m_samples.muted();
}

} // namespace molvik
