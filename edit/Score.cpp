// Built with -ffp-contract=off: a fused multiply-add would change the bytes.
#include "edit/Score.h"

#include "platform/Files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace molvik::Score {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Beats per minute. The 32-beat loop thus lasts about 22.9 s for tour, 16 s for launch and 26.7 s
// for lesson.
double tempoOf(Arrangement arrangement)
{
    switch (arrangement) {
    case Arrangement::tour:
        return 84;
    case Arrangement::launch:
        return 120;
    case Arrangement::lesson:
        return 72;
    }
    return 84;
}

// Equal temperament around MIDI note 69 at 440 Hz: twelve steps double or halve it, so 57 gives
// 220 Hz.
double frequency(int midi)
{
    return 440.0 * std::pow(2.0, double(midi - 69) / 12.0);
}

// Attack and release are in seconds, but decay is a rate per second: the level follows e^(-decay *
// t), so a larger value dies away sooner.
struct VoiceShape {
    double attack;
    double release;
    double decay;
};

// MIDI notes. The order of the tones matters, since the arrangements derive pan, and tour also
// timing, from the index.
struct Chord {
    int bass;
    std::array<int, 4> tones;
};

} // namespace

// The length comes from beat_ and the buffers from frames_, so the class must declare these
// members in that order: C++ initialises by declaration, not by this list.
Synth::Synth(Arrangement arrangement)
    : arrangement_(arrangement)
    , beat_(60.0 / tempoOf(arrangement))
    , frames_(std::llround(32 * beat_ * kRate))
    , left_(size_t(frames_), 0.0)
    , right_(size_t(frames_), 0.0)
{
}

// Turns a position in beats into a frame inside the loop. Position 32 lands on frame 0 and -1 on
// beat 31; the correction is needed because % keeps the sign of a negative position.
int64_t Synth::frameAt(double position) const
{
    const int64_t frame = std::llround(position * beat_ * kRate) % frames_;
    return frame < 0 ? frame + frames_ : frame;
}

