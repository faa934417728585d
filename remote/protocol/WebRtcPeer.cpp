/*
 * Runs one remote-desktop link over WebRTC, as the host that sends the screen or as the viewer
 * that shows it. build() makes the connection and its channels; descriptions and candidates then
 * enter through receive() and leave through the send callback. The library's handlers pass on
 * input, app and voice packets while the link is up and no recovery runs. A lost link starts a
 * timed recovery, ended by a barrier exchange, a fresh picture or an interruption report. A
 * callback may destroy the peer, so code that goes on after one first checks a weak copy of
 * m_life.
 */
#include "remote/protocol/WebRtcPeer.h"

#include "remote/protocol/RemoteCodecs.h"

#include "platform/ServiceAddress.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QThread>
#include <QRegularExpression>
#include <QUuid>

namespace molvik::remote {

namespace {

using webrtc::ChannelState;
using webrtc::ConnectionState;

constexpr qsizetype kSdpLimit = 65536;        // a description must be shorter
constexpr qsizetype kCandidateLimit = 2047;   // bytes of one candidate line
constexpr std::size_t kPendingLimit = 64;
constexpr qsizetype kInputLimit = 512;
// Tested with "less than", while the barrier limit below is tested with "at most", so both let a
// packet go with up to 131071 bytes waiting.
constexpr std::uint64_t kInputBacklog = 131072;
constexpr std::uint64_t kBarrierBacklog = 131071;
// App messages are limited by direction: a viewer may send 18 bytes, a host 16402.
// sendAppMessage() applies the sender's limit and message() the receiver's view of it.
constexpr qsizetype kViewerAppLimit = 18;
constexpr qsizetype kHostAppLimit = 16402;
constexpr std::uint64_t kAppBacklog = 262144;
constexpr qsizetype kVoiceControlLimit = 32;
constexpr qsizetype kAudioLimit = 680;
constexpr std::uint64_t kVoiceBacklog = 4095;
constexpr std::uint64_t kMotionBacklog = 63;
constexpr int kBarrierSize = 16;
constexpr int kAppsStream = 16;
constexpr Duration kMotionInterval = 8ms;
constexpr Duration kLanding = 65ms;
constexpr Duration kMotionAge = 100ms;
constexpr Duration kAudioAge = 140ms;
constexpr Duration kRecoveryTime = 5s;
constexpr Duration kFreshFor = FrameProbe::kFreshFor;
constexpr Duration kSilence = 1500ms;
// How long after a recovery's deadline its picture still counts, so the
// recovery's own watch, due at the deadline, always acts first.
constexpr Duration kRecoveryGrace = 1s;
constexpr Duration kListenEvery = 250ms;

// Thrown inside the steps, turned into a result at the port's edge.
struct Refused {
    PeerFailure failure;
};

[[noreturn]] void refuse(PeerFailure failure)
{
    throw Refused{failure};
}

// Two types are called RemoteLAN: the offer in this namespace, and the route filter in the outer
// one that rewrites descriptions and candidates. The conversion copies the subnets and the
// internet flag.
molvik::RemoteLAN lanOf(const remote::RemoteLAN& offer)
{
    molvik::RemoteLAN lan;
    for (const auto& subnet : offer.interfaces)
        lan.interfaces.push_back({subnet.address, subnet.mask});
    lan.internet = offer.internet;
    return lan;
}

// The spaces make "relay" match as a whole word. The second test covers a line that ends right
// after it, with no space to find.
bool relayLine(const QString& line)
{
    return line.contains(u" typ relay ") || line.endsWith(u" typ relay");
}

bool offersDesktopH264(const QString& sdp)
{
    for (const char* format : RemoteCodecs::kDesktopH264) {
        if (sdp.contains(QStringLiteral("profile-level-id=") + QLatin1String(format)))
            return true;
    }
    return false;
}

QByteArray newBarrier()
{
    // The RFC 4122 form is 16 bytes, equal to kBarrierSize, and inputBinary() recognises a barrier
    // by that length.
    return QUuid::createUuid().toRfc4122();
}

} // namespace

// Calls a copy, because the callback may destroy this peer together with the member holding the
// function. The result tells whether the peer still exists; after false, no member may be touched.
// An unset callback is skipped and gives true.
template <typename Fn, typename... Args> bool WebRtcPeer::fire(const Fn& callback, Args&&... args)
{
    const std::weak_ptr<int> life = m_life;
    const Fn copy = callback;
    if (copy)
        copy(std::forward<Args>(args)...);
    return !life.expired();
}

// The check is all or nothing: one relay without credentials, or one URL of another shape, rejects
// the whole list. With the expected host, "turns:" on port 443 with "?transport=tcp" passes, while
// "stun:" or port 8080 does not. The host is escaped so that its dots match only dots.
std::optional<std::vector<webrtc::IceServer>> WebRtcPeer::iceServers(const std::vector<Relay>& relays,
                                                                     const QString& host)
{
    if (relays.empty() || host.isEmpty())
        return std::nullopt;
    // Anchored on the whole text: "$" alone would let a trailing line feed through.
    const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("turns?:%1:(3478|5349|80|443)(\\?transport=(tcp|udp))?").arg(QRegularExpression::escape(host))));
    std::vector<webrtc::IceServer> servers;
    for (const Relay& relay : relays) {
        if (relay.username.isEmpty() || relay.credential.isEmpty() || relay.urls.isEmpty())
            return std::nullopt;
        for (const QString& url : relay.urls) {
            if (!shape.match(url).hasMatch())
                return std::nullopt;
        }
        servers.push_back({relay.urls, relay.username, relay.credential});
    }
    return servers;
}

