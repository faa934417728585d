#pragma once

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>

namespace molvik {

// A time of the finished video: a whole number of units at 600 per second.
struct MediaTime {
    static constexpr int64_t kTimescale = 600;

    int64_t value = 0;

    // Rounded to the nearest unit, halves away from zero.
    static MediaTime fromSeconds(double seconds) { return MediaTime{std::llround(seconds * double(kTimescale))}; }
    double seconds() const { return double(value) / double(kTimescale); }

    auto operator<=>(const MediaTime&) const = default;
    MediaTime operator+(MediaTime other) const { return MediaTime{value + other.value}; }
    MediaTime operator-(MediaTime other) const { return MediaTime{value - other.value}; }
    MediaTime& operator+=(MediaTime other)
    {
        value += other.value;
        return *this;
    }
};

struct MediaTimeRange {
    MediaTime start;
    MediaTime duration;

    MediaTime end() const { return start + duration; }
    bool contains(MediaTime t) const { return t >= start && t < end(); }
    bool empty() const { return duration.value <= 0; }
    // The overlap of two ranges; empty when they do not meet.
    MediaTimeRange intersected(const MediaTimeRange& other) const
    {
        const MediaTime from = std::max(start, other.start);
        const MediaTime to = std::min(end(), other.end());
        return to > from ? MediaTimeRange{from, to - from} : MediaTimeRange{from, MediaTime{0}};
    }
    bool operator==(const MediaTimeRange&) const = default;
};

} // namespace molvik
