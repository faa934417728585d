// GLib first: its headers use names that Qt defines as macros.
#include <gio/gio.h>

#include "platform/linux/GioNetworkPaths.h"

#include <QMetaObject>

namespace molvik {

namespace {

class GioPathMonitor final : public NetworkPathMonitor {
public:
    GioPathMonitor()
    {
        // The default monitor is shared by the process and lives for good.
        m_monitor = g_network_monitor_get_default();
        g_object_ref(m_monitor);
        m_handler = g_signal_connect(m_monitor, "network-changed", G_CALLBACK(&GioPathMonitor::changed), this);
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT pathChanged(g_network_monitor_get_network_available(m_monitor)); },
            Qt::QueuedConnection);
    }
    ~GioPathMonitor() override
    {
        g_signal_handler_disconnect(m_monitor, m_handler);
        g_object_unref(m_monitor);
    }

private:
    static void changed(GNetworkMonitor*, gboolean available, gpointer self)
    {
        Q_EMIT static_cast<GioPathMonitor*>(self)->pathChanged(available != FALSE);
    }

    GNetworkMonitor* m_monitor = nullptr;
    gulong m_handler = 0;
};

} // namespace

std::unique_ptr<NetworkPathMonitor> GioNetworkPaths::monitor()
{
    return std::make_unique<GioPathMonitor>();
}

} // namespace molvik
