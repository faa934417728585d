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
    set(m_showLastAlert, false);
}

void MacHeatWatch::refreshPermission()
{
    // Alerts need notifications, which are not known to be allowed here, so
    // the monitor stays off and no alert shows.
    if (m_running)
        set(m_showLastAlert, false);
}

} // namespace molvik