WebRtcPeer::WebRtcPeer(webrtc::WebRtc& library, Clock& clock, const PeerSetup& setup, Options options)
    : m_library(library)
    , m_clock(clock)
    , m_options(std::move(options))
    , m_host(setup.host)
    , m_control(setup.control)
    , m_native(setup.native)
    , m_savePower(setup.native && setup.savePower)
{
    // Browser guests always go through relays.
    if (setup.native && setup.lan)
        m_lan = lanOf(*setup.lan);
    // Set once here. It later selects the ICE policy in build() and makes receiving() refuse
    // remote candidates that are not relayed.
    m_relayOnly = !m_lan;
}

WebRtcPeer::~WebRtcPeer()
{
    // The library's handlers hold a bare pointer to this peer, so they must be detached before the
    // members go.
    close();
}

WebRtcPeer::Made WebRtcPeer::create(webrtc::WebRtc& library, Clock& clock, const PeerSetup& setup, Options options)
{
    // When build() fails halfway, the unfinished peer is destroyed on return and close() runs on
    // whatever exists by then; it skips members that are still null.
    std::unique_ptr<WebRtcPeer> peer(new WebRtcPeer(library, clock, setup, std::move(options)));
    if (const auto failed = peer->build(setup))
        return *failed;
    return peer;
}

std::optional<PeerFailure> WebRtcPeer::build(const PeerSetup& setup)
{
    const auto servers = iceServers(setup.relays, m_options.relayHost);
    if (!servers)
        return PeerFailure::unavailable;
    // Not the same as m_relayOnly. A local offer without interfaces still gets the open ICE
    // policy, but starts with the relay's video profile and codec order.
    const bool startOnRelay = !m_lan || m_lan->interfaces.empty();
    webrtc::Configuration configuration;
    configuration.servers = *servers;
    configuration.savePower = m_savePower;
    configuration.policy = m_relayOnly ? webrtc::IceTransportPolicy::Relay : webrtc::IceTransportPolicy::All;
    configuration.disableTcp = m_lan.has_value();
    configuration.disableLinkLocal = m_lan.has_value();
    configuration.localAddresses = m_options.localAddresses;
    try {
        m_connection = m_library.connect(configuration);
    } catch (const webrtc::Error&) {
        return PeerFailure::unavailable;
    }
    if (!m_connection)
        return PeerFailure::unavailable;
    // Handlers capture only the peer: the connection drops them on close.
    m_connection->onIceCandidate = [this](const webrtc::IceCandidate& c) { localCandidate(c); };
    m_connection->onConnectionState = [this](ConnectionState state) { libraryState(state); };
    m_connection->onDataChannel = [this](std::shared_ptr<webrtc::DataChannel> c) { remoteChannel(std::move(c)); };
    m_connection->onVideoFrame = [this](const webrtc::VideoFrame& f) { frame(f); };

    // The host adds its track and the input channel before the first offer is created, so that
    // both are part of it. The viewer makes no input channel; it receives the host's in
    // remoteChannel().
    if (m_host) {
        m_sender = m_connection->addVideoTrack(QStringLiteral("display"), QStringLiteral("molvik"));
        if (!m_sender)
            return PeerFailure::unavailable;
        m_policy.emplace(startOnRelay);
        RemoteVideoPolicy::apply(m_policy->current(), *m_sender);
        // Every offer carries the desktop H.264 formats beside the stock ones;
        // a native peer's may reorder them.
        const auto supported = RemoteCodecs::withDesktopH264(m_library.videoCodecs(webrtc::CodecDirection::Send));
        const auto order =
            m_native ? RemoteCodecs::nativeCodecs(supported, startOnRelay, m_savePower) : std::nullopt;
        if (!supported.empty())
            m_connection->setCodecPreferences(order.value_or(supported)); // a refusal keeps the stock order
        m_channel = m_connection->createDataChannel(QStringLiteral("input"), webrtc::ChannelOptions{});
        if (!m_channel)
            return PeerFailure::unavailable;
        watch(m_channel, Kind::input);
    }
    if (m_native && m_control) {
        // Both sides create these channels themselves under fixed ids, so they do not arrive
        // through onDataChannel. Label, id and reliability must therefore agree on the two ends.
        const struct {
            const char* label;
            Kind kind;
            int id;
            bool reliable;
        } negotiated[] = {
            {"molvik-mic-control-v1", Kind::voiceControl, 12, true},
            {"molvik-mic-audio-v1", Kind::voiceAudio, 14, false},
            {"molvik-apps-v1", Kind::apps, kAppsStream, true},
            {"molvik-motion-v1", Kind::motion, 18, false},
        };
        for (const auto& entry : negotiated) {
            webrtc::ChannelOptions options;
            options.ordered = entry.reliable;
            options.negotiatedId = entry.id;
            // Zero retransmissions, together with no ordering, lets a lost audio or motion packet
            // go instead of holding up newer ones.
            if (!entry.reliable)
                options.maxRetransmits = 0;
            auto channel = m_connection->createDataChannel(QLatin1String(entry.label), options);
            if (channel)
                watch(channel, entry.kind);
            // A channel that could not be made stays null, which open() treats as closed. The link
            // then works without that feature, whereas a missing input channel fails build().
            channelFor(entry.kind) = std::move(channel);
        }
    }
    return std::nullopt;
}

std::shared_ptr<webrtc::DataChannel>& WebRtcPeer::channelFor(Kind kind)
{
    switch (kind) {
    case Kind::input: return m_channel;
    case Kind::voiceControl: return m_voiceControl;
    case Kind::voiceAudio: return m_voiceAudio;
    case Kind::apps: return m_appChannel;
    case Kind::motion: break;
    }
    return m_motionChannel;
}

