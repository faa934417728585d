#pragma once

#include "remote/protocol/RemoteSession.h"

#include <memory>

namespace molvik {

class MacRemoteHosting;

// The one remote-access object of the application: its remote session and
// the hosting of this machine over it. The application makes it and keeps
// it for its whole run; while it lives, shared() is this object, so nothing
// of a run outlives it.
class RemoteAccess {
public:
    RemoteAccess();
    ~RemoteAccess();
    RemoteAccess(const RemoteAccess&) = delete;
    RemoteAccess& operator=(const RemoteAccess&) = delete;

    // The living object; a fatal error before the application made one.
    static RemoteAccess& shared();

    RemoteSession& session() { return m_session; }
    MacRemoteHosting& hosting() { return *m_hosting; }

private:
    RemoteSession m_session;
    std::unique_ptr<MacRemoteHosting> m_hosting;
    RemoteAccess* m_previous = nullptr;
};

} // namespace molvik