// Adds one note to both buffers on top of what is there, wrapping at the loop's end. The sounding
// length is beats plus seconds; the arrangements pass the voice's release time as seconds, so the
// fade begins just when the beats are over.
void Synth::note(Voice voice, int midi, double position, double beats, double seconds, double gainLeft,
                 double gainRight)
{
    VoiceShape shape{};
    switch (voice) {
    case Voice::pad:
        shape = {0.016, 0.27, 1.34};
        break;
    case Voice::swell:
        shape = {0.31, 0.46, 0.21};
        break;
    case Voice::bass:
        shape = {0.012, 0.057, 0.74};
        break;
    case Voice::lead:
        shape = {0.009, 0.26, 2.01};
        break;
    case Voice::stab:
        shape = {0.006, 0.095, 2.2};
        break;
    case Voice::piano:
        shape = {0.007, 0.47, 1.24};
        break;
    }
    const double length = beats * beat_ + seconds;
    const auto count = int64_t(std::trunc(length * kRate));
    const double omega = kTwoPi * frequency(midi);
    // Per-frame factors that stand in for an exp() on every frame. Both are applied after the
    // frame is mixed, so the first frame has full decay and brightness.
    const double decayStep = std::exp(-shape.decay / kRate);
    const double brightStep = std::exp(-6.8 / kRate);
    const bool subOctave = voice == Voice::bass && arrangement_ == Arrangement::launch;
    double decay = 1;
    // Brightness, which weights upper partials so that a note starts bright and mellows. It falls
    // at 6.8 per second for every voice, to about 0.51 after 0.1 s.
    double m = 1;
    int64_t at = frameAt(position);
    for (int64_t i = 0; i < count; ++i) {
        const double t = double(i) / kRate;
        const double phi = omega * t;
        double timbre = 0;
        switch (voice) {
        case Voice::pad:
            // The inner sine bends the phase at twice the pitch; its depth sinks from 0.65 towards
            // 0.07, leaving nearly a plain tone.
            timbre = std::sin(phi + (0.58 * m + 0.07) * std::sin(2 * phi)) + 0.1 * std::sin(2.001 * phi);
            break;
        case Voice::swell:
            // The two detuned sines drift against each other by 0.54% of the pitch, a slow beating
            // of about 1.2 Hz at 220 Hz.
            timbre = 0.52 * std::sin(0.9973 * phi) + 0.48 * std::sin(1.0027 * phi) + 0.14 * std::sin(2 * phi);
            break;
        case Voice::bass:
            timbre = std::sin(phi) + (0.08 * m + 0.26) * std::sin(2 * phi) + 0.105 * std::sin(3 * phi);
            if (subOctave)
                timbre += 0.19 * std::sin(phi / 2);
            break;
        case Voice::lead:
            timbre = 0.78 * std::sin(phi) + 0.19 * std::sin(1.0021 * phi) + (0.29 * m + 0.1) * std::sin(2 * phi)
                     + 0.12 * m * std::sin(4.01 * phi);
            break;
        case Voice::stab:
            timbre = 0.61 * std::sin(phi) + 0.3 * std::sin(1.004 * phi) + 0.22 * std::sin(2 * phi)
                     + (0.21 * m + 0.08) * std::sin(3 * phi) + 0.1 * m * std::sin(5 * phi);
            break;
        case Voice::piano:
            timbre = 0.62 * std::sin(phi) + 0.23 * std::sin(1.0019 * phi) + (0.13 * m + 0.22) * std::sin(2.0007 * phi)
                     + (0.13 * m + 0.075) * std::sin(3.003 * phi) + 0.085 * m * std::sin(5.014 * phi);
            break;
        }
        const double rise = t / shape.attack;
        const double fall = (length - t) / shape.release;
        // The smaller ramp wins, so a note too short for its attack turns down before full level
        // instead of jumping.
        const double linear = rise < 1 ? std::min(rise, fall) : std::min(fall, 1.0);
        // Smooths the linear ramp so it starts and ends flat: 0.25 becomes about 0.156, while 0,
        // 0.5 and 1 stay put.
        const double shaped = linear * linear * (3 - 2 * linear);
        const double value = shaped * decay * timbre;
        left_[size_t(at)] += value * gainLeft;
        right_[size_t(at)] += value * gainRight;
        decay *= decayStep;
        m *= brightStep;
        // A tail that runs past the end continues at the start, which is what lets the loop repeat
        // without a gap.
        if (++at == frames_)
            at = 0;
    }
}

// Constant-power pan: the squares of the two gains add up to the same sum at any position. Pan
// must stay within -1 to 1, or a root turns into NaN; 0 gives the same as mono().
void Synth::panned(Voice voice, int midi, double position, double beats, double seconds, double gain, double pan)
{
    note(voice, midi, position, beats, seconds, gain * std::sqrt(1 - pan), gain * std::sqrt(1 + pan));
}

void Synth::mono(Voice voice, int midi, double position, double beats, double seconds, double level)
{
    note(voice, midi, position, beats, seconds, level, level);
}

