#pragma once

#include "edit/Composition.h"
#include "edit/FrameCompositor.h"
#include "edit/RenderAudio.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace molvik {

// One video track of a file, decoded in order and turned into 32-bit
// pictures (blue first) at the size they are drawn at. The export asks from
// a thread of its own, one call at a time.
class TrackFrames {
public:
    virtual ~TrackFrames() = default;
    // The picture shown at a time of the file's own clock, or null when the
    // track shows nothing there. A picture handed out never changes.
    virtual std::shared_ptr<const QImage> frameAt(MediaTime at) = 0;
};

// Where the export takes its media from; the real ones decode files.
struct RenderMedia {
    std::function<std::unique_ptr<TrackFrames>(const CompositionTrack& track, QSize drawn)> video;
    std::function<std::unique_ptr<TrackSamples>(const CompositionTrack& track)> audio;
};

struct ExportJob {
    const Composition* composition = nullptr;
    const RenderInstruction* instruction = nullptr;
    QSize size;
    // The sizes the screen and presenter pictures are drawn at, in the
    // frames' own orientation.
    QSize screenDrawn;
    QSize presenterDrawn;
    // The export's file: it exists, empty, and is written from its start.
    QString output;
    // Set from another thread to stop at the next frame.
    const std::atomic<bool>* stop = nullptr;
    // The share done, 0 to 1, for whoever watches.
    std::atomic<double>* fraction = nullptr;
    // Pictures drawn at once (at least 1).
    int workers = 4;
};

// Reads each track's pictures on a thread of its own a few frames ahead,
// draws every frame of the instruction through the compositor on a pool of
// threads, encodes them in order (H.264, 4:2:0, BT.709) with the mixed
// sound (AAC, 48 kHz stereo) and writes an MPEG-4 file with its index
// first. Throws EditCancelled when stopped; other failures as they come.
void exportMovie(const ExportJob& job, const RenderMedia& media);

// The media of the files themselves.
RenderMedia fileMedia();

} // namespace molvik
