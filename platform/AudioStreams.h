#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace molvik {

// The streams other programs record and play through the sound server now.
class AudioStreams {
public:
    struct Stream {
        // The process behind the stream; none when no property names a usable one.
        std::optional<qint32> pid;
        // The application id the sound server itself vouches for; empty without one.
        QByteArray identifier;
        // Moving sound now, not paused (corked).
        bool running = false;
    };

    struct Listing {
        std::vector<Stream> recording;
        // None when the playing streams could not be listed.
        std::optional<std::vector<Stream>> playing;
    };

    virtual ~AudioStreams() = default;

    // None when the recording streams could not be listed. The playing
    // streams are listed only when something records or `always` holds, so
    // a quiet machine costs one question. Blocks: call off the main thread.
    virtual std::optional<Listing> list(bool always) = 0;
};

} // namespace molvik
