#pragma once

#include "platform/lazy/LazyLibrary.h"
#include "platform/media/MediaError.h"

#include <QSizeF>
#include <QString>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
struct AVCodecContext;
struct AVFormatContext;
struct AVStream;
}

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

// What a file may be: a movie (QuickTime or MPEG-4) or a WAV sound.
enum class MediaKind { movie, sound };

// A media file opened for reading. Files come from anywhere, so this is the
// one way any of them is opened: only local files, only the container of
// the kind, only the codecs below, pictures up to 8192 × 8192, sound of at
// most 8 channels and 192 kHz. Anything else throws MediaError with one of
// the sentences below before a packet is decoded. Move-only.
class MediaInput {
public:
    static inline const char* const kCannotOpen = "Couldn’t open this file.";
    static inline const char* const kNotMovie = "Couldn’t read this file as a movie.";
    static inline const char* const kNotSound = "Couldn’t read this file as a WAV sound.";
    static inline const char* const kCodec = "This file holds video or sound in a format that isn’t supported.";
    static inline const char* const kPicture = "This file’s video picture is too large.";
    static inline const char* const kChannels = "This file’s sound has more than 8 channels.";
    static inline const char* const kRate = "This file’s sound has a sample rate above 192 kHz.";
    static inline const char* const kDecode = "Couldn’t decode this file.";

    static constexpr int64_t kMaxPixels = int64_t(8192) * 8192;
    static constexpr int kMaxChannels = 8;
    static constexpr int kMaxRate = 192000;

    // Throws MediaError.
    static MediaInput open(const QString& path, MediaKind kind = MediaKind::movie);

    MediaInput(MediaInput&& other) noexcept;
    MediaInput& operator=(MediaInput&& other) noexcept;
    ~MediaInput();

    AVFormatContext* context() const { return m_context; }
    // A movie written in fragments, whose index does not count them.
    bool fragmented() const { return m_fragmented; }
    const AVStream* stream(int index) const;
    // The streams of a type in file order (cover pictures left out).
    std::vector<int> streams(AVMediaType type) const;
    // A decoder of a stream under the same limits; throws MediaError.
    std::shared_ptr<AVCodecContext> openDecoder(int stream, int threads = 1) const;

    // Reads only packets of these streams from now on.
    void keepOnly(const std::vector<int>& streams);

private:
    explicit MediaInput(AVFormatContext* context) : m_context(context) {}
    lazy::Use m_lazy;
    AVFormatContext* m_context = nullptr;
    bool m_fragmented = false;
};

// A track as a player presents it.
struct MediaTrack {
    int stream = -1;
    AVRational timeBase{1, 1};
    // In the track's time base.
    int64_t start = 0;
    int64_t duration = 0;
    // The preferred transform's linear part (a, b, c, d), y down.
    double matrix[4] = {1, 0, 0, 1};
    // Pixels as displayed before the transform (sample aspect applied).
    QSizeF naturalSize;
    // Seconds between pictures as the file states its rate; 0 unknown.
    double frameInterval = 0;

    double startSeconds() const { return double(start) * av_q2d(timeBase); }
    double seconds() const { return double(duration) * av_q2d(timeBase); }
};

// The tracks of a type with their time ranges. A fragmented movie's index
// says nothing about its fragments, so its tracks' lengths come from the
// packets themselves (read, never decoded). Throws MediaError.
std::vector<MediaTrack> mediaTracks(MediaInput& input, AVMediaType type);

} // namespace molvik
