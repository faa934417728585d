#pragma once

#include "health/ActivitySystem.h"
#include "health/activity/HeatGate.h"
#include "health/activity/MacCPUProcess.h"
#include "platform/Cancel.h"
#include "platform/Observable.h"
#include "setup/MacPermission.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace molvik {


// What the heat watch reads and tells; a missing part reports nothing (no
// ticks, unknown heat, no processes, no notices).
struct HeatWatchPorts {
    ActivitySystem system;
    std::function<QCoro::Task<std::vector<MacCPUProcess>>()> listProcesses;
    // The active processor cores; the machine's when unset.
    std::function<int()> cores;
};

// Heat alerts and the Activity page's five minutes of CPU history. While
// the Activity tool is on and notifications are allowed it samples the
// machine every 15 s, explains a high load by its busiest processes, and
// posts a notification when the alert rules say so.
class MacHeatWatch : public Observable {
    Q_OBJECT
public:
    static inline const QString kPreference = QStringLiteral("macHeatAlerts");
    static inline const QString kSentKey = QStringLiteral("macHeatAlertLastSent");
    static inline const QString kNotice = QStringLiteral("molvik.mac.heat");
    static constexpr std::chrono::seconds kInterval{15};

    using Processes = std::vector<MacCPUProcess>;
    using ListProcesses = std::function<QCoro::Task<Processes>()>;

    using Ports = HeatWatchPorts;

    explicit MacHeatWatch(Ports ports = {}, QObject* parent = nullptr);
    ~MacHeatWatch() override;

    AccessStatus access() const { return m_access; }
    bool enabled() const { return m_enabled; }
    bool monitoring() const { return m_enabled; }
    bool running() const { return m_running; }
    const std::vector<MacLoadPoint>& history() const { return m_history; }
    const std::optional<HeatIncident>& lastAlert() const { return m_lastAlert; }
    bool showLastAlert() const { return m_showLastAlert; }
    void setShowLastAlert(bool value) { set(m_showLastAlert, value); }
    const std::optional<QString>& message() const { return m_message; }
    // Shown by the Activity footer, which clears it once read.
    void setMessage(std::optional<QString> message) { set(m_message, std::move(message)); }
    int cores() const;
    // The system the watch reads, for views that act on it too.
    const ActivitySystem& system() const { return m_ports.system; }

    void start();
    void stop();
    void refreshPermission();
    // The user's heat-alert switch.
    void setEnabled(bool on);

    // A point from the Activity page's own reading; the alert rules do not see it.
    void record(double cpu, const QDateTime& now);
    // The latest process list of the Activity page, with when it was read.
    void setForeground(std::optional<std::pair<QDateTime, Processes>> list) { m_foreground = std::move(list); }
    const std::optional<std::pair<QDateTime, Processes>>& foreground() const { return m_foreground; }
    void leaveActivity();

private:
    void configure(bool on);
    QCoro::Task<> checkAccess(CancelToken token);
    QCoro::Task<> askAccess(CancelToken token);
    QCoro::Task<> monitor(CancelToken token);
    QCoro::Task<> observe(double cpu, CancelToken token);
    void append(MacLoadPoint point);
    std::optional<Processes> recent(const QDateTime& now) const;
    MacLoadPoint point(const QDateTime& time, double cpu, MacHeat heat, const std::optional<Processes>& list) const;
    // Whether the notification server took the alert's notice.
    QCoro::Task<bool> deliver(const HeatIncident& incident, CancelToken token);

    Ports m_ports;
    bool m_running = false;
    HeatGate m_gate;
    std::optional<std::pair<QDateTime, Processes>> m_foreground;
    AccessStatus m_access = AccessStatus::checking;
    bool m_enabled = false;
    std::vector<MacLoadPoint> m_history;
    std::optional<HeatIncident> m_lastAlert;
    bool m_showLastAlert = false;
    std::optional<QString> m_message;
    // Last, so that tasks are cancelled before anything they might touch goes.
    CancelSource m_life;
    CancelSource m_accessCheck;
    CancelSource m_monitor;
};

} // namespace molvik