// Eight bars of four beats fill the 32-beat loop. Each chord is rolled tone by tone, then struck
// again more softly on the mirrored side, over bass and a lead melody.
void Synth::tour()
{
    static constexpr std::array<Chord, 8> chords{{
        {43, {59, 62, 66, 69}},
        {45, {57, 61, 66, 71}},
        {42, {57, 61, 64, 69}},
        {47, {57, 61, 62, 66}},
        {43, {59, 62, 66, 69}},
        {45, {59, 62, 64, 69}},
        {38, {57, 61, 64, 66}},
        {42, {57, 62, 66, 71}},
    }};
    // Offset and length are in beats, the offset counted from the start of the bar.
    struct Melody {
        double offset;
        int note;
        double beats;
    };
    static const std::array<std::vector<Melody>, 8> melody{{
        {{0.54, 71, 0.42}, {1.0, 74, 1.04}, {2.54, 78, 0.55}, {3.24, 76, 0.24}, {3.55, 74, 0.35}},
        {{0.0, 73, 1.15}, {1.57, 71, 0.38}, {2.0, 69, 0.95}},
        {{0.54, 69, 0.36}, {1.0, 73, 0.9}, {2.56, 76, 0.78}, {3.55, 73, 0.38}},
        {{0.0, 74, 0.83}, {1.05, 73, 0.33}, {1.55, 71, 1.3}, {3.56, 66, 0.28}},
        {{0.02, 71, 0.65}, {1.0, 74, 0.82}, {2.54, 81, 0.48}, {3.1, 78, 0.4}, {3.55, 76, 0.38}},
        {{0.0, 74, 1.15}, {1.55, 71, 0.32}, {2.0, 73, 1.03}, {3.56, 69, 0.35}},
        {{0.5, 78, 0.55}, {1.1, 76, 0.31}, {1.55, 74, 1.57}, {3.54, 69, 0.29}},
        {{0.0, 66, 0.91}, {1.55, 69, 0.42}, {2.16, 71, 1.06}},
    }};
    for (int i = 0; i < 8; ++i) {
        const double bar = 4.0 * i;
        const bool odd = i % 2 == 1;
        const Chord& chord = chords[size_t(i)];
        for (int j = 1; j <= 4; ++j) {
            const int tone = chord.tones[size_t(j - 1)];
            const double pan = 0.16 * j - 0.55;
            panned(Voice::pad, tone, bar + 0.014 * j, 1.5, 0.27, 0.098, pan);
            const double echo = odd ? 2.03 : 2.53;
            // In the sixth bar the second tone moves from 62 to 61 at the repeat. The swell
            // holding 62 is cut to 1.67 beats below, so it is already fading when 61 enters.
            const int echoTone = i == 5 && j == 2 ? 61 : tone;
            panned(Voice::pad, echoTone, bar + echo + 0.009 * j, 1.1, 0.27, 0.064, -pan);
            if (j <= 3)
                panned(Voice::swell, tone, bar, i == 5 && j == 2 ? 1.67 : 3.7, 0.46, 0.034, -pan);
        }
        mono(Voice::bass, chord.bass, bar, 1.4, 0.057, 0.27);
        mono(Voice::bass, chord.bass + (odd ? 12 : 7), bar + 1.57, 0.36, 0.057, 0.15);
        mono(Voice::bass, chord.bass, bar + 2.54, 0.81, 0.057, 0.21);
        // Leads into the next bar from two semitones above its bass: 44 before 42 in the second
        // bar. The remainder makes the last bar lead back to the first.
        if (odd)
            mono(Voice::bass, chords[size_t((i + 1) % 8)].bass + 2, bar + 3.57, 0.38, 0.057, 0.13);
        const auto& notes = melody[size_t(i)];
        for (size_t l = 0; l < notes.size(); ++l)
            panned(Voice::lead, notes[l].note, bar + notes[l].offset, notes[l].beats, 0.26, l == 0 ? 0.165 : 0.143, 0.12);
    }
}

