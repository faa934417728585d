#pragma once

#include "platform/Observable.h"

#include <vector>

namespace molvik {

// The level history of the running take, newest last, each 0...1.
class SpeechWaveform : public Observable {
    Q_OBJECT
public:
    using Observable::Observable;

    const std::vector<float>& levels() const { return m_levels; }
    void reset() { set(m_levels, std::vector<float>{}); }

private:
    std::vector<float> m_levels;
};

} // namespace molvik
