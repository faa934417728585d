/*
 * Lays out an edit as pieces of source files placed in output time, with volume ramps for the
 * sound. The picture and original-sound steps pair plan segment i with timeline scene i and place
 * material from that scene's start, which keeps screen, presenter and voice together. Each step
 * probes and checks its file before adding a track, so a refused file leaves the composition as it
 * was. Segment times count from the start of a file's video range, not from the file's zero.
 */
#include "edit/Composition.h"

#include "edit/Score.h"

#include <cmath>

namespace molvik {

namespace {

MediaTime t(double seconds)
{
    return MediaTime::fromSeconds(seconds);
}

// a when it is strictly shorter than b, else b.
MediaTime shorter(MediaTime a, MediaTime b)
{
    return a < b ? a : b;
}

// Fills [cursor, cursor + length) with the track from its start, repeating it.
void fillFrom(CompositionTrack& track, const MediaTimeRange& range, MediaTime cursor, MediaTime remaining)
{
    // Pieces of an empty range would have no length, and the loop would never end.
    if (range.empty())
        return;
    while (remaining.value > 0) {
        // With 5 s to fill from a range of 2 s, the pieces are 2, 2 and 1 s long, each starting
        // again at range.start.
        const MediaTime piece = shorter(remaining, range.duration);
        track.insert(MediaTimeRange{range.start, piece}, cursor);
        cursor += piece;
        remaining = remaining - piece;
    }
}

} // namespace

CompositionTrack& Composition::addTrack(CompositionTrack::Kind kind, const QString& file, int fileTrack)
{
    CompositionTrack track;
    // Ids start at 1, so the 0 that the structs default to names no track. An id stays unique as
    // long as tracks are only appended.
    track.id = int(tracks.size()) + 1;
    track.kind = kind;
    track.file = file;
    track.fileTrack = fileTrack;
    tracks.push_back(std::move(track));
    // The reference points into the vector and may dangle after the next addTrack(), so finish
    // with one track before adding another.
    return tracks.back();
}

const CompositionTrack* Composition::track(int id) const
{
    for (const auto& track : tracks)
        if (track.id == id)
            return &track;
    return nullptr;
}

ScreenVideo addScreenVideo(Composition& composition, const QString& source, const EditTimeline& timeline,
                           const MediaProbe& probe)
{
    const ProbedFile file = probe(source);
    if (file.video.empty())
        throw EditIssue(QStringLiteral("Couldn’t read this video."));
    const ProbedTrack& video = file.video.front();
    const MediaTimeRange R = video.range;
    CompositionTrack& track = composition.addTrack(CompositionTrack::Kind::video, source, 0);

    // Under the intro runs the beginning of the recording, repeated when it is shorter than the
    // intro.
    fillFrom(track, R, MediaTime{0}, t(timeline.intro()));
    const auto& segments = timeline.plan().segments;
    const auto& scenes = timeline.scenes();
    for (size_t i = 0; i < segments.size(); ++i) {
        const MediaTime from = R.start + t(segments[i].start);
        // The end is clipped to the track. With R from 0.5 to 4.3 s, a segment of 2 to 4 s reads
        // 2.5 to 4.3 s; the 0.2 s it lacks stay a gap, and later scenes don't move.
        const MediaTime to = std::min(R.start + t(segments[i].end), R.end());
        if (to > from)
            track.insert(MediaTimeRange{from, to - from}, scenes[i].start);
    }
    const MediaTime lastEnd = scenes.empty() ? t(timeline.intro()) : scenes.back().end();
    fillFrom(track, R, lastEnd, t(timeline.ending()));
    return ScreenVideo{R, video.transform, video.naturalSize, track.id};
}

PresenterVideo addPresenterVideo(Composition& composition, const QUrl& presenter, const EditTimeline& timeline,
                                 const MediaProbe& probe)
{
    if (!presenter.isLocalFile())
        throw EditIssue(QStringLiteral("Choose a local presenter file."));
    const QString path = presenter.toLocalFile();
    const ProbedFile file = probe(path);
    if (file.video.empty())
        throw EditIssue(QStringLiteral("This presenter file has no video track."));
    const ProbedTrack& video = file.video.front();
    const MediaTimeRange P = video.range;
    const auto& segments = timeline.plan().segments;
    // Checking the last segment is enough when scenes are in order, as EditPlan::validate()
    // demands. The 0.0001 s allows for rounding, and whatever passes within it is trimmed to the
    // file's end below.
    if (!segments.empty() && segments.back().end > P.duration.seconds() + 0.0001)
        throw EditIssue(QStringLiteral(
            "The presenter video is shorter than the cut. Trim the last scene or choose a longer file."));
    CompositionTrack& track = composition.addTrack(CompositionTrack::Kind::video, path, 0);
    const auto& scenes = timeline.scenes();
    for (size_t i = 0; i < segments.size(); ++i) {
        const MediaTime from = P.start + t(segments[i].start);
        const MediaTime length = shorter(P.end() - from, scenes[i].duration);
        if (length.value > 0)
            track.insert(MediaTimeRange{from, length}, scenes[i].start);
    }
    return PresenterVideo{track.id, video.transform};
}

int addOriginalSound(Composition& composition, const QString& source, const MediaTimeRange& sourceVideo,
                     const std::optional<QString>& presenter, double music, const EditTimeline& timeline,
                     const MediaProbe& probe)
{
    QString soundFile = source;
    MediaTime origin = sourceVideo.start;
    ProbedFile file;
    bool chosen = false;
    if (presenter) {
        ProbedFile presenterFile = probe(*presenter);
        // The presenter's sound replaces the recording's only if that file has video as well,
        // since its first video track gives the time origin. Otherwise the recording's own sound
        // is used.
        if (!presenterFile.audio.empty() && !presenterFile.video.empty()) {
            soundFile = *presenter;
            origin = presenterFile.video.front().range.start;
            file = std::move(presenterFile);
            chosen = true;
        }
    }
    if (!chosen)
        file = probe(source);
    const auto n = int(file.audio.size());
    // Dividing by the square root of the track count keeps the summed power of unrelated tracks
    // about level. Four tracks play at 0.5 each, or 0.45 with music. The 1 avoids dividing by zero
    // when there is no sound.
    const auto g = float(std::sqrt(double(std::max(n, 1))));
    const float level = (music > 0 ? 0.9f : 1.0f) / g;
    const auto& segments = timeline.plan().segments;
    const auto& scenes = timeline.scenes();
    for (int a = 0; a < n; ++a) {
        CompositionTrack& track = composition.addTrack(CompositionTrack::Kind::audio, soundFile, a);
        const MediaTimeRange A = file.audio[size_t(a)].range;
        AudioMixInput input{track.id, {}};
        for (size_t i = 0; i < segments.size(); ++i) {
            const MediaTimeRange wanted{origin + t(segments[i].start), scenes[i].duration};
            const MediaTimeRange overlap = wanted.intersected(A);
            if (overlap.empty())
                continue;
            // Sound that starts late is placed late, not pulled forward: if the scene wants 2 to 5
            // s and the track begins at 2.5 s, the piece goes 0.5 s after the scene's start.
            const MediaTime place = scenes[i].start + (overlap.start - wanted.start);
            track.insert(overlap, place);
            // Short fades soften the cuts. Capping them at 30% of the piece keeps the fade-in and
            // fade-out apart: a 20 ms piece gets 6 ms at each end.
            const MediaTime fade = shorter(t(0.016), MediaTime{std::llround(double(overlap.duration.value) * 0.3)});
            input.ramps.push_back(VolumeRamp{0, level, {place, fade}});
            input.ramps.push_back(VolumeRamp{level, 0, {place + overlap.duration - fade, fade}});
        }
        composition.mix.push_back(std::move(input));
    }
    // Includes tracks that no scene overlaps, which were added without pieces.
    return n;
}

void addMusic(Composition& composition, double music, int originalTracks, const QString& workFolder,
              const EditTimeline& timeline, const MediaProbe& probe, const std::function<bool()>& cancelled)
{
    const QString path = workFolder + QStringLiteral("/score.wav");
    const double lengthSeconds = timeline.length().seconds();
    Score::write(rawValue(timeline.style()), lengthSeconds, path);
    if (cancelled && cancelled())
        throw EditCancelled();
    const ProbedFile file = probe(path);
    if (file.audio.empty())
        throw EditIssue(QStringLiteral("Couldn’t add the soundtrack."));
    const MediaTimeRange S = file.audio.front().range;
    // Put as a negation so that NaN is refused along with zero and negative lengths.
    if (!(S.duration.seconds() > 0))
        throw EditIssue(QStringLiteral("Couldn’t read the soundtrack."));
    CompositionTrack& track = composition.addTrack(CompositionTrack::Kind::audio, path, 0);
    const MediaTime length = timeline.length();
    fillFrom(track, S, MediaTime{0}, length);

    const float e = std::min(float(music), 0.65f);
    // Music drops to 36% beside original sound: a setting of 0.5 gives 0.18 under the scenes,
    // while the intro and ending keep 0.5.
    const float u = originalTracks > 0 ? e * 0.36f : e;
    const bool intro = timeline.intro() > 0;
    const bool ending = timeline.ending() > 0;
    AudioMixInput input{track.id, {}};
    // Ramps are added in time order, each starting at the level where the last one ended, or the
    // volume would jump. With intro, ending and original sound, 0.5 runs 0, 0.5, 0.18, 0.5, 0.
    input.ramps.push_back(VolumeRamp{0, intro ? e : u, {MediaTime{0}, t(0.14)}});
    // Placed to finish exactly when the intro does, so the first scene starts at the lower level.
    if (intro)
        input.ramps.push_back(VolumeRamp{e, u, {t(timeline.intro() - 0.38), t(0.38)}});
    if (ending) {
        const auto& scenes = timeline.scenes();
        const MediaTime lastEnd = scenes.empty() ? t(timeline.intro()) : scenes.back().end();
        input.ramps.push_back(VolumeRamp{u, e, {lastEnd, t(0.25)}});
    }
    // The closing fade takes 32% of the movie up to 0.8 s: 0.64 s for a 2 s movie, and 0.8 s from
    // 2.5 s on.
    const MediaTime f = t(std::min(lengthSeconds * 0.32, 0.8));
    input.ramps.push_back(VolumeRamp{ending ? e : u, 0, {length - f, f}});
    composition.mix.push_back(std::move(input));
}

} // namespace molvik
