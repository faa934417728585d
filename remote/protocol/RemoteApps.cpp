#include "remote/protocol/RemoteApps.h"

#include <QRandomGenerator>

namespace molvik::remote {

void RemoteApps::receive(const QByteArray&)
{
    // No catalog or launch is served here; a packet changes nothing.
}

void RemoteApps::connect(bool host)
{
    disconnect();
    set(m_host, std::optional<bool>(host));
    if (!host) {
        QByteArray id(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(id.data()), 4);
        set(m_requestID, id);
    }
}

void RemoteApps::disconnect()
{
    set(m_host, std::optional<bool>());
    set(m_requestID, QByteArray());
}

} // namespace molvik::remote
