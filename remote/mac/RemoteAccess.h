#pragma once

#include "remote/protocol/RemoteSession.h"

#include <memory>

namespace molvik {

class MacRemoteHosting;
class NetworkPaths;
class QuenvarlinID;
class UserDefaults;
struct Platform;

// The one remote-access object of the application: its remote session and
// the hosting of this machine over it. The application makes it and keeps
// it for its whole run; while it lives, shared() is this object, so nothing
// of a run outlives it.
class RemoteAccess {
public:
    struct Setup {
        RemoteSession::Services services;
        // The signed-in account; none: the session never connects.
        std::function<QuenvarlinID*()> identity;
        UserDefaults* defaults = nullptr;
        // This computer's name as the service shows it.
        QString name;
    };

    // A session that never connects.
    RemoteAccess();
    explicit RemoteAccess(Setup setup);
    ~RemoteAccess();
    RemoteAccess(const RemoteAccess&) = delete;
    RemoteAccess& operator=(const RemoteAccess&) = delete;

    // The application's setup over its ports.
    static Setup setupFor(const Platform& platform, std::function<QuenvarlinID*()> identity);
    static RemoteDiscoveryRetry::PathWatcher pathWatcher(NetworkPaths& paths);

    // The living object; a fatal error before the application made one.
    static RemoteAccess& shared();

    RemoteSession& session() { return *m_session; }
    MacRemoteHosting& hosting() { return *m_hosting; }

    // Connects for the signed-in account (the Remote page opened).
    void open();

    static constexpr const char* kSignInScreenMacKey = "molvik.signInScreen.mac.v1";

private:
    void accountChanged();
    bool reopen(const QString& subject);

    Setup m_setup;
    std::unique_ptr<RemoteSession> m_session;
    std::unique_ptr<MacRemoteHosting> m_hosting;
    RemoteAccess* m_previous = nullptr;
    QMetaObject::Connection m_watch;
};

} // namespace molvik
