/*
 * Decides at each call whether a session must end, and formats its time; missingKeySince is the
 * only state kept between calls.
 */
#include "voice/DictationClock.h"

namespace molvik {

std::optional<DictationClock::Stop> DictationClock::check(double seconds, std::optional<bool> fnDown,
                                                          double noBuffersFor)
{
    // The limit wins over a silent input, and both win over the key.
    if (seconds >= kLimitSeconds)
        return Stop::limit;
    if (noBuffersFor >= kSilentSeconds)
        return Stop::interrupted;
    if (!fnDown.has_value() || *fnDown) {
        missingKeySince.reset();
        return std::nullopt;
    }
    // First seen up at 10.0 s, the key only leaves its time here; still up at 10.1 s nothing ends,
    // at 10.3 s the session does.
    if (!missingKeySince) {
        missingKeySince = seconds;
        return std::nullopt;
    }
    if (seconds - *missingKeySince >= kReleaseSeconds)
        return Stop::released;
    return std::nullopt;
}

QString DictationClock::label(int seconds)
{
    // At 1739 s, 61 remain and the label reads 28:59; at 1740 s it turns to 1:00.
    const int remaining = kLimitSeconds - seconds;
    int value = 0;
    if (remaining < 0)
        value = 0;
    else if (remaining <= 60)
        value = remaining;
    else
        value = seconds < 0 ? 0 : seconds;
    return QStringLiteral("%1:%2").arg(value / 60).arg(value % 60, 2, 10, QLatin1Char('0'));
}

} // namespace molvik