void WebRtcPeer::watch(const std::shared_ptr<webrtc::DataChannel>& channel, Kind kind)
{
    // Checked on the library's thread, before any copy reaches this one.
    channel->setMaxMessageBytes(std::size_t(kind == Kind::apps ? kHostAppLimit : kAudioLimit));
    channel->onState = [this, kind](ChannelState state) { channelState(kind, state); };
    channel->onMessage = [this, kind](const QByteArray& bytes, bool binary, std::chrono::nanoseconds waited) {
        message(kind, bytes, binary, waited);
    };
}

// ---- Signalling

QCoro::Task<bool> WebRtcPeer::outcome(QCoro::Task<> step)
{
    // Taken before the wait, because the peer may be destroyed while the step is suspended; in
    // that case the result is false and m_lastFailure is left alone. A refusal is stored there as
    // the reason. A library error also gives false, but clears the reason, as success does.
    const std::weak_ptr<int> life = m_life;
    std::optional<PeerFailure> failed;
    bool refused = false;
    try {
        co_await std::move(step);
    } catch (const Refused& e) {
        failed = e.failure;
    } catch (const webrtc::Error&) {
        refused = true;
    }
    if (life.expired())
        co_return false;
    m_lastFailure = failed;
    co_return !failed && !refused;
}

QCoro::Task<bool> WebRtcPeer::offer()
{
    QCoro::Task<> step = offering();
    return outcome(std::move(step));
}

QCoro::Task<bool> WebRtcPeer::receive(std::optional<Description> sdp, std::optional<Candidate> candidate)
{
    QCoro::Task<> step = receiving(std::move(sdp), std::move(candidate));
    return outcome(std::move(step));
}

QCoro::Task<bool> WebRtcPeer::renew(std::vector<Relay> relays)
{
    QCoro::Task<> step = renewing(std::move(relays));
    return outcome(std::move(step));
}

QCoro::Task<> WebRtcPeer::offering()
{
    // Only a host makes offers. A viewer's descriptions are answers, created in receiving().
    if (!m_connection || !m_host)
        refuse(PeerFailure::invalid);
    const std::weak_ptr<int> life = m_life;
    QCoro::Task<webrtc::SessionDescription> creating = m_connection->createOffer();
    webrtc::SessionDescription made = co_await std::move(creating);
    if (life.expired())
        co_return;
    QCoro::Task<> publishing = publish(std::move(made));
    co_await std::move(publishing);
}

QCoro::Task<> WebRtcPeer::publish(webrtc::SessionDescription description)
{
    if (!m_connection)
        co_return;
    const std::weak_ptr<int> life = m_life;
    // Setting the local description starts candidate gathering, so candidates may come up before
    // the description has been sent. localCandidate() holds them in m_outgoing until
    // m_emittedDescription is set.
    QCoro::Task<> setting = m_connection->setLocalDescription(description);
    co_await std::move(setting);
    if (life.expired() || !m_connection)
        co_return;
    // The local filter changes only the text that is sent; the library has already been given its
    // own description unaltered.
    const QString sdp = m_lan ? molvik::RemoteLAN::description(description.sdp) : description.sdp;
    const QString type = description.type == webrtc::SdpType::Offer ? QStringLiteral("offer") : QStringLiteral("answer");
    if (!fire(send, Description{type, sdp}, std::nullopt))
        co_return;
    // Raised after the description went out and before the queue is flushed, so the other side
    // does not see a candidate ahead of its description.
    m_emittedDescription = true;
    // Gathered before the description went out: now, in order.
    std::vector<Candidate> queued = std::exchange(m_outgoing, {});
    for (Candidate& candidate : queued) {
        if (!fire(send, std::nullopt, std::move(candidate)))
            co_return;
    }
}

QCoro::Task<> WebRtcPeer::receiving(std::optional<Description> sdp, std::optional<Candidate> candidate)
{
    if (!m_connection)
        co_return;
    const std::weak_ptr<int> life = m_life;
    if (sdp) {
        // One description is taken per round, and it must come alone. renewing() clears the flag
        // to open the next round.
        if (m_receivedDescription || candidate)
            refuse(PeerFailure::invalid);
        if (sdp->type != (m_host ? u"answer" : u"offer"))
            refuse(PeerFailure::invalid);
        // Measured in UTF-8 bytes: 65535 pass, 65536 are refused.
        if (sdp->sdp.toUtf8().size() >= kSdpLimit)
            refuse(PeerFailure::invalid);
        // Set before the wait, so that a second description arriving meanwhile is refused.
        // m_acceptedDescription follows only after the library has taken the text; until then,
        // candidates go on queueing in m_pending.
        m_receivedDescription = true;
        const QString text = m_lan ? molvik::RemoteLAN::description(sdp->sdp) : sdp->sdp;
        QCoro::Task<> setting = m_connection->setRemoteDescription(
            {m_host ? webrtc::SdpType::Answer : webrtc::SdpType::Offer, text});
        co_await std::move(setting);
        if (life.expired() || !m_connection)
            co_return;
        m_acceptedDescription = true;
        // The queue is moved out first, since the waits below let other calls in, and those must
        // not alter the list being walked.
        std::vector<webrtc::IceCandidate> waiting = std::exchange(m_pending, {});
        for (webrtc::IceCandidate& queued : waiting) {
            QCoro::Task<> adding = m_connection->addIceCandidate(std::move(queued));
            co_await std::move(adding);
            if (life.expired() || !m_connection)
                co_return;
        }
        if (m_host)
            co_return;
        // This has to come before createAnswer(), whose text carries the codec order. Without a
        // desktop H.264 profile in the host's offer, the stock order stays.
        if (m_savePower && offersDesktopH264(text)) {
            const auto order = RemoteCodecs::nativeCodecs(
                RemoteCodecs::withDesktopH264(m_library.videoCodecs(webrtc::CodecDirection::Receive)), false, true);
            if (order)
                m_connection->setCodecPreferences(*order);
        }
        QCoro::Task<webrtc::SessionDescription> answering = m_connection->createAnswer();
        webrtc::SessionDescription answer = co_await std::move(answering);
        if (life.expired())
            co_return;
        QCoro::Task<> publishing = publish(std::move(answer));
        co_await std::move(publishing);
        co_return;
    }
    // With no description there must be a candidate. Its line may have 2047 UTF-8 bytes; 2048 are
    // refused.
    if (!candidate || candidate->candidate.toUtf8().size() > kCandidateLimit || candidate->sdpMLineIndex < 0)
        refuse(PeerFailure::invalid);
    if (m_relayOnly && !relayLine(candidate->candidate))
        refuse(PeerFailure::invalid);
    if (m_lan) {
        // A remote candidate must come through the filter unchanged; one that it drops or would
        // rewrite is skipped without an error. On a relay-only link, by contrast, an unsuitable
        // candidate is refused as invalid.
        const auto kept = m_lan->candidate(candidate->candidate, false);
        if (!kept || *kept != candidate->candidate)
            co_return; // outside the local route: ignored
    }
    webrtc::IceCandidate ice{candidate->candidate, candidate->sdpMid, candidate->sdpMLineIndex};
    if (!m_acceptedDescription) {
        // The 65th candidate waiting for a description is refused, which bounds what the other
        // side can make this peer hold.
        if (m_pending.size() >= kPendingLimit)
            refuse(PeerFailure::invalid);
        m_pending.push_back(std::move(ice));
        co_return;
    }
    QCoro::Task<> adding = m_connection->addIceCandidate(std::move(ice));
    co_await std::move(adding);
}

