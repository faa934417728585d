/*
 * Mixes the pieces of several audio inputs into one stereo block, scaling each sample by the
 * volume its input's ramps give at that moment.
 */
#include "edit/RenderAudio.h"

#include <algorithm>

namespace molvik {

// The last ramp in the list that has started wins, so the list should be in order of start. For a
// ramp from 1 to 0.2 over 10 to 12 s, 9 s gives 1, 11 s gives 0.6, and later times stay at 0.2.
float volumeAt(const std::vector<VolumeRamp>& ramps, double seconds)
{
    const VolumeRamp* last = nullptr;
    for (const VolumeRamp& ramp : ramps)
        if (ramp.range.start.seconds() <= seconds)
            last = &ramp;
    if (!last)
        return 1.0f;
    const double into = seconds - last->range.start.seconds();
    const double length = last->range.duration.seconds();
    if (length <= 0 || into >= length)
        return last->to;
    return float(double(last->from) + (double(last->to) - double(last->from)) * into / length);
}

AudioMix::AudioMix(std::vector<Input> inputs) : m_inputs(std::move(inputs)) {}

// Adds to left and right without clearing them, so the caller supplies zeroed buffers. The scratch
// buffers are members, so calls on one object must not overlap.
void AudioMix::mix(int64_t from, int frames, float* left, float* right)
{
    const int64_t to = from + frames;
    for (Input& input : m_inputs) {
        for (const CompositionPiece& piece : input.track->pieces) {
            const int64_t pieceFrom = piece.at.value * kFramesPerUnit;
            const int64_t pieceTo = pieceFrom + piece.duration.value * kFramesPerUnit;
            const int64_t a = std::max(from, pieceFrom);
            const int64_t b = std::min(to, pieceTo);
            if (b <= a)
                continue;
            const int count = int(b - a);
            m_left.assign(size_t(count), 0.0f);
            m_right.assign(size_t(count), 0.0f);
            input.samples->read(piece.sourceStart.value * kFramesPerUnit + (a - pieceFrom), count, m_left.data(),
                                m_right.data());
            for (int i = 0; i < count; ++i) {
                const float volume = volumeAt(input.ramps, double(a + i) / kRenderRate);
                left[a - from + i] += volume * m_left[size_t(i)];
                right[a - from + i] += volume * m_right[size_t(i)];
            }
        }
    }
}

} // namespace molvik
