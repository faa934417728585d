#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "platform/WebSocketClient.h"
#include "remote/protocol/RemoteApps.h"
#include "remote/protocol/RemoteDiscoveryRetry.h"
#include "remote/protocol/RemoteEnrollment.h"
#include "remote/protocol/RemotePeer.h"
#include "remote/protocol/RemoteQuality.h"
#include "remote/protocol/RemoteVoice.h"
#include "remote/protocol/SignalMessage.h"

#include <QDateTime>
#include <QJsonObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

class AudioInput;

// The error of the host side that carries a sentence for the user.
struct RemoteHostIssue {
    QString description;
};

// The one remote session of this process, in both roles: the signalling
// connection to the remote-access service, the directory of the account's
// computers it pushes, and the phases of the one current session. Every
// timer and wait runs on the continuous clock and checks, when it wakes,
// that the socket or session it was started for is still the current one.
class RemoteSession : public Observable {
    Q_OBJECT
public:
    enum class Phase { offline, signingIn, online, requesting, incoming, establishing, live };

    // What the session runs on. Without a socket client (a session built
    // only to be shown) every connection fails at once.
    struct Services {
        Clock* clock = nullptr;
        WebSocketClient* sockets = nullptr;
        RemoteDiscoveryRetry::PathWatcher watchPath;
        remote::PeerFactory peers;
        // This computer's private networks for a local-network offer; by
        // default read from its interfaces.
        std::function<std::optional<remote::RemoteLAN>()> localNetwork;
        // The voice relay's microphone; none: its capture never starts.
        AudioInput* microphone = nullptr;
    };

    struct Destination {
        QString account;
        QString id;
        QString name;
        bool control = false;
        std::optional<QString> hostTag;
        std::optional<QString> mac;
        bool operator==(const Destination&) const = default;
    };

    struct HostInstance {
        QString account;
        QString nonce;
        bool operator==(const HostInstance&) const = default;
    };

    // The service's endpoint as built.
    static QUrl serviceEndpoint();
    // The browser-guest page for an invitation code.
    static QUrl invitationPage(const QUrl& endpoint, const QString& code);

    explicit RemoteSession(bool preferLocal = true, QObject* parent = nullptr);
    RemoteSession(Services services, bool preferLocal, QObject* parent = nullptr);
    // Tests: another endpoint (the loopback directory).
    RemoteSession(QUrl endpoint, Services services, bool preferLocal, QObject* parent = nullptr);
    ~RemoteSession() override;

    // Published state.
    Phase phase() const { return m_phase; }
    bool accountAccess() const { return m_accountAccess; }
    bool hosting() const { return m_hosting; }
    const std::vector<RemoteDevice>& devices() const { return m_devices; }
    bool browserGuest() const { return m_browserGuest; }
    bool presenting() const { return m_presenting; }
    bool control() const { return m_control; }
    const QString& peerName() const { return m_peerName; }
    const std::optional<QString>& issue() const { return m_issue; }
    bool mayRetryDiscovery() const { return m_mayRetryDiscovery; }
    quint64 discoveryGeneration() const { return m_discoveryGeneration; }
    std::optional<Duration> discoveryNotBefore() const { return m_discoveryNotBefore; }
    const std::optional<QUrl>& invitation() const { return m_invitation; }
    const std::optional<QDateTime>& expires() const { return m_expires; }
    QSize videoSize() const { return m_videoSize; }
    const std::optional<remote::RemoteQuality>& quality() const { return m_quality; }
    bool recovering() const { return m_recovering; }
    bool reconnecting() const { return m_reconnecting; }
    const std::optional<QString>& subject() const { return m_subject; }
    RemoteAvailability hostAvailability() const { return m_hostAvailability; }
    bool tryingLocalNetwork() const { return m_tryingLocalNetwork; }
    const std::optional<Destination>& destination() const { return m_destination; }
    const std::optional<HostInstance>& hostInstance() const { return m_hostInstance; }
    const std::optional<QString>& sessionID() const { return m_sessionID; }
    Duration renewalInterval() const { return m_renewalInterval; }
    bool preferLocal() const { return m_preferLocal; }
    const QUrl& endpoint() const { return m_endpoint; }
    remote::RemoteVoice& voice() { return *m_voice; }
    remote::RemoteApps& apps() { return *m_apps; }
    // Viewer: the received track's probe while the peer has one.
    std::shared_ptr<remote::FrameProbe> videoProbe() const { return m_engine ? m_engine->probe() : nullptr; }

