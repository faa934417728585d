#pragma once

#include "edit/EditTimeline.h"
#include "edit/FrameInstruction.h"
#include "edit/MediaTime.h"

#include <QSizeF>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace molvik {

// What a media file holds, as far as the composition needs it.
struct ProbedTrack {
    MediaTimeRange range;
    DisplayMatrix transform;
    QSizeF naturalSize;
};
struct ProbedFile {
    std::vector<ProbedTrack> video;
    std::vector<ProbedTrack> audio;
};
// Reads a file's tracks; throws EditIssue (or its own error) when it cannot.
using MediaProbe = std::function<ProbedFile(const QString& path)>;

// One stretch of a file's track placed in the output.
struct CompositionPiece {
    MediaTime at;          // output time
    MediaTime duration;
    MediaTime sourceStart; // in the file's track
    bool operator==(const CompositionPiece&) const = default;
};

struct CompositionTrack {
    enum class Kind { video, audio };
    int id = 0;
    Kind kind = Kind::video;
    QString file;
    int fileTrack = 0; // index among the file's tracks of that kind
    std::vector<CompositionPiece> pieces;

    void insert(const MediaTimeRange& source, MediaTime at) { pieces.push_back({at, source.duration, source.start}); }
};

// A straight line of volume; between ramps a track keeps the last one's end.
struct VolumeRamp {
    float from = 0;
    float to = 0;
    MediaTimeRange range;
    bool operator==(const VolumeRamp&) const = default;
};

struct AudioMixInput {
    int track = 0;
    std::vector<VolumeRamp> ramps;
};

struct Composition {
    std::vector<CompositionTrack> tracks;
    std::vector<AudioMixInput> mix;

    CompositionTrack& addTrack(CompositionTrack::Kind kind, const QString& file, int fileTrack);
    const CompositionTrack* track(int id) const;
};

struct ScreenVideo {
    MediaTimeRange range; // R, the source's first video track
    DisplayMatrix transform;
    QSizeF naturalSize;
    int track = 0;
};

struct PresenterVideo {
    int track = 0;
    DisplayMatrix transform;
};

// The four building steps, run in this order by the renderer. Each adds to
// the composition and throws EditIssue; the probe's errors pass on.
ScreenVideo addScreenVideo(Composition& composition, const QString& source, const EditTimeline& timeline,
                           const MediaProbe& probe);
PresenterVideo addPresenterVideo(Composition& composition, const QUrl& presenter, const EditTimeline& timeline,
                                 const MediaProbe& probe);
// The number of original-sound tracks added.
int addOriginalSound(Composition& composition, const QString& source, const MediaTimeRange& sourceVideo,
                     const std::optional<QString>& presenter, double music, const EditTimeline& timeline,
                     const MediaProbe& probe);
// Writes "score.wav" into the work folder; cancelled() is asked once it is written.
void addMusic(Composition& composition, double music, int originalTracks, const QString& workFolder,
              const EditTimeline& timeline, const MediaProbe& probe, const std::function<bool()>& cancelled);

} // namespace molvik
