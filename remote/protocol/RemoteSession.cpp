/*
 * Runs a connection to a directory service over a WebSocket and, on top of it, the peer link of
 * one session at a time as host or viewer. Messages pass singly from readLoop to handle, which
 * moves the phase through change; finish tears a session down and returns to online or offline. A
 * viewer with a stored destination is brought back by scheduleReconnect and reconnect. Much of the
 * code can end the session or close the socket from inside a call, so the steps after a wait or a
 * refresh check their token, socket or session again.
 */
#include "remote/protocol/RemoteSession.h"

#include "platform/ServiceAddress.h"
#include "platform/linux/SystemClock.h"
#include "remote/protocol/RemoteLAN.h"
#include "remote/protocol/RemoteMicrophoneCapture.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <cerrno>

namespace molvik {

using remote::Message;
using namespace std::chrono_literals;

namespace {

constexpr Duration kHeartbeat = 15s;
constexpr Duration kPongLimit = 40s;
constexpr Duration kAskingLimit = 50s;
constexpr Duration kEstablishingLimit = 30s;
constexpr Duration kLease = 3600s;
constexpr Duration kHostReturn = 90s;
// requestDisplay stores the time of a request plus this, and a reconnection waits until then:
// after a request at 10 s the next automatic one goes out no earlier than 12.1 s.
constexpr Duration kRequestSpacing = 2100ms;
constexpr Duration kSettledLive = 10s;
constexpr Duration kEndWait = 3s;

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

const char* const kTimedOut = "The session timed out.";
const char* const kTemporarilyUnavailable = "My computers is temporarily unavailable.";
const char* const kDisconnected = "Remote disconnected. Check your network and Quenvarlin sign-in.";
const char* const kReopenFailed = "Check your Quenvarlin sign-in to reconnect.";
const char* const kWentOffline = "The original computer went offline. Choose it again in My computers.";
const char* const kDidNotReturn = "The original computer didn’t return. Choose it again in My computers.";
const char* const kInterrupted = "The screen connection was interrupted.";
// Besides being shown, this text is compared with the reason of an ended message in handleEnded,
// so a change of wording changes which sessions are reopened.
const char* const kExpired = "The session expired.";
const char* const kStartFailed = "Couldn’t start screen sharing. Check permissions and relay availability.";
const char* const kStalled = "The remote display stopped updating. Reconnect to continue.";
const char* const kDisplayStartFailed = "Couldn’t start screen sharing. Check display permissions and try again.";
const char* const kNegotiationFailed = "The peer couldn’t negotiate this connection.";

// The session a frame that failed to decode names when it is a relayed
// signal, whose body the other side wrote; none for anything else.
std::optional<QString> relayedSignal(const QByteArray& frame)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(frame, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    if (o.value(QLatin1String("type")) != QLatin1String("signal") || !o.value(QLatin1String("session")).isString())
        return std::nullopt;
    return o.value(QLatin1String("session")).toString();
}

// A wait on the continuous clock that calls fn unless its source is
// cancelled (dropped) first.
QCoro::Task<> runAfter(Clock& clock, Duration delay, CancelToken token, std::function<void()> fn)
{
    QCoro::Task<bool> sleep = clock.sleepContinuous(delay, token);
    const bool due = co_await std::move(sleep);
    // The token is tested as well as the result, so a wait that ran out just before it was
    // cancelled still does not call fn.
    if (!due || token.cancelled())
        co_return;
    fn();
}

// The caller must keep the returned source, as dropping it cancels the wait. The callback lives in
// the coroutine and not in the source, so it may reset or replace the very timer that called it,
// as the deadline callbacks do through change.
std::unique_ptr<CancelSource> startAfter(Clock& clock, Duration delay, std::function<void()> fn)
{
    auto source = std::make_unique<CancelSource>();
    runAfter(clock, delay, source->token(), std::move(fn));
    return source;
}

// The length of 36 admits only the hyphenated form without braces, which QUuid would otherwise
// also read. The null UUID is refused.
bool isLowercaseUuid(const QString& id)
{
    return id.size() == 36 && id == id.toLower() && !QUuid::fromString(id).isNull();
}

bool viewable(RemoteAvailability a)
{
    return canView(a);
}

bool suits(RemoteAvailability a, bool control)
{
    return control ? canControl(a) : canView(a);
}

std::optional<QString> guidanceOf(RemoteAvailability a)
{
    return guidance(a);
}

} // namespace

QUrl RemoteSession::serviceEndpoint()
{
    // The socket speaks TLS only, so a directory named for a run is wss too.
    QUrl endpoint = ServiceAddress::fromEnvironment("MOLVIK_DIRECTORY_URL", QStringLiteral("wss"), QString())
                        .value_or(QUrl(QStringLiteral("wss://" MOLVIK_REMOTE_HOST)));
    // Replaces whatever path the configured address had; its host and port stay.
    endpoint.setPath(QStringLiteral("/v1/connect"));
    return endpoint;
}

// The code goes into the fragment, which a browser keeps to itself and does not send with the page
// request. The port is copied only when the endpoint names one, since QUrl reports -1 for none.
QUrl RemoteSession::invitationPage(const QUrl& endpoint, const QString& code)
{
    QUrl page;
    page.setScheme(QStringLiteral("https"));
    page.setHost(endpoint.host());
    if (endpoint.port() != -1)
        page.setPort(endpoint.port());
    page.setPath(QStringLiteral("/"));
    page.setFragment(QStringLiteral("invite=") + code);
    return page;
}

RemoteSession::RemoteSession(bool preferLocal, QObject* parent) : RemoteSession(Services{}, preferLocal, parent) {}

RemoteSession::RemoteSession(Services services, bool preferLocal, QObject* parent)
    : RemoteSession(serviceEndpoint(), std::move(services), preferLocal, parent)
{
}

RemoteSession::RemoteSession(QUrl endpoint, Services services, bool preferLocal, QObject* parent)
    : Observable(parent), m_preferLocal(preferLocal), m_endpoint(std::move(endpoint)), m_services(std::move(services))
{
    // A clock passed in is borrowed and has to outlive the session; otherwise the session owns
    // one. Either way m_clock must be set before the voice relay and the app bar below, which are
    // built on it.
    if (m_services.clock) {
        m_clock = m_services.clock;
    } else {
        m_ownClock = std::make_unique<SystemClock>();
        m_clock = m_ownClock.get();
    }
    m_voice = std::make_unique<remote::RemoteVoice>(
        std::make_unique<remote::RemoteMicrophoneCapture>(
            remote::RemoteMicrophoneCapture::Setup{m_services.microphone, m_clock, {}, {}}),
        *m_clock);
    m_apps = std::make_unique<remote::RemoteApps>(*m_clock);
    // With this default negotiate can call the factory without testing it: the creation fails and
    // handleApproved ends the session with the start failure text.
    if (!m_services.peers)
        m_services.peers = remote::unavailablePeers();
    m_lastPong = now();
}

RemoteSession::~RemoteSession()
{
    // Every task resumes cancelled and returns without touching the session.
    m_reconnectTask.reset();
    m_awaitingEnd.reset();
    m_videoWatch.reset();
    m_qualityWatch.reset();
    m_connection.reset();
    m_heartbeat.reset();
    m_deadline.reset();
    m_inviteTimer.reset();
    m_shareStartup.reset();
    // waitForDiscoveryRetry runs on its caller's token, so this one is what tells it that the
    // session has gone.
    m_alive.cancel();
    // m_engine is emptied before close runs, so a callback the peer makes while closing finds no
    // peer here.
    if (m_engine)
        std::exchange(m_engine, nullptr)->close();
    m_socket.reset();
}

Duration RemoteSession::now() const
{
    return m_clock->continuousNow();
}

// A viewer between two streams counts as busy although its phase is offline or online, which lets
// end and an error message stop the reconnection.
bool RemoteSession::busy() const
{
    return m_reconnecting || m_phase == Phase::requesting || m_phase == Phase::incoming ||
           m_phase == Phase::establishing || m_phase == Phase::live;
}

std::optional<QString> RemoteSession::viewerAccount() const
{
    if (m_destination)
        return m_destination->account;
    return std::nullopt;
}

void RemoteSession::setHosting(bool on)
{
    set(m_hosting, on);
    // Account access depends on hosting and cannot outlast it.
    if (!on)
        set(m_accountAccess, false);
}

// Access is granted only to a signed-in host with no session under way. A call in another state
// stores false even when allowed is true.
void RemoteSession::allowAccountAccess(bool allowed)
{
    set(m_accountAccess, allowed && m_hosting && m_phase == Phase::online && m_subject.has_value());
}

// ---- Phases

void RemoteSession::change(Phase phase)
{
    // The deadline belongs to one phase, or to waitForHost while online, so a change drops it
    // first. This also holds when the phase stays the same: the limit or lease below then starts
    // again from zero.
    m_deadline.reset();
    if (m_phase != phase) {
        Q_EMIT willChange();
        m_phase = phase;
        Q_EMIT changed();
    }
    std::optional<Duration> limit;
    if (phase == Phase::requesting || phase == Phase::incoming)
        limit = kAskingLimit;
    else if (phase == Phase::establishing)
        limit = kEstablishingLimit;
    if (phase == Phase::live) {
        // Storing the destination is what lets this viewer return later: replaceStream,
        // directoryDisconnected and reconnect work from it. It needs a way to reopen the directory
        // and the target that was asked for, and it keeps the tag and the Mac id by which the
        // computer is found again under another id.
        if (!m_presenting && reopenDirectory && m_subject && m_viewerTarget) {
            set(m_destination, Destination{*m_subject, m_viewerTarget->id, m_peerName, m_control, m_admittedTag,
                                           m_viewerMac});
            m_liveSince = now();
            set(m_reconnecting, false);
        }
        // Comes after the destination is stored, because armLease picks the length of the lease by
        // it.
        armLease();
        if (m_engine) {
            // The same condition under which negotiate wires the channels, so the relay and the
            // app bar are started only with their send functions in place.
            if (m_control && !m_browserGuest) {
                m_voice->host = m_presenting;
                m_voice->clearIssue();
                m_apps->connect(m_presenting);
            }
            m_qualityWatch = std::make_unique<CancelSource>();
            watchQuality(m_engine.get(), m_qualityWatch->token());
        }
    }
    // Asking ends after 50 s and establishing after 30 s. The callback needs no phase test, since
    // the next change drops the timer.
    if (limit) {
        std::function<void()> timedOut = [this] { end(text(kTimedOut)); };
        m_deadline = startAfter(clock(), *limit, std::move(timedOut));
    }
    // Called last, with the new phase and its timer in place, because the observer may call back
    // into the session.
    if (onPhase)
        onPhase(phase);
}

// ---- Connection

void RemoteSession::connect(const QString& subject, const QString& token, const QString& name,
                            const std::optional<QString>& mac)
{
    // Does nothing without both credentials, while a connection exists, or while the viewer is in
    // the background.
    if (subject.isEmpty() || token.isEmpty() || m_phase != Phase::offline || m_viewerInBackground)
        return;
    // A destination kept for another account is given up first. One of the same account survives,
    // so the new connection can resume its reconnection.
    if (m_destination && m_destination->account != subject)
        closeDirectory(std::nullopt, false, false);
    open(subject, QStringLiteral("Bearer ") + token, name, std::nullopt, mac);
}

// Signs in as an enrolled computer and not as an account. The subject is left empty because the
// ready message supplies it, and the call is refused once the session has a viewer's destination
// or a way to reopen the directory.
void RemoteSession::connect(const RemoteEnrollment::Mac& enrolled, const QString& name)
{
    if (m_phase != Phase::offline || m_destination || reopenDirectory)
        return;
    open(QString(), QStringLiteral("MolvikDevice ") + enrolled.credential(), name, enrolled.id(), std::nullopt);
}

void RemoteSession::disconnect(std::optional<QString> reason)
{
    closeDirectory(std::move(reason), false, false);
}

void RemoteSession::open(const QString& subject, const QString& authorization, const QString& name,
                         const std::optional<QString>& enrolled, const std::optional<QString>& mac)
{
    const QString cleaned = remote::cleanedName(name);
    WebSocketRequest request;
    request.url = m_endpoint;
    // With skipOversized a frame above this size arrives marked as oversized and without ending
    // the connection by itself; readLoop decides what it costs.
    request.maxMessage = 72000;
    request.skipOversized = true;
    request.headers.append({"Authorization", authorization.toUtf8()});
    if (mac && isLowercaseUuid(*mac))
        request.headers.append({"X-Molvik-Mac", mac->toUtf8()});
    m_enrolledMac = enrolled;
    // The nonce names this host across connections. It is kept for the same account within the
    // return window: after a loss at 100 s the window runs to 190 s, so opening at 150 s sends the
    // old nonce and opening at 200 s a new one.
    if (canRenewHosting) {
        const bool keep = m_hostInstance && m_hostInstance->account == subject && m_hostReturnUntil &&
                          *m_hostReturnUntil > now();
        if (!keep) {
            m_hostInstance = HostInstance{subject, QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()};
            m_hostReturnUntil.reset();
        }
        request.headers.append({"X-Molvik-Instance", m_hostInstance->nonce.toUtf8()});
    }
    if (!m_services.sockets) {
        // Nothing to connect with: the same end as a refused connection.
        closeDirectory(text(kDisconnected), false, false);
        return;
    }
    // One source covers the reads and writes of this connection. The queue and the writing flag
    // start afresh, so nothing queued for an earlier socket is sent on this one.
    m_connection = std::make_unique<CancelSource>();
    m_outbox.clear();
    m_writing = false;
    m_socket = m_services.sockets->open(request);
    set(m_subject, std::optional<QString>(subject));
    set(m_discoveryNotBefore, std::optional<Duration>());
    set(m_mayRetryDiscovery, false);
    set(m_issue, std::optional<QString>());
    change(Phase::signingIn);
    // The phase change runs observers, which may already have closed the connection.
    if (!m_socket)
        return;
    // The bare pointer serves to recognise the connection later: code that holds it compares it
    // with m_socket before going on.
    WebSocket* socket = m_socket.get();
    send(Message::hello(cleaned));
    // A socket that failed at once is already closed.
    if (m_socket.get() != socket)
        return;
    readLoop(socket, m_connection->token());
    if (m_socket.get() != socket)
        return;
    // The pong limit counts from here until the first pong arrives.
    m_lastPong = now();
    scheduleHeartbeat(socket);
}

// A single wait, renewed by each tick that finds its socket still open, so closing the connection
// ends the heartbeat.
void RemoteSession::scheduleHeartbeat(WebSocket* socket)
{
    std::function<void()> beat = [this, socket] { heartbeatTick(socket); };
    m_heartbeat = startAfter(clock(), kHeartbeat, std::move(beat));
}

void RemoteSession::heartbeatTick(WebSocket* socket)
{
    if (m_socket.get() != socket)
        return;
    // Sign-in has one interval, 15 s, to finish. After that the last pong may be 40 s old: with
    // none at all the ticks at 15 and 30 s pass and the one at 45 s gives the connection up as
    // timed out, which allows a retry.
    if (m_phase == Phase::signingIn || now() - m_lastPong > kPongLimit) {
        transportFailed(WebSocketError::of(WebSocketError::Kind::timedOut, QStringLiteral("heartbeat")), socket);
        return;
    }
    send(Message::ping());
    // Polling here notices a locked or sleeping display even when no message arrives. It can end
    // the session, and the ping can close the socket, hence the test before the next tick is
    // scheduled.
    refreshAvailability();
    if (m_socket.get() == socket)
        scheduleHeartbeat(socket);
}

// Queues the encoded message and starts pumpWrites unless it is running; without a socket the
// message is dropped. The pump starts inside this call, so a write that fails at once can close
// the connection before send returns.
void RemoteSession::send(const Message& message)
{
    if (!m_socket)
        return;
    m_outbox.push_back(message.encoded());
    if (!m_writing)
        pumpWrites(m_socket.get(), m_connection->token());
}

QCoro::Task<> RemoteSession::pumpWrites(WebSocket* socket, CancelToken token)
{
    // One frame at a time: each waits for the one before it.
    m_writing = true;
    while (!m_outbox.empty()) {
        QByteArray next = std::move(m_outbox.front());
        m_outbox.pop_front();
        QCoro::Task<WebSocketError> write = socket->send(std::move(next));
        const WebSocketError error = co_await std::move(write);
        // A pump whose connection has gone leaves m_writing as it is: closeDirectory has already
        // cleared it, and by now it may belong to the pump of the next socket.
        if (token.cancelled() || m_socket.get() != socket)
            co_return;
        if (error) {
            m_writing = false;
            transportFailed(error, socket);
            co_return;
        }
    }
    m_writing = false;
}

// Each message is handled to its end, peer negotiation included, before the next is read, so
// approvals, renewals and signals take effect in the order they came.
QCoro::Task<> RemoteSession::readLoop(WebSocket* socket, CancelToken token)
{
    for (;;) {
        QCoro::Task<WebSocketReceived> next = socket->receive(token);
        WebSocketReceived received = co_await std::move(next);
        if (token.cancelled() || m_socket.get() != socket)
            co_return;
        if (received.error) {
            transportFailed(received.error, socket);
            co_return;
        }
        // Binary frames have no place in the protocol. With no error to judge, transportFailed
        // does not retry.
        if (received.message.binary) {
            transportFailed(std::nullopt, socket);
            co_return;
        }
        // Once signed in, only a peer's relayed signal grows this large: it
        // costs that session, not the connection.
        if (received.message.oversized && m_phase != Phase::signingIn) {
            peerRecordRefused(std::nullopt);
            continue;
        }
        std::optional<Message> message;
        // A decoder that throws is treated like one that finds no message.
        try {
            if (!received.message.oversized)
                message = Message::decode(received.message.data);
        } catch (...) {
        }
        // A frame that does not decode costs the connection, unless it is a signal relayed from
        // the other side, which costs at most the session it names. While signing in there is no
        // such exception.
        if (!message) {
            const std::optional<QString> relayed =
                m_phase == Phase::signingIn ? std::nullopt : relayedSignal(received.message.data);
            if (relayed) {
                peerRecordRefused(relayed);
                continue;
            }
            transportFailed(std::nullopt, socket);
            co_return;
        }
        QCoro::Task<bool> handling = handle(std::move(*message), token);
        const bool handled = co_await std::move(handling);
        if (token.cancelled() || m_socket.get() != socket)
            co_return;
        // False from handle means that the message broke the protocol, which closes the connection
        // without a retry.
        if (!handled) {
            transportFailed(std::nullopt, socket);
            co_return;
        }
    }
}

// A named session that is not the current one is ignored, as the frame may trail a session already
// over. Without a name, as for an oversized frame, the current session bears it.
void RemoteSession::peerRecordRefused(const std::optional<QString>& session)
{
    if (!m_sessionID || (session && *session != *m_sessionID))
        return;
    end(text(kNegotiationFailed));
}

void RemoteSession::transportFailed(const std::optional<WebSocketError>& error, WebSocket* socket)
{
    // A read and a write can both report the same broken socket. The first report replaces or
    // empties m_socket, so the second finds another pointer and does nothing.
    if (!socket || m_socket.get() != socket)
        return;
    const int status = socket->response().status;
    const std::optional<int> httpStatus = status ? std::optional<int>(status) : std::nullopt;
    // A protocol error is never worth retrying.
    const bool retry = error && discoveryRetryAllowed(*error, httpStatus, socket->closeCode());
    std::optional<QString> retryAfter;
    // Retry-After counts only when the server answered the upgrade with something other than 101,
    // the status that accepts it.
    if (status && status != 101) {
        const QByteArray field = socket->response().header("Retry-After");
        if (!field.isNull())
            retryAfter = QString::fromLatin1(field);
    }
    directoryDisconnected(retry, retryAfter);
}

// ---- Dispatch

QCoro::Task<bool> RemoteSession::handle(Message message, CancelToken token)
{
    if (m_phase == Phase::signingIn) {
        if (message.type != QLatin1String("ready") || !m_subject)
            co_return false;
        // An enrolled computer must be answered with its own device id and learns its account
        // here. An account sign-in must be answered with the subject it asked for and with no
        // device id.
        if (m_enrolledMac) {
            if (message.device != m_enrolledMac || !message.sub || message.sub->isEmpty())
                co_return false;
            set(m_subject, message.sub);
        } else if (message.sub != m_subject || message.device) {
            co_return false;
        }
        // A feature the ready message leaves out counts as unsupported, so messages and offers
        // that depend on it are not used.
        m_supportsAvailability = message.supportsAvailability.value_or(false);
        m_supportsLoginStatus = message.supportsLoginStatus.value_or(false);
        m_supportsLAN = message.supportsLAN.value_or(false);
        m_supportsDirect = message.supportsDirect.value_or(false);
        m_supportsRenewal = message.supportsRenewal.value_or(false);
        m_supportsHostReturn = message.supportsHostReturn.value_or(false);
        // The host has returned, so the window closes. The nonce stays for this connection, and a
        // later loss opens a new window.
        m_hostReturnUntil.reset();
        change(Phase::online);
        co_return true;
    }
    const QString& type = message.type;
    if (type == QLatin1String("directoryUnavailable")) {
        directoryDisconnected(true, std::nullopt);
    } else if (type == QLatin1String("pong")) {
        m_lastPong = now();
    } else if (type == QLatin1String("devices")) {
        if (!message.devices)
            co_return false;
        // Ids have to be unique, because handleDevices and requestDisplay take the first entry
        // that matches.
        QSet<QString> ids;
        for (const RemoteDevice& device : *message.devices) {
            if (ids.contains(device.id))
                co_return false;
            ids.insert(device.id);
        }
        handleDevices(std::move(*message.devices));
    } else if (type == QLatin1String("invite")) {
        handleInvite(message);
    } else if (type == QLatin1String("incoming")) {
        if (!message.session || !message.peer || !message.browser || !message.control)
            co_return false;
        handleIncoming(message);
    } else if (type == QLatin1String("pending")) {
        // Accepted once per request and only under the name that was asked for. From here end can
        // name the session to the directory.
        if (m_phase != Phase::requesting || !message.session || m_sessionID || !message.peer ||
            *message.peer != m_peerName)
            co_return false;
        m_sessionID = message.session;
    } else if (type == QLatin1String("approved")) {
        QCoro::Task<bool> approved = handleApproved(std::move(message), token);
        const bool ok = co_await std::move(approved);
        co_return ok;
    } else if (type == QLatin1String("renew")) {
        QCoro::Task<bool> renewed = handleRenew(std::move(message), token);
        const bool ok = co_await std::move(renewed);
        co_return ok;
    } else if (type == QLatin1String("signal")) {
        QCoro::Task<bool> signalled = handleSignal(std::move(message), token);
        const bool ok = co_await std::move(signalled);
        co_return ok;
    } else if (type == QLatin1String("ended")) {
        handleEnded(message);
    } else if (type == QLatin1String("error")) {
        // A refusal that arrives before the session has an id goes to finish, which keeps the
        // connection; end would close the directory, having no session to name.
        if (m_phase == Phase::requesting && !m_sessionID)
            finish(message.message, false);
        else if (busy())
            end(message.message);
        else
            set(m_issue, message.message);
    } else {
        // An unknown type counts as a breach of the protocol and costs the connection.
        co_return false;
    }
    co_return true;
}

void RemoteSession::handleDevices(std::vector<RemoteDevice> devices)
{
    set(m_devices, std::move(devices));
    // After a loss the viewer waits for a fresh list before it looks for its computer. Each later
    // list tries again at once, without a growing delay, though still no sooner than the spacing
    // between requests.
    if (m_reconnecting && m_phase == Phase::online) {
        m_awaitingDirectory = false;
        scheduleReconnect(true);
        return;
    }
    // What follows keeps the shown guidance in step with the computer last asked for. It needs
    // both the target and a message on screen, which finish and requestDisplay leave behind after
    // a refusal.
    if (m_phase != Phase::online || !m_viewerTarget || !m_issue)
        return;
    const auto isGuidanceOf = [this](std::initializer_list<RemoteAvailability> kinds) {
        for (RemoteAvailability kind : kinds) {
            if (guidanceOf(kind) == m_issue)
                return true;
        }
        return false;
    };
    using A = RemoteAvailability;
    const auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                    [this](const RemoteDevice& d) { return d.id == m_viewerTarget->id; });
    if (found == m_devices.end()) {
        // Only guidance about a desktop that was locked, asleep or waiting for login is replaced;
        // another message, such as a reason for the end, stays as it is.
        if (isGuidanceOf({A::locked, A::loginRequired, A::asleep}))
            set(m_issue, std::optional<QString>(
                             text("The previous desktop disconnected. Choose your computer again when it’s available.")));
        m_viewerTarget.reset();
        return;
    }
    const RemoteAvailability availability = found->availability();
    if (availability == A::busy)
        return;
    // The computer can be used now, so its guidance is withdrawn and the target forgotten. A
    // message that is not guidance stays, and so does the target.
    if (suits(availability, m_viewerTarget->control)) {
        if (isGuidanceOf({A::locked, A::loginRequired, A::asleep, A::needsScreen, A::viewOnly, A::busy})) {
            set(m_issue, std::optional<QString>());
            m_viewerTarget.reset();
        }
        return;
    }
    set(m_issue, guidanceOf(availability));
}

