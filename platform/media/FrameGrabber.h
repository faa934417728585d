#pragma once

#include "platform/media/VideoDecoder.h"

#include <QImage>
#include <QSize>

#include <functional>
#include <optional>
#include <vector>

namespace molvik {

// Stills of a movie's first video track, upright as its transform says and
// fitted into a largest size. A request may take any picture within its
// tolerance before and after the time, so a cheap one (near where decoding
// already is) serves; requests in rising order decode the track once.
// Not for more than one thread at a time.
class FrameGrabber {
public:
    // Throws MediaError.
    explicit FrameGrabber(const QString& path, QSize maximum = QSize(128, 128), int threads = 1);

    void setTolerance(double before, double after);
    // The times the next requests will ask for, rising, at the tolerance
    // set: pictures that none of them can take and no other depends on are
    // not decoded.
    void expect(std::vector<double> times);
    // The longer side of what comes out (before any turn).
    QSize outputSize() const { return m_size; }

    // The first picture within the tolerance of seconds (of the file), or
    // else the one showing at seconds, with when it shows. Throws MediaError.
    VideoFrame frame(double seconds);

    // A size fitted into maximum, never enlarged, at least one pixel.
    static QSize fitted(QSizeF natural, QSize maximum);

    // Where decoding for a request at seconds starts: the key picture at or
    // before the start of its window, as the index says.
    std::optional<double> keyFor(double seconds) const { return m_decoder.keyBefore(seconds - m_before); }

    // frame() for each of times (rising), the same pictures one grabber
    // gives asked in turn; requests that start from different key pictures
    // are decoded side by side, on at most `threads` threads in all. None
    // once cancelled() turns true. Throws the first request's MediaError.
    static std::optional<std::vector<VideoFrame>> frames(const QString& path, QSize maximum, std::vector<double> times,
                                                         double before, double after, int threads,
                                                         const std::function<bool()>& cancelled);
    // The same pictures handed to take(index in rising times, picture) as
    // each is decoded, on the thread that decoded it: in order within a
    // run, runs side by side. False once cancelled() turns true; throws
    // the first run's error, take's own included.
    static bool frames(const QString& path, QSize maximum, std::vector<double> times, double before, double after,
                       int threads, const std::function<bool()>& cancelled,
                       const std::function<void(size_t index, VideoFrame picture)>& take);

private:
    bool canContinue(double from, double to) const;
    bool unwanted(double at);
    VideoFrame upright(VideoFrame frame) const;

    VideoDecoder m_decoder;
    QSize m_size;
    double m_before = 0;
    double m_after = 0;
    // The held picture was seen past one request's window and not handed out.
    bool m_fresh = false;
    std::vector<double> m_expected;
    // Per expected request: the earliest time within its window already
    // sent to be decoded (NaN while none is), which comes out ahead of any
    // later one there.
    std::vector<double> m_earliest;
    double m_asked = 0;
};

} // namespace molvik
