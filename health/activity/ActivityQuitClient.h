#pragma once

#include "health/activity/ActivityQuitTarget.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace molvik {

class Clock;

// Quits the application behind a task, after resolving it again just before
// acting: the sampled process and the application must still be the very
// ones that were sampled. A request is sent once and never retried.
struct ActivityQuitClient {
    enum class Mode { quit, forceQuit };
    enum class Result { requested, unavailable, refused };

    struct Session {
        ActivityQuitTarget target;
        std::function<bool(Mode)> request;
    };

    std::function<std::optional<Session>(const ActivityQuitTarget&)> current;

    // The client on the live system. Quit asks the application's windows to
    // close, or sends it SIGTERM (and SIGCONT) when it shows none or is
    // stopped, and is refused for a process a debugger holds; Force Quit
    // sends SIGKILL. Signals go through a pidfd after the process is identified
    // again. user is the caller's user id, molvik this application's process.
    static ActivityQuitClient live(ProcessTable& processes, DesktopApps& apps, Clock& clock, quint32 user,
                                   qint32 molvik);
    static ActivityQuitClient live(ProcessTable& processes, DesktopApps& apps, Clock& clock);

    static QString rawValue(Mode mode);
};

} // namespace molvik