// Same eight-bar frame as tour(), but built on chord stabs, a pulsing bass and a stepped arpeggio,
// with a counter line joining in the second half.
void Synth::launch()
{
    static constexpr std::array<Chord, 8> chords{{
        {42, {57, 61, 64, 68}},
        {38, {54, 57, 61, 64}},
        {45, {52, 57, 59, 61}},
        {40, {52, 56, 59, 64}},
        {42, {57, 61, 64, 69}},
        {38, {54, 57, 61, 64}},
        {45, {52, 57, 61, 64}},
        {40, {56, 59, 64, 66}},
    }};
    // One row per bar, eight steps of half a beat. 0 marks a rest, not a MIDI note.
    static constexpr std::array<std::array<int, 8>, 8> arpeggio{{
        {73, 0, 76, 78, 0, 0, 81, 76},
        {0, 78, 0, 0, 73, 0, 69, 71},
        {73, 0, 0, 76, 0, 0, 71, 69},
        {0, 71, 0, 68, 0, 0, 0, 0},
        {73, 0, 76, 78, 0, 0, 81, 83},
        {0, 81, 0, 78, 0, 0, 76, 73},
        {76, 0, 0, 73, 0, 71, 69, 0},
        {71, 0, 0, 0, 68, 0, 71, 0},
    }};
    // Counted from 1, so 1 is the chord's first tone; the lookup below subtracts one.
    static constexpr std::array<int, 8> counterTones{1, 3, 2, 4, 2, 3, 4, 3};
    for (int i = 0; i < 8; ++i) {
        const double bar = 4.0 * i;
        const bool fill = i == 3 || i == 7;
        const Chord& chord = chords[size_t(i)];
        for (int j = 1; j <= 4; ++j) {
            const int tone = chord.tones[size_t(j - 1)];
            const double pan = 0.25 * j - 0.6;
            panned(Voice::swell, tone, bar, 3.82, 0.46, 0.05, pan);
            panned(Voice::stab, tone, bar, 0.68, 0.095, 0.064, pan);
            panned(Voice::stab, tone, bar + 1.5, 0.42, 0.095, 0.064, pan);
            panned(Voice::stab, tone, bar + 2.75, 0.42, 0.095, 0.064, pan);
        }
        for (int k = 0; k < 4; ++k) {
            // In the fill bars the last bass note starts at 3.28 and is held for 0.24 beats,
            // ending at 3.52, where rhythm() puts its extra snare. Its octave echo is left out
            // too.
            const double beats = k == 3 && fill ? 0.24 : 0.51;
            mono(Voice::bass, chord.bass, bar + k + 0.28, beats, 0.057, k == 0 ? 0.29 : 0.245);
            if (k == 1 || (k == 3 && !fill))
                mono(Voice::bass, chord.bass + 12, bar + k + 0.84, 0.15, 0.057, 0.12);
        }
        const auto& steps = arpeggio[size_t(i)];
        for (size_t k = 0; k < 8; ++k) {
            if (steps[k] == 0)
                continue;
            // A step before a rest rings on into it. The test for k < 7 keeps the lookup inside
            // the row, so the last step is short.
            const bool restNext = k < 7 && steps[k + 1] == 0;
            panned(Voice::stab, steps[k], bar + 0.5 * double(k), restNext ? 0.84 : 0.39, 0.095, 0.17, -0.06);
        }
        if (i >= 4) {
            for (size_t k = 0; k < 8; ++k) {
                // Sounds an octave above the chord and a quarter beat after each arpeggio step,
                // filling the gaps on alternating sides.
                const int tone = chord.tones[size_t(counterTones[k] - 1)] + 12;
                panned(Voice::lead, tone, bar + 0.5 * double(k) + 0.25, 0.18, 0.26, 0.052, k % 2 == 0 ? -0.48 : 0.48);
            }
        }
    }
}

void Synth::lesson()
{
    struct LessonBar {
        int bass;
        int first;
        std::array<int, 3> upper;
        std::vector<std::pair<double, int>> melody;
    };
    static const std::array<LessonBar, 8> bars{{
        {41, 48, {57, 64, 67}, {{0.03, 69}, {1.52, 72}, {2.06, 76}}},
        {40, 48, {55, 60, 64}, {{0.56, 74}, {1.04, 72}, {2.58, 67}}},
        {45, 52, {55, 60, 64}, {{0.02, 69}, {1.59, 72}, {2.04, 76}}},
        {43, 50, {57, 60, 62}, {{0.04, 74}, {2.52, 71}}},
        {41, 48, {57, 60, 64}, {{0.54, 72}, {1.57, 76}, {2.04, 79}}},
        {40, 48, {55, 60, 67}, {{0.49, 76}, {1.54, 74}, {2.05, 72}}},
        {38, 45, {53, 60, 64}, {{0.02, 69}, {1.06, 65}, {2.55, 64}}},
        {43, 50, {55, 59, 62}, {{0.02, 62}, {1.61, 67}, {2.11, 71}}},
    }};
    static constexpr std::array<double, 3> pans{-0.31, 0, 0.31};
    static constexpr std::array<double, 3> pianoOffsets{1.02, 1.56, 2.54};
    for (int i = 0; i < 8; ++i) {
        const double bar = 4.0 * i;
        const LessonBar& chord = bars[size_t(i)];
        panned(Voice::piano, chord.bass, bar, 3.78, 0.47, 0.21, -0.23);
        panned(Voice::piano, chord.first, bar + 0.51, 2.84, 0.47, 0.104, -0.13);
        for (int k = 2; k <= 4; ++k) {
            const size_t at = size_t(k - 2);
            // In the fourth bar the middle tone, 60, is released at beat 2, before the melody's 71
            // comes in at 2.52.
            const double sustain = i == 3 && k == 3 ? 2.0 : 3.7;
            panned(Voice::swell, chord.upper[at], bar, sustain, 0.46, 0.035, pans[at]);
            // The second limit stops the piano with the shortened swell: there 2.0 - 1.56 gives
            // 0.44 beats from offset 1.56, ending at beat 2. Elsewhere the middle tone gets 1.86.
            panned(Voice::piano, chord.upper[at], bar + pianoOffsets[at], std::min(3.75 - 0.63 * k, sustain - 1.56),
                   0.47, 0.088, pans[at]);
        }
        const auto& melody = chord.melody;
        for (size_t l = 0; l < melody.size(); ++l) {
            // Each note is held until the next begins, the last until 3.89, so offsets must ascend
            // within a bar. In the first bar the notes last 1.49, 0.54 and 1.83 beats.
            const double until = l + 1 < melody.size() ? melody[l + 1].first : 3.89;
            panned(Voice::piano, melody[l].second, bar + melody[l].first, until - melody[l].first, 0.47,
                   0.208 - 0.015 * double(l), 0.15);
        }
    }
}