void RemoteSession::handleInvite(const Message& message)
{
    // Between 24 and 160 characters that need no escaping in a URL fragment. The anchors make the
    // whole string match.
    static const QRegularExpression code(QStringLiteral("\\A[a-zA-Z0-9._-]{24,160}\\z"));
    if (!m_hosting || !viewable(m_hostAvailability) || m_phase != Phase::online || !message.invite ||
        !message.expiresIn || *message.expiresIn < 1 || *message.expiresIn > 120 ||
        !code.match(*message.invite).hasMatch())
        return;
    // Drops the previous invitation together with its timer, which would otherwise remove the new
    // one early.
    clearInvite();
    set(m_invitation, std::optional<QUrl>(invitationPage(m_endpoint, *message.invite)));
    set(m_expires, std::optional<QDateTime>(clock().wallNow().addSecs(*message.expiresIn)));
    std::function<void()> expire = [this] { clearInvite(); };
    // The expiry runs on the continuous clock, so setting the computer's time changes neither its
    // length nor its end; the wall-clock date above is for display.
    m_inviteTimer = startAfter(clock(), std::chrono::seconds(*message.expiresIn), std::move(expire));
}

void RemoteSession::handleIncoming(const Message& message)
{
    refreshAvailability();
    // A request that cannot be taken is answered with an end for its session. The state here stays
    // untouched, as the id has not been stored yet.
    if (m_phase != Phase::online || m_reconnecting || !m_hosting || !viewable(m_hostAvailability) || !startDisplay) {
        send(Message::end(*message.session));
        return;
    }
    set(m_issue, std::optional<QString>());
    clearInvite();
    m_sessionID = message.session;
    m_viewerTarget.reset();
    set(m_peerName, *message.peer);
    set(m_browserGuest, *message.browser);
    const bool native = !m_browserGuest;
    // Renewal needs support at each step: a native viewer that asks for it, a directory that
    // offers it and a host that can vouch for its access later.
    m_renewable = native && m_supportsRenewal && message.renewable.value_or(false) && bool(canRenewHosting);
    m_localOffer.reset();
    // The local-network and direct offers are proposals. approve sends them on, and handleApproved
    // drops those the approval does not confirm.
    if (m_supportsLAN && native && m_preferLocal && message.lan.value_or(false))
        m_localOffer = localNetwork();
    m_directOffer = m_supportsDirect && native && m_preferLocal && message.direct.value_or(false);
    set(m_presenting, true);
    set(m_control, *message.control);
    change(Phase::incoming);
}