QCoro::Task<> WebRtcPeer::renewing(std::vector<Relay> relays)
{
    const auto servers = iceServers(relays, m_options.relayHost);
    if (!servers)
        refuse(PeerFailure::unavailable);
    // Renewal needs a finished exchange: signalling stable, one description accepted and one sent,
    // and no recovery under way.
    if (!m_connection || m_connection->signalingState() != webrtc::SignalingState::Stable || !m_acceptedDescription
        || !m_emittedDescription || m_recovery)
        refuse(PeerFailure::unavailable);
    // No ICE restart here: the relays serve later gathering and the checks
    // already running go on.
    if (!m_connection->setIceServers(*servers))
        refuse(PeerFailure::unavailable);
    // Cleared only once the new relays are accepted, so a refused renewal leaves the current round
    // as it was. From here a new description may come in, and candidates queue again. The host
    // offers at once; the viewer returns and waits for that offer.
    m_receivedDescription = m_acceptedDescription = m_emittedDescription = false;
    m_outgoing.clear();
    m_pending.clear();
    if (!m_host)
        co_return;
    QCoro::Task<> again = offering();
    co_await std::move(again);
}

void WebRtcPeer::localCandidate(const webrtc::IceCandidate& generated)
{
    if (!m_connection)
        return;
    Candidate candidate{generated.line, generated.mid.isEmpty() ? QStringLiteral("0") : generated.mid,
                        generated.mlineIndex};
    if (m_lan) {
        // An outgoing candidate is sent as the filter rewrites it, or not at all if the filter
        // gives none.
        const auto kept = m_lan->candidate(candidate.candidate, true);
        if (!kept)
            return;
        candidate.candidate = *kept;
    }
    if (!m_emittedDescription) {
        m_outgoing.push_back(std::move(candidate));
        return;
    }
    fire(send, std::nullopt, std::move(candidate));
}

// May be called again, as each part is moved out or reset and then found empty. Members become
// null before the objects are closed, so a call made during closing finds nothing to work on.
// Handlers are removed before close() so that ending the link here is not reported as a failure. A
// null m_connection is what suspended steps look for when they wake.
void WebRtcPeer::close()
{
    cancelMotion();
    m_supportsMotion = false;
    m_recoveryWatch.reset();
    m_recovery.reset();
    m_liveness.reset();
    if (auto probe = std::exchange(m_probe, nullptr))
        probe->close();
    m_sender.reset();
    m_previousSample.reset();
    for (auto* held : {&m_voiceControl, &m_voiceAudio, &m_appChannel, &m_motionChannel, &m_channel}) {
        if (auto channel = std::exchange(*held, nullptr)) {
            channel->onState = nullptr;
            channel->onMessage = nullptr;
            channel->close();
        }
    }
    if (auto connection = std::move(m_connection)) {
        connection->onConnectionState = nullptr;
        connection->onIceCandidate = nullptr;
        connection->onDataChannel = nullptr;
        connection->onVideoFrame = nullptr;
        connection->close();
    }
}

// ---- Connection state

void WebRtcPeer::libraryState(ConnectionState state)
{
    // The effective state is compared before and after, so a library change that silence already
    // covered is not announced twice. Failed and Closed are passed on even when repeated.
    const ConnectionState before = effectiveState();
    m_libraryState = state;
    if (state == ConnectionState::Connected && !m_liveness)
        listen();
    if (effectiveState() != before || state == ConnectionState::Failed || state == ConnectionState::Closed)
        stateChanged(effectiveState());
}

ConnectionState WebRtcPeer::effectiveState() const
{
    // Silence counts against Connected alone; the library's other states are passed through.
    if (m_libraryState == ConnectionState::Connected && m_silent)
        return ConnectionState::Disconnected;
    return m_libraryState;
}

