/*
 * Turns camera frames into a QuickTime movie that lasts as long as a given screen recording.
 * Frames arrive on the camera's thread, wait in a short queue, and go from a thread of
 * PresenterCapture to PresenterWriter::append, which opens the movie on the first usable frame and
 * holds pictures back about 0.2 s before encoding. The queue, the origin and the flags are shared
 * under m_lock. The writer has no lock, so freeze() must come before finish() or cancel() uses it
 * from another thread. Finishing trims or extends the pictures to the screen's length, checks the
 * written file and renames it.
 */
#include "capture/PresenterCapture.h"
#include "platform/lazy/LazyLibrary.h"

#include "capture/CameraFeed.h"
#include "capture/CaptureProblem.h"
#include "platform/Files.h"
#include "platform/Json.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace molvik {

namespace {

// Adding half the divisor before dividing rounds a non-negative time to the nearest tick: 33333333
// ns gives 2000, where plain truncation would leave 1999. append() turns negative times away
// first.
constexpr int64_t ticks(Duration d)
{
    // Nearest tick of the movie's time scale.
    return (d.count() * PresenterWriter::kTimeScale + 500000000) / 1000000000;
}

// Pictures younger than this are held back from the encoder (a few of the
// camera's buffers), so those taken after the screen's last can be left out.
constexpr int64_t kHoldTicks = PresenterWriter::kTimeScale / 5;
// The held last picture is shown again this long before the end.
constexpr int64_t kTailTicks = PresenterWriter::kTimeScale / 600;

} // namespace

struct PresenterWriter::Media {
    // First member, so destroyed last: the destructor's body and the converter have finished with
    // FFmpeg before it goes.
    const lazy::Use use;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    // Written one packet late: its length is known once the next one comes.
    AVPacket* waiting = nullptr;
    bool hasWaiting = false;
    CameraFrame::Format layout = CameraFrame::Format::bgrx;
    QSize size;
    // Only for layouts the encoder does not take.
    std::unique_ptr<PictureConverter> converter;

