#include "remote/protocol/RemoteSession.h"

namespace molvik {

void RemoteSession::allowHosting(bool on)
{
    if (on && m_phase != Phase::online)
        return;
    set(m_hosting, on);
}

void RemoteSession::disconnect(std::optional<QString>)
{
    set(m_hosting, false);
    set(m_presenting, false);
    set(m_phase, Phase::offline);
}

void RemoteSession::end(std::optional<QString>)
{
    if (!busy())
        return;
    set(m_presenting, false);
    set(m_phase, Phase::online);
}

void RemoteSession::releaseViewerInput() {}

} // namespace molvik