bool WebRtcPeer::linkConnected() const
{
    return m_connection && effectiveState() == ConnectionState::Connected;
}

void WebRtcPeer::listen()
{
    // Without a packet count there is nothing to judge silence by, so no timer starts. m_liveness
    // then stays empty, and the next Connected tries again.
    if (!m_connection || !m_connection->inboundPackets())
        return;
    m_heard = m_connection->inboundPackets();
    m_heardAt = m_clock.now();
    m_liveness = m_clock.every(kListenEvery, [this] {
        if (!m_connection)
            return;
        const auto count = m_connection->inboundPackets();
        const Duration now = m_clock.now();
        const ConnectionState before = effectiveState();
        if (count != m_heard) {
            m_heard = count;
            m_heardAt = now;
            m_silent = false;
        } else if (now - m_heardAt >= kSilence) {
            // The count is read every 250 ms and m_heardAt is the time of a reading. Silence is
            // therefore declared roughly 1.5 to 1.75 s after the last packet, as long as the timer
            // runs on time.
            m_silent = true;
        }
        if (effectiveState() != before)
            stateChanged(effectiveState());
    });
}

void WebRtcPeer::stateChanged(ConnectionState state)
{
    switch (state) {
    case ConnectionState::Connected:
        m_disconnected = false;
        if (!m_recovery) {
            fire(connected);
            return;
        }
        // A controlling host sends a new barrier and stays suspended until the viewer returns it.
        // The viewer does so after a fresh picture, which shows that both directions work again.
        // With viewing alone there is no input to guard, so the host resumes directly.
        if (m_host && m_control) {
            m_recovery->challenge = newBarrier();
            sendBarrier(*m_recovery->challenge);
        } else if (m_host) {
            resume();
        } else {
            askFreshFrame();
        }
        return;
    case ConnectionState::Disconnected: {
        m_disconnected = true;
        const std::weak_ptr<int> life = m_life;
        suspend();
        if (life.expired() || !m_recovery)
            return;
        // A second drop within the same recovery voids the progress made so far: an earlier
        // picture request no longer counts, and the host drops its barrier so that a late echo
        // cannot end the recovery. The deadline stays as it was.
        m_recovery->freshAfter.reset();
        if (m_host)
            m_recovery->challenge.reset();
        return;
    }
    case ConnectionState::Failed:
        interrupted();
        return;
    case ConnectionState::Closed:
        closedLink();
        return;
    case ConnectionState::New:
    case ConnectionState::Connecting:
        return;
    }
}

void WebRtcPeer::interrupted()
{
    if (transportInterrupted)
        fire(transportInterrupted);
    else
        fire(failure);
}

void WebRtcPeer::closedLink()
{
    if (transportClosed)
        fire(transportClosed);
    else
        fire(failure);
}

// ---- Channels

bool WebRtcPeer::open(const std::shared_ptr<webrtc::DataChannel>& channel) const
{
    return channel && channel->state() == ChannelState::Open;
}

void WebRtcPeer::remoteChannel(std::shared_ptr<webrtc::DataChannel> channel)
{
    if (!m_connection || !channel)
        return;
    // The one channel a viewer accepts from the host is a single ordered "input". A second one,
    // another label, or one arriving at a host is a failure.
    if (m_host || m_channel || channel->label() != u"input" || !channel->ordered()) {
        fire(failure);
        return;
    }
    m_channel = std::move(channel);
    watch(m_channel, Kind::input);
    const std::weak_ptr<int> life = m_life;
    // The channel may already be open when it arrives, in which case no state change need follow.
    // Both calls check for that themselves and run again from channelState() when it opens later.
    requestMotion();
    if (!life.expired())
        publishVideo();
}

void WebRtcPeer::channelState(Kind kind, ChannelState state)
{
    const bool ending = state == ChannelState::Closing || state == ChannelState::Closed;
    switch (kind) {
    // The loss of a channel is weighed by its kind. Apps and voice report the end of their own
    // feature, and input ends the link. Motion reports nothing, since sendEvent() then falls back
    // to the input channel.
    case Kind::apps:
        if (ending)
            fire(appsClosed);
        return;
    case Kind::voiceControl:
    case Kind::voiceAudio:
        if (ending)
            fire(voiceClosed);
        return;
    case Kind::input:
        if (state == ChannelState::Open) {
            const std::weak_ptr<int> life = m_life;
            requestMotion();
            if (!life.expired())
                publishVideo();
        } else if (ending) {
            closedLink();
        }
        return;
    case Kind::motion:
        return;
    }
}

void WebRtcPeer::message(Kind kind, const QByteArray& bytes, bool binary, Duration age)
{
    const std::shared_ptr<webrtc::DataChannel>& channel = channelFor(kind);
    if (!m_control || !m_connection || !open(channel))
        return;
    // Motion, apps and input text are dropped unless this holds, so nothing sent across an outage
    // is acted on.
    const bool quiet = !m_recovery && !m_disconnected && linkConnected();
    switch (kind) {
    case Kind::motion:
        // A point that waited 100 ms or longer is dropped, as is one that the motion tracker does
        // not accept.
        if (m_host && m_supportsMotion && binary && quiet && age < kMotionAge) {
            if (const auto point = m_motion.accept(bytes))
                fire(input, point->data());
        }
        return;
    case Kind::apps:
        if (binary && quiet && (!m_host || bytes.size() <= kViewerAppLimit))
            fire(appMessage, bytes);
        return;
    case Kind::voiceAudio:
        if (m_host && binary && !m_recovery && linkConnected() && age < kAudioAge)
            fire(voiceMessage, bytes, true);
        return;
    case Kind::voiceControl:
        if (binary && !m_recovery && linkConnected() && bytes.size() <= kVoiceControlLimit)
            fire(voiceMessage, bytes, false);
        return;
    case Kind::input:
        if (bytes.size() > kInputLimit)
            return;
        // Binary packets on this channel are link control: the motion request, its answer, or a
        // barrier. They skip the quiet test because barriers have to pass during a recovery. Text
        // packets are input events.
        if (binary) {
            inputBinary(bytes);
            return;
        }
        // Every text packet counts towards the boundary, even one dropped.
        if (m_host && m_motion.orderedInput(bytes) && quiet)
            fire(input, bytes);
        return;
    }
}