QCoro::Task<bool> RemoteSession::handleApproved(Message message, CancelToken token)
{
    if (!message.session)
        co_return false;
    // An approval can cross with the end of its session. It is then ignored, where an unknown
    // session would count as a breach and close the connection.
    if (m_lastEndedID && *m_lastEndedID == *message.session && m_sessionID != message.session)
        co_return true;
    if (m_sessionID != message.session || !message.control || !message.iceServers || m_engine)
        co_return false;
    // An approval may lower control to viewing but not raise it: a viewer that asked to view
    // cannot be handed control.
    if (*message.control && !m_control)
        co_return false;
    // A viewer must still be asking, which rules out a second approval. A host must have approved
    // already, and the control that comes back has to be exactly what it granted.
    if (!m_presenting) {
        if (m_phase != Phase::requesting)
            co_return false;
    } else if (m_phase != Phase::establishing || !m_hosting || *message.control != m_control) {
        co_return false;
    }
    set(m_control, *message.control);
    m_renewable = m_renewable && message.renewable.value_or(false);
    if (!m_presenting) {
        // The tag is 64 lower-case hexadecimal digits and is kept only for a renewable session. It
        // lets reconnect find the host under a new id, and replaceStream ask for an orderly
        // interruption.
        static const QRegularExpression tag(QStringLiteral("\\A[a-f0-9]{64}\\z"));
        if (m_renewable && message.hostTag && tag.match(*message.hostTag).hasMatch())
            m_admittedTag = message.hostTag;
        // A reconnection that reached a different id has to prove that it is the same computer, by
        // its tag or its Mac id. Otherwise the session ends before any peer is created.
        if (m_destination && (!m_viewerTarget || m_viewerTarget->id != m_destination->id)) {
            const bool sameTag = m_admittedTag == m_destination->hostTag;
            const bool sameMac = m_destination->mac && m_viewerMac && *m_destination->mac == *m_viewerMac;
            if (!sameTag && !sameMac) {
                end(text("The computer changed during reconnection. Choose it again in My computers."));
                co_return true;
            }
        }
    }
    if (m_browserGuest || !message.lan.value_or(false))
        m_localOffer.reset();
    if (m_browserGuest || !message.direct.value_or(false))
        m_directOffer = false;
    m_tryingLocalNetwork = m_localOffer.has_value();
    const QString session = *message.session;
    // A host is in this phase since approve, so for it the call mainly starts the 30 s again.
    change(Phase::establishing);
    QCoro::Task<bool> negotiating = negotiate(session, std::move(*message.iceServers));
    const bool ok = co_await std::move(negotiating);
    if (token.cancelled())
        co_return true;
    // Negotiation can fail because the session has ended meanwhile, and then there is nothing left
    // to end.
    if (!ok && peerCurrent(session))
        end(text(kStartFailed));
    co_return true;
}

