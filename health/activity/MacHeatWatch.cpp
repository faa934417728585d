/*
 * Watches processor load and heat while alerts are on, keeps a short history of readings and posts
 * a notice when the gate reports an incident. start() leads through refreshPermission and
 * checkAccess to configure(), which starts the monitor loop if access and preference both allow
 * it. The loop passes each load to observe(), which adds the busiest processes, appends to the
 * history, asks the gate and delivers. The coroutines check their cancel token after waiting,
 * because stop() or a settings change may have come in between.
 */
#include "health/activity/MacHeatWatch.h"

#include "health/activity/ProcessText.h"

#include "health/activity/MacCPUSampler.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/Notifications.h"
#include "platform/OneShot.h"
#include "platform/ProcessTable.h"
#include "platform/UserDefaults.h"
#include "setup/PermissionSource.h"

#include <QThread>

namespace molvik {

namespace {

constexpr double kHistorySpan = 300;
// Over the 300 seconds of kHistorySpan, 150 points leave room for one every 2 seconds.
constexpr std::size_t kHistoryPoints = 150;
constexpr double kReplaceWithin = 0.5;
// Oldest age, in seconds, at which the stored foreground list still stands in for a new listing.
constexpr double kRecentFor = 6;

QString title(HeatIncident::Reason reason)
{
    switch (reason) {
    case HeatIncident::Reason::busy: return QStringLiteral("Sustained CPU activity");
    case HeatIncident::Reason::warm: return QStringLiteral("Your computer is running warm");
    case HeatIncident::Reason::high: return QStringLiteral("Your computer is running hot");
    case HeatIncident::Reason::critical: return QStringLiteral("Your computer needs to cool down");
    }
    return {};
}

} // namespace

MacHeatWatch::MacHeatWatch(Ports ports, QObject* parent) : Observable(parent), m_ports(std::move(ports)) {}

MacHeatWatch::~MacHeatWatch() = default;

int MacHeatWatch::cores() const
{
    return m_ports.cores ? m_ports.cores() : QThread::idealThreadCount();
}

void MacHeatWatch::start()
{
    if (m_running)
        return;
    // Must be set before the call below, which returns at once while it is false.
    m_running = true;
    refreshPermission();
}

void MacHeatWatch::stop()
{
    m_running = false;
    // Without this, a check still waiting would linger after the stop. The stored preference stays
    // as it is.
    m_accessCheck.cancel();
    configure(false);
}

void MacHeatWatch::refreshPermission()
{
    if (!m_running)
        return;
    // Drops an earlier check so that the latest one decides.
    m_accessCheck.cancel();
    auto task = checkAccess(m_accessCheck.token());
    // Dropping the QCoro task object doesn't stop the coroutine; it runs on until it finishes or
    // sees its token cancelled.
    Q_UNUSED(task);
}

QCoro::Task<> MacHeatWatch::checkAccess(CancelToken token)
{
    AccessStatus status = AccessStatus::settings;
    if (m_ports.system.permissions) {
        status = co_await m_ports.system.permissions->alerts();
    } else if (m_ports.system.notifications && m_ports.system.notifications->authorized()) {
        status = AccessStatus::allowed;
    }
    if (token.cancelled() || !m_running)
        co_return;
    set(m_access, status);
    // Without a stored choice, alerts count as wanted; access is still required.
    const bool wanted = m_ports.system.defaults ? m_ports.system.defaults->boolean(kPreference).value_or(true) : true;
    configure(status == AccessStatus::allowed && wanted);
}

void MacHeatWatch::configure(bool on)
{
    // Repeated calls with the same value change nothing, so a permission check that confirms the
    // state doesn't restart the loop or reset the gate.
    if (m_enabled == on)
        return;
    set(m_enabled, on);
    m_monitor.cancel();
    if (!on) {
        set(m_showLastAlert, false);
        set(m_lastAlert, std::nullopt);
        set(m_history, std::vector<MacLoadPoint>{});
        m_foreground.reset();
        return;
    }
    // The gate starts afresh except for the time of the last delivered alert, which is restored so
    // that the quiet time survives a restart.
    m_gate = HeatGate{};
    if (m_ports.system.defaults)
        if (const auto stored = m_ports.system.defaults->real(kSentKey))
            m_gate.sent = json::fromReferenceSeconds(*stored);
    auto task = monitor(m_monitor.token());
    Q_UNUSED(task);
}

void MacHeatWatch::setEnabled(bool on)
{
    // Stored before anything else, because a permission check started later reads the preference
    // from there.
    if (m_ports.system.defaults)
        m_ports.system.defaults->setBool(kPreference, on);
    if (!on) {
        // Without a defaults store a pending check would take alerts as wanted and switch them on
        // again.
        m_accessCheck.cancel();
        configure(false);
        if (m_running && m_ports.system.notifications)
            m_ports.system.notifications->withdraw(kNotice);
        return;
    }
    switch (m_access) {
    case AccessStatus::allowed: configure(true); return;
    case AccessStatus::requestable: {
        auto task = askAccess(m_life.token());
        Q_UNUSED(task);
        return;
    }
    default: break;
    }
    // The message appears when there is no permission source or the settings couldn't be opened.
    if (!m_ports.system.permissions || !m_ports.system.permissions->openSettings(MacPermission::notifications))
        set(m_message, QStringLiteral("Allow Molvik in Settings → Notifications to receive heat alerts."));
}

QCoro::Task<> MacHeatWatch::askAccess(CancelToken token)
{
    if (m_ports.system.permissions)
        co_await m_ports.system.permissions->request(MacPermission::notifications);
    if (token.cancelled())
        co_return;
    // Reads the access again instead of relying on the request, then applies the stored
    // preference.
    refreshPermission();
}

QCoro::Task<> MacHeatWatch::monitor(CancelToken token)
{
    if (!m_ports.system.clock)
        co_return;
    Clock& clock = *m_ports.system.clock;
    const auto ticks = [this] {
        return m_ports.system.processes ? MacCPUSampler::hostTicks(*m_ports.system.processes) : std::nullopt;
    };
    MacCPUSampler sampler;
    // Sets the baseline, so the first load after the sleep covers one full interval.
    sampler.sample(ticks());
    while (!token.cancelled()) {
        const bool slept = co_await clock.sleep(kInterval, token);
        if (!slept || token.cancelled() || !m_enabled)
            co_return;
        const std::optional<double> cpu = sampler.sample(ticks());
        // A failed reading, or the one right after it, gives no load; the loop just waits for the
        // next.
        if (!cpu)
            continue;
        // Awaited here, so two observations never overlap; a slow listing or delivery delays the
        // next reading.
        co_await observe(*cpu, token);
    }
}

QCoro::Task<> MacHeatWatch::observe(double cpu, CancelToken token)
{
    const MacHeat heat = currentHeat(m_ports.system.thermal);
    const QDateTime now = m_ports.system.clock->wallNow();
    std::optional<Processes> list = recent(now);
    const bool hot = heat == MacHeat::warm || heat == MacHeat::high || heat == MacHeat::critical;
    // Processes are listed when it is warm or the load is notable. The last test counts busy
    // cores: 20 percent on 8 cores is 1.6 and qualifies, 30 percent on 4 cores is 1.2 and doesn't.
    const bool explain = hot || cpu >= 60 || cpu * cores() / 100 >= 1.35;
    if (!list && explain && m_ports.listProcesses) {
        Processes read = co_await m_ports.listProcesses();
        if (token.cancelled())
            co_return;
        // Readings 15 s apart gain nothing from files kept open between them.
        if (m_ports.system.processes)
            m_ports.system.processes->releaseHandles();
        list = std::move(read);
    }
    if (token.cancelled() || !m_enabled)
        co_return;
    // Takes the time anew, since the listing above may have taken a while.
    const MacLoadPoint sample = point(m_ports.system.clock->wallNow(), cpu, heat, list);
    append(sample);
    // Saved before the check, which may move the gate's sent time, so that a failed delivery can
    // put it back.
    const std::optional<QDateTime> sentBefore = m_gate.sent;
    const std::optional<HeatIncident> incident = m_gate.check(sample);
    if (!incident)
        co_return;
    set(m_lastAlert, *incident);
    const bool delivered = co_await deliver(*incident, token);
    if (token.cancelled())
        co_return;
    if (delivered) {
        if (m_ports.system.defaults)
            m_ports.system.defaults->setReal(kSentKey, json::referenceSeconds(incident->sample.time));
        co_return;
    }
    // Only a notice the server took starts the quiet time of busy and warm alerts.
    if (m_gate.sent == incident->sample.time)
        m_gate.sent = sentBefore;
    // A refused notice may mean that access was withdrawn; if so, the new check turns the watch
    // off.
    refreshPermission();
    set(m_message, QStringLiteral("Molvik couldn’t deliver the heat alert. Check Notifications in Settings."));
}

// Posts the notice and waits until the server answers or the token is cancelled. The incident
// comes by reference, which holds because observe() keeps it alive while awaiting.
QCoro::Task<bool> MacHeatWatch::deliver(const HeatIncident& incident, CancelToken token)
{
    Notifications* notices = m_ports.system.notifications;
    // A notice can only be shown while a notification server runs.
    if (!notices || !notices->authorized())
        co_return false;
    OneShot<bool> taken;
    // Ends the wait on cancellation; otherwise a server that never answers would leave the
    // coroutine hanging.
    const int id = token.onCancel([taken]() mutable { taken.settle(false); });
    const Notifications::Accepted answer = [taken](bool accepted) mutable { taken.settle(accepted); };
    notices->post(kNotice, title(incident.reason), incident.summary(cores()), answer);
    const bool accepted = co_await taken.wait();
    token.forget(id);
    co_return accepted;
}

std::optional<MacHeatWatch::Processes> MacHeatWatch::recent(const QDateTime& now) const
{
    if (!m_foreground)
        return std::nullopt;
    const double age = secondsBetween(m_foreground->first, now);
    // A negative age means the clock was set back, so the list's true age is unknown.
    if (age < 0 || age > kRecentFor)
        return std::nullopt;
    return m_foreground->second;
}

MacLoadPoint MacHeatWatch::point(const QDateTime& time, double cpu, MacHeat heat,
                                 const std::optional<Processes>& list) const
{
    MacLoadPoint p{time, cpu, heat, std::nullopt, std::nullopt};
    // An empty list leaves leader and group unset. The front is the leader because lists come
    // busiest first.
    if (list && !list->empty()) {
        p.leader = list->front();
        p.group = MacCPUProcess::dominantGroup(*list);
    }
    return p;
}

// Adds a reading to the history without asking the gate, so it raises no alert.
void MacHeatWatch::record(double cpu, const QDateTime& now)
{
    append(point(now, cpu, currentHeat(m_ports.system.thermal), recent(now)));
}

void MacHeatWatch::append(MacLoadPoint point)
{
    mutate([&] {
        // Points later than the new one go as well, which keeps the history in time order after
        // the clock is set back.
        std::erase_if(m_history, [&](const MacLoadPoint& old) {
            const double age = secondsBetween(old.time, point.time);
            return age < 0 || age > kHistorySpan;
        });
        // Two readings close together count as one: after points at 10.0 and 10.3 seconds only the
        // later stays.
        if (!m_history.empty() && secondsBetween(m_history.back().time, point.time) < kReplaceWithin)
            m_history.pop_back();
        m_history.push_back(std::move(point));
        // Trims the oldest points; the size test keeps the iterator arithmetic within the vector.
        if (m_history.size() > kHistoryPoints)
            m_history.erase(m_history.begin(), m_history.end() - kHistoryPoints);
    });
}

void MacHeatWatch::leaveActivity()
{
    m_foreground.reset();
    set(m_showLastAlert, false);
    // While alerts are on, the monitor goes on filling the history, so it is kept for the next
    // visit.
    if (!m_enabled)
        set(m_history, std::vector<MacLoadPoint>{});
}

} // namespace molvik
