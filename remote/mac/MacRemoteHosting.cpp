#include "remote/mac/MacRemoteHosting.h"

#include "remote/mac/RemoteAccess.h"
#include "remote/protocol/RemoteSession.h"

namespace molvik {

MacRemoteHosting::MacRemoteHosting(RemoteSession& session, QObject* parent) : Observable(parent), m_session(session) {}

MacRemoteHosting& MacRemoteHosting::shared()
{
    return RemoteAccess::shared().hosting();
}

void MacRemoteHosting::setToolEnabled(bool value)
{
    set(m_toolEnabled, value);
    if (!value)
        m_session.allowHosting(false);
}

void MacRemoteHosting::setPaused(bool value)
{
    set(m_paused, value);
}

std::optional<QCoro::Task<>> MacRemoteHosting::consoleChanged(RemoteDesktopReturn::Event, Sleep)
{
    // Hosting cannot come online while the session is offline.
    return std::nullopt;
}

void MacRemoteHosting::resetRetry() {}

void MacRemoteHosting::setEnabled(bool on)
{
    if (!on) {
        set(m_choice, Choice::off);
        m_session.allowHosting(false);
    }
    // Turning hosting on needs a trust record bound to a signed-in account,
    // which cannot be written here; the choice stays as it is.
}

} // namespace molvik
