#pragma once

#include <QString>

#include <optional>

namespace molvik {

// When a listening session ends: the key stayed up for the debounce time,
// the 30-minute limit came, or the audio stopped arriving. One per
// dictation controller, reset at the start of every session; main thread.
struct DictationClock {
    enum class Stop { released, limit, interrupted };

    static constexpr int kLimitSeconds = 30 * 60;
    // The last minute counts down.
    static constexpr int kWarningSeconds = kLimitSeconds - 60;
    static constexpr double kSilentSeconds = 5;
    static constexpr double kReleaseSeconds = 0.2;

    // Session time at which the key was first seen up in the current release.
    std::optional<double> missingKeySince;

    // Called every tenth of a second while listening. fnDown is empty for a
    // session not started from the key.
    std::optional<Stop> check(double seconds, std::optional<bool> fnDown, double noBuffersFor);

    // "m:ss" of the elapsed time, or of the time left in the last minute.
    static QString label(int seconds);
};

} // namespace molvik
