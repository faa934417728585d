#pragma once

#include <QSize>
#include <QString>

#include <optional>

namespace molvik::test {

// What a movie file holds, read with the media libraries.
struct MovieFacts {
    struct Video {
        QString codec;
        QSize size;
        // Pictures in the file, and the span they cover in seconds.
        long long frames = 0;
        double seconds = 0;
        double framesPerSecond() const { return seconds > 0 ? double(frames) / seconds : 0; }
    };
    struct Sound {
        QString codec;
        int rate = 0;
        int channels = 0;
        double seconds = 0;
        // Root mean square of the decoded samples (only when asked for).
        double level = 0;
    };
    std::optional<Video> video;
    std::optional<Sound> sound;
    double seconds = 0;
    // The index ("moov") comes before the media data ("mdat").
    bool indexFirst = false;
    // Fragments ("moof") follow: the file was written while recording.
    bool fragmented = false;
};

// nullopt when the file cannot be opened as a movie.
std::optional<MovieFacts> readMovie(const QString& path, bool measureSound = false);

// What the ffmpeg command reports while it decodes every stream of the
// movie to the end; empty when nothing is wrong.
QString decodingErrors(const QString& path);

} // namespace molvik::test