// Mixes one drum sound into the loop, wrapping like note(). The pan is linear here: the two gains
// add up to twice the gain, whatever the position.
void Synth::hit(Kit kit, double position, double gain, double pan)
{
    double length = 0;
    switch (kit) {
    case Kit::kick:
        length = 0.36;
        break;
    case Kit::snare:
        length = 0.23;
        break;
    case Kit::hat:
        length = 0.11;
        break;
    case Kit::cymbal:
        length = 0.88;
        break;
    }
    const auto count = int64_t(std::trunc(length * kRate));
    const double gainLeft = gain * (1 - pan);
    const double gainRight = gain * (1 + pan);
    double s1 = 0;
    double s2 = 0;
    int64_t at = frameAt(position);
    for (int64_t i = 0; i < count; ++i) {
        const double t = double(i) / kRate;
        // The state carries over from hit to hit and advances on every frame, even for kicks.
        // Adding, moving or resizing a hit therefore changes the noise of all hits after it.
        noise_ = noise_ * 1664525u + 1013904223u;
        const double u = double(int32_t(noise_)) / 2147483648.0;
        // Two low-pass followers, one quick and one slow. What s1 misses (u - s1) is the hiss of
        // hat and cymbal; what lies between them (s1 - s2) is the band the snare uses.
        s1 += (u - s1) * 0.62;
        s2 += (u - s2) * 0.16;
        double sound = 0;
        switch (kit) {
        case Kit::kick:
            // The sine's pitch is the slope of its phase: it starts near 52 + 2.15 * 57, about 175
            // Hz, and drops quickly to 52 Hz.
            sound = std::exp(-195 * t) * 0.22 * u
                    + std::exp(-12.6 * t) * std::sin(kTwoPi * (52 * t + 2.15 * (1 - std::exp(-57 * t))));
            break;
        case Kit::snare:
            sound = std::exp(-36 * t) * 0.63 * std::sin(kTwoPi * 187 * t)
                    + std::exp(-20 * t) * (0.9 + 0.24 * std::cos(kTwoPi * 79 * t)) * (s1 - s2);
            break;
        case Kit::hat:
            sound = std::exp(-42 * t) * (u - s1);
            break;
        case Kit::cymbal:
            sound = std::exp(-4.2 * t) * (u - s1);
            break;
        }
        // Ramps of about 1.4 ms in and 7 ms out, so that a hit neither starts nor stops with a
        // click.
        const double rise = 720 * t;
        const double fall = 140 * (length - t);
        const double envelope = rise < 1 ? std::min(rise, fall) : std::min(fall, 1.0);
        const double value = envelope * sound;
        left_[size_t(at)] += value * gainLeft;
        right_[size_t(at)] += value * gainRight;
        if (++at == frames_)
            at = 0;
    }
}

