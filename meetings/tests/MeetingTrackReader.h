#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace molvik::test {

// The audio tracks of a recording as libavformat and libavcodec read them.
struct RecordedTrack {
    QString codec;
    int rate = 0;
    int channels = 0;
    // Decoded samples of the first channel.
    std::vector<float> samples;
    double seconds() const { return rate > 0 ? double(samples.size()) / rate : 0; }
};
struct Recording {
    std::vector<RecordedTrack> tracks;
    // Packets that failed to decode, or a read error before the end.
    int errors = 0;
};

// None when the file does not open as a movie.
std::optional<Recording> readRecording(const QString& path);

// Root mean square of the samples in [from, to) seconds.
double rms(const RecordedTrack& track, double from, double to);
// How much of a tone of the frequency is in [from, to) seconds, as its
// amplitude (the median over 100 ms blocks).
double toneAmplitude(const RecordedTrack& track, double frequency, double from, double to);

} // namespace molvik::test