    // Also runs on a movie that begin() left half built, so the pointers may be null; FFmpeg's
    // free functions accept that. pb is closed first because avformat_free_context() does not
    // close it.
    ~Media()
    {
        converter.reset();
        av_packet_free(&packet);
        av_packet_free(&waiting);
        avcodec_free_context(&codec);
        if (format) {
            avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

// Touches no disk yet. The partial file shares the destination's folder, so the final rename never
// crosses file systems.
PresenterWriter::PresenterWriter(const QString& destination)
    : m_destination(destination),
      m_partial(QFileInfo(destination).absolutePath() + QStringLiteral("/.presenter-") +
                json::uuidUpper(QUuid::createUuid()) + QStringLiteral(".mov"))
{
}

PresenterWriter::~PresenterWriter()
{
    cancel();
}

void PresenterWriter::begin(const CameraFrame& frame)
{
    auto media = std::make_unique<Media>();
    const QByteArray path = QFile::encodeName(m_partial);
    // Reserve the name first: the partial file is never one we did not make.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(std::string("Can’t create the presenter video: ") + std::strerror(errno));
    ::close(fd);
    // From here on cancel() sees a started movie and removes the partial file, so a failure
    // further down leaves nothing behind. When open() fails, m_media stays null and a file of that
    // name made by someone else is left alone.
    m_media = std::move(media);
    Media& m = *m_media;
    int code = avformat_alloc_output_context2(&m.format, nullptr, "mov", path.constData());
    if (code < 0)
        throw MediaError::fromCode("Can’t create the presenter video", code);

    m.layout = frame.format;
    m.size = frame.size;
    H264Settings settings;
    settings.size = frame.size;
    settings.timeBase = AVRational{1, int(kTimeScale)};
    // writePackets() takes the gap to the next packet as a picture's duration, which needs packets
    // in display order.
    settings.reordering = false;
    settings.threads = 2;
    if (frame.format == CameraFrame::Format::nv12)
        settings.pixels = AV_PIX_FMT_NV12;
    try {
        m.codec = openH264(settings);
    } catch (const std::exception&) {
        throw CaptureProblem(kFormatUnavailable);
    }
    AVStream* stream = avformat_new_stream(m.format, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, m.codec) < 0)
        throw CaptureProblem(kFormatUnavailable);
    // A wish only: avformat_write_header() may choose another time base, so packets are rescaled
    // to the stream's before writing.
    stream->time_base = AVRational{1, int(kTimeScale)};
    m.packet = av_packet_alloc();
    m.waiting = av_packet_alloc();
    if (frame.format == CameraFrame::Format::bgrx || frame.format == CameraFrame::Format::yuyv)
        m.converter = std::make_unique<PictureConverter>(
            frame.size, *m.codec, frame.format == CameraFrame::Format::yuyv ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGR0);

    code = avio_open(&m.format->pb, path.constData(), AVIO_FLAG_WRITE);
    if (code < 0)
        throw MediaError::fromCode("Can’t create the presenter video", code);
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", kTimeScale, 0);
    av_dict_set_int(&options, "video_track_timescale", kTimeScale, 0);
    code = avformat_write_header(m.format, &options);
    av_dict_free(&options);
    if (code < 0)
        throw CaptureProblem(QStringLiteral("Couldn’t start the presenter video."));
}

EncoderPicture PresenterWriter::picture(const CameraFrame& frame)
{
    Media& m = *m_media;
    if (m.converter)
        return m.converter->convert(frame.planes.data(), frame.strides.data());
    // The camera's own buffer, kept alive for as long as the encoder holds it.
    AVFrame* shown = av_frame_alloc();
    if (!shown)
        throw CaptureProblem(kFrameFailed);
    // Owns the frame at once, so the throws below free it. The captured Use lives as long as the
    // picture, which may outlast m_media.
    EncoderPicture picture(shown, [use = lazy::Use()](const AVFrame* f) {
        AVFrame* owned = const_cast<AVFrame*>(f);
        av_frame_free(&owned);
    });
    shown->format = m.codec->pix_fmt;
    shown->width = frame.size.width();
    shown->height = frame.size.height();
    auto* keeper = new std::shared_ptr<const void>(frame.keep);
    // The buffer names the first plane's bytes, but its release callback drops the keeper and so
    // ends the hold on all planes. Having a buffer also lets av_frame_clone() share the pixels
    // instead of copying them.
    shown->buf[0] = av_buffer_create(
        const_cast<uint8_t*>(frame.planes[0]), size_t(frame.strides[0]) * size_t(frame.size.height()),
        [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<const void>*>(opaque); }, keeper,
        AV_BUFFER_FLAG_READONLY);
    // The callback does not run when creation fails, so the keeper is deleted by hand.
    if (!shown->buf[0]) {
        delete keeper;
        throw CaptureProblem(kFrameFailed);
    }
    for (int i = 0; i < frame.planeCount(); ++i) {
        shown->data[i] = const_cast<uint8_t*>(frame.planes[size_t(i)]);
        shown->linesize[i] = frame.strides[size_t(i)];
    }
    return picture;
}

void PresenterWriter::append(const CameraFrame& frame, Duration elapsed)
{
    if (m_failure || elapsed < Duration::zero() || !frame.valid())
        return;
    // Tested for the first frame alone: at 799 ms it still starts the movie, at 800 ms the whole
    // take fails.
    if (!m_lastTime && elapsed >= kSyncLimit) {
        m_failure = std::make_exception_ptr(CaptureProblem(kNotInSync));
        return;
    }
    try {
        if (!m_media)
            begin(frame);
    } catch (...) {
        m_failure = std::current_exception();
        return;
    }
    if (frame.format != m_media->layout || frame.size != m_media->size)
        return;
    // The first frame starts the movie with the screen's.
    const int64_t t = m_lastTime ? ticks(elapsed) : 0;
    // Encoder times must rise, so a late frame or one that rounds to the same tick is dropped. A
    // first frame at 500 ms is stored at 0, yet one at 533 ms keeps its true 31980.
    if (m_lastTime && t <= *m_lastTime)
        return;
    try {
        m_held.push_back(Held{picture(frame), t});
        m_lastTime = t;
        // Encodes what is more than 12000 ticks older than the newest. At 30 pictures a second and
        // t = 24000, those at 12000 to 24000 stay: seven pictures for finish() to choose from.
        while (!m_held.empty() && m_held.front().time < t - kHoldTicks) {
            encode(m_held.front().picture, m_held.front().time);
            m_held.pop_front();
        }
    } catch (const CaptureProblem&) {
        m_failure = std::current_exception();
    } catch (const std::exception&) {
        m_failure = std::make_exception_ptr(CaptureProblem(kFrameFailed));
    }
}

// The clone shares the pixels but has its own pts, so one picture can be encoded twice, as
// finish() does with the last. Packets are drained after each send, which keeps the encoder ready
// for the next.
void PresenterWriter::encode(const EncoderPicture& picture, int64_t time)
{
    Media& m = *m_media;
    AVFrame* shown = av_frame_clone(picture.get());
    if (!shown)
        throw CaptureProblem(kFrameFailed);
    shown->pts = time;
    const int sent = avcodec_send_frame(m.codec, shown);
    av_frame_free(&shown);
    if (sent < 0)
        throw MediaError::fromCode("Can’t encode the presenter video", sent);
    m_lastPicture = picture;
    writePackets(std::nullopt);
}

// Without end, the newest packet stays in waiting for a later call; with end, it is written too
// and lasts until then. Times 0, 2000 and 4000 with end 5000 get durations 2000, 2000 and 1000.
// Durations are worked out before rescaling, while both times are in the codec's time base.
void PresenterWriter::writePackets(std::optional<int64_t> end)
{
    Media& m = *m_media;
    AVStream* stream = m.format->streams[0];
    for (;;) {
        const int received = avcodec_receive_packet(m.codec, m.packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            break;
        if (received < 0)
            throw MediaError::fromCode("Can’t encode the presenter video", received);
        if (m.hasWaiting) {
            // No reordering: each picture lasts until the next one.
            m.waiting->duration = m.packet->pts - m.waiting->pts;
            av_packet_rescale_ts(m.waiting, m.codec->time_base, stream->time_base);
            m.waiting->stream_index = 0;
            const int written = av_interleaved_write_frame(m.format, m.waiting);
            if (written < 0)
                throw MediaError::fromCode("Can’t write the presenter video", written);
        }
        av_packet_unref(m.waiting);
        av_packet_move_ref(m.waiting, m.packet);
        m.hasWaiting = true;
    }
    if (end && m.hasWaiting) {
        m.waiting->duration = *end - m.waiting->pts;
        av_packet_rescale_ts(m.waiting, m.codec->time_base, stream->time_base);
        m.waiting->stream_index = 0;
        const int written = av_interleaved_write_frame(m.format, m.waiting);
        m.hasWaiting = false;
        if (written < 0)
            throw MediaError::fromCode("Can’t write the presenter video", written);
    }
}

void PresenterWriter::finish(MovieLength length)
{
    // Runs on success as well, when the rename has already emptied the partial name and only
    // memory is left to release.
    struct Always {
        PresenterWriter& writer;
        ~Always() { writer.cancel(); }
    } always{*this};

    if (m_failure)
        std::rethrow_exception(m_failure);
    if (!m_media || !m_lastTime || length.value <= 0 || length.scale <= 0)
        throw CaptureProblem(kNoFrames);
    // Rounded up so the movie is not shorter than the screen's: 100 at scale 90000 is 66.7 ticks
    // and becomes 67.
    const int64_t end = av_rescale_rnd(length.value, kTimeScale, length.scale, AV_ROUND_UP);
    // Pictures taken after the screen movie ended are left out.
    while (!m_held.empty() && m_held.back().time >= end)
        m_held.pop_back();
    std::optional<int64_t> last;
    if (!m_held.empty())
        last = m_held.back().time;
    else if (m_lastPicture)
        last = m_lastTime;
    if (!last)
        throw CaptureProblem(kNoFrames);
    if (end - *last >= ticks(kSyncLimit))
        throw CaptureProblem(kCameraStopped);

    Media& m = *m_media;
    try {
        for (const Held& held : m_held)
            encode(held.picture, held.time);
        m_held.clear();
        // The last picture stays on screen to the end.
        const int64_t tail = end - kTailTicks;
        // Skipped when the last picture is already that close to the end. With end 300000 and a
        // last picture at 298000, it is shown again at 299900, and writePackets(end) gives that
        // copy the final 100 ticks.
        if (tail > *last)
            encode(m_lastPicture, tail);
    } catch (...) {
        throw CaptureProblem(kNotFinished);
    }
    try {
        // A null frame tells the encoder to give up all it still holds; writePackets() then reads
        // to the end of its output.
        const int drained = avcodec_send_frame(m.codec, nullptr);
        if (drained < 0)
            throw MediaError::fromCode("Can’t encode the presenter video", drained);
        writePackets(end);
        const int trailer = av_write_trailer(m.format);
        if (trailer < 0)
            throw MediaError::fromCode("Can’t write the presenter video", trailer);
        // Closed here and not left to ~Media, so that an error in the last buffered write stops
        // the move.
        const int closed = avio_closep(&m.format->pb);
        if (closed < 0)
            throw MediaError::fromCode("Can’t write the presenter video", closed);
    } catch (const std::exception&) {
        throw CaptureProblem(kNotSaved);
    }

    MovieLength written;
    try {
        written = videoLength(m_partial);
    } catch (const std::exception&) {
        throw CaptureProblem(kNotSynchronized);
    }
    // 0.0001 s is six ticks, well above the less than one tick that rounding end up can add.
    if (std::abs(written.seconds() - length.seconds()) >= 0.0001)
        throw CaptureProblem(kNotSynchronized);
    const QByteArray from = QFile::encodeName(m_partial);
    const QByteArray to = QFile::encodeName(m_destination);
    if (renameNoReplace(from.constData(), to.constData()) != 0)
        throw std::runtime_error(std::string("Can’t move the presenter video into place: ") + std::strerror(errno));
}

// The file is removed after m_media has closed it. m_failure and m_lastTime stay, so failed() and
// lastTime() still answer afterwards.
void PresenterWriter::cancel()
{
    m_held.clear();
    m_lastPicture.reset();
    const bool started = static_cast<bool>(m_media);
    m_media.reset();
    if (started)
        QFile::remove(m_partial);
}

MovieLength videoLength(const QString& movie)
{
    const lazy::Use use;
    AVFormatContext* format = nullptr;
    const QByteArray name = QFile::encodeName(movie);
    if (avformat_open_input(&format, name.constData(), nullptr, nullptr) < 0)
        throw CaptureProblem(PresenterWriter::kNoScreenLength);
    struct Close {
        AVFormatContext*& format;
        ~Close() { avformat_close_input(&format); }
    } close{format};
    int index = -1;
    for (unsigned i = 0; i < format->nb_streams && index < 0; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            index = int(i);
    }
    if (index < 0)
        throw CaptureProblem(PresenterWriter::kNoScreenLength);
    const AVStream* stream = format->streams[index];
    const AVRational base = stream->time_base;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return MovieLength{stream->duration * base.num, base.den};
    // A movie still in fragments states no length: its pictures do.
    AVPacket* packet = av_packet_alloc();
    int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
    // Packets come in decoding order, so the earliest start and latest end are searched for, not
    // taken from the first and last packet.
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) {
            if (first == AV_NOPTS_VALUE || packet->pts < first)
                first = packet->pts;
            if (last == AV_NOPTS_VALUE || packet->pts + packet->duration > last)
                last = packet->pts + packet->duration;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (first == AV_NOPTS_VALUE)
        throw CaptureProblem(PresenterWriter::kNoScreenLength);
    return MovieLength{(last - first) * base.num, base.den};
}

// m_thread is the last member declared, so all that run() uses exists before the thread starts.
PresenterCapture::PresenterCapture(const QString& destination)
    : m_writer(std::make_shared<PresenterWriter>(destination)), m_thread([this] { run(); })
{
}

// The delegated constructor has completed by the time this body runs, so a throw here still runs
// the destructor, which joins the thread.
PresenterCapture::PresenterCapture(CameraSession& session, const QString& destination)
    : PresenterCapture(destination)
{
    m_session = &session;
    m_output = session.addOutput([this](const CameraFrame& frame) { cameraFrame(frame); });
    if (m_output == 0)
        throw CaptureProblem(kNoOutput);
}

PresenterCapture::~PresenterCapture()
{
    // Once removed, the camera's thread no longer calls in.
    if (m_session && m_output)
        m_session->removeOutput(m_output);
    {
        std::lock_guard lock(m_lock);
        m_accepting = false;
        m_quit = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

void PresenterCapture::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        if (m_quit)
            break;
        const CameraFrame frame = std::move(m_queue.front());
        m_queue.pop_front();
        const Duration origin = *m_origin;
        // Marks a frame that has left the queue but is still being written; without it flush() and
        // freeze() could return too early.
        m_busy = true;
        lock.unlock();
        // Encoding runs unlocked, so the camera can queue meanwhile. A frame taken before the
        // origin gets a negative time, which append() drops.
        m_writer->append(frame, frame.time - origin);
        lock.lock();
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
    m_busy = false;
    m_idle.notify_all();
}

void PresenterCapture::screenFrame(Duration at)
{
    std::lock_guard lock(m_lock);
    if (m_accepting && !m_origin)
        m_origin = at;
}

void PresenterCapture::cameraFrame(const CameraFrame& frame)
{
    {
        std::lock_guard lock(m_lock);
        // Two waiting is as far as the encoder may fall behind.
        if (!m_accepting || !m_origin || m_queue.size() >= 2)
            return;
        m_queue.push_back(frame);
    }
    m_wake.notify_one();
}

// Accepts new frames while waiting, unlike freeze(), which is final: m_accepting is never set
// again.
void PresenterCapture::flush()
{
    std::unique_lock lock(m_lock);
    m_idle.wait(lock, [this] { return m_quit || (m_queue.empty() && !m_busy); });
}

void PresenterCapture::freeze()
{
    std::unique_lock lock(m_lock);
    m_accepting = false;
    m_idle.wait(lock, [this] { return m_quit || (m_queue.empty() && !m_busy); });
}

// The worker shares ownership of the writer, so it outlives this capture if need be. Errors travel
// back as a value, because QtConcurrent would wrap a plain C++ exception in one of its own.
QCoro::Task<> PresenterCapture::finish(QString matching)
{
    freeze();
    const std::shared_ptr<PresenterWriter> writer = m_writer;
    QFuture<CaptureOutcome> work = QtConcurrent::run([writer, matching]() -> CaptureOutcome {
        try {
            const MovieLength length = videoLength(matching);
            writer->finish(length);
        } catch (...) {
            return CaptureOutcome{std::current_exception()};
        }
        return CaptureOutcome{};
    });
    const CaptureOutcome outcome = co_await work;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

void PresenterCapture::cancel()
{
    freeze();
    m_writer->cancel();
}

} // namespace molvik
