/*
 * Checks how SoundTrack lays timestamped chunks on the movie's clock, writing what reaches its
 * sink as one string per scenario. placed() numbers the samples by chunk and frame, so the first
 * sample of a run tells where the track cut it. start() sets the first picture as the origin,
 * end() the last moment, add() brings sound, fill() closes the tail with silence, and complete()
 * tells whether the end was reached.
 */
#include "capture/SoundTrack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace molvik;
using namespace std::chrono_literals;

namespace {

// One millisecond is 48 frames, so the 960-frame chunks below last 20 ms and the 4800-frame ones
// 100 ms.
constexpr int kRate = 48000;

// What reached the movie: runs of silence ("-frames") and of sound, named
// by the first frame's place in its chunk ("c<chunk>@<frame>x<frames>").
// Without held, the first picture and the end are known before the chunks.
std::string placed(const std::vector<std::pair<Duration, long long>>& chunks, std::optional<Duration> end,
                   bool fill = false, bool held = false)
{
    std::string out;
    SoundTrack track(kRate, 1, [&](const float* samples, long long frames) {
        if (!samples) {
            out += "-" + std::to_string(frames) + " ";
            return;
        }
        const auto id = (long long)(samples[0]);
        out += "c" + std::to_string(id / 1000000) + "@" + std::to_string(id % 1000000) + "x" +
               std::to_string(frames) + " ";
    });
    const Duration origin = 100s;
    if (!held) {
        track.start(origin);
        if (end)
            track.end(origin + *end);
    }
    std::vector<float> samples;
    for (size_t c = 0; c < chunks.size(); ++c) {
        // A float holds whole numbers exactly up to 16777216, so the numbering stays exact for the
        // few short chunks used here.
        samples.resize(size_t(chunks[c].second));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(c * 1000000 + i);
        track.add(origin + chunks[c].first, samples.data(), chunks[c].second);
    }
    // With held, this is the first the track hears of the origin, after its chunks. Otherwise it
    // repeats the same values, which must change nothing.
    track.start(origin);
    if (end)
        track.end(origin + *end);
    if (fill)
        track.fill();
    if (end)
        out += track.complete() ? "complete" : "short";
    return out;
}

} // namespace

TEST(SoundTrack, PlacesChunksOnTheMoviesClock)
{
    struct Case {
        const char* name;
        std::vector<std::pair<Duration, long long>> chunks;
        std::optional<Duration> end;
        bool fill;
        const char* expected;
    };
    // Small errors in the stamps are ignored: 23 ms where 20 was due follows on. Larger ones
    // count: a chunk at 70 ms after sound up to 20 ms leaves 50 ms, or 2400 frames, of silence. A
    // chunk at 5 ms when 20 ms are already placed loses its first 15 ms, or 720 frames, and keeps
    // 240.
    const Case cases[] = {
        {"sound playing at the first picture keeps what plays from it on",
         {{-50ms, 4800}, {50ms, 4800}}, {}, false, "c0@2400x2400 c1@0x4800 "},
        {"sound that ends before the first picture is left out", {{-300ms, 4800}, {-100ms, 4800}}, {}, false, ""},
        {"a take started in silence opens with silence", {{200ms, 960}}, {}, false, "-9600 c0@0x960 "},
        {"stamps that wobble by milliseconds follow on", {{0ms, 960}, {23ms, 960}, {37ms, 960}}, {}, false,
         "c0@0x960 c1@0x960 c2@0x960 "},
        {"a gap becomes silence", {{0ms, 960}, {70ms, 960}}, {}, false, "c0@0x960 -2400 c1@0x960 "},
        {"an overlap is dropped", {{0ms, 960}, {0ms, 960}, {5ms, 960}}, {}, false, "c0@0x960 c2@720x240 "},
        {"sound past the last picture is cut", {{0ms, 4800}, {100ms, 4800}}, 150ms, false,
         "c0@0x4800 c1@0x2400 complete"},
        {"an output that sent nothing more ends in silence", {{0ms, 4800}}, 150ms, true, "c0@0x4800 -2400 complete"},
        {"without fill the track waits for more", {{0ms, 4800}}, 150ms, false, "c0@0x4800 short"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placed(c.chunks, c.end, c.fill), c.expected) << c.name;
    // Sound that came before the first picture was known waits for it.
    EXPECT_EQ(placed({{-10ms, 960}, {10ms, 960}}, {}, false, true), "c0@480x480 c1@0x960 ");
}
