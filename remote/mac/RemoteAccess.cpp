/*
 * Owns the remote session and the hosting built on it, and ties both to the signed-in account. The
 * constructor wires them with callbacks that ask for the account, its token and the settings when
 * called, then watches for account changes. A connection starts in open(), called directly, by
 * hosting, or by the session through reopen(); a change to another account disconnects a session
 * still using the old one. The pretty host name is asked for in the background and used once it
 * arrives. Construction and destruction also maintain the pointer behind shared().
 */
#include "remote/mac/RemoteAccess.h"

#include "account/QuenvarlinID.h"
#include "platform/NetworkPaths.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "platform/linux/DBusService.h"
#include "remote/mac/host/MacRemoteHosting.h"
#include "remote/protocol/EnrollmentDialogue.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QSysInfo>

namespace molvik {

namespace {
// The object made last; each one remembers its predecessor in m_previous and puts it back when it
// goes.
RemoteAccess* g_current = nullptr;

// No identity object and no account give the same answer, so both count as signed out when
// subjects are compared.
std::optional<QString> subjectOf(QuenvarlinID* identity)
{
    if (!identity || !identity->account())
        return std::nullopt;
    return identity->account()->sub;
}

// A failure to get the token becomes none, which callers treat like being signed out instead of
// handling an exception.
std::optional<QString> tokenOf(QuenvarlinID* identity)
{
    if (!identity)
        return std::nullopt;
    try {
        return identity->token();
    } catch (...) {
        return std::nullopt;
    }
}

// An already finished task, so that hosting can await a refresh even when there is no identity.
QCoro::Task<> noRefresh()
{
    co_return;
}

} // namespace

RemoteAccess::RemoteAccess() : RemoteAccess(Setup{}) {}

// The hosting session refers to *m_session, so m_session must stay declared before it: members are
// initialised in declaration order. Hosting follows in the body, because its callbacks have to be
// put together first.
RemoteAccess::RemoteAccess(Setup setup)
    : m_setup(std::move(setup)), m_session(std::make_unique<RemoteSession>(m_setup.services, true)),
      m_hostingSession(std::make_unique<RemoteSessionHosting>(*m_session)), m_previous(g_current)
{
    g_current = this;
    m_session->reopenDirectory = [this](const QString& subject) { return reopen(subject); };
    UserDefaults* defaults = m_setup.defaults;
    // Reads the setting at each call, so a later change counts; without a store or a stored value
    // it is false.
    m_session->savePower = [defaults] {
        return defaults && defaults->boolean(QString::fromLatin1(kSavePowerKey)).value_or(false);
    };

    std::function<QuenvarlinID*()> identity = m_setup.identity ? m_setup.identity : [] {
        return static_cast<QuenvarlinID*>(nullptr);
    };
    MacRemoteHosting::Setup hosting;
    hosting.defaults = m_setup.defaults;
    hosting.clock = m_setup.services.clock;
    hosting.sessionEvents = m_setup.sessionEvents;
    hosting.configured = m_setup.defaults != nullptr;
    hosting.account.subject = [identity] { return subjectOf(identity()); };
    hosting.account.token = [identity] { return tokenOf(identity()); };
    hosting.account.busy = [identity] { return identity() && identity()->busy(); };
    hosting.account.idle = [identity] {
        QuenvarlinID* id = identity();
        // Idle means that an identity exists, nobody is signed in and it has no message to show.
        return id && !id->account() && id->message().isEmpty();
    };
    hosting.account.refresh = [identity] {
        QuenvarlinID* id = identity();
        return id ? id->refresh() : noRefresh();
    };
    // Signals can only be connected to an identity that exists now; one that appears later is read
    // by the callbacks but not watched.
    QuenvarlinID* now = identity();
    if (now)
        hosting.account.watch = [now, session = m_session.get()](std::function<void()> changed) {
            // The session is the context object, so the connection ends with it.
            QObject::connect(now, &QuenvarlinID::accountAssigned, session, [changed](const auto&) { changed(); });
        };
    hosting.open = [this] { open(false); };
    m_hosting = std::make_unique<MacRemoteHosting>(*m_hostingSession, std::move(hosting));

    if (now) {
        // Recording the present account first keeps a signal that repeats it from counting as a
        // change.
        m_seenSubject = subjectOf(now);
        m_seen = true;
        m_watch = QObject::connect(now, &QuenvarlinID::accountAssigned, m_session.get(),
                                   [this](const auto&) { accountChanged(); });
    }
    if (m_setup.name.isEmpty())
        askPrettyName();
}

RemoteAccess::~RemoteAccess()
{
    *m_alive = false;
    QObject::disconnect(m_watch);
    // Hosting goes before the session it watches.
    m_hosting.reset();
    // When a newer object has taken over, it stays the current one.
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
    // The watcher keeps a reference to paths, which must outlive it. The returned pointer shares
    // ownership of the monitor, so updates continue at least while the caller holds it.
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
    // Peers need both ports; if either is absent the service stays unset.
    if (platform.webRtc && platform.clock)
        setup.services.peers = remote::webRtcPeers(*platform.webRtc, *platform.clock);
    setup.identity = std::move(identity);
    setup.defaults = platform.defaults;
    setup.sessionEvents = platform.sessionEvents;
    return setup;
}

void RemoteAccess::askPrettyName()
{
    // The reply may arrive after this object is gone. The callback holds the flag weakly and
    // touches this only if the flag still exists and is true; the destructor sets it to false
    // first.
    std::weak_ptr<bool> alive = m_alive;
    askPrettyName(m_setup.systemBus, m_session.get(), [this, alive](const QString& pretty) {
        const std::shared_ptr<bool> living = alive.lock();
        if (living && *living)
            m_prettyName = pretty;
    });
}

void RemoteAccess::askPrettyName(const QString& systemBus, QObject* context, std::function<void(const QString&)> answer,
                                 int timeoutMs)
{
    // Asked once, without waiting: the name is needed only when connecting.
    QDBusConnection bus = namedSystemBus(systemBus);
    if (!bus.isConnected()) {
        // Without a bus the answer comes before this function returns, which can be during the
        // constructor.
        answer(QString());
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
    whenAnswered(bus.asyncCall(get, timeoutMs), context, [answer = std::move(answer)](const QDBusPendingCall& call) {
        // A property arrives wrapped in a D-Bus variant, hence the two steps to its text. An error
        // or a timeout gives an empty string.
        const QDBusPendingReply<QDBusVariant> reply = call;
        answer(reply.isValid() ? reply.value().variant().toString().trimmed() : QString());
    });
}

QString RemoteAccess::computerName() const
{
    if (!m_setup.name.isEmpty())
        return m_setup.name;
    // Until the name service has answered, m_prettyName is empty and the machine's host name is
    // used.
    return computerName(m_prettyName);
}

QString RemoteAccess::computerName(const QString& pretty)
{
    if (!pretty.isEmpty())
        return pretty;
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("Computer") : host;
}

QCoro::Task<std::optional<RemoteEnrollment::Mac>> RemoteAccess::enrollSignInScreen()
{
    Clock* clock = m_setup.services.clock;
    WebSocketClient* sockets = m_setup.services.sockets;
    const QString token = tokenOf(identity()).value_or(QString());
    if (!clock || !sockets || token.isEmpty())
        co_return std::nullopt;
    // Token, endpoint and name are taken before the wait; afterwards only the local result is
    // read, no member.
    QCoro::Task<EnrollmentResult<RemoteEnrollment::Mac>> talk =
        EnrollmentDialogue::enroll(*clock, *sockets, m_session->endpoint(), token, computerName(), std::nullopt);
    EnrollmentResult<RemoteEnrollment::Mac> result = co_await std::move(talk);
    if (auto* mac = std::get_if<RemoteEnrollment::Mac>(&result))
        co_return *mac;
    co_return std::nullopt;
}

// The id is taken by value, so it lives in the coroutine's frame and does not depend on the
// caller's string while suspended.
QCoro::Task<> RemoteAccess::withdrawSignInScreen(QString id)
{
    Clock* clock = m_setup.services.clock;
    WebSocketClient* sockets = m_setup.services.sockets;
    const QString token = tokenOf(identity()).value_or(QString());
    if (!clock || !sockets || token.isEmpty())
        co_return;
    QCoro::Task<EnrollmentResult<std::vector<RemoteEnrollment::Listed>>> talk =
        EnrollmentDialogue::remove(*clock, *sockets, m_session->endpoint(), token, std::move(id));
    const EnrollmentResult<std::vector<RemoteEnrollment::Listed>> ignored = co_await std::move(talk);
    Q_UNUSED(ignored);
}

void RemoteAccess::open(bool recoveringViewer)
{
    // Only an offline session is connected. One that is between its own attempts is left alone
    // too, unless the call is that recovery, coming through reopen().
    if (m_session->phase() != RemoteSession::Phase::offline || (m_session->reconnecting() && !recoveringViewer))
        return;
    QuenvarlinID* id = identity();
    if (!id || !id->account())
        return;
    const QString name = computerName();
    // Cleared only after the checks above, so a call that does nothing leaves the last problem in
    // place.
    m_message.reset();
    std::optional<QString> mac;
    if (m_setup.defaults)
        mac = m_setup.defaults->string(QString::fromLatin1(kSignInScreenMacKey));
    const QString token = tokenOf(id).value_or(QString());
    // An account can be present while its token is not available; the problem is then kept for
    // message() and reported to the session as well.
    if (token.isEmpty()) {
        m_message = QStringLiteral("Sign in to Quenvarlin again to connect.");
        m_session->report(*m_message);
        return;
    }
    m_session->connect(id->account()->sub, token, name, mac);
}

void RemoteAccess::accountChanged()
{
    const std::optional<QString> signedIn = subjectOf(identity());
    // The signal also comes when the same account is assigned again, and that must not drop a
    // running session.
    if (m_seen && signedIn == m_seenSubject)
        return;
    m_seen = true;
    m_seenSubject = signedIn;
    const std::optional<QString> viewer = m_session->viewerAccount();
    // The viewer's account takes precedence over the session's subject. If the one in use already
    // equals the new account, or both are none, there is nothing to end.
    const std::optional<QString> inUse = viewer ? viewer : m_session->subject();
    if (inUse == signedIn)
        return;
    m_session->disconnect(std::nullopt);
    m_message.reset();
}

bool RemoteAccess::reopen(const QString& subject)
{
    const std::optional<QString> signedIn = subjectOf(identity());
    // A dropped session is reopened only for the account it belonged to, not for one signed in
    // since.
    if (!signedIn || *signedIn != subject)
        return false;
    open(true);
    // open() returns nothing, so success is read from the session: it must now be signing in for
    // this subject.
    return m_session->subject() == subject && m_session->phase() == RemoteSession::Phase::signingIn;
}

} // namespace molvik