QCoro::Task<bool> RemoteSession::handleRenew(Message message, CancelToken token)
{
    if (!m_sessionID || message.session != m_sessionID)
        co_return true;
    // Generations go up by one. None counts as 0, so the first renewal must carry 1 and the next
    // 2; a repeat or a gap is a breach of the protocol.
    if (!m_renewable || m_browserGuest || m_phase != Phase::live || !m_engine || !message.iceServers ||
        !message.generation || *message.generation != m_generation.value_or(0) + 1)
        co_return false;
    const QString session = *m_sessionID;
    // The host checks its right to share again at each renewal. The refresh may itself end the
    // session, which is why it is tested before going on.
    if (m_presenting) {
        refreshAvailability();
        if (!peerCurrent(session))
            co_return true;
        if (!m_hosting || !canRenewHosting || !canRenewHosting()) {
            end(text("Remote access has changed."));
            co_return true;
        }
    }
    // Stored before the peer renews, so signals the peer sends while renewing carry the new
    // generation and the other side accepts them.
    m_generation = message.generation;
    QCoro::Task<bool> renewing = m_engine->renew(std::move(*message.iceServers));
    const bool ok = co_await std::move(renewing);
    if (token.cancelled())
        co_return true;
    if (!ok && peerCurrent(session))
        replaceStream(text("The network path couldn’t be renewed."), false);
    co_return true;
}

QCoro::Task<bool> RemoteSession::handleSignal(Message message, CancelToken token)
{
    if (!m_sessionID || message.session != m_sessionID || !m_engine)
        co_return true;
    // The generation must match exactly, and absent matches only absent. After a renewal to 2, a
    // late signal of generation 1 is dropped without harm to the session.
    if (message.generation ? (!m_generation || *m_generation != *message.generation) : m_generation.has_value())
        co_return true;
    const QString session = *m_sessionID;
    const bool carriedSdp = message.sdp.has_value();
    QCoro::Task<bool> receiving = m_engine->receive(message.sdp, message.candidate);
    const bool ok = co_await std::move(receiving);
    if (token.cancelled())
        co_return true;
    if (!ok) {
        if (peerCurrent(session))
            end(text(kNegotiationFailed));
        co_return true;
    }
    // A description accepted after a renewal starts the lease again, so a session that keeps
    // renewing does not run into it. Candidates alone do not count.
    if (carriedSdp && m_generation && peerCurrent(session) && m_phase == Phase::live)
        armLease();
    co_return true;
}

bool RemoteSession::handleEnded(const Message& message)
{
    if (!m_sessionID || message.session != m_sessionID)
        return true;
    // A live viewer whose session expired, or was interrupted while it could be renewed, gets a
    // new stream. Passing true says the directory has closed the session already, so no further
    // end is sent.
    if (!m_presenting && m_phase == Phase::live) {
        if (message.reason == text(kExpired)) {
            replaceStream(text(kExpired), true);
            return true;
        }
        if (message.interrupted.value_or(false) && m_renewable && m_admittedTag) {
            replaceStream(message.reason.value_or(text("The network connection was interrupted.")), true);
            return true;
        }
    }
    // The bare ending says little to a viewer that never saw a picture, so it is replaced by
    // advice that depends on whether the request had been approved.
    if (!m_presenting && m_phase != Phase::live && message.reason == text("The session ended.")) {
        finish(m_phase == Phase::requesting
                   ? text("Couldn’t connect. Check that the computer is awake, unlocked and allowing remote access "
                          "for this account.")
                   : text("The computer couldn’t share its display. Make sure it’s awake and unlocked, then check "
                          "Screen Recording in Molvik."),
               false);
        return true;
    }
    finish(message.reason, false);
    return true;
}

// ---- Availability and the directory

