#pragma once

#include "platform/lazy/LazyLibrary.h"
#include "platform/media/MediaInput.h"

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace molvik {

// A picture of a video track: 32-bit premultiplied ARGB (blue first in
// memory), at the decoder's output size; opaque unless the track has alpha.
struct VideoFrame {
    QImage image;
    // When it shows, in seconds of the file (the track's own start included).
    double seconds = 0;
};

// Decodes one video track of a file in presentation order into pictures of
// a chosen size, converted with the track's own colour matrix and range.
// Not for more than one thread at a time.
class VideoDecoder {
public:
    // The track-th video track (0: the first). Throws MediaError.
    explicit VideoDecoder(const QString& path, int track = 0, int threads = 1);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    const MediaTrack& track() const { return m_track; }
    // The stored picture's size, before any turn.
    QSize codedSize() const;
    // Pictures come at this size (the coded size unless set); smooth selects
    // area averaging, which suits large reductions.
    void setOutputSize(QSize size, bool smooth = false);

    // The next picture, or nullopt after the last. A packet the decoder
    // cannot read is left out; throws MediaError when decoding cannot go on.
    std::optional<VideoFrame> next();

    // The same in two steps, so only pictures wanted are converted: decodes
    // the next picture and holds it (the one held before is kept as the
    // previous), giving its time; nullopt at the end, holding what it held.
    std::optional<double> advance();
    // When the held (or the previous) picture shows; nullopt without one.
    std::optional<double> held(bool previous = false) const;
    // The held (or previous) picture converted. Throws MediaError.
    VideoFrame picture(bool previous = false);

    // Continues from the key picture at or before seconds (of the file);
    // nothing is held after it.
    void seek(double seconds);
    // Where the key picture a seek to seconds lands on shows, as the index
    // says.
    std::optional<double> keyBefore(double seconds) const;
    // Pictures no other depends on whose packets show before seconds are
    // not decoded at all (they are not handed out either); H.264 packets
    // that say so in their units never reach the decoder, so its frame
    // threads take only pictures that are decoded.
    void skipUnreferencedBefore(std::optional<double> seconds) { m_skipBefore = seconds; }
    // The same for pictures whose times this says are not wanted.
    void skipUnreferenced(std::function<bool(double seconds)> unwanted) { m_unwanted = std::move(unwanted); }

private:
    bool feed();
    bool disposable(const AVPacket* packet) const;
    VideoFrame convert(const AVFrame* frame);

    lazy::Use m_lazy;
    MediaInput m_input;
    MediaTrack m_track;
    std::shared_ptr<AVCodecContext> m_codec;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_previous = nullptr;
    SwsContext* m_scaler = nullptr;
    QSize m_size;
    bool m_smooth = false;
    struct ScaleKey {
        int width = 0, height = 0, format = -1;
        QSize size;
        bool smooth = false;
        int space = -1;
        bool full = false;
        bool operator==(const ScaleKey&) const = default;
    } m_key;
    bool m_drained = false;
    // The bytes before each unit of an H.264 packet as MPEG-4 files store
    // it; 0 for any other.
    int m_unitLength = 0;
    // How much later than it is decoded a key picture shows, in the
    // track's time base.
    int64_t m_keyDelay = 0;
    std::optional<double> m_skipBefore;
    std::function<bool(double)> m_unwanted;
};

} // namespace molvik
