/*
 * Lists a media file's video and audio tracks, with each track's start and duration converted from
 * its own time base to the shared 600 per second.
 */
#include "edit/MediaProbe.h"
#include "platform/lazy/LazyLibrary.h"

#include "platform/media/MediaInput.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace molvik {

namespace {

// Rounds to the nearest unit, halves away from zero, as MediaTime::fromSeconds does: 1001 ticks of
// 1/30000 s are 20.02 units and give 20. The minimum and maximum int64 values pass through
// unscaled.
MediaTime at600(int64_t value, AVRational base)
{
    return MediaTime{av_rescale_q_rnd(value, base, AVRational{1, int(MediaTime::kTimescale)},
                                      AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX))};
}

std::vector<ProbedTrack> probed(MediaInput& input, AVMediaType type)
{
    std::vector<ProbedTrack> out;
    for (const MediaTrack& track : mediaTracks(input, type)) {
        ProbedTrack p;
        p.range = MediaTimeRange{at600(track.start, track.timeBase), at600(track.duration, track.timeBase)};
        p.transform = DisplayMatrix{track.matrix[0], track.matrix[1], track.matrix[2], track.matrix[3]};
        p.naturalSize = track.naturalSize;
        out.push_back(p);
    }
    return out;
}

} // namespace

ProbedFile probeMedia(const QString& path)
{
    const lazy::Use use;
    // Only the name decides the kind, ignoring case; the content is not looked at.
    const MediaKind kind = path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive) ? MediaKind::sound
                                                                                     : MediaKind::movie;
    MediaInput input = MediaInput::open(path, kind);
    ProbedFile file;
    file.video = probed(input, AVMEDIA_TYPE_VIDEO);
    file.audio = probed(input, AVMEDIA_TYPE_AUDIO);
    return file;
}

} // namespace molvik