void RemoteSession::refreshAvailability()
{
    // Does nothing unless hosting. It can end the current session as a side effect, so callers
    // look at the phase or the session again afterwards.
    if (!m_hosting || !displayAvailability)
        return;
    const RemoteAvailability a = displayAvailability();
    if (a == m_hostAvailability)
        return;
    set(m_hostAvailability, a);
    if (!viewable(a))
        clearInvite();
    if (m_supportsAvailability)
        publishHosting();
    // Losing the view ends a shared session, and losing control ends one that has control. A
    // request still waiting is spared the second case, since it can be approved for viewing only.
    if (m_presenting &&
        (!viewable(a) || (a == RemoteAvailability::viewOnly && m_control && m_phase != Phase::incoming)))
        end(guidanceOf(a));
}

bool RemoteSession::discoveryRetryAllowed(const WebSocketError& error, std::optional<int> httpStatus, int close)
{
    using Kind = WebSocketError::Kind;
    // 1006 is the code WebSocket reserves for a connection lost without a close frame. A close
    // code other than this or 0 is the server's decision and is not retried.
    if (close != 0 && close != 1006)
        return false;
    // Without an HTTP refusal the kind of network error decides: a broken path, a failed lookup or
    // a timeout may pass, while other errors are final.
    if (!httpStatus || *httpStatus == 101) {
        switch (error.kind) {
        case Kind::posix:
            switch (error.code) {
            case EPIPE:
            case ENETDOWN:
            case ENETUNREACH:
            case ECONNRESET:
            case ENOTCONN:
            case ETIMEDOUT:
            case ECONNREFUSED:
            case EHOSTUNREACH:
                return true;
            default:
                return false;
            }
        case Kind::connectionLost:
        case Kind::resolver:
        case Kind::timedOut:
            return true;
        default:
            return false;
        }
    }
    // Of the HTTP refusals only 502, 503 and 504 are retried, so a 503 leads to another attempt
    // and a 401 does not.
    if (*httpStatus == 502 || *httpStatus == 503 || *httpStatus == 504)
        return error.kind == Kind::badServerResponse;
    return false;
}

void RemoteSession::directoryDisconnected(bool retry, const std::optional<QString>& retryAfter)
{
    bool keepViewer = false;
    bool keepHost = false;
    // A viewer is kept when it has a destination and a way to reopen the directory. A live
    // renewable host gets 90 s to return; a further failure during that time finds no live session
    // and leaves the window as it was, so 30 s later 60 s remain.
    if (retry) {
        keepViewer = m_destination && reopenDirectory;
        if (m_hosting && m_presenting && m_supportsHostReturn && m_renewable && m_phase == Phase::live &&
            canRenewHosting && canRenewHosting())
            m_hostReturnUntil = now() + kHostReturn;
        keepHost = m_hostReturnUntil.value_or(now()) > now();
    }
    closeDirectory(text(retry ? kTemporarilyUnavailable : kDisconnected), keepViewer, keepHost);
    if (!retry)
        return;
    // Set after closeDirectory, which clears this time. scheduleReconnect and
    // waitForDiscoveryRetry hold back until it has passed.
    if (const auto wait = RemoteDiscoveryRetry::retryAfter(retryAfter, clock().wallNow()))
        set(m_discoveryNotBefore, std::optional<Duration>(now() + *wait));
    m_discoveryGeneration += 1;
    if (keepViewer)
        scheduleReconnect(false);
    else
        set(m_mayRetryDiscovery, true);
}

// Closes the connection and the session on it, without sending an end. The token goes first, so
// the read and write tasks return when they resume; the socket leaves m_socket before finish runs,
// which is why finish goes to offline. keepingViewer preserves the destination for a reconnection,
// keepingHost the nonce and its return window.
void RemoteSession::closeDirectory(std::optional<QString> issue, bool keepingViewer, bool keepingHost)
{
    set(m_discoveryNotBefore, std::optional<Duration>());
    set(m_mayRetryDiscovery, false);
    m_connection.reset();
    m_heartbeat.reset();
    m_outbox.clear();
    m_writing = false;
    if (auto socket = std::move(m_socket)) {
        socket->close(1001);
        // Its tasks resume on a later turn and find it gone.
        socket.release()->deleteLater();
    }
    set(m_subject, std::optional<QString>());
    m_enrolledMac.reset();
    set(m_devices, std::vector<RemoteDevice>());
    setHosting(false);
    m_supportsAvailability = m_supportsLoginStatus = m_supportsLAN = m_supportsDirect = m_supportsRenewal =
        m_supportsHostReturn = false;
    // Without the nonce the next connection appears as a new host.
    if (!keepingHost) {
        m_hostInstance.reset();
        m_hostReturnUntil.reset();
    }
    m_viewerTarget.reset();
    set(m_hostAvailability, RemoteAvailability::unknown);
    clearInvite();
    finish(std::move(issue), keepingViewer);
}

QCoro::Task<bool> RemoteSession::waitForDiscoveryRetry(Duration delay, CancelToken token)
{
    // What is needed after the wait is taken now, because the session may be destroyed meanwhile.
    // The m_alive token is tested before the clock is used again.
    const std::optional<Duration> notBefore = m_discoveryNotBefore;
    const CancelToken alive = m_alive.token();
    Clock& c = clock();
    QCoro::Task<bool> waiting = RemoteDiscoveryRetry::wait(c, delay, token, m_services.watchPath);
    const bool waited = co_await std::move(waiting);
    // The clock may have gone with the session.
    if (!waited || token.cancelled() || alive.cancelled())
        co_return false;
    if (notBefore) {
        QCoro::Task<bool> until = c.sleepUntilContinuous(*notBefore, token);
        const bool reached = co_await std::move(until);
        if (!reached)
            co_return false;
    }
    // True means that the delay and the time set by the server have both passed; a false answer
    // tells the caller not to connect.
    co_return !token.cancelled();
}

void RemoteSession::scheduleReconnect(bool immediate)
{
    // A running attempt is left alone, so repeated device lists do not start a second one.
    if (!m_reconnecting || !m_destination || m_viewerInBackground || m_reconnectTask)
        return;
    // An attempt makes sense offline, where it reopens the directory, or online once a fresh list
    // has come.
    if (!(m_phase == Phase::offline || (m_phase == Phase::online && !m_awaitingDirectory)))
        return;
    const Duration delay = immediate ? Duration::zero() : m_retryDelay.nextDelay();
    // Online the next request keeps its distance from the last one; offline the server's
    // Retry-After applies.
    const std::optional<Duration> notBefore = m_phase != Phase::offline ? m_earliestRequest : m_discoveryNotBefore;
    // Stored before reconnect starts, as that clears the source itself once its waits are over.
    m_reconnectTask = std::make_unique<CancelSource>();
    reconnect(delay, notBefore, *m_destination, m_reconnectTask->token());
}

// Waits, then takes one step: offline it has the directory reopened, and the list that follows
// leads back here; online it looks for the computer and asks it, waits or gives up. The
// destination is a copy, since finish may clear the stored one.
QCoro::Task<> RemoteSession::reconnect(Duration delay, std::optional<Duration> notBefore, Destination destination,
                                       CancelToken token)
{
    Clock& c = clock();
    QCoro::Task<bool> waiting = RemoteDiscoveryRetry::wait(c, delay, token, m_services.watchPath);
    co_await std::move(waiting);
    if (token.cancelled())
        co_return;
    if (notBefore) {
        QCoro::Task<bool> until = c.sleepUntilContinuous(*notBefore, token);
        co_await std::move(until);
        if (token.cancelled())
            co_return;
    }
    if (!m_reconnecting || m_viewerInBackground)
        co_return;
    // Its token stays valid; nothing below waits on it.
    m_reconnectTask.reset();
    if (m_phase == Phase::offline) {
        // Reopening leads to a new connection for the same account. If it cannot be started, the
        // reconnection ends here.
        if (!reopenDirectory || !reopenDirectory(destination.account))
            closeDirectory(text(kReopenFailed), false, false);
        co_return;
    }
    if (m_phase != Phase::online || m_subject != destination.account)
        co_return;
    // The same id and name win. Next comes the same tag and name under another id, and last the
    // same Mac id under another id, whatever its name.
    const RemoteDevice* exact = nullptr;
    std::vector<const RemoteDevice*> sameTag;
    std::vector<const RemoteDevice*> sameMac;
    for (const RemoteDevice& device : m_devices) {
        if (!exact && device.id == destination.id && device.name == destination.name)
            exact = &device;
        if (device.hostTag && destination.hostTag && *device.hostTag == *destination.hostTag &&
            device.name == destination.name)
            sameTag.push_back(&device);
        if (device.mac && destination.mac && *device.mac == *destination.mac && device.id != destination.id)
            sameMac.push_back(&device);
    }
    const RemoteDevice* candidate = exact;
    bool byMac = false;
    // A tag or Mac id counts only when a single entry has it; with two there is no telling which
    // one was meant.
    if (!candidate && sameTag.size() == 1)
        candidate = sameTag.front();
    if (!candidate && sameMac.size() == 1) {
        candidate = sameMac.front();
        byMac = true;
    }
    // With no match, a known Mac id that is not listed gets 180 s to return. Otherwise a tag that
    // is not listed gets 90 s, while a destination without a tag or a tag listed more than once
    // ends the reconnection.
    if (!candidate) {
        if (sameMac.empty() && destination.mac)
            waitForHost(180s);
        else if (!destination.hostTag)
            finish(text(kWentOffline), false);
        else if (sameTag.empty())
            waitForHost(90s);
        else
            finish(text(kWentOffline), false);
        co_return;
    }
    const RemoteAvailability availability = candidate->availability();
    // A busy computer gets 90 s to become free, and a usable one is asked with the same control as
    // before. An unusable one ends the attempt with its guidance, unless only its Mac id matched,
    // when it gets 180 s. The device is copied because candidate points into m_devices, which a
    // new list replaces.
    if (availability == RemoteAvailability::busy)
        waitForHost(90s);
    else if (suits(availability, destination.control))
        requestDisplay(RemoteDevice(*candidate), destination.control);
    else if (!byMac)
        finish(guidanceOf(availability), false);
    else
        waitForHost(180s);
}