    bool busy() const;
    std::optional<QString> viewerAccount() const;

    // Slots the owner fills.
    std::function<bool(const QString& subject)> reopenDirectory;
    std::function<bool()> canRenewHosting;
    std::function<RemoteAvailability()> displayAvailability;
    std::function<bool()> savePower = [] { return false; };
    // Starts the display for a viewer: whether it controls, where captured
    // frames go, and what to call (from any thread) with a sentence when the
    // running capture fails. A RemoteHostIssue when it cannot start (its
    // description may be empty).
    using FrameSink = std::function<void(const webrtc::VideoFrame&)>;
    using CaptureFailed = std::function<void(const QString& message)>;
    using StartDisplay = std::function<QCoro::Task<std::optional<RemoteHostIssue>>(
        bool control, FrameSink frames, CaptureFailed failed)>;
    StartDisplay startDisplay;
    std::function<void()> stopDisplay;
    std::function<void(const QByteArray&)> receiveInput;
    std::function<void(Phase)> onPhase;

    // Connection.
    void connect(const QString& subject, const QString& token, const QString& name,
                 const std::optional<QString>& mac = std::nullopt);
    void connect(const RemoteEnrollment::Mac& enrolled, const QString& name);
    void disconnect(std::optional<QString> reason = std::nullopt);
    // The owner's sentence when it cannot connect (no credential).
    void report(const QString& issue) { set(m_issue, std::optional<QString>(issue)); }

    // Availability and directory retry.
    void refreshAvailability();
    // True once the wait is over, false when the token was cancelled.
    QCoro::Task<bool> waitForDiscoveryRetry(Duration delay, CancelToken token = {});

    // Hosting.
    void allowAccountAccess(bool allowed);
    void allowHosting(bool allowed);
    void inviteBrowser();
    void approve(bool control);
    void end(std::optional<QString> reason = std::nullopt);

    // Viewing.
    void request(const RemoteDevice& device, bool control);
    void releaseViewerInput();
    void sendInput(const QJsonObject& event) { sendEvent(event, false); }
    void sendInteractiveInput(const QJsonObject& event) { sendEvent(event, true); }
    void sendCommandSpace();
    void backgroundViewer();
    void foregroundViewer();

    // Whether a failure of the connection is worth retrying: the error, the
    // refused upgrade's status, the close code received (0: none).
    static bool discoveryRetryAllowed(const WebSocketError& error, std::optional<int> httpStatus, int close);

private:
    void open(const QString& subject, const QString& authorization, const QString& name,
              const std::optional<QString>& enrolled, const std::optional<QString>& mac);
    void send(const remote::Message& message);
    QCoro::Task<> readLoop(WebSocket* socket, CancelToken token);
    QCoro::Task<> pumpWrites(WebSocket* socket, CancelToken token);
    void scheduleHeartbeat(WebSocket* socket);
    void heartbeatTick(WebSocket* socket);
    QCoro::Task<bool> handle(remote::Message message, CancelToken token);
    void handleDevices(std::vector<RemoteDevice> devices);
    void handleInvite(const remote::Message& message);
    void handleIncoming(const remote::Message& message);
    QCoro::Task<bool> handleApproved(remote::Message message, CancelToken token);
    QCoro::Task<bool> handleRenew(remote::Message message, CancelToken token);
    QCoro::Task<bool> handleSignal(remote::Message message, CancelToken token);
    bool handleEnded(const remote::Message& message);
    // No error: a protocol error, never worth retrying.
    // A relayed record of the other side that could not be read: it ends the
    // named session (any current one when none is named), nothing more.
    void peerRecordRefused(const std::optional<QString>& session);
    void transportFailed(const std::optional<WebSocketError>& error, WebSocket* socket);

    void directoryDisconnected(bool retry, const std::optional<QString>& retryAfter);
    void closeDirectory(std::optional<QString> issue, bool keepingViewer, bool keepingHost);
    void scheduleReconnect(bool immediate);
    QCoro::Task<> reconnect(Duration delay, std::optional<Duration> notBefore, Destination destination,
                            CancelToken token);

    void clearInvite();
    void finish(std::optional<QString> issue, bool keepingViewer);
    void publishHosting();
    void armLease();
    void change(Phase phase);
    void setHosting(bool on);

