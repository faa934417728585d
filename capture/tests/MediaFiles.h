#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace molvik::test {

// A CAF file of float samples (interleaved); false when it cannot be written.
bool writeSound(const QString& path, const std::vector<float>& samples, int rate, int channels = 1);
struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
    long long frames() const { return channels ? (long long)samples.size() / channels : 0; }
};
// Any sound file libsndfile reads; empty when unreadable.
Sound readSound(const QString& path);

// A small H.264 movie made by the ffmpeg command: a moving test picture of
// the given length and, for each frequency, one AAC sound track of that tone
// at amplitude 0.5. False (with the command's complaint printed) on failure.
bool makeMovie(const QString& path, double seconds, const std::vector<double>& tones, int soundRate = 48000);

// The packets of a movie's first stream of a kind ("video" or "audio").
struct Packets {
    std::vector<QByteArray> data;
    std::vector<long long> pts;
    double timeBase = 0;
    int streams = 0;
};
Packets packetsOf(const QString& path, const char* kind);

// The first sound track decoded to mono float, with the movie time of its
// first sample and the movie's length.
struct Decoded {
    int rate = 0;
    double start = 0;
    double movieSeconds = 0;
    std::vector<float> samples;
    double seconds() const { return rate ? double(samples.size()) / rate : 0; }
};
Decoded decodeSound(const QString& path);

// The amplitude of a sine of this frequency in samples [from, to) seconds
// (relative to the first sample).
double toneLevel(const std::vector<float>& samples, int rate, double frequency, double from, double to);

// Whether a movie's index ("moov") comes before its media data.
bool indexFirst(const QString& path);

std::vector<float> tone(double frequency, double amplitude, double seconds, int rate);

// How a step failed: a CaptureProblem's sentence, "cancelled", "errno N" for
// a system error, another error's text; empty when it did not.
QString errorText(const std::function<void()>& step);

} // namespace molvik::test
