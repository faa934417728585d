#pragma once

namespace molvik {

// What to do with a chunk of sound on its way into a track written end to
// end, given the track frame where its first frame belongs. Stamps wobble,
// so a chunk within tolerance of the end of what is written simply follows
// it; one further ahead is preceded by silence, one further behind loses
// the frames the track already covers (all of them, when skip == frames).
struct SoundStep {
    long long silence = 0;
    long long skip = 0;
};

inline SoundStep soundStep(long long target, long long written, long long frames, long long tolerance)
{
    const long long gap = target - written;
    SoundStep step;
    if (gap > tolerance)
        step.silence = gap;
    else if (gap < -tolerance)
        step.skip = -gap < frames ? -gap : frames;
    return step;
}

} // namespace molvik
