/*
 * Keeps the last known state of each permission and updates it from a poll that runs while the
 * panel is visible, from late answers of the source and from the user's own requests. These paths
 * meet in setState(), which publishes a change and drops flags that no longer fit it. show() opens
 * a session and starts the poll, enable() and openDropSettings() act on one row, and done() ends
 * the session. A generation counter and a cancel token keep work begun in an earlier session from
 * writing into a later one.
 */
#include "setup/PermissionGuide.h"

#include "platform/Clock.h"
#include "platform/UserDefaults.h"

namespace molvik {

PermissionGuide::PermissionGuide(std::unique_ptr<PermissionSource> source, UserDefaults& defaults, Clock& clock,
                                 QObject* parent)
    : Observable(parent), m_clock(clock), m_source(std::move(source)), m_history(defaults, kPendingKey, kSeenKey)
{
    watchSource();
}

// Probes that answer late are shown at once rather than on the next pass.
void PermissionGuide::watchSource()
{
    m_source->setUpdateHandler([self = QPointer<PermissionGuide>(this)] {
        if (!self)
            return;
        if (self->m_visible)
            self->refreshLocal();
        Q_EMIT self->sourceAnswered();
    });
}

PermissionGuide::~PermissionGuide()
{
    // A QPointer turns null only in QObject's destructor, after m_source is gone, so the handler's
    // own check would not stop a call made while the members are torn down.
    m_source->setUpdateHandler({});
}

AccessStatus PermissionGuide::status(MacPermission permission) const
{
    const auto it = m_states.find(permission);
    return it == m_states.end() ? AccessStatus::checking : it->second;
}

std::vector<MacPermission> PermissionGuide::items() const
{
    if (m_session.goal == SetupGoal::overview)
        return m_overviewItems;
    return m_session.needs();
}

std::vector<MacPermission> PermissionGuide::missing() const
{
    std::vector<MacPermission> out;
    for (auto p : m_session.needs())
        if (status(p) != AccessStatus::allowed)
            out.push_back(p);
    return out;
}

std::optional<MacPermission> PermissionGuide::dropTarget() const
{
    if (!m_visible || m_requesting)
        return std::nullopt;
    const auto droppable = [this](MacPermission p) { return acceptsAppDrop(p) && status(p) == AccessStatus::settings; };
    // With nothing selected, or a selection already granted, the first row that still waits for a
    // drop is offered. An open selection decides alone: if the microphone is selected, there is no
    // target even when the accessibility row could take one.
    if (!m_selected || status(*m_selected) == AccessStatus::allowed) {
        for (auto p : items())
            if (droppable(p))
                return p;
        return std::nullopt;
    }
    if (droppable(*m_selected))
        return m_selected;
    return std::nullopt;
}

bool PermissionGuide::showRestart() const
{
    return m_needsRelaunch || (m_screenSettingsVisited && status(MacPermission::screen) != AccessStatus::allowed);
}

bool PermissionGuide::permits(MacPermission permission) const
{
    // The source answers for notifications asynchronously, so this synchronous check relies on the
    // stored state and is false until an answer has arrived. A needed relaunch overrules whatever
    // the source says about the screen.
    switch (permission) {
    case MacPermission::notifications: return status(permission) == AccessStatus::allowed;
    case MacPermission::screen:
        return !m_needsRelaunch && m_source->settled(permission) == AccessStatus::allowed;
    default: return m_source->status(permission) == AccessStatus::allowed;
    }
}

bool PermissionGuide::check(const SetupSession& session)
{
    for (auto p : session.needs()) {
        if (!permits(p)) {
            show(session);
            return false;
        }
    }
    return true;
}

void PermissionGuide::show(const SetupSession& session, std::optional<MacPermission> refused)
{
    // The grant is there, yet a tool was refused: this process must restart.
    if (refused == MacPermission::screen && m_source->status(MacPermission::screen) == AccessStatus::allowed)
        set(m_needsRelaunch, true);
    set(m_repairTarget, std::optional<MacPermission>());
    m_history.remember(session);
    set(m_session, session);
    set(m_message, std::optional<QString>());
    set(m_selected, refused);
    if (refused == MacPermission::screen)
        set(m_screenSettingsVisited, true);
    set(m_visible, true);
    // A pass still waiting for alerts() compares this number when it resumes and then drops its
    // answer.
    ++m_generation;
    refreshLocal();
    // A copy: the hook may replace itself while it runs (the panel is made
    // on first use and sets its own).
    if (const std::function<void()> hook = present)
        hook();

    // The loop of an earlier show() ends first; otherwise two loops would each read the states
    // once a second.
    m_polling.cancel();
    auto task = poll(QPointer<PermissionGuide>(this), m_clock, m_polling.token());
    Q_UNUSED(task); // runs on by itself, holding the guide weakly
}

void PermissionGuide::done()
{
    // A running request keeps the panel open, so enable() can finish its steps while the panel is
    // still visible.
    if (m_requesting)
        return;
    set(m_visible, false);
    ++m_generation;
    m_polling.cancel();
    m_history.forget();
    if (close)
        close();
}

QCoro::Task<> PermissionGuide::poll(QPointer<PermissionGuide> self, Clock& clock, CancelToken token)
{
    while (!token.cancelled() && self && self->m_visible) {
        co_await pass(self);
        // show() or done() may have run while the pass was suspended, so the token is tested again
        // before sleeping.
        if (token.cancelled())
            co_return;
        const bool slept = co_await clock.sleep(kPollInterval, token);
        if (!slept)
            co_return;
    }
}

QCoro::Task<> PermissionGuide::pass(QPointer<PermissionGuide> self)
{
    const qint64 generation = self->m_generation;
    self->refreshLocal();
    const AccessStatus alerts = co_await self->m_source->alerts();
    // A read that started before a show() or done() is stale.
    if (self && self->m_generation == generation && self->m_visible)
        self->setState(MacPermission::notifications, alerts);
}

QCoro::Task<> PermissionGuide::refresh()
{
    if (m_visible)
        co_await pass(QPointer<PermissionGuide>(this));
}

QCoro::Task<> PermissionGuide::enable(MacPermission p)
{
    if (!m_visible || m_requesting)
        co_return;
    const AccessStatus before = status(p);
    switch (before) {
    case AccessStatus::checking:
    case AccessStatus::restart:
    case AccessStatus::allowed: co_return;
    case AccessStatus::restricted: setMessage(kRestrictedMessage); co_return;
    case AccessStatus::requestable:
    case AccessStatus::settings: break;
    }
    // The first visit to such a list goes through request(); later visits open its settings page
    // directly.
    if (acceptsAppDrop(p) && before == AccessStatus::settings && m_visitedLists.count(p)) {
        openDropSettings(p, false);
        co_return;
    }

    // The guide may be destroyed during an await, so members are touched again only after this
    // pointer is checked. m_requesting is set before the first await, which turns away a second
    // enable() and holds off done().
    QPointer<PermissionGuide> self(this);
    set(m_requesting, std::optional(p));
    if (p == MacPermission::screen)
        set(m_screenSettingsVisited, true);
    set(m_repairTarget, std::optional<MacPermission>());
    set(m_selected, std::optional(p));
    set(m_message, std::optional<QString>());
    if (positionForSettings)
        positionForSettings();

    if (acceptsAppDrop(p)) {
        m_visitedLists.insert(p);
        co_await m_source->request(p);
        if (!self)
            co_return;
        co_await refresh();
    } else {
        if (before == AccessStatus::requestable) {
            co_await m_source->request(p);
            if (!self)
                co_return;
        }
        co_await refresh();
        if (!self)
            co_return;
        // The state is judged after the refresh: if the request led to allowed, no settings page
        // opens. A restricted one is left alone, since the user cannot change it there.
        if (m_visible && status(p) != AccessStatus::allowed && status(p) != AccessStatus::restricted)
            openSettings(p);
    }
    if (self)
        set(m_requesting, std::optional<MacPermission>());
}

void PermissionGuide::openDropSettings(MacPermission p, bool repair)
{
    if (!m_visible || m_requesting || !acceptsAppDrop(p) || status(p) != AccessStatus::settings)
        return;
    m_visitedLists.insert(p);
    set(m_selected, std::optional(p));
    set(m_message, std::optional<QString>());
    // Opening the same list normally keeps a repair that is under way; opening the other list ends
    // it.
    if (repair)
        set(m_repairTarget, std::optional(p));
    else if (m_repairTarget != p)
        set(m_repairTarget, std::optional<MacPermission>());
    if (p == MacPermission::screen)
        set(m_screenSettingsVisited, true);
    if (positionForSettings)
        positionForSettings();
    openSettings(p);
}

void PermissionGuide::refreshLocal()
{
    for (auto p : kAllPermissions) {
        // Notifications need an await and are read in pass() instead.
        if (p == MacPermission::notifications)
            continue;
        if (p == MacPermission::screen && m_needsRelaunch)
            setState(p, AccessStatus::restart);
        else
            setState(p, m_source->status(p));
    }
}

void PermissionGuide::setState(MacPermission p, AccessStatus s)
{
    const auto it = m_states.find(p);
    // Unchanged readings stop here, so polling does not publish each second. A first reading goes
    // through even when it is checking, because an absent entry is not a match.
    if (it != m_states.end() && it->second == s)
        return;
    mutate([&] { m_states[p] = s; });
    // A repair makes sense only while the list still waits for the user; any other state ends it.
    if (m_repairTarget == p && s != AccessStatus::settings)
        set(m_repairTarget, std::optional<MacPermission>());
    if (p == MacPermission::screen && s == AccessStatus::allowed)
        set(m_screenSettingsVisited, false);
    if (m_selected == p && s == AccessStatus::allowed)
        set(m_message, std::optional<QString>());
    if (changed)
        changed(p, s);
}

void PermissionGuide::openSettings(MacPermission p)
{
    if (!m_source->openSettings(p))
        setMessage(settingsMessage(p));
}

} // namespace molvik
