#pragma once

#include "platform/NetworkPaths.h"

#include <QList>
#include <QPointer>

namespace molvik::test {

// The test says when the path changes; every live monitor hears it (and
// nothing more: no first report of its own).
class FakeNetworkPaths final : public NetworkPaths {
public:
    std::unique_ptr<NetworkPathMonitor> monitor() override
    {
        auto monitor = std::make_unique<NetworkPathMonitor>();
        m_monitors << QPointer<NetworkPathMonitor>(monitor.get());
        ++m_started;
        return monitor;
    }
    void setUsable(bool usable)
    {
        for (const auto& monitor : QList(m_monitors)) {
            if (monitor)
                Q_EMIT monitor->pathChanged(usable);
        }
    }
    // Monitors made so far, and those still running.
    int started() const { return m_started; }
    int running() const
    {
        return static_cast<int>(std::count_if(m_monitors.begin(), m_monitors.end(), [](const auto& m) { return !m.isNull(); }));
    }

private:
    QList<QPointer<NetworkPathMonitor>> m_monitors;
    int m_started = 0;
};

} // namespace molvik::test
