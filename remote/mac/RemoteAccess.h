#pragma once

#include "remote/protocol/RemoteEnrollment.h"
#include "remote/protocol/RemoteSession.h"

#include <QCoroTask>

#include <memory>

namespace molvik {

class MacRemoteHosting;
class RemoteSessionHosting;
class NetworkPaths;
class QuenvarlinID;
class SessionEvents;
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
        // This computer's name as the service shows it; empty: the pretty
        // host name the host name service gives, else the host name, else
        // "Computer".
        QString name;
        // The Qt D-Bus connection the host name service is asked on; empty:
        // the system bus.
        QString systemBus;
        // Lets sleep wait while this computer hosts.
        SessionEvents* sessionEvents = nullptr;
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

    // Connects for the signed-in account. Only the session's own reopening
    // of a dropped session passes true.
    void open(bool recoveringViewer = false);
    // The problem of the last attempt to connect; none when there was none.
    const std::optional<QString>& message() const { return m_message; }
    // The name this computer connects with.
    QString computerName() const;
    // The rule behind it: the pretty host name, else the host name, else
    // "Computer".
    static QString computerName(const QString& pretty);
    // Asks the host name service on a system bus (empty: the system bus) for
    // the pretty host name, without waiting; answer gets it, or an empty
    // string when there is none or no reply, unless context went first.
    static void askPrettyName(const QString& systemBus, QObject* context,
                              std::function<void(const QString& pretty)> answer, int timeoutMs = -1);

    // Enrols this computer for its sign-in screen with the signed-in
    // account, under its name; none without a token or when the service
    // refuses.
    QCoro::Task<std::optional<RemoteEnrollment::Mac>> enrollSignInScreen();
    // Withdraws an enrolment; without a token nothing is asked, and what the
    // service answers is not looked at.
    QCoro::Task<> withdrawSignInScreen(QString id);

    // Whether hosting offers control rather than viewing only: the one answer
    // the page, the consent sheet and the trust record read. The host sets
    // it; until then, view only.
    void setOffersControl(std::function<bool()> offers) { m_offersControl = std::move(offers); }
    bool offersControl() const { return m_offersControl && m_offersControl(); }

    static constexpr const char* kSignInScreenMacKey = "molvik.signInScreen.mac.v1";
    static constexpr const char* kSavePowerKey = "molvik.remote.savePower.v1";

private:
    void accountChanged();
    bool reopen(const QString& subject);
    void askPrettyName();
    QuenvarlinID* identity() const { return m_setup.identity ? m_setup.identity() : nullptr; }

    Setup m_setup;
    std::unique_ptr<RemoteSession> m_session;
    std::unique_ptr<RemoteSessionHosting> m_hostingSession;
    std::unique_ptr<MacRemoteHosting> m_hosting;
    RemoteAccess* m_previous = nullptr;
    QMetaObject::Connection m_watch;
    std::optional<QString> m_message;
    std::optional<QString> m_seenSubject;
    bool m_seen = false;
    QString m_prettyName;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::function<bool()> m_offersControl;
};

} // namespace molvik
