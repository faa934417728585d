#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "remote/mac/host/RemoteConsole.h"
#include "remote/protocol/RemoteDiscoveryRetry.h"
#include "remote/protocol/RemoteSession.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class SessionEvents;
class UserDefaults;

// What the hosting logic needs of the remote session.
class MacHostingSession {
public:
    using Phase = RemoteSession::Phase;
    virtual ~MacHostingSession() = default;

    virtual Phase phase() const = 0;
    virtual bool hosting() const = 0;
    virtual bool presenting() const = 0;
    virtual bool control() const = 0;
    virtual bool browserGuest() const = 0;
    virtual std::optional<QString> subject() const = 0;
    virtual RemoteAvailability hostAvailability() const = 0;
    // The slot the window owner fills; none: every check that needs it fails.
    virtual std::optional<RemoteAvailability> displayAvailability() const = 0;

    virtual void allowHosting(bool allowed) = 0;
    virtual void refreshAvailability() = 0;
    virtual void approve(bool control) = 0;
    virtual void end(std::optional<QString> reason) = 0;
    virtual void disconnect(std::optional<QString> reason) = 0;

    // The network watcher's view: the connection was lost and may be
    // retried, and the session's wait before a retry.
    virtual bool mayRetryDiscovery() const = 0;
    virtual QCoro::Task<bool> waitForDiscoveryRetry(Duration delay, CancelToken token) = 0;
    // Announces every change of the values above.
    virtual Observable& changes() = 0;
};

// The application's RemoteSession as the hosting logic sees it.
class RemoteSessionHosting final : public MacHostingSession {
public:
    explicit RemoteSessionHosting(RemoteSession& session) : m_session(session) {}
    Phase phase() const override { return m_session.phase(); }
    bool hosting() const override { return m_session.hosting(); }
    bool presenting() const override { return m_session.presenting(); }
    bool control() const override { return m_session.control(); }
    bool browserGuest() const override { return m_session.browserGuest(); }
    std::optional<QString> subject() const override { return m_session.subject(); }
    RemoteAvailability hostAvailability() const override { return m_session.hostAvailability(); }
    std::optional<RemoteAvailability> displayAvailability() const override;
    void allowHosting(bool allowed) override { m_session.allowHosting(allowed); }
    void refreshAvailability() override { m_session.refreshAvailability(); }
    void approve(bool control) override { m_session.approve(control); }
    void end(std::optional<QString> reason) override { m_session.end(std::move(reason)); }
    void disconnect(std::optional<QString> reason) override { m_session.disconnect(std::move(reason)); }
    bool mayRetryDiscovery() const override { return m_session.mayRetryDiscovery(); }
    QCoro::Task<bool> waitForDiscoveryRetry(Duration delay, CancelToken token) override
    {
        return m_session.waitForDiscoveryRetry(delay, std::move(token));
    }
    Observable& changes() override { return m_session; }
    RemoteSession& session() { return m_session; }

private:
    RemoteSession& m_session;
};

// Whether this computer offers itself as a host to the account's other
// devices: the user's choice, the trust record that binds it to the signed-in
// account and session, the availability advertised, the decision on each
// incoming request and when hosting is withdrawn or resumed.
class MacRemoteHosting : public Observable {
    Q_OBJECT
public:
    enum class Choice { setup, off, saved, review };
    enum class TrustScope { viewOnly, control };
    enum class Admission { approved, settled, needsConsent };
    enum class ConsoleGrant { current, needsCheck, unverified };

    // The signed-in account as hosting reads it.
    struct Account {
        std::function<std::optional<QString>()> subject = [] { return std::nullopt; };
        // None when it cannot be read.
        std::function<std::optional<QString>()> token = [] { return std::nullopt; };
        std::function<bool()> busy = [] { return false; };
        // The account object has neither an account nor a problem text.
        std::function<bool()> idle = [] { return false; };
        std::function<QCoro::Task<>()> refresh;
        // Calls the given function after every change of the account.
        std::function<void(std::function<void()>)> watch;
    };

    struct Setup {
        UserDefaults* defaults = nullptr;
        Clock* clock = nullptr;
        Account account;
        // Opens the signalling connection for the signed-in account.
        std::function<void()> open;
        // Holds sleep back while hosting; none: no delay.
        SessionEvents* sessionEvents = nullptr;
        // False: refuses every action (a model built only to be shown).
        bool configured = true;
    };