// ---- Hosting

void RemoteSession::allowHosting(bool allowed)
{
    // Done before the test for no change, so switching off also forgets a host waiting to return,
    // whose hosting flag is already false.
    if (!allowed) {
        m_hostInstance.reset();
        m_hostReturnUntil.reset();
    }
    if (m_hosting == allowed)
        return;
    if (allowed && m_phase != Phase::online)
        return;
    // A shared session is ended while hosting is still on, and the new state is published
    // afterwards. Switching on needs a way to start the display.
    if (!allowed) {
        if (m_presenting)
            end(std::nullopt);
        clearInvite();
    } else if (!startDisplay) {
        return;
    }
    setHosting(allowed);
    set(m_issue, std::optional<QString>());
    set(m_hostAvailability,
        allowed && displayAvailability ? displayAvailability() : RemoteAvailability::unknown);
    publishHosting();
}

void RemoteSession::publishHosting()
{
    send(Message::host(m_hosting, m_hostAvailability, m_supportsAvailability, m_supportsLoginStatus));
}

void RemoteSession::inviteBrowser()
{
    refreshAvailability();
    if (m_phase != Phase::online || !m_hosting || !viewable(m_hostAvailability))
        return;
    set(m_issue, std::optional<QString>());
    // The answer comes as an invite message, where handleInvite checks the same conditions again.
    send(Message::inviteRequest());
}

void RemoteSession::clearInvite()
{
    m_inviteTimer.reset();
    set(m_invitation, std::optional<QUrl>());
    set(m_expires, std::optional<QDateTime>());
}

// grant is about control: false still approves the session, for viewing only. Turning a request
// down goes through end. The phase is tested after the refresh, which may already have ended the
// request.
void RemoteSession::approve(bool grant)
{
    refreshAvailability();
    if (m_phase != Phase::incoming || !m_hosting || !m_presenting || !m_sessionID)
        return;
    if (grant) {
        // Control can be granted only if the viewer asked for it, and only while the display
        // allows it.
        if (!m_control)
            return;
        if (!canControl(m_hostAvailability)) {
            end(guidanceOf(m_hostAvailability));
            return;
        }
    }
    set(m_control, grant);
    change(Phase::establishing);
    send(Message::approve(*m_sessionID, grant, m_localOffer.has_value(), m_directOffer, m_renewable));
}

void RemoteSession::end(std::optional<QString> reason)
{
    if (!busy())
        return;
    // Three ways out. A viewer waiting for its computer while online has no session to report.
    // Without a session id the connection itself is closed, which is what withdraws an unanswered
    // request. Otherwise the directory is told first, since finish forgets the id.
    if (m_reconnecting && m_phase == Phase::online) {
        finish(std::move(reason), false);
    } else if (!m_sessionID) {
        closeDirectory(std::move(reason), false, false);
    } else {
        send(Message::end(*m_sessionID));
        finish(std::move(reason), false);
    }
}

void RemoteSession::armLease()
{
    m_deadline.reset();
    // A viewer that can reconnect uses the renewal interval and then replaces its stream. A host,
    // or a viewer without a destination, gets 3600 s and then ends.
    const Duration lease = (m_presenting || !m_destination) ? kLease : m_renewalInterval;
    std::function<void()> expired = [this] {
        if (m_phase != Phase::live)
            return;
        if (!m_presenting && m_destination)
            replaceStream(text(kExpired), false);
        else
            end(text(kTimedOut));
    };
    m_deadline = startAfter(clock(), lease, std::move(expired));
}

// Clears the session and returns to online if the socket is still there, else to offline. With
// keepingViewer the destination stays and m_reconnecting is set, so the next steps can reopen the
// stream, and the issue is not shown. It sends nothing itself: a caller that has to tell the
// directory does so first.
void RemoteSession::finish(std::optional<QString> issue, bool keepingViewer)
{
    m_reconnectTask.reset();
    m_awaitingEnd.reset();
    m_admittedTag.reset();
    if (keepingViewer) {
        // The retry delays start over only if the last stream lived at least 10 s. One that lasted
        // 4 s keeps the delays going, so a stream that keeps failing at once is not retried from
        // the shortest delay each time.
        if (m_liveSince && now() - *m_liveSince >= kSettledLive)
            m_retryDelay = RemoteDiscoveryRetry{};
    } else {
        m_retryDelay = RemoteDiscoveryRetry{};
    }
    m_liveSince.reset();
    set(m_reconnecting, keepingViewer);
    // A reconnection with the socket still open waits for the next device list, which clears this
    // in handleDevices.
    m_awaitingDirectory = keepingViewer;
    if (!keepingViewer) {
        set(m_destination, std::optional<Destination>());
        m_earliestRequest.reset();
    }
    // Both are disconnected while m_engine is still in place, because their send functions refuse
    // once it is gone.
    m_voice->disconnect();
    m_apps->disconnect();
    m_localOffer.reset();
    m_directOffer = false;
    m_renewable = false;
    m_tryingLocalNetwork = false;
    m_generation.reset();
    // Remembered so that a late approval of this session is ignored. Without a socket none can
    // arrive.
    m_lastEndedID = m_socket ? m_sessionID : std::nullopt;
    m_sessionID.reset();
    m_videoWatch.reset();
    m_qualityWatch.reset();
    set(m_quality, std::optional<remote::RemoteQuality>());
    set(m_recovering, false);
    m_shareStartup.reset();
    // The display stops whenever presenting ends, even before any peer was made.
    const std::unique_ptr<remote::RemotePeer> peer = std::move(m_engine);
    // The display feeds the peer's video sink, so it stops before the peer is closed. m_engine is
    // already empty by now, and the peer itself lives until this function returns.
    if (m_presenting && stopDisplay)
        stopDisplay();
    if (peer)
        peer->close();
    set(m_presenting, false);
    set(m_browserGuest, false);
    set(m_videoSize, QSize());
    set(m_peerName, m_destination ? m_destination->name : QString());
    set(m_control, false);
    // After a shown issue the target stays, so handleDevices can update the guidance as the
    // computer changes.
    if (!issue || keepingViewer)
        m_viewerTarget.reset();
    set(m_issue, keepingViewer ? std::nullopt : issue);
    // Comes last, so observers of the phase see the session fully reset.
    change(m_socket ? Phase::online : Phase::offline);
}

// ---- Viewing

void RemoteSession::request(const RemoteDevice& device, bool control)
{
    // A choice made by hand is refused during a reconnection; reconnect calls requestDisplay
    // directly and so is not stopped by this.
    if (m_reconnecting)
        return;
    requestDisplay(device, control);
}

void RemoteSession::requestDisplay(const RemoteDevice& device, bool control)
{
    if (m_phase != Phase::online)
        return;
    // The device passed in may come from an older list, so the id and the name are looked up in
    // the present one.
    const auto entry = std::find_if(m_devices.begin(), m_devices.end(), [&](const RemoteDevice& d) {
        return d.id == device.id && d.name == device.name;
    });
    if (entry == m_devices.end()) {
        m_viewerTarget.reset();
        set(m_issue, std::optional<QString>(text("That computer went offline. Wait for it to reappear.")));
        return;
    }
    // Stored even if the computer turns out to be unusable, so that handleDevices can follow its
    // state and withdraw the guidance.
    m_viewerTarget = Target{device.id, control};
    m_viewerMac = entry->mac;
    const RemoteAvailability availability = entry->availability();
    if (!suits(availability, control)) {
        set(m_issue, guidanceOf(availability));
        return;
    }
    set(m_issue, std::optional<QString>());
    set(m_presenting, false);
    set(m_control, control);
    set(m_peerName, device.name);
    m_earliestRequest = now() + kRequestSpacing;
    change(Phase::requesting);
    m_localOffer.reset();
    if (m_supportsLAN && m_preferLocal)
        m_localOffer = localNetwork();
    m_directOffer = m_supportsDirect && m_preferLocal;
    // Renewal is asked for only if the viewer can reopen the directory, without which a lost
    // stream cannot be replaced.
    m_renewable = m_supportsRenewal && bool(reopenDirectory);
    send(Message::request(device.id, control, m_localOffer.has_value(), m_directOffer, m_renewable));
}

