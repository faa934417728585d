#pragma once

#include "platform/Observable.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace molvik {

// One heat alert.
struct HeatIncident {
    QDateTime date;
    QString summary;
    bool operator==(const HeatIncident&) const = default;
};

// Watches the machine's load and posts heat alerts. It needs the
// notification permission, which cannot be confirmed here, so it never
// switches its monitor on.
class MacHeatWatch : public Observable {
    Q_OBJECT
public:
    using Observable::Observable;

    const std::optional<HeatIncident>& lastAlert() const { return m_lastAlert; }
    bool showLastAlert() const { return m_showLastAlert; }
    void setShowLastAlert(bool value) { set(m_showLastAlert, value); }
    bool running() const { return m_running; }
    bool monitoring() const { return false; }

    void start();
    void stop();
    void refreshPermission();

private:
    std::optional<HeatIncident> m_lastAlert;
    bool m_showLastAlert = false;
    bool m_running = false;
};

} // namespace molvik