// The noise state advances in this order: per bar the kicks, the two
// snares, the eight hats, then the fills.
void Synth::rhythm()
{
    const bool launch = arrangement_ == Arrangement::launch;
    for (int i = 0; i < 8; ++i) {
        const double bar = 4.0 * i;
        if (launch) {
            for (int k = 0; k < 4; ++k)
                hit(Kit::kick, bar + k, k == 0 ? 0.66 : 0.5, 0);
        } else {
            // Away from launch, even and odd bars alternate two kick patterns instead of four even
            // beats.
            const std::array<double, 3> offsets = i % 2 == 0 ? std::array<double, 3>{0, 1.56, 2.54}
                                                             : std::array<double, 3>{0, 2.0, 2.83};
            for (size_t k = 0; k < 3; ++k)
                hit(Kit::kick, bar + offsets[k], k == 0 ? 0.38 : 0.34, 0);
        }
        const double d = launch ? 0.004 : 0.025;
        const double snare = launch ? 0.24 : 0.18;
        hit(Kit::snare, bar + 1 + d, snare, 0);
        hit(Kit::snare, bar + 3 + d, snare, 0);
        for (int k = 0; k < 8; ++k) {
            const bool odd = k % 2 == 1;
            // Late off-beat hats give the tour arrangement a slight swing; launch stays on the
            // grid.
            const double delay = !launch && odd ? 0.053 : 0;
            const double gain = launch ? (odd ? 0.073 : 0.039) : (odd ? 0.05767 : 0.03081);
            hit(Kit::hat, bar + 0.5 * k + delay, gain, odd ? 0.22 : -0.19);
        }
        if (i == 3 || i == 7) {
            hit(Kit::snare, bar + 3.52, 0.1, -0.2);
            hit(Kit::hat, bar + 3.76, 0.06, 0.2);
            // Falls on the first beat of the next bar. In the last bar that is position 32, which
            // frameAt() wraps to the start of the loop.
            if (launch)
                hit(Kit::cymbal, bar + 4, 0.062, -0.33);
        }
    }
}

void Synth::space()
{
    // Every delay line and echo reads these copies; reading the live buffers would feed each
    // effect into the next.
    const std::vector<double> dryLeft = left_;
    const std::vector<double> dryRight = right_;
    const int64_t n = frames_;
    static constexpr std::array<int64_t, 6> lengths{751, 1031, 1423, 1759, 2053, 2441};
    const double wet = arrangement_ == Arrangement::lesson ? 0.07 : 0.043;
    constexpr int64_t kLeadIn = 48000;
    for (size_t line = 0; line < lengths.size(); ++line) {
        std::vector<double> delay(size_t(lengths[line]), 0.0);
        size_t at = 0;
        double smoothing = 0;
        const double g = line % 2 == 1 ? -wet : wet;
        const double toLeft = line % 2 == 0 ? 1.0 : 0.38;
        const double toRight = line % 2 == 0 ? 0.38 : 1.0;
        // Starts in the loop's closing part, before frame 0, without writing output. The lines are
        // then already ringing at frame 0, as they would be on a repeat.
        for (int64_t f = -kLeadIn; f < n; ++f) {
            const size_t source = size_t(((f % n) + n) % n);
            // The slot still holds the value from one full line length ago, so it must be read
            // before it is overwritten. The feedback of 0.65 is below one, so the ringing dies
            // out.
            smoothing += (delay[at] - smoothing) * 0.48;
            delay[at] = smoothing * 0.65 + (dryLeft[source] + dryRight[source]) * 0.5;
            if (++at == delay.size())
                at = 0;
            if (f >= 0) {
                left_[size_t(f)] += smoothing * g * toLeft;
                right_[size_t(f)] += smoothing * g * toRight;
            }
        }
    }
    if (arrangement_ == Arrangement::lesson)
        return;
    // Three quarters of a beat, 0.375 s at launch's tempo. The first echo crosses to the other
    // side and the second, twice as late, stays on its own.
    const int64_t d = int64_t(std::trunc(0.75 * beat_ * kRate));
    const auto back = [n](int64_t f, int64_t by) { return size_t((((f - by) % n) + n) % n); };
    for (int64_t f = 0; f < n; ++f) {
        left_[size_t(f)] += 0.088 * dryRight[back(f, d)] + 0.043 * dryLeft[back(f, 2 * d)];
        right_[size_t(f)] += 0.053 * dryLeft[back(f, d)] + 0.077 * dryRight[back(f, 2 * d)];
    }
}

