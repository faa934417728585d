#pragma once

#include "health/activity/ActivityQuitClient.h"
#include "health/activity/HeatGate.h"
#include "setup/MacPermission.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

#include <QMessageBox>

namespace molvik {

class MacHeatWatch;

namespace activity {
class InlineButton;
class Popover;
class Switch;
} // namespace activity

// The main window's bottom bar on the Activity page: the heat-alert switch
// and its explanation, the way to the notification setting, the last alert
// with what was busy then, the running apps, and the desktop's system
// monitor. Everything it shows is the watch's; every change goes through it.
class MacActivityFooter : public QWidget {
    Q_OBJECT
public:
    // What stands after the help button.
    enum class Middle { none, permission, lastAlert };

    // No client: the live one, for the running apps' requests.
    explicit MacActivityFooter(MacHeatWatch& watch, std::optional<ActivityQuitClient> client = std::nullopt,
                               QWidget* parent = nullptr);

    static QString alertTitle(HeatIncident::Reason reason);
    static Middle middle(AccessStatus access, bool hasAlert);
    // The desktop entries of the system monitors, in order of preference.
    static const QStringList& systemMonitors();
    static QString systemMonitorFallback();

    // Opens the desktop's system monitor, or says where to find one.
    void openSystemMonitor();
    bool showingApps() const { return m_showingApps; }
    bool help() const { return m_help; }
    void showApps();

    // What is on screen, for tests.
    activity::Switch* alertsSwitch() const { return m_switch; }
    activity::InlineButton* helpButton() const { return m_helpButton; }
    activity::InlineButton* permissionButton() const { return m_permission; }
    activity::InlineButton* lastAlertButton() const { return m_lastAlert; }
    QWidget* alertDivider() const { return m_alertDivider; }
    activity::InlineButton* appsButton() const { return m_apps; }
    activity::InlineButton* monitorButton() const { return m_monitor; }
    activity::Popover* helpPopover() const { return m_helpPopover; }
    activity::Popover* alertPopover() const { return m_alertPopover; }
    activity::Popover* appsPopover() const { return m_appsPopover; }
    QMessageBox* alert() const { return m_alert; }

private:
    void refresh();
    void syncAlert();

    MacHeatWatch& m_watch;
    std::optional<ActivityQuitClient> m_client;
    bool m_showingApps = false;
    bool m_help = false;
    std::optional<HeatIncident> m_shownIncident;

    activity::Switch* m_switch = nullptr;
    activity::InlineButton* m_helpButton = nullptr;
    activity::InlineButton* m_permission = nullptr;
    QWidget* m_alertDivider = nullptr;
    activity::InlineButton* m_lastAlert = nullptr;
    activity::InlineButton* m_apps = nullptr;
    activity::InlineButton* m_monitor = nullptr;
    activity::Popover* m_helpPopover = nullptr;
    activity::Popover* m_alertPopover = nullptr;
    activity::Popover* m_appsPopover = nullptr;
    QPointer<QMessageBox> m_alert;
};

} // namespace molvik
