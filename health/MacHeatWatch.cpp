#include "health/MacHeatWatch.h"

namespace molvik {

void MacHeatWatch::start()
{
    if (m_running)
        return;
    m_running = true;
    refreshPermission();
}

void MacHeatWatch::stop()
{
    m_running = false;
    switchMonitor(false);
}

void MacHeatWatch::refreshPermission()
{
    if (!m_running)
        return;
    // Alerts need notifications, which are not known to be allowed here.
    switchMonitor(false);
}

void MacHeatWatch::switchMonitor(bool on)
{
    set(m_monitoring, on);
    if (!on) {
        set(m_lastAlert, std::optional<HeatIncident>());
        set(m_showLastAlert, false);
    }
}

} // namespace molvik
