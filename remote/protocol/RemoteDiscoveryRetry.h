#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace molvik {

// Paces attempts to reach the remote-access service: 1 s doubling up to 60 s,
// with no randomness. A plain value; an owner resets it by assigning a fresh
// one.
struct RemoteDiscoveryRetry {
    qint64 step = 0;

    // The delay before the next attempt; advances the step.
    Duration nextDelay();

    // A server's Retry-After value: delta-seconds (digits only, at most a
    // day) or an IMF-fixdate in GMT (its distance from now, 0 s to a day).
    // None for anything else, so the owner keeps its own delay.
    static std::optional<Duration> retryAfter(const std::optional<QString>& text, const QDateTime& now);

    // Waits this long or longer watch the network path; shorter ones are a
    // plain sleep.
    static constexpr Duration kWatchPathFrom = std::chrono::seconds(4);

    // The watcher of a long wait: fed every path update (true: usable), it
    // says when the wait is over, which is when the path comes back after
    // having been down. It starts as if the path were usable.
    struct PathWatch {
        bool previous = true;
        bool over(bool usable);
    };
};

} // namespace molvik
