#pragma once

#include "remote/protocol/RemoteSession.h"

namespace molvik {

// The one remote-access object and its session.
class RemoteAccess {
public:
    static RemoteAccess& shared();
    RemoteSession& session() { return m_session; }

private:
    RemoteSession m_session;
};

} // namespace molvik