void RemoteSession::waitForHost(Duration duration)
{
    // A wait already running is not prolonged: if 180 s began with one device list, a list 60 s
    // later leaves 120 s. A change of phase ends it.
    if (m_deadline)
        return;
    std::function<void()> gaveUp = [this] {
        if (m_phase == Phase::online && m_reconnecting)
            finish(text(kDidNotReturn), false);
    };
    m_deadline = startAfter(clock(), duration, std::move(gaveUp));
}

// Gives a live viewer a new stream in place of a failed one. ended tells whether the directory has
// already closed the session. If not, a renewable session with a tag is reported as interrupted
// and kept until the ended message brings handleEnded back here with true; another one is ended at
// once. Where no new stream is possible the session ends with the reason.
void RemoteSession::replaceStream(const QString& reason, bool ended)
{
    if (m_destination && reopenDirectory && !m_presenting && m_phase == Phase::live && m_sessionID) {
        if (!ended && m_renewable && m_admittedTag) {
            if (m_awaitingEnd)
                return;
            const QString id = *m_sessionID;
            // The wait is set up before the message goes, because a send that fails at once closes
            // the connection, and finish must then find the wait to drop it.
            waitForEnd(id);
            send(Message::interruptedSession(id));
            return;
        }
        if (!ended)
            send(Message::end(*m_sessionID));
        finish(std::nullopt, true);
        return;
    }
    if (ended)
        finish(reason, false);
    else
        end(reason);
}

// Freezes the stream until the directory confirms the end, for at most 3 s. The recovering flag
// holds back input, and the video watch and the lease are dropped so that neither replaces the
// stream a second time.
void RemoteSession::waitForEnd(const QString& id)
{
    if (m_awaitingEnd)
        return;
    set(m_recovering, true);
    m_voice->interrupted();
    m_apps->disconnect();
    m_videoWatch.reset();
    m_deadline.reset();
    std::function<void()> giveUp = [this, id] {
        if (m_sessionID == id)
            end(text(kInterrupted));
    };
    m_awaitingEnd = startAfter(clock(), kEndWait, std::move(giveUp));
}

void RemoteSession::sendEvent(const QJsonObject& event, bool interactive)
{
    if (m_phase != Phase::live || m_recovering || m_presenting || !m_control || m_videoSize.isEmpty() || !m_engine)
        return;
    const std::optional<Duration> expires = m_engine->frameExpires();
    if (!expires)
        return;
    // Input goes out only while the picture counts as fresh, so the user does not act on a screen
    // that no longer shows the present. A stale picture drops the event and replaces the stream.
    if (*expires > now())
        m_engine->sendEvent(event, interactive);
    else
        replaceStream(text(kStalled), false);
}

// The reset comes first, so keys still held do not join the shortcut, and the two keys are let go
// in reverse order. Each event passes the tests of sendEvent, so if the first finds the picture
// stale the rest are dropped as well.
void RemoteSession::sendCommandSpace()
{
    const QJsonObject events[] = {
        {{"type", "reset"}},
        {{"type", "key"}, {"code", "MetaLeft"}, {"down", true}},
        {{"type", "key"}, {"code", "Space"}, {"down", true}},
        {{"type", "key"}, {"code", "Space"}, {"down", false}},
        {{"type", "key"}, {"code", "MetaLeft"}, {"down", false}},
    };
    for (const QJsonObject& event : events)
        sendEvent(event, false);
}

// The reset goes straight to the peer, past the tests in sendEvent, so a stale picture or a
// recovering link does not stop it here and it does not replace the stream.
void RemoteSession::releaseViewerInput()
{
    if (m_presenting || m_phase != Phase::live)
        return;
    // A relay still asking for the microphone keeps going.
    if (!m_voice->awaitingMicPermission())
        m_voice->stop();
    // The host lets go of every key and button held for this viewer.
    if (m_control && m_engine)
        m_engine->sendEvent(QJsonObject{{"type", "reset"}}, false);
}

void RemoteSession::watchVideo()
{
    if (m_engine)
        videoCheck(m_engine.get());
}

void RemoteSession::videoCheck(remote::RemotePeer* peer)
{
    const std::optional<Duration> expires = peer->frameExpires();
    // With no expiry to wait for the watch stops.
    if (!expires) {
        m_videoWatch.reset();
        return;
    }
    // Sleeps until the latest frame expires and then looks again. A frame at 10 s expires at 16 s;
    // if another came at 15 s the check at 16 s sleeps 5 s more, to 21 s. The pointer is compared
    // with m_engine before it is used.
    if (*expires > now()) {
        std::function<void()> again = [this, peer] {
            if (m_engine.get() == peer)
                videoCheck(peer);
        };
        m_videoWatch = startAfter(clock(), *expires - now(), std::move(again));
        return;
    }
    // No frame for 6 s.
    replaceStream(text(kStalled), false);
}

void RemoteSession::backgroundViewer()
{
    if (m_presenting)
        return;
    // Set before the close, so observers who try to connect or reconnect while it runs are
    // refused.
    m_viewerInBackground = true;
    closeDirectory(std::nullopt, m_destination.has_value() && bool(reopenDirectory), false);
}

void RemoteSession::foregroundViewer()
{
    m_viewerInBackground = false;
    // Tries at once without the retry delay, though a time set by the server still holds.
    if (m_reconnecting && m_phase == Phase::offline)
        scheduleReconnect(true);
}

// ---- Peer negotiation

QCoro::Task<bool> RemoteSession::negotiate(QString session, std::vector<remote::Relay> servers)
{
    remote::PeerSetup setup;
    setup.host = m_presenting;
    setup.control = m_control;
    setup.relays = std::move(servers);
    setup.native = !m_browserGuest;
    // A direct offer says that the internet is reachable and carries the local subnets if there
    // are any, else an empty list. Without it the local offer is passed on, or none.
    if (m_directOffer)
        setup.lan = remote::RemoteLAN{m_localOffer ? m_localOffer->interfaces : std::vector<remote::RemoteLAN::Subnet>{},
                                      true};
    else
        setup.lan = m_localOffer;
    setup.savePower = savePower ? savePower() : false;
    remote::PeerResult made = m_services.peers(setup);
    if (std::holds_alternative<remote::PeerFailure>(made))
        co_return false;
    m_engine = std::move(std::get<std::unique_ptr<remote::RemotePeer>>(made));
    remote::RemotePeer* peer = m_engine.get();
    // Done before the other callbacks and under the same condition that change uses to start the
    // channels.
    if (m_control && !m_browserGuest)
        wireChannels(peer, session);
    // Every callback acts only while its session is the current one.
    const auto guard = [this, session] { return m_sessionID == session; };
    // The generation is read when a signal is sent, so the same callback serves the session before
    // and after a renewal.
    peer->send = [this, guard, session](std::optional<remote::Description> sdp,
                                        std::optional<remote::Candidate> candidate) {
        if (guard())
            send(Message::signal(session, m_generation, std::move(sdp), std::move(candidate)));
    };
    peer->failure = [this, guard] {
        if (guard())
            end(text(kInterrupted));
    };
    // A host that could take the viewer back reports an interruption and finishes quietly, so the
    // viewer's side can reopen the stream. The session is tested again after the refresh, which
    // may have ended it.
    if (m_presenting) {
        peer->transportInterrupted = [this, guard, session] {
            if (!guard())
                return;
            refreshAvailability();
            if (!guard())
                return;
            if (m_phase == Phase::live && m_renewable && m_supportsHostReturn && m_hosting && canRenewHosting &&
                canRenewHosting()) {
                send(Message::interruptedSession(session));
                finish(std::nullopt, false);
            } else {
                end(text(kInterrupted));
            }
        };
    } else {
        peer->transportInterrupted = [this, guard] {
            if (guard() && !m_awaitingEnd)
                replaceStream(text(kInterrupted), false);
        };
        // When the transport closes, a live viewer with a tag waits up to 3 s for the directory to
        // say how the session ended, because an interruption leads to a new stream and a plain end
        // does not.
        peer->transportClosed = [this, guard, session] {
            if (!guard() || m_awaitingEnd)
                return;
            if (m_phase == Phase::live && m_admittedTag)
                waitForEnd(session);
            else
                end(text(kInterrupted));
        };
    }
    peer->recoveryChanged = [this, guard](bool flag) {
        if (!guard() || m_awaitingEnd)
            return;
        // The channels stop as recovery begins and start again when it is over, so nothing is
        // relayed over a link in doubt.
        if (flag) {
            m_voice->interrupted();
            m_apps->disconnect();
        }
        // Recovery is meant for a running stream; a link that falters before going live ends the
        // session.
        if (m_phase != Phase::live) {
            end(text(kInterrupted));
            return;
        }
        if (m_presenting) {
            refreshAvailability();
            if (!guard())
                return;
            // Lets go of the keys and buttons the viewer held, whose release may be lost with the
            // link.
            if (flag && m_control && receiveInput)
                receiveInput(QByteArrayLiteral("{\"type\":\"reset\"}"));
        }
        set(m_recovering, flag);
        if (!flag) {
            m_voice->recovered();
            if (m_control && !m_browserGuest)
                m_apps->connect(m_presenting);
        }
        // The link figures start again after each change.
        set(m_quality, std::optional<remote::RemoteQuality>());
    };
    // The host goes live when the link connects, the viewer only with the first picture size, as
    // it has nothing to show before that.
    peer->connected = [this, guard] {
        if (guard() && m_presenting && m_phase == Phase::establishing)
            change(Phase::live);
    };
    peer->video = [this, guard, peer](QSize size) {
        if (!guard() || m_presenting || !peer->hasProbe())
            return;
        set(m_videoSize, size);
        if (m_phase == Phase::establishing) {
            // The check may find the picture already stale and end the session, so the guard is
            // asked again before going live.
            watchVideo();
            if (guard())
                change(Phase::live);
        }
    };
    if (m_presenting) {
        if (!startDisplay || !peer->hasVideoSink())
            co_return false;
        // Input is passed on only in a live, settled session that has control and a host still
        // sharing. The state is read for each packet, so a change takes effect with the next one.
        peer->input = [this, guard](QByteArray bytes) {
            if (guard() && m_phase == Phase::live && !m_recovering && m_hosting && m_control && receiveInput)
                receiveInput(bytes);
        };
        // finish drops this source, which makes startShare return after its current wait without
        // touching the next session.
        m_shareStartup = std::make_unique<CancelSource>();
        startShare(peer, session, m_control, m_shareStartup->token());
    }
    co_return true;
}

