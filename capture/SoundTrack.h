#pragma once

#include "platform/Clock.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace molvik {

// The movie's sound: chunks stamped with the monotonic time of their first
// frame, placed on the movie's clock, whose zero is the first picture. Sound
// from before the first picture is left out (what was playing at that moment
// is kept), gaps become silence and overlaps are dropped; stamps within
// kTolerance of the end of what is written count as following it. Once the
// last picture's end is known the track is cut there, or filled up to it
// with silence when no more sound comes. One thread only.
class SoundTrack {
public:
    static constexpr Duration kTolerance = std::chrono::milliseconds(10);
    // Sound held while the first picture is awaited.
    static constexpr Duration kHeld = std::chrono::seconds(10);

    // Receives interleaved frames; samples is null for silence.
    using Sink = std::function<void(const float* samples, long long frames)>;

    SoundTrack(int rate, int channels, Sink sink);

    void add(Duration at, const float* samples, long long frames);
    // The first picture's time; only the first call counts.
    void start(Duration origin);
    // Where the pictures end: later sound is cut off.
    void end(Duration at);
    // The track has reached the end.
    bool complete() const { return m_end && m_written >= *m_end; }
    // Silence up to the end, for an output that sent nothing more.
    void fill();

    long long written() const { return m_written; }

private:
    struct Held {
        Duration at;
        std::vector<float> samples;
    };
    void place(Duration at, const float* samples, long long frames);
    void put(const float* samples, long long frames);
    long long frameAt(Duration at) const;

    int m_rate;
    int m_channels;
    Sink m_sink;
    std::optional<Duration> m_origin;
    std::optional<long long> m_end;
    std::deque<Held> m_held;
    long long m_written = 0;
};

} // namespace molvik