    static constexpr const char* kAllowKey = "molvik.remote.allowHosting.v1";
    static constexpr const char* kTrustKey = "molvik.remote.trustAccount.v1";

    // Unconfigured: refuses every action.
    explicit MacRemoteHosting(MacHostingSession& session, QObject* parent = nullptr);
    MacRemoteHosting(MacHostingSession& session, Setup setup, QObject* parent = nullptr);
    ~MacRemoteHosting() override;

    // The hosting of the living RemoteAccess::shared().
    static MacRemoteHosting& shared();

    MacHostingSession& session() const { return m_session; }
    Choice choice() const { return m_choice; }
    bool waitingForNetwork() const { return m_waitingForNetwork; }
    std::optional<TrustScope> trustedScope() const { return m_trustedScope; }
    ConsoleGrant consoleGrant() const { return m_consoleGrant; }
    RemoteDesktopReturn& desktop() { return m_desktop; }
    const TaskHandle& retryTask() const { return m_retry; }

    bool toolEnabled() const { return m_toolEnabled; }
    void setToolEnabled(bool value);
    bool paused() const { return m_paused; }
    void setPaused(bool value);

    // True when the choice changed as asked.
    bool setEnabled(bool on);
    RemoteAvailability advertisedAvailability(const std::function<RemoteAvailability()>& display);
    bool canRenewHosting();
    Admission handleIncoming();
    // Feeds one console event; the resume task, if one was started.
    TaskHandle consoleChanged(ConsoleEvent event, ConsoleSleep sleep = {});
    TaskHandle networkChanged(bool lost, Duration now, ConsoleSleep sleep);
    void resetRetry();

    // The trust record over a subject and scope, keyed by a session token.
    static QByteArray trustRecord(const QString& subject, TrustScope scope, const QByteArray& key);
    static QString rawValue(TrustScope scope);

    struct Stored {
        Choice choice = Choice::setup;
        std::optional<QByteArray> proof;
    };
    Stored storedSettings() const;
    std::optional<TrustScope> verifiedTrust() const;
    std::optional<TrustScope> availableScope() const;

private:
    struct Login {
        QString subject;
        QByteArray key;
    };
    std::optional<Login> login() const;
    std::optional<QString> accountSubject() const { return m_setup.account.subject(); }
    void storeChoice(bool on);
    void withdrawUnverifiedHost();
    bool checkDesktop(const QString& subject);
    bool canRestoreAccount() const;
    void cancelDirectoryRetry();
    void accountChanged(const std::optional<QString>& subject);
    void followAccount();
    void followNetwork();
    void holdSleepWhileHosting();
    ConsoleSleep defaultSleep() const;

    static QCoro::Task<bool> desktopTest(QPointer<MacRemoteHosting> self, QString subject);
    static QCoro::Task<bool> restoreTest(QPointer<MacRemoteHosting> self);
    static QCoro::Task<> networkRetry(QPointer<MacRemoteHosting> self, TaskHandle task, Duration delay,
                                      ConsoleSleep sleep, std::optional<QString> subject);
    static QCoro::Task<> checkAfterAccount(QPointer<MacRemoteHosting> self, QString subject);

    MacHostingSession& m_session;
    Setup m_setup;
    std::optional<QString> m_observedSubject;
    bool m_accountSeen = false;
    std::optional<QString> m_lastSubject;
    std::optional<bool> m_networkSeen;
    TaskHandle m_retry;
    RemoteDesktopReturn m_desktop;
    std::function<QCoro::Task<>()> m_refreshOnReturn;
    bool m_refreshingAccountOnReturn = false;
    ConsoleGrant m_consoleGrant = ConsoleGrant::current;
    RemoteDiscoveryRetry m_backoff;
    std::optional<Duration> m_onlineSince;
    bool m_toolEnabled = false;
    bool m_paused = false;
    Choice m_choice = Choice::setup;
    bool m_waitingForNetwork = false;
    std::optional<TrustScope> m_trustedScope;
    std::shared_ptr<void> m_sleepDelay;
    CancelSource m_alive;
};

} // namespace molvik
