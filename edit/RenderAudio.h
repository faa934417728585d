#pragma once

#include "edit/Composition.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace molvik {

// The sound of a render is mixed at this rate, in stereo.
inline constexpr int kRenderRate = 48000;
// Output frames per unit of media time (600 per second).
inline constexpr int64_t kFramesPerUnit = kRenderRate / MediaTime::kTimescale;

// A track's volume at a moment: inside a ramp a straight line, after one the
// end of the last ramp begun, before the first full volume.
float volumeAt(const std::vector<VolumeRamp>& ramps, double seconds);

// One audio track of a file, read as 48 kHz stereo by frame of the file's
// own clock; past its end, silence.
class TrackSamples {
public:
    virtual ~TrackSamples() = default;
    // Fills frames samples per channel from frame at.
    virtual void read(int64_t at, int frames, float* left, float* right) = 0;
};

// The audio tracks of a composition summed with their ramps, read in output
// order a block at a time; only the block in hand is in memory.
class AudioMix {
public:
    struct Input {
        const CompositionTrack* track = nullptr;
        std::vector<VolumeRamp> ramps;
        std::unique_ptr<TrackSamples> samples;
    };
    explicit AudioMix(std::vector<Input> inputs);

    bool empty() const { return m_inputs.empty(); }
    // Adds output frames [from, from + frames) into left and right.
    void mix(int64_t from, int frames, float* left, float* right);

private:
    std::vector<Input> m_inputs;
    std::vector<float> m_left;
    std::vector<float> m_right;
};

} // namespace molvik
