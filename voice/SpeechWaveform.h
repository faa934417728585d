#pragma once

#include "platform/Observable.h"

#include <vector>

namespace molvik {

// The recent speech levels with their times (seconds of the host's
// monotonic clock, as the capture stamps its buffers): the last half second,
// at most 128 readings. It answers what N bars show at a time, smoothing
// between readings and fading out when they stop. Main thread.
class SpeechWaveform : public Observable {
    Q_OBJECT
public:
    static constexpr double kSlice = 0.02;
    static constexpr double kWindow = 0.5;
    static constexpr size_t kMaxReadings = 128;

    using Observable::Observable;

    // The levels of one buffer, oldest first, and when the buffer arrived.
    void receive(const std::vector<float>& levels, double time);
    void reset();
    // count values in 0...1, oldest bar first; the rightmost bar shows the
    // moment time minus the presentation delay.
    std::vector<float> bars(double time, int count) const;

    bool isEmpty() const { return m_history.empty(); }
    double presentationDelay() const { return m_presentationDelay; }

private:
    struct Reading {
        double time;
        float level;
    };
    float barValue(double s, size_t k) const;

    std::vector<Reading> m_history;
    double m_presentationDelay = 0;
};

} // namespace molvik
