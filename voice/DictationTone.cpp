/*
 * Computes the cue tones from formulas. notes describes a tone as two overlapping notes, addNote
 * sums them into one buffer of doubles, and samples rounds the mix to 16 bits; wav and
 * bluetoothBuffer repackage those samples.
 */
#include "voice/DictationTone.h"

#include "platform/Wav.h"

#include <cmath>
#include <numbers>

namespace molvik::dictationTone {

namespace {

enum class Colour { plain, bright, soft };

// start and length count samples, and start + length must not pass kSamples, since addNote does
// not check: 2592 + 6048 = 8640 just fits. glide is a fraction of the frequency, so -0.24 starts a
// 587.33 Hz note near 446 Hz.
struct Note {
    qsizetype start;
    qsizetype length;
    double frequency;
    double glide;
    Colour colour;
    double gain;
};

std::array<Note, 2> notes(DictationTone tone)
{
    switch (tone) {
    case DictationTone::ready:
        return {{{0, 3504, 587.33, -0.24, Colour::bright, 0.3}, {2592, 6048, 880, -0.19, Colour::bright, 0.325}}};
    case DictationTone::stopped:
        return {{{0, 4368, 739.99, 0.14, Colour::soft, 0.26}, {3504, 5136, 587.33, 0.2, Colour::soft, 0.265}}};
    case DictationTone::error: break;
    }
    return {{{0, 3936, 392, 0, Colour::plain, 0.21}, {3072, 5568, 392, 0, Colour::plain, 0.21}}};
}

constexpr qsizetype kRise = 336; // 7 ms

void addNote(std::vector<double>& out, const Note& note)
{
    using std::exp, std::sin;
    const double L = double(note.length);
    for (qsizetype k = 0; k < note.length; ++k) {
        const double t = double(k) / kSampleRate;
        // The pitch starts (1 + glide) times the frequency and settles.
        const double phi = 2 * std::numbers::pi * note.frequency * (t + note.glide * t * exp(-t / 0.018));
        double partials = sin(phi) + 0.09 * sin(2 * phi) * exp(-35 * t);
        if (note.colour == Colour::bright)
            partials += 0.12 * sin(2.01 * phi) * exp(-38 * t) + 0.05 * sin(3.04 * phi) * exp(-60 * t);
        else if (note.colour == Colour::soft)
            partials += 0.22 * sin(0.5 * phi) * exp(-14 * t);
        // x climbs from 0 to 1 over the rise and falls back to 0 at the last sample; the cosine
        // below smooths both, so the note starts and ends at zero without a click.
        const double x = k < kRise ? double(k) / kRise : (L - 1 - double(k)) / (L - 1 - kRise);
        const double window = 0.5 - 0.5 * std::cos(std::numbers::pi * x);
        out[size_t(note.start + k)] += partials * window * exp(-10 * t) * note.gain;
    }
}

} // namespace

std::vector<qint16> samples(DictationTone tone)
{
    std::vector<double> mix(size_t(kSamples), 0.0);
    for (const Note& note : notes(tone))
        addNote(mix, note);
    std::vector<qint16> out(mix.size());
    // No clamp is needed with these gains: the ready notes peak below (0.3 + 0.325) * 1.26, about
    // 0.79. Louder notes could leave the 16-bit range.
    for (size_t i = 0; i < mix.size(); ++i)
        out[i] = qint16(std::lround(mix[i] * 32767));
    return out;
}

QByteArray wav(DictationTone tone)
{
    return wavImage(samples(tone), kSampleRate);
}

std::optional<PcmBuffer> bluetoothBuffer(DictationTone tone)
{
    PcmBuffer buffer(AudioFormat::floatMono(kSampleRate), kBluetoothFrames);
    float* out = buffer.floatChannel(0);
    if (!out)
        return std::nullopt;
    buffer.setFrameLength(kBluetoothFrames);
    const auto tones = samples(tone);
    // The tone fills frames 17280 to 25919, between the lead and the tail.
    for (size_t i = 0; i < tones.size(); ++i)
        out[kLeadFrames + qsizetype(i)] = float(tones[i]) / 32768.0f;
    return buffer;
}

} // namespace molvik::dictationTone