void WebRtcPeer::inputBinary(const QByteArray& bytes)
{
    if (bytes == RemoteMotion::request) {
        // The viewer asks and the host answers once, if it has a motion channel. The host starts
        // to take motion packets only when the answer could be sent.
        if (m_host && !m_supportsMotion && m_motionChannel)
            m_supportsMotion = m_channel->sendBinary(RemoteMotion::capability);
        return;
    }
    if (bytes == RemoteMotion::capability) {
        if (!m_host && m_requestedMotion)
            m_supportsMotion = true;
        return;
    }
    if (bytes.size() != kBarrierSize)
        return;
    // Only an exact echo of the outstanding barrier resumes the host; an older one is ignored.
    if (m_host) {
        if (m_recovery && m_recovery->challenge == bytes)
            resume();
        return;
    }
    const std::weak_ptr<int> life = m_life;
    // The host may have noticed an outage that this side did not, so a barrier puts the viewer
    // into recovery even if its own link looked fine. The barrier is kept and returned by resume()
    // once a newer picture has come.
    suspend();
    if (life.expired() || !m_recovery)
        return;
    m_recovery->challenge = bytes;
    askFreshFrame();
}

void WebRtcPeer::sendInput(const QByteArray& packet)
{
    if (m_host || !m_control || !open(m_channel) || packet.size() > kInputLimit)
        return;
    // Input is not dropped quietly: a full buffer or a failed send fails the connection, since a
    // lost button release would leave the host out of step.
    if (m_channel->bufferedAmount() < kInputBacklog && m_channel->sendText(packet)) {
        // Counted after a successful send, to match the host, which counts each text packet as it
        // arrives.
        m_motion.orderedInput(std::nullopt);
        return;
    }
    fire(failure);
}

void WebRtcPeer::requestMotion()
{
    // Called both when the channel arrives and when it opens, yet one request is enough. The flag
    // takes the result of the send, so a failed attempt can be repeated.
    if (m_host || m_requestedMotion || !m_motionChannel || !open(m_channel))
        return;
    m_requestedMotion = m_channel->sendBinary(RemoteMotion::request);
}

void WebRtcPeer::sendEvent(const QJsonObject& event, bool interactive)
{
    if (m_host || !m_control || m_recovery || m_disconnected || !open(m_channel))
        return;
    // With a button held, moves take the reliable channel, so that a drag keeps its order with the
    // press and the release.
    if (interactive && m_supportsMotion && m_heldButtons.empty() && open(m_motionChannel)) {
        if (const auto point = RemoteMotion::Point::from(event)) {
            const Duration now = m_clock.now();
            // Points at 0, 3 and 9 ms send the first and the third, as the second comes within 8
            // ms. A point skipped here still becomes the landing below, so the final position is
            // not lost.
            if (m_motionChannel->bufferedAmount() <= kMotionBacklog
                && (!m_lastMotion || now - *m_lastMotion >= kMotionInterval)) {
                m_lastMotion = now;
                m_motionChannel->sendBinary(m_motion.packet(*point)); // a loss is covered by the landing
            }
            scheduleLanding(*point);
            return;
        }
    }
    const QByteArray packet = QJsonDocument(event).toJson(QJsonDocument::Compact);
    // Left before the buttons are recorded, so m_heldButtons does not note a press that was not
    // sent.
    if (packet.size() > kInputLimit)
        return;
    const QJsonValue type = event.value(u"type");
    // A pending landing must not move the pointer ahead of a reset, and the buttons count as
    // released afterwards.
    if (type == QJsonValue(QStringLiteral("reset")))
        cancelMotion();
    // Only the whole numbers 0 to 2 count as buttons. toInt() gives 0 for a fraction, so 1.5 fails
    // the comparison.
    const QJsonValue button = event.value(u"button");
    if (type.isString() && button.isDouble() && button.toDouble() == double(button.toInt())
        && button.toInt() >= 0 && button.toInt() <= 2) {
        if (type.toString() == u"down")
            m_heldButtons.insert(button.toInt());
        else if (type.toString() == u"up")
            m_heldButtons.erase(button.toInt());
    }
    if (m_recovery)
        return;
    // The last point lands before the packet that follows it.
    const std::weak_ptr<int> life = m_life;
    commitLanding();
    if (!life.expired())
        sendInput(packet);
}

void WebRtcPeer::scheduleLanding(const RemoteMotion::Point& point)
{
    // A new point moves the deadline, but a running timer is left alone. With points at 0 and 40
    // ms, the timer fires at 65 ms, finds the deadline at 105 ms and waits 40 ms more.
    m_landing = Landing{point, m_clock.now() + kLanding};
    if (!m_settle)
        m_settle = m_clock.schedule(kLanding, [this] { settleLanding(); });
}