// Sets the loudness, softly limits the peaks and packs the result as a 16-bit stereo WAV in
// memory.
QByteArray Synth::encode() const
{
    const size_t n = size_t(frames_);
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += left_[i] * left_[i] + right_[i] * right_[i];
    const double rms = n == 0 ? 0 : std::sqrt(sum / double(2 * n));
    // Scales the mix to a common RMS of 0.132 before clipping. The near-silent case uses the gain
    // that 0.0001 would give, which avoids dividing by zero.
    const double drive = rms <= 0.0001 ? 1320 : 0.132 / rms;
    // Bends large values towards 1 without reaching it: 0.132 stays about 0.131, while 1 becomes
    // 0.707.
    const auto clip = [drive](double x) { return drive * x / std::sqrt((drive * x) * (drive * x) + 1); };
    std::vector<double> clipped(2 * n);
    double peak = 0.0001;
    for (size_t i = 0; i < n; ++i) {
        clipped[2 * i] = clip(left_[i]);
        clipped[2 * i + 1] = clip(right_[i]);
        peak = std::max({peak, std::abs(clipped[2 * i]), std::abs(clipped[2 * i + 1])});
    }
    const uint32_t dataSize = uint32_t(n * 4);
    QByteArray out;
    out.reserve(qsizetype(44 + dataSize));
    // Writes the low byte first, as WAV requires, whatever the byte order of the machine.
    const auto u32 = [&out](uint32_t v) {
        for (int b = 0; b < 4; ++b)
            out.append(char((v >> (8 * b)) & 0xFF));
    };
    const auto u16 = [&out](uint16_t v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    out.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: the 44-byte header less 8 is 36.
    u32(dataSize + 36);
    out.append("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(uint32_t(kRate));
    u32(uint32_t(kRate * 4));
    u16(4);
    u16(16);
    out.append("data", 4);
    u32(dataSize);
    for (double y : clipped) {
        // One factor for both channels keeps their balance and puts the loudest sample at about
        // 84% of full scale. No value exceeds the peak, so the clamp is only a backstop.
        const auto sample = int16_t(std::clamp<long long>(std::llround(y * 27524.28 / peak), -32768, 32767));
        u16(uint16_t(sample));
    }
    return out;
}

QByteArray Synth::render(Arrangement arrangement)
{
    Synth synth(arrangement);
    switch (arrangement) {
    case Arrangement::tour:
        synth.tour();
        break;
    case Arrangement::launch:
        synth.launch();
        break;
    case Arrangement::lesson:
        synth.lesson();
        break;
    }
    // Must follow the notes and precede the drums: space() works on whatever is in the buffers, so
    // rhythm() coming later keeps the drums free of reverb and echo.
    synth.space();
    if (arrangement != Arrangement::lesson)
        synth.rhythm();
    return synth.encode();
}

// seconds only decides whether the call is accepted; the file holds one 32-beat loop for any valid
// value. Both arguments are checked before the costly rendering starts.
void write(const QString& style, double seconds, const QString& to)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(seconds > 0) || !std::isfinite(seconds))
        throw Failure::invalidDuration;
    Arrangement arrangement;
    if (style == QLatin1String("tour"))
        arrangement = Arrangement::tour;
    else if (style == QLatin1String("launch"))
        arrangement = Arrangement::launch;
    else if (style == QLatin1String("lesson"))
        arrangement = Arrangement::lesson;
    else
        throw Failure::unknownStyle;
    QString error;
    if (!writeFileAtomically(to, Synth::render(arrangement), QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
        throw WriteError(error.toStdString());
}

} // namespace molvik::Score
