#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace molvik::test {

// What a movie file holds, read with the media libraries.
struct MovieFacts {
    struct Video {
        QString codec;
        QSize size;
        // Pictures in the file, and the span they cover in seconds.
        long long frames = 0;
        double seconds = 0;
        // When the first picture shows.
        double start = 0;
        double framesPerSecond() const { return seconds > 0 ? double(frames) / seconds : 0; }
    };
    struct Sound {
        QString codec;
        int rate = 0;
        int channels = 0;
        double seconds = 0;
        double start = 0;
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

// Runs the ffmpeg command quietly with these arguments (output overwritten);
// false, with its complaint printed, when it fails.
bool runFfmpeg(const QStringList& arguments);

// nullopt when the file cannot be opened as a movie.
std::optional<MovieFacts> readMovie(const QString& path, bool measureSound = false);

// What the ffmpeg command reports while it decodes every stream of the
// movie to the end; empty when nothing is wrong.
QString decodingErrors(const QString& path);

// The marks of an alignment take, in seconds of the movie as it plays:
// where a white picture follows a dark one, and where a loud sound
// (|sample| above loud) follows a fifth of a second without one.
struct Marks {
    std::vector<double> flashes;
    // For each flash, the time since the dark picture before it: the flash
    // was drawn somewhere in that span.
    std::vector<double> flashSpans;
    std::vector<double> beeps;
    // Root mean square of the sound's first tenth of a second.
    double opening = 0;
    // When the first decoded sound plays.
    std::optional<double> soundFrom;
};
Marks readMarks(const QString& path, double loud = 0.4);

// From each flash to its nearest beep (positive: the beep comes later), for
// the flashes at least margin seconds inside the movie; spans, when given,
// receives those flashes' spans.
std::vector<double> flashOffsets(const Marks& marks, double seconds, double margin = 0.3,
                                 std::vector<double>* spans = nullptr);

} // namespace molvik::test