QCoro::Task<> RemoteSession::startShare(remote::RemotePeer* peer, QString session, bool control, CancelToken token)
{
    if (token.cancelled() || !peerCurrent(session))
        co_return;
    QPointer<RemoteSession> self(this);
    CaptureFailed captureFailure = [self, session](const QString& message) {
        // Any thread: only the main thread looks at the session.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, session, message] {
                if (self)
                    self->captureFailed(session, message);
            },
            Qt::QueuedConnection);
    };
    // The display starts before the offer is made, so a failure to capture ends the session before
    // anything is negotiated.
    QCoro::Task<std::optional<RemoteHostIssue>> starting =
        startDisplay(control, peer->videoSink(), std::move(captureFailure));
    const std::optional<RemoteHostIssue> failed = co_await std::move(starting);
    if (token.cancelled() || !peerCurrent(session))
        co_return;
    if (failed) {
        // The refresh may find the real cause, such as a locked screen, and end the session with
        // its guidance. The general message is used only if the session is still there.
        refreshAvailability();
        if (peerCurrent(session))
            end(failed->description.isEmpty() ? text(kDisplayStartFailed) : failed->description);
        co_return;
    }
    // A true answer leaves the rest to the signals and to the connected callback; here only a
    // failure has something left to do.
    QCoro::Task<bool> offering = peer->offer();
    const bool offered = co_await std::move(offering);
    if (token.cancelled() || !peerCurrent(session) || offered)
        co_return;
    refreshAvailability();
    if (peerCurrent(session))
        end(text(kDisplayStartFailed));
}

void RemoteSession::captureFailed(const QString& session, const QString& message)
{
    // The message came through the event queue, so its session may be over by now or followed by
    // another, and it is then ignored.
    if (!m_sessionID || !peerCurrent(session))
        return;
    refreshAvailability();
    if (peerCurrent(session))
        end(message);
}

// The one test for the microphone relay and the app bar. A host needs a display that allows
// control; a viewer needs a picture that is still fresh, the same rule that sendEvent applies.
bool RemoteSession::channelsAuthorised(const QString& session) const
{
    if (!m_sessionID || !peerCurrent(session) || m_phase != Phase::live || !m_control || m_browserGuest ||
        m_recovering)
        return false;
    if (m_presenting)
        return m_hosting && canControl(m_hostAvailability);
    if (m_videoSize.isEmpty() || !m_engine)
        return false;
    const std::optional<Duration> expires = m_engine->frameExpires();
    return expires && *expires > now();
}

void RemoteSession::wireChannels(remote::RemotePeer* peer, const QString& session)
{
    // The relay and the app bar hold the peer only as long as it is this
    // session's; their authorisation is one test.
    const auto current = [this, peer, session] { return m_engine.get() == peer && peerCurrent(session); };
    std::function<bool()> authorised = [this, session] { return channelsAuthorised(session); };
    // Current is asked before the peer is used, so a send function left over from an earlier
    // session answers false without touching its peer.
    m_voice->authorized = authorised;
    m_voice->send = [current, peer](const QByteArray& bytes, bool audio) {
        return current() && peer->sendVoice(bytes, audio);
    };
    m_apps->authorized = authorised;
    m_apps->send = [current, peer](const QByteArray& bytes) { return current() && peer->sendAppMessage(bytes); };
    const auto guard = [this, session] { return m_sessionID && peerCurrent(session); };
    peer->appMessage = [this, guard](QByteArray bytes) {
        if (!guard())
            return;
        // The host's authorisation rests on the stored availability, so it is brought up to date
        // before the message is handled, and the session is tested again because the refresh may
        // end it.
        if (m_presenting) {
            refreshAvailability();
            if (!guard())
                return;
        }
        m_apps->receive(bytes);
    };
    peer->appsClosed = [this, guard] {
        if (guard())
            m_apps->disconnect();
    };
    // Presses the keys in order and releases them in reverse: for A and B that is A down, B down,
    // B up, A up.
    m_voice->trigger = [this, guard](const QStringList& keys) {
        if (!guard() || m_presenting)
            return;
        for (const QString& key : keys)
            sendEvent(QJsonObject{{"type", "key"}, {"code", key}, {"down", true}}, false);
        for (auto key = keys.crbegin(); key != keys.crend(); ++key)
            sendEvent(QJsonObject{{"type", "key"}, {"code", *key}, {"down", false}}, false);
    };
    peer->voiceMessage = [this, guard](QByteArray bytes, bool audio) {
        if (!guard())
            return;
        // Audio packets pass without a refresh; a control message, which may start the relay, is
        // judged on fresh availability.
        if (m_presenting && !audio) {
            refreshAvailability();
            if (!guard())
                return;
        }
        m_voice->receive(bytes, audio);
    };
    peer->voiceClosed = [this, guard] {
        if (guard())
            m_voice->interrupted();
    };
}

QCoro::Task<> RemoteSession::watchQuality(remote::RemotePeer* peer, CancelToken token)
{
    // The token ends with the session's peer, so the peer is alive whenever
    // it is asked.
    for (;;) {
        QCoro::Task<std::optional<remote::RemoteQuality>> sampling = peer->sampleQuality();
        std::optional<remote::RemoteQuality> sample = co_await std::move(sampling);
        // The sample may come back after the session has moved on, and is then dropped and not
        // published. The pause starts after the answer, so samples are a little over 1 s apart.
        if (token.cancelled() || m_engine.get() != peer || m_phase != Phase::live)
            co_return;
        set(m_quality, std::move(sample));
        QCoro::Task<bool> pause = clock().sleepContinuous(1s, token);
        const bool slept = co_await std::move(pause);
        if (!slept || token.cancelled())
            co_return;
    }
}

// Uses the supplied function if there is one, else copies the platform's findings into the type of
// the same name that peers take. None means that no local offer is made.
std::optional<remote::RemoteLAN> RemoteSession::localNetwork() const
{
    if (m_services.localNetwork)
        return m_services.localNetwork();
    const std::optional<RemoteLAN> found = RemoteLAN::current();
    if (!found)
        return std::nullopt;
    remote::RemoteLAN offer;
    for (const RemoteLAN::Subnet& subnet : found->interfaces)
        offer.interfaces.push_back({subnet.address, subnet.mask});
    offer.internet = found->internet;
    return offer;
}

} // namespace molvik
