#pragma once

#include "platform/Clock.h"

#include <QSize>
#include <QString>

extern "C" {
struct AVFrame;
}

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace molvik {

// Writes a screen movie while it is recorded: H.264 (x264) pictures and AAC
// sound in a fragmented MP4, each fragment (about a second) complete on disk
// as soon as it is cut, so a crash leaves a playable movie up to the last
// one. Pictures come from one thread and sound from another.
class MovieWriter {
public:
    struct Settings {
        // The pictures handed in, and the movie's (scaled when they differ).
        QSize source;
        QSize size;
        int framesPerSecond = 30;
        bool sound = false;
        int soundRate = 48000;
        int soundChannels = 2;
        // A fast preset at the encoder's default quality; a bounded number
        // of encoder threads keeps memory low.
        QString preset = QStringLiteral("veryfast");
        int quality = 23;
        int threads = 3;
        Duration fragment = std::chrono::seconds(1);
    };

    // Creates the file, which must not exist; throws when it cannot.
    MovieWriter(const QString& path, const Settings& settings);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // A picture converted for the encoder; every frame that shows it shares it.
    using Picture = std::shared_ptr<const AVFrame>;

    // Converts one picture (32-bit, blue first), on the thread that reads
    // the screen; any number may be kept at once.
    Picture convert(const uchar* pixels, int stride);
    // Encodes a converted picture shown from frame number `frame` on, on one
    // thread. Throws when encoding or writing fails.
    void addPicture(const Picture& picture, int64_t frame);
    // Both on one thread; with changed false the previous picture is shown
    // again without converting it.
    void addPicture(const uchar* pixels, int stride, int64_t frame, bool changed);
    // Interleaved float sound following the sound added before; the first
    // sample plays at the movie's start.
    void addSound(const float* samples, int frames);
    // Drains the encoders and writes the last fragment; once, after the last
    // picture and sound. Throws when it fails.
    void finish();

    int64_t pictures() const { return m_pictures.load(); }

private:
    struct Codec;
    void write(Codec& codec, int streamIndex);
    void encodeSound(bool drain);
    void putOnDisk();

    Settings m_settings;
    struct Media;
    std::unique_ptr<Media> m_media;
    std::mutex m_mux;
    std::atomic<int64_t> m_pictures{0};
    int64_t m_lastFrame = -1;
    Picture m_last;
};

// Whether a movie may end in a fragment cut short (a recorder that died):
// then the copy ends at its last whole packet instead of failing.
enum class Tail { whole, mayBeCut };

// Copies a movie's streams, unchanged, into a new ordinary movie at
// destination with its index first, so every player can seek in it; muxer
// names its kind ("mp4", "ipod" for an M4A, "mov"). Throws when it fails;
// destination must not exist.
void writeIndexFirst(const QString& source, const QString& destination, Tail tail = Tail::whole,
                     const char* muxer = "mp4");
// The same in the movie's own place. Throws; the movie is then as it was.
void rewriteIndexFirst(const QString& movie, Tail tail = Tail::whole, const char* muxer = "mp4");
// Whether the movie is still the fragmented one a recorder writes (a
// top-level fragment box follows its index), as one that died leaves it.
bool stillFragmented(const QString& movie);

// Whether a file opens as a movie and holds at least one picture.
bool movieHasPictures(const QString& path);

} // namespace molvik
