#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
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

    // Starts watching the network path and calls back with every update
    // (true: usable), the present state first; watching stops when the
    // returned handle goes away.
    using PathWatcher = std::function<std::shared_ptr<void>(std::function<void(bool usable)>)>;

    // Sleeps on the continuous clock. A wait of 4 s or more also watches the
    // path and ends early once the path comes back after having been down.
    // True when the wait is over, false when the token was cancelled; the
    // watch ends with the wait either way. The caller checks its own state
    // afterwards: the result does not say which way it ended.
    static QCoro::Task<bool> wait(Clock& clock, Duration delay, CancelToken token, PathWatcher watchPath);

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
