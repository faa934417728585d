/*
 * Turns a screen area into a stream of video frames on one worker thread: run() waits for the next
 * turn, reads the area, converts it to 4:2:0, packs the planes and calls the sink. The constructor
 * starts that thread, and the destructor stops and joins it. m_lock guards m_stopping and
 * m_failure, which other threads touch, while the picture count is atomic. The sink is called on
 * the worker thread, outside the lock.
 */
#include "testsupport/media/ScreenFeed.h"

#include "platform/media/H264Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <chrono>
#include <cstring>

namespace molvik::remote {

namespace {

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The converter's planes, tightly packed as the frame type wants them.
QByteArray packed(const AVFrame& picture)
{
    const int w = picture.width, h = picture.height;
    // Odd sides round up for the colour planes: 5 by 3 needs 15 bytes and two planes of 3 by 2, 27
    // in all. Rows are copied singly, since linesize may be wider than the picture.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    QByteArray bytes;
    bytes.resize(qsizetype(w) * h + 2 * qsizetype(cw) * ch);
    char* out = bytes.data();
    for (int plane = 0; plane < 3; ++plane) {
        const int pw = plane ? cw : w, ph = plane ? ch : h;
        for (int row = 0; row < ph; ++row) {
            std::memcpy(out, picture.data[plane] + qsizetype(row) * picture.linesize[plane], size_t(pw));
            out += pw;
        }
    }
    return bytes;
}

} // namespace

ScreenFeed::ScreenFeed(ScreenSource& screen, QRect area, Sink sink, int framesPerSecond)
    : m_sink(std::move(sink))
{
    // Started once the other members exist, as run() uses them at once. screen is held by
    // reference and must outlive the feed.
    m_thread = std::thread([this, &screen, area, framesPerSecond] { run(screen, area, framesPerSecond); });
}

ScreenFeed::~ScreenFeed()
{
    {
        std::lock_guard lock(m_lock);
        // Set under the lock, or the thread could miss the notification between its check and its
        // sleep.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

std::optional<QString> ScreenFeed::failure() const
{
    std::lock_guard lock(m_lock);
    return m_failure;
}

void ScreenFeed::run(ScreenSource& screen, QRect area, int framesPerSecond)
{
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / std::max(1, framesPerSecond));
    try {
        const std::unique_ptr<ScreenGrabber> grabber = screen.grabber(area, true, 0);
        const QSize source = grabber->size();
        // The encoder's 4:2:0 wants even sides.
        AVCodecContext* target = avcodec_alloc_context3(nullptr);
        if (!target)
            throw std::runtime_error("Can’t prepare the picture conversion.");
        target->width = std::max(2, source.width() & ~1);
        // Clears the lowest bit, so 1279 becomes 1278, and keeps at least 2.
        target->height = std::max(2, source.height() & ~1);
        target->pix_fmt = AV_PIX_FMT_YUV420P;
        std::unique_ptr<PictureConverter> converter;
        try {
            converter = std::make_unique<PictureConverter>(source, *target);
        } catch (...) {
            avcodec_free_context(&target);
            throw;
        }
        avcodec_free_context(&target);

        std::optional<Clock::time_point> lastSent;
        for (auto next = Clock::now();; next += interval) {
            {
                std::unique_lock lock(m_lock);
                if (m_wake.wait_until(lock, next, [this] { return m_stopping; }))
                    return;
            }
            // A thread that fell behind starts afresh rather than catching up.
            if (Clock::now() - next > interval)
                next = Clock::now();
            const ScreenGrabber::Picture read = grabber->read();
            // Taken right after the read, so the time the conversion needs doesn't shift the
            // stamp.
            const std::int64_t stamp = monotonicNs();
            // The first picture goes out even if unchanged, as lastSent is still empty. continue
            // also moves next on by one interval.
            if (!read.changed && lastSent && Clock::now() - *lastSent < std::chrono::seconds(1))
                continue;
            const EncoderPicture picture = converter->convert(read.pixels, read.stride);
            webrtc::VideoFrame frame{picture->width, picture->height, packed(*picture), stamp};
            lastSent = Clock::now();
            m_pictures.fetch_add(1);
            m_sink(frame);
        }
    } catch (const std::exception& error) {
        // The thread ends but stays joinable, so the destructor works as usual. An exception
        // thrown by the sink lands here too.
        std::lock_guard lock(m_lock);
        m_failure = QString::fromUtf8(error.what());
    }
}

} // namespace molvik::remote