void WebRtcPeer::settleLanding()
{
    if (!m_landing)
        return;
    const Duration now = m_clock.now();
    if (m_landing->deadline > now) {
        // A newer point came meanwhile: wait for its deadline.
        m_settle = m_clock.schedule(m_landing->deadline - now, [this] { settleLanding(); });
        return;
    }
    const std::optional<Duration> expires = frameExpires();
    // The final position is sent only while the picture is still current; otherwise the user would
    // have aimed at an outdated screen. The picture's expiry is on the continuous clock and the
    // landing's deadline on the ordinary one, so the two must not be compared with each other.
    const bool live = expires && *expires > m_clock.continuousNow() && !m_recovery && linkConnected();
    if (live)
        commitLanding();
    else
        cancelMotion();
}

void WebRtcPeer::commitLanding()
{
    if (!m_landing)
        return;
    // The point is copied and the state cleared first, because sendInput() may report a failure
    // that destroys this peer.
    const RemoteMotion::Point point = m_landing->point;
    m_landing.reset();
    m_lastMotion.reset();
    m_settle.reset();
    sendInput(point.data());
}

void WebRtcPeer::cancelMotion()
{
    m_landing.reset();
    m_lastMotion.reset();
    m_settle.reset();
    m_heldButtons.clear();
}

bool WebRtcPeer::sendAppMessage(const QByteArray& bytes)
{
    // False means that the message was not sent. Unlike sendInput(), a full buffer here does not
    // fail the link.
    if (!m_control || m_disconnected || m_recovery || !linkConnected() || !open(m_appChannel))
        return false;
    if (bytes.isEmpty() || bytes.size() > (m_host ? kHostAppLimit : kViewerAppLimit)
        || m_appChannel->bufferedAmount() >= kAppBacklog)
        return false;
    return m_appChannel->sendBinary(bytes);
}

bool WebRtcPeer::sendVoice(const QByteArray& bytes, bool audio)
{
    const std::shared_ptr<webrtc::DataChannel>& channel = audio ? m_voiceAudio : m_voiceControl;
    if (!m_control || m_disconnected || m_recovery || !linkConnected() || !open(channel))
        return false;
    if (!audio && bytes.size() > kVoiceControlLimit)
        return false;
    if (audio) {
        // For a 680-byte packet, 1360 bytes waiting still let it go, while 1361 shed it. Shedding
        // returns true, so it does not look like a broken channel.
        if (bytes.size() > kAudioLimit)
            return false;
        // Two packets waiting already: this one is shed, the next goes.
        if (channel->bufferedAmount() > 2 * std::uint64_t(bytes.size()))
            return true;
    }
    // In effect this limits the control channel, since audio that gets here has at most 1360 bytes
    // waiting.
    if (channel->bufferedAmount() > kVoiceBacklog)
        return false;
    return channel->sendBinary(bytes);
}

// ---- Video

std::function<void(const webrtc::VideoFrame&)> WebRtcPeer::videoSink() const
{
    if (!m_sender)
        return {};
    // Held weakly: after close the frames go nowhere.
    std::weak_ptr<webrtc::VideoSender> sender = m_sender;
    return [sender](const webrtc::VideoFrame& frame) {
        if (auto held = sender.lock())
            held->push(frame);
    };
}

// A still screen sends about a picture a second, so its last one may be
// older than the link's outage: while the link recovers the picture is not
// judged stale, the recovery's deadline is.
std::optional<Duration> WebRtcPeer::frameExpires() const
{
    std::optional<Duration> expires = m_probe ? m_probe->expires() : std::nullopt;
    if (expires && m_recovery) {
        // The recovery's deadline is on the ordinary clock, so the time left is carried over to
        // the continuous one. With 3 s left, the picture counts for at least 4 s from now.
        const Duration window = m_clock.continuousNow() + (m_recovery->deadline - m_clock.now()) + kRecoveryGrace;
        expires = std::max(*expires, window);
    }
    return expires;
}

void WebRtcPeer::frame(const webrtc::VideoFrame& picture)
{
    if (m_host || !m_connection || picture.width <= 0 || picture.height <= 0)
        return;
    if (!m_probe) {
        // The probe reports sizes from the rendering thread; they are taken
        // on the main thread while this peer still holds the track.
        const std::weak_ptr<int> life = m_life;
        m_probe = std::make_shared<FrameProbe>(m_clock, [this, life](QSize size) {
            auto take = [this, life, size] {
                if (!life.expired() && m_probe)
                    sized(size);
            };
            const QCoreApplication* application = QCoreApplication::instance();
            if (!application || QThread::currentThread() == application->thread())
                take();
            else
                QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(take), Qt::QueuedConnection);
        });
    }
    // Held while it renders: a report may end this peer.
    const std::shared_ptr<FrameProbe> probe = m_probe;
    probe->render(picture);
}

void WebRtcPeer::sized(QSize size)
{
    m_frameSize = size;
    publishVideo();
}

void WebRtcPeer::publishVideo()
{
    if (!m_probe || m_frameSize.isEmpty())
        return;
    // A controlling viewer shows no picture until input can be sent. The picture is not lost, as
    // the opening of the channel calls this method again.
    if (m_control && !open(m_channel))
        return;
    if (m_recovery) {
        const auto& recovery = *m_recovery;
        const std::optional<Duration> expires = m_probe->expires();
        // Taking kFreshFor from the expiry gives the picture's own time, which must be later than
        // the request. Without a request, no picture ends the recovery.
        if (!recovery.freshAfter || !expires || *expires <= *recovery.freshAfter + kFreshFor) {
            // A picture from the same instant as the request does not use
            // it up: the next one is reported too.
            if (recovery.freshAfter)
                m_probe->announceNext();
            return;
        }
        const std::weak_ptr<int> life = m_life;
        resume();
        // A resume that failed leaves m_recovery set, and the picture is then not announced.
        if (life.expired() || !m_connection || m_recovery)
            return;
    }
    fire(video, m_frameSize);
}

// ---- Link quality

