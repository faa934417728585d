/*
 * Checks a quit target against the running system and hands out a way to ask it to end. The
 * function stored in current resolves the target afresh and yields a session only if nothing
 * differs; the session's request then chooses between closing windows and sending a signal. The
 * closures keep references to the process table and the applications, and current also to the
 * clock, so these must outlive the client and its sessions.
 */
#include "health/activity/ActivityQuitClient.h"

#include "platform/Clock.h"

#include <algorithm>

#include <unistd.h>

namespace molvik {

QString ActivityQuitClient::rawValue(Mode mode)
{
    return mode == Mode::forceQuit ? QStringLiteral("Force Quit") : QStringLiteral("Quit");
}

ActivityQuitClient ActivityQuitClient::live(ProcessTable& processes, DesktopApps& apps, Clock& clock)
{
    return live(processes, apps, clock, ::getuid(), ::getpid());
}

ActivityQuitClient ActivityQuitClient::live(ProcessTable& processes, DesktopApps& apps, Clock& clock, quint32 user,
                                            qint32 molvik)
{
    ActivityQuitClient client;
    client.current = [&processes, &apps, &clock, user,
                      molvik](const ActivityQuitTarget& target) -> std::optional<Session> {
        const std::vector<DesktopApps::App> running = apps.running();
        const auto kept = std::find_if(running.begin(), running.end(), [&](const DesktopApps::App& app) {
            return app.pid == target.application.pid;
        });
        if (kept == running.end() || kept->id != target.bundleID)
            return std::nullopt;
        // The present time stands in for the sample time, so the start-time test in resolve would
        // let a reused pid through; the comparison below, which covers both identities, the name
        // and the id, has to catch it.
        const auto fresh =
            ActivityQuitTarget::resolve(target.source.pid, target.source.parent, clock.wallNow(), user, molvik,
                                        ActivityQuitTarget::inspector(processes, running, user));
        if (!fresh || *fresh != target)
            return std::nullopt;
        const ActivityQuitTarget::Identity application = fresh->application;
        Session session;
        session.target = *fresh;
        session.request = [&processes, &apps, application](Mode mode) {
            // Force Quit skips the window and debugger tests below; the full identity, not just
            // the pid, goes with the signal.
            if (mode == Mode::forceQuit)
                return processes.signal(application, ProcessTable::Signal::kill);
            // The process must still be the application before its windows are asked.
            const auto now = processes.process(application.pid);
            if (!now || now->identity != application)
                return false;
            // A debugger holds it: nothing it is asked can reach it until let go.
            if (now->traced)
                return false;
            // A stopped process reads no window requests; the terminate signal
            // comes with a continue signal.
            if (!now->stopped && apps.close(application.pid))
                return true;
            return processes.signal(application, ProcessTable::Signal::terminate);
        };
        return session;
    };
    return client;
}

} // namespace molvik
