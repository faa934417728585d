#pragma once

#include <QString>

#include <atomic>
#include <optional>
#include <vector>

namespace molvik {

// Mixes a narration file into a screen movie: the narration at its offset on
// the movie's timeline, with the movie's own sound at fixed levels, into one
// AAC track; the movie's video is copied packet for packet, never encoded.
namespace NarrationMux {

inline const QString kInvalid = QStringLiteral("Choose local files and a valid narration offset.");
inline const QString kMissingTrack = QStringLiteral("The screen recording or microphone track is missing.");
inline const QString kNoOverlap = QStringLiteral("The microphone and screen recordings don’t overlap.");
inline const QString kTooShort = QStringLiteral("The narration is too short to add.");
inline const QString kNoTrack = QStringLiteral("Couldn’t add an audio or video track to this recording.");
inline const QString kNoAudioExport = QStringLiteral("Couldn’t prepare narration audio.");
inline const QString kNoMix = QStringLiteral("Couldn’t read the mixed narration.");
inline const QString kNoMovieExport = QStringLiteral("Couldn’t prepare the narrated recording.");

// The narration's share of the mix when the movie has sound; the movie's
// tracks share the rest equally.
inline constexpr float kNarrationVolume = 0.68f;
inline constexpr float kMovieVolume = 0.32f;
// The mix is placed and rendered in frames of this rate.
inline constexpr int kRate = 48000;

// A stretch of a track, in frames at kRate.
struct Span {
    long long start = 0;
    long long length = 0;
};

// What the two files say about their timing, in frames at kRate; a duration
// that is none was not a number in the file.
struct Timeline {
    std::optional<long long> movie;
    long long video = 0;
    Span narration;
    bool narrationKnown = true;
    // The movie's sound tracks in its own order, in movie time.
    std::vector<Span> movieSound;
};

// One piece of the mix.
struct Part {
    // -1: the narration; otherwise the index of a movie sound track.
    int track = -1;
    // Where the stretch begins in its track's own time, and how long it is.
    long long from = 0;
    long long length = 0;
    // Where it begins on the movie's timeline.
    long long start = 0;
    float volume = 1.0f;
};

struct Plan {
    // The narration first, then the movie's tracks that overlap the movie.
    std::vector<Part> parts;
    // The earliest start: the mixed file begins there.
    long long origin = 0;
    // Frames of the mixed file.
    long long length() const;
};

// Places the pieces. Throws CaptureProblem(kInvalid, kNoOverlap, kTooShort).
Plan plan(const Timeline& timeline, double offset);

// Writes output (a new file) as the movie with the narration at offset
// seconds from its start (negative: the narration began first) mixed in.
// Throws CaptureProblem, MediaError, std::system_error (EEXIST when output
// is there, the final move's errno), or CaptureCancelled once stop is set.
// Leaves nothing behind on failure and never touches movie or voice.
// Blocking: runs off the main thread.
void merge(const QString& movie, const QString& voice, double offset, const QString& output,
           const std::atomic_bool& stop);

} // namespace NarrationMux
} // namespace molvik