QCoro::Task<std::optional<RemoteQuality>> WebRtcPeer::sampleQuality()
{
    if (m_recovery || !linkConnected()) {
        // The quality is worked out against the previous sample, so one from before a gap would
        // spread the difference over the outage.
        m_previousSample.reset();
        co_return std::nullopt;
    }
    const std::weak_ptr<int> life = m_life;
    // Kept for comparison only: a report that arrives after close(), when m_connection is null, is
    // discarded.
    const webrtc::PeerConnection* asked = m_connection.get();
    std::optional<webrtc::StatisticsReport> report;
    try {
        QCoro::Task<webrtc::StatisticsReport> reading = m_connection->statistics();
        report = co_await std::move(reading);
    } catch (const webrtc::Error&) {
    }
    if (life.expired())
        co_return std::nullopt;
    // A gap restarts the rates from the next sample.
    std::optional<RemoteVideoSample> sample;
    if (report && !m_recovery && m_connection.get() == asked && linkConnected())
        sample = RemoteVideoSample::from(*report, m_host);
    if (!sample) {
        m_previousSample.reset();
        co_return std::nullopt;
    }
    const RemoteQuality quality = sample->quality(m_previousSample);
    m_previousSample = sample;
    if (m_sender && m_policy) {
        if (const auto profile = m_policy->observe(quality, *sample))
            RemoteVideoPolicy::apply(*profile, *m_sender);
        // The bitrate floor applies to links with a local interface, and is changed only when the
        // policy asks for it.
        if (m_lan && !m_lan->interfaces.empty()) {
            switch (m_policy->directFloor(quality, *sample)) {
            case RemoteVideoPolicy::Floor::set:
                m_connection->setBitrateBounds(RemoteVideoPolicy::kFloorBps, RemoteVideoPolicy::kFloorBps, std::nullopt);
                break;
            case RemoteVideoPolicy::Floor::release:
                m_connection->setBitrateBounds(RemoteVideoPolicy::kReleasedFloorBps, std::nullopt, std::nullopt);
                break;
            case RemoteVideoPolicy::Floor::unchanged: break;
            }
        }
    }
    co_return quality;
}

// ---- Recovery

void WebRtcPeer::suspend()
{
    // Repeated drops share one recovery and its 5 s; a flickering link cannot extend the deadline.
    if (m_recovery)
        return;
    m_recovery = Recovery{m_clock.now() + kRecoveryTime, std::nullopt, std::nullopt};
    cancelMotion();
    m_previousSample.reset();
    m_recoveryWatch = m_clock.schedule(kRecoveryTime, [this] {
        m_recoveryWatch.reset();
        interrupted();
    });
    if (!fire(recoveryChanged, true))
        return;
    // Sent through sendInput() directly, because sendEvent() refuses everything once m_recovery is
    // set.
    if (!m_host && m_control)
        sendInput(QByteArrayLiteral("{\"type\":\"reset\"}"));
}

void WebRtcPeer::askFreshFrame()
{
    if (m_disconnected)
        return;
    if (m_recovery)
        m_recovery->freshAfter = m_clock.continuousNow();
    if (m_probe)
        m_probe->announceNext();
}

void WebRtcPeer::sendBarrier(const QByteArray& barrier)
{
    // Without its barrier the recovery could not finish, so a barrier that cannot be sent fails
    // the link at once.
    if (open(m_channel) && m_channel->bufferedAmount() <= kBarrierBacklog && m_channel->sendBinary(barrier))
        return;
    fire(failure);
}

void WebRtcPeer::resume()
{
    // The deadline itself already counts as too late.
    if (!m_recovery || m_disconnected || m_recovery->deadline <= m_clock.now() || !linkConnected()) {
        fire(failure);
        return;
    }
    if (!m_host && m_recovery->challenge) {
        const std::weak_ptr<int> life = m_life;
        // The echo goes out before the recovery is cleared. Input sent afterwards follows it on
        // the same ordered channel, so the host has resumed by the time that input arrives.
        sendBarrier(*m_recovery->challenge);
        if (life.expired() || !m_connection)
            return;
    }
    // The watch is dropped together with the recovery, or it would later report an interruption on
    // a working link. The callback comes last, as it may destroy this peer.
    m_recoveryWatch.reset();
    m_recovery.reset();
    fire(recoveryChanged, false);
}

// ---- Factory

PeerFactory webRtcPeers(webrtc::WebRtc& library, Clock& clock)
{
    // The environment's host takes precedence over the one compiled in. It is read once, when the
    // factory is made, and applies to each peer the factory creates.
    const QString relayHost =
        ServiceAddress::hostFromEnvironment("MOLVIK_RELAY_HOST").value_or(QStringLiteral(MOLVIK_RELAY_HOST));
    // A relay on a loopback address (a self-check's) is reached from
    // loopback, which the ICE agent leaves out unless told: a machine with
    // loopback alone would gather nothing, and requests from its other
    // addresses go unanswered. (Relay URLs name no IPv6 address.)
    QStringList localAddresses;
    if (QHostAddress(relayHost).isLoopback())
        localAddresses.append(QStringLiteral("127.0.0.1"));
    // The library and the clock are held by reference, so both must outlive the factory and its
    // peers.
    return [&library, &clock, relayHost, localAddresses](const PeerSetup& setup) -> PeerResult {
        WebRtcPeer::Made made = WebRtcPeer::create(library, clock, setup, {relayHost, localAddresses});
        if (auto* failed = std::get_if<PeerFailure>(&made))
            return *failed;
        return std::unique_ptr<RemotePeer>(std::move(std::get<std::unique_ptr<WebRtcPeer>>(made)));
    };
}

} // namespace molvik::remote