    void requestDisplay(const RemoteDevice& device, bool control);
    void waitForHost(Duration duration);
    void replaceStream(const QString& reason, bool ended);
    void waitForEnd(const QString& id);
    void sendEvent(const QJsonObject& event, bool interactive);
    void watchVideo();
    void videoCheck(remote::RemotePeer* peer);

    QCoro::Task<bool> negotiate(QString session, std::vector<remote::Relay> servers);
    QCoro::Task<> startShare(remote::RemotePeer* peer, QString session, bool control, CancelToken token);
    void wireChannels(remote::RemotePeer* peer, const QString& session);
    bool channelsAuthorised(const QString& session) const;
    void captureFailed(const QString& session, const QString& message);
    QCoro::Task<> watchQuality(remote::RemotePeer* peer, CancelToken token);
    std::optional<remote::RemoteLAN> localNetwork() const;
    bool peerCurrent(const QString& session) const { return m_sessionID == session; }

    Clock& clock() const { return *m_clock; }
    Duration now() const;

    // Published.
    Phase m_phase = Phase::offline;
    bool m_accountAccess = false;
    bool m_hosting = false;
    std::vector<RemoteDevice> m_devices;
    bool m_browserGuest = false;
    bool m_presenting = false;
    bool m_control = false;
    QString m_peerName;
    std::optional<QString> m_issue;
    bool m_mayRetryDiscovery = false;
    quint64 m_discoveryGeneration = 0;
    std::optional<Duration> m_discoveryNotBefore;
    std::optional<QUrl> m_invitation;
    std::optional<QDateTime> m_expires;
    QSize m_videoSize;
    std::optional<remote::RemoteQuality> m_quality;
    bool m_recovering = false;
    bool m_reconnecting = false;
    std::optional<QString> m_subject;
    RemoteAvailability m_hostAvailability = RemoteAvailability::unknown;

    bool m_supportsAvailability = false;
    bool m_supportsLoginStatus = false;
    bool m_supportsLAN = false;
    bool m_supportsDirect = false;
    bool m_supportsRenewal = false;
    bool m_supportsHostReturn = false;
    std::optional<HostInstance> m_hostInstance;
    std::optional<Duration> m_hostReturnUntil;
    std::optional<QString> m_enrolledMac;
    std::optional<QString> m_admittedTag;
    bool m_renewable = false;
    std::optional<qint64> m_generation;
    bool m_preferLocal;
    std::optional<remote::RemoteLAN> m_localOffer;
    bool m_directOffer = false;
    bool m_tryingLocalNetwork = false;

    QUrl m_endpoint;
    Services m_services;
    std::unique_ptr<Clock> m_ownClock;
    Clock* m_clock = nullptr;
    std::unique_ptr<WebSocket> m_socket;
    std::unique_ptr<CancelSource> m_connection; // reader and writes of m_socket
    std::deque<QByteArray> m_outbox;
    bool m_writing = false;
    // Each timer below is a task on the continuous clock; dropping it cancels it.
    std::unique_ptr<CancelSource> m_heartbeat;
    std::unique_ptr<CancelSource> m_deadline;
    std::unique_ptr<CancelSource> m_inviteTimer;
    std::unique_ptr<CancelSource> m_awaitingEnd;
    std::unique_ptr<CancelSource> m_videoWatch;
    std::unique_ptr<CancelSource> m_qualityWatch;
    std::unique_ptr<CancelSource> m_reconnectTask;
    std::unique_ptr<CancelSource> m_shareStartup;
    CancelSource m_alive; // every task of this session

    std::optional<QString> m_sessionID;
    std::optional<QString> m_lastEndedID;
    struct Target {
        QString id;
        bool control = false;
    };
    std::optional<Target> m_viewerTarget;
    std::optional<QString> m_viewerMac;
    std::optional<Destination> m_destination;
    RemoteDiscoveryRetry m_retryDelay;
    std::optional<Duration> m_liveSince;
    bool m_viewerInBackground = false;
    bool m_awaitingDirectory = false;
    std::optional<Duration> m_earliestRequest;
    Duration m_renewalInterval = std::chrono::seconds(3300);
    std::unique_ptr<remote::RemotePeer> m_engine;
    std::unique_ptr<remote::RemoteVoice> m_voice;
    std::unique_ptr<remote::RemoteApps> m_apps;
    Duration m_lastPong{};
};

} // namespace molvik
