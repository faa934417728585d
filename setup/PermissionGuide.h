#pragma once

#include "platform/Cancel.h"
#include "platform/Observable.h"
#include "setup/MacPermission.h"
#include "setup/PermissionSource.h"
#include "setup/SetupSession.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace molvik {

class Clock;
class UserDefaults;

// The one place that knows the state of the six permissions, asks for them
// and drives the permission panel. Main thread only. While visible it reads
// every state once a second on its clock.
class PermissionGuide : public Observable {
    Q_OBJECT
public:
    static inline const QString kPendingKey = QStringLiteral("permissionSetupPending.v1");
    static inline const QString kSeenKey = QStringLiteral("permissionSetupSeen.v1");
    static inline const QString kRestrictedMessage = QStringLiteral("This permission is restricted on this computer.");
    static constexpr std::chrono::seconds kPollInterval{1};

    PermissionGuide(std::unique_ptr<PermissionSource> source, UserDefaults& defaults, Clock& clock,
                    QObject* parent = nullptr);
    ~PermissionGuide() override;

    // Published state.
    const SetupSession& session() const { return m_session; }
    const std::map<MacPermission, AccessStatus>& states() const { return m_states; }
    std::optional<MacPermission> requesting() const { return m_requesting; }
    std::optional<MacPermission> selected() const { return m_selected; }
    const std::optional<QString>& message() const { return m_message; }
    void setMessage(std::optional<QString> message) { set(m_message, std::move(message)); }
    bool visible() const { return m_visible; }
    bool needsRelaunch() const { return m_needsRelaunch; }
    void setNeedsRelaunch(bool value) { set(m_needsRelaunch, value); }
    bool screenSettingsVisited() const { return m_screenSettingsVisited; }
    std::optional<MacPermission> repairTarget() const { return m_repairTarget; }

    // Plain state.
    const std::set<MacPermission>& visitedLists() const { return m_visitedLists; }
    const std::vector<MacPermission>& overviewItems() const { return m_overviewItems; }
    void setOverviewItems(std::vector<MacPermission> items) { m_overviewItems = std::move(items); }
    PermissionSource& source() const { return *m_source; }
    // The clock its polling runs on, and the panel's animation.
    Clock& clock() const { return m_clock; }
    const SetupHistory& history() const { return m_history; }
    SetupHistory& history() { return m_history; }
    qint64 generation() const { return m_generation; }

    // Callbacks; each does nothing until set.
    std::function<void()> present;
    std::function<void()> close;
    std::function<void()> positionForSettings;
    std::function<void(MacPermission, AccessStatus)> changed;
    std::function<void()> relaunch;

    // The entry of states, checking when absent.
    AccessStatus status(MacPermission permission) const;
    // The rows listed: the session's needs, or overviewItems for the overview.
    std::vector<MacPermission> items() const;
    // Needed permissions whose state is not allowed, in order.
    std::vector<MacPermission> missing() const;
    // The list the user should drag the application into now, if any.
    std::optional<MacPermission> dropTarget() const;
    // Whether the checklist offers the restart.
    bool showRestart() const;
    // A live check without side effects.
    bool permits(MacPermission permission) const;
    // True when everything the session needs is granted; otherwise shows
    // the guide for the session and answers false.
    bool check(const SetupSession& session);
    // Remembers the session as pending, publishes it, shows the panel and
    // starts polling.
    void show(const SetupSession& session, std::optional<MacPermission> refused = std::nullopt);
    // Closes the setup unless a request is running.
    void done();
    // One refresh pass while the panel is visible.
    QCoro::Task<> refresh();
    // The action of a checklist row: asks for the permission or opens its settings.
    QCoro::Task<> enable(MacPermission permission);
    // Opens the settings list of screen or accessibility so the user can
    // switch it on or drag the application in.
    void openDropSettings(MacPermission permission, bool repair);

Q_SIGNALS:
    // The source has a new answer, whether or not the panel shows; readers
    // of the source itself (the Remote page's preflight) look again.
    void sourceAnswered();

private:
    static QCoro::Task<> pass(QPointer<PermissionGuide> self);
    static QCoro::Task<> poll(QPointer<PermissionGuide> self, Clock& clock, CancelToken token);
    void watchSource();
    void refreshLocal();
    void setState(MacPermission permission, AccessStatus status);
    void openSettings(MacPermission permission);

    Clock& m_clock;
    std::unique_ptr<PermissionSource> m_source;
    SetupHistory m_history;
    SetupSession m_session;
    std::map<MacPermission, AccessStatus> m_states;
    std::optional<MacPermission> m_requesting;
    std::optional<MacPermission> m_selected;
    std::optional<QString> m_message;
    bool m_visible = false;
    bool m_needsRelaunch = false;
    bool m_screenSettingsVisited = false;
    std::optional<MacPermission> m_repairTarget;
    std::set<MacPermission> m_visitedLists;
    std::vector<MacPermission> m_overviewItems{kAllPermissions.begin(), kAllPermissions.end()};
    qint64 m_generation = 0;
    // Cancelling ends the polling task; destroyed first, so no poll outlives the guide.
    CancelSource m_polling;
};

} // namespace molvik
