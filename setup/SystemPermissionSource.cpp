#include "setup/SystemPermissionSource.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QProcess>

#include <chrono>

namespace molvik {

// Shared with the probes in flight, which may finish after the source is gone.
struct SystemPermissionSource::State {
    probes::Environment environment;
    std::map<MacPermission, AccessStatus> statuses;
    std::function<void()> updated;
    int running = 0;
    std::chrono::steady_clock::time_point started{};
    // Probes may overtake each other; an older one never replaces a newer answer.
    quint64 issued = 0;
    quint64 applied = 0;
    // The launch's own screen answer, read on a pool thread.
    QFuture<AccessStatus> screen;
};

SystemPermissionSource::SystemPermissionSource()
    : SystemPermissionSource(probes::Environment::fromProcess(), [](const QString& program, const QStringList& args) {
          return QProcess::startDetached(program, args);
      })
{
}

SystemPermissionSource::SystemPermissionSource(probes::Environment environment, Launcher launcher)
    : m_state(std::make_shared<State>()), m_launcher(std::move(launcher))
{
    m_state->environment = std::move(environment);
    // The launch decides on screen access (a host without it opens the
    // permission setup): that answer is asked for first, off the main
    // thread, and said as soon as it lands. The others follow.
    auto promise = std::make_shared<QPromise<AccessStatus>>();
    m_state->screen = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, env = m_state->environment] {
        promise->addResult(probes::screen(env));
        promise->finish();
    });
    if (QCoreApplication* app = QCoreApplication::instance())
        m_state->screen.then(app, [weak = std::weak_ptr<State>(m_state)](AccessStatus found) {
            const std::shared_ptr<State> state = weak.lock();
            if (!state || state->statuses.count(MacPermission::screen))
                return;
            state->statuses[MacPermission::screen] = found;
            if (state->updated)
                state->updated();
        });
    auto task = probe(m_state);
    Q_UNUSED(task);
}

SystemPermissionSource::~SystemPermissionSource()
{
    m_state->updated = nullptr;
}

AccessStatus SystemPermissionSource::status(MacPermission permission) const
{
    if (permission == MacPermission::notifications)
        return AccessStatus::checking;
    const auto now = std::chrono::steady_clock::now();
    if (m_state->running == 0 && now - m_state->started >= kFreshFor) {
        auto task = probe(m_state);
        Q_UNUSED(task);
    }
    const auto it = m_state->statuses.find(permission);
    if (it != m_state->statuses.end())
        return it->second;
    if (permission == MacPermission::screen && m_state->screen.isFinished())
        return m_state->screen.result();
    return AccessStatus::checking;
}

AccessStatus SystemPermissionSource::settled(MacPermission permission) const
{
    const AccessStatus now = status(permission);
    if (now != AccessStatus::checking || permission != MacPermission::screen)
        return now;
    // One local X11 round trip, begun when the source was made.
    m_state->screen.waitForFinished();
    return m_state->screen.result();
}

QCoro::Task<> SystemPermissionSource::probe()
{
    return probe(m_state);
}

QCoro::Task<> SystemPermissionSource::probe(std::shared_ptr<State> state)
{
    ++state->running;
    const quint64 number = ++state->issued;
    state->started = std::chrono::steady_clock::now();
    auto blocking = probes::blockingProbes(state->environment);
    const bool bus = co_await probes::accessibilityBus(state->environment.bus);
    bool enabled = false;
    if (bus) {
        const bool on = co_await probes::accessibilityEnabled(state->environment.bus);
        enabled = on;
    }
    std::map<MacPermission, AccessStatus> found = co_await blocking;
    // Synthetic input alone is not enough: the bus must be there too, and
    // switched on, or Qt programs keep their fields off it. Molvik switches
    // it on when asked.
    if (!bus)
        found[MacPermission::accessibility] = AccessStatus::settings;
    else if (!enabled && found[MacPermission::accessibility] == AccessStatus::allowed)
        found[MacPermission::accessibility] = AccessStatus::requestable;
    --state->running;
    if (number < state->applied)
        co_return;
    state->applied = number;
    if (found == state->statuses)
        co_return;
    state->statuses = std::move(found);
    if (state->updated)
        state->updated();
}

bool SystemPermissionSource::openSettings(MacPermission permission)
{
    const QStringList command = probes::settingsCommand(m_state->environment, permission);
    if (command.isEmpty() || !m_launcher)
        return false;
    return m_launcher(command.first(), command.mid(1));
}

// Nothing here asks the user; a request reads the state afresh so that the
// guide's next read shows it. Accessibility is first switched on for the
// whole session, as the desktop's own switch does.
QCoro::Task<> SystemPermissionSource::request(MacPermission permission)
{
    if (permission == MacPermission::notifications)
        co_return;
    const std::shared_ptr<State> state = m_state;
    if (permission == MacPermission::accessibility) {
        const bool accepted = co_await probes::enableAccessibility(state->environment.bus);
        Q_UNUSED(accepted); // the probe reads the outcome back
    }
    co_await probe(state);
}

QCoro::Task<AccessStatus> SystemPermissionSource::alerts()
{
    const AccessStatus found = co_await probes::notifications(m_state->environment.bus);
    co_return found;
}

void SystemPermissionSource::setUpdateHandler(std::function<void()> handler)
{
    m_state->updated = std::move(handler);
}

} // namespace molvik
