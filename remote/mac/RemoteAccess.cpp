#include "remote/mac/RemoteAccess.h"

#include "account/QuenvarlinID.h"
#include "platform/NetworkPaths.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "remote/mac/MacRemoteHosting.h"

#include <QSysInfo>

namespace molvik {

namespace {
RemoteAccess* g_current = nullptr;
} // namespace

RemoteAccess::RemoteAccess() : RemoteAccess(Setup{}) {}

RemoteAccess::RemoteAccess(Setup setup)
    : m_setup(std::move(setup)), m_session(std::make_unique<RemoteSession>(m_setup.services, true)),
      m_hosting(std::make_unique<MacRemoteHosting>(*m_session)), m_previous(g_current)
{
    g_current = this;
    m_session->reopenDirectory = [this](const QString& subject) { return reopen(subject); };
    if (QuenvarlinID* identity = m_setup.identity ? m_setup.identity() : nullptr)
        m_watch = QObject::connect(identity, &QuenvarlinID::accountAssigned, m_session.get(),
                                   [this](const auto&) { accountChanged(); });
}

RemoteAccess::~RemoteAccess()
{
    QObject::disconnect(m_watch);
    if (g_current == this)
        g_current = m_previous;
}

RemoteAccess& RemoteAccess::shared()
{
    if (!g_current)
        qFatal("The remote-access object was used before the application made it");
    return *g_current;
}

RemoteDiscoveryRetry::PathWatcher RemoteAccess::pathWatcher(NetworkPaths& paths)
{
    return [&paths](std::function<void(bool)> update) -> std::shared_ptr<void> {
        std::shared_ptr<NetworkPathMonitor> monitor = paths.monitor();
        QObject::connect(monitor.get(), &NetworkPathMonitor::pathChanged, monitor.get(), std::move(update));
        return monitor;
    };
}

RemoteAccess::Setup RemoteAccess::setupFor(const Platform& platform, std::function<QuenvarlinID*()> identity)
{
    Setup setup;
    setup.services.clock = platform.clock;
    setup.services.sockets = platform.webSockets;
    setup.services.microphone = platform.audioInput;
    if (platform.networkPaths)
        setup.services.watchPath = pathWatcher(*platform.networkPaths);
    if (platform.webRtc && platform.clock)
        setup.services.peers = remote::webRtcPeers(*platform.webRtc, *platform.clock);
    setup.identity = std::move(identity);
    setup.defaults = platform.defaults;
    const QString host = QSysInfo::machineHostName();
    setup.name = host.isEmpty() ? QStringLiteral("Computer") : host;
    return setup;
}

void RemoteAccess::open()
{
    QuenvarlinID* identity = m_setup.identity ? m_setup.identity() : nullptr;
    if (!identity || !identity->account())
        return;
    QString token;
    try {
        token = identity->token();
    } catch (...) {
    }
    if (token.isEmpty()) {
        m_session->report(QStringLiteral("Sign in to Quenvarlin again to connect."));
        return;
    }
    std::optional<QString> mac;
    if (m_setup.defaults)
        mac = m_setup.defaults->string(QString::fromLatin1(kSignInScreenMacKey));
    m_session->connect(identity->account()->sub, token, m_setup.name, mac);
}

void RemoteAccess::accountChanged()
{
    QuenvarlinID* identity = m_setup.identity ? m_setup.identity() : nullptr;
    const std::optional<QString> signedIn =
        identity && identity->account() ? std::optional<QString>(identity->account()->sub) : std::nullopt;
    const auto differs = [&](const std::optional<QString>& subject) { return subject && subject != signedIn; };
    if (differs(m_session->viewerAccount()) || differs(m_session->subject()))
        m_session->disconnect(std::nullopt);
}

bool RemoteAccess::reopen(const QString& subject)
{
    QuenvarlinID* identity = m_setup.identity ? m_setup.identity() : nullptr;
    if (!identity || !identity->account() || identity->account()->sub != subject)
        return false;
    open();
    return m_session->subject() == subject && m_session->phase() == RemoteSession::Phase::signingIn;
}

} // namespace molvik
