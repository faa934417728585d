#pragma once

#include "platform/Clock.h"
#include "platform/WebRtc.h"
#include "remote/protocol/FrameProbe.h"
#include "remote/protocol/RemoteLAN.h"
#include "remote/protocol/RemoteMotion.h"
#include "remote/protocol/RemotePeer.h"
#include "remote/protocol/RemoteVideoPolicy.h"
#include "remote/protocol/RemoteVideoSample.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace molvik::remote {

// The peer link of one live session on the WebRTC port: one connection,
// for the host the screen track and the "input" channel, for native
// controlled sessions the four pre-negotiated channels; link recovery on
// the injected clock. Confined to the main thread.
class WebRtcPeer final : public RemotePeer {
public:
    struct Options {
        // The only host relay URLs may name.
        QString relayHost;
        // Gather on these local addresses alone (empty: every interface).
        QStringList localAddresses;
    };
    using Made = std::variant<std::unique_ptr<WebRtcPeer>, PeerFailure>;

    static Made create(webrtc::WebRtc& library, Clock& clock, const PeerSetup& setup, Options options);
    ~WebRtcPeer() override;

    QCoro::Task<bool> offer() override;
    QCoro::Task<bool> receive(std::optional<Description> sdp, std::optional<Candidate> candidate) override;
    QCoro::Task<bool> renew(std::vector<Relay> relays) override;
    QCoro::Task<std::optional<RemoteQuality>> sampleQuality() override;
    void close() override;
    bool hasVideoSink() const override { return m_sender != nullptr; }
    bool hasProbe() const override { return m_probe != nullptr; }
    std::optional<std::chrono::nanoseconds> frameExpires() const override;
    void sendEvent(const QJsonObject& event, bool interactive) override;
    bool sendAppMessage(const QByteArray& bytes) override;
    bool sendVoice(const QByteArray& bytes, bool audio) override;
    std::function<void(const webrtc::VideoFrame&)> videoSink() const override;
    std::optional<webrtc::VideoFrame> latestFrame() const override
    {
        return m_probe ? m_probe->latest() : std::nullopt;
    }
    std::shared_ptr<FrameProbe> probe() const override { return m_probe; }

    // Why the last offer, receive or renew failed; absent when it worked or
    // when the library itself refused.
    std::optional<PeerFailure> lastFailure() const { return m_lastFailure; }
    bool relayOnly() const { return m_relayOnly; }
    bool savingPower() const { return m_savePower; }
    bool recovering() const { return m_recovery.has_value(); }
    bool motionReady() const { return m_supportsMotion; }
    QSize frameSize() const { return m_frameSize; }
    // The host's encoding profile now.
    std::optional<RemoteVideoPolicy::Profile> videoProfile() const
    {
        return m_policy ? std::optional(m_policy->current()) : std::nullopt;
    }

    // The relays as the library takes them; none when any is refused: no
    // relays, an empty user or credential, or a URL other than
    // turn[s]:HOST:{3478|5349|80|443}[?transport={tcp|udp}].
    static std::optional<std::vector<webrtc::IceServer>> iceServers(const std::vector<Relay>& relays,
                                                                    const QString& host);

private:
    enum class Kind { input, voiceControl, voiceAudio, apps, motion };
    struct Recovery {
        Duration deadline{};
        std::optional<QByteArray> challenge;
        std::optional<Duration> freshAfter; // continuous clock
    };
    struct Landing {
        RemoteMotion::Point point;
        Duration deadline{};
    };

    WebRtcPeer(webrtc::WebRtc& library, Clock& clock, const PeerSetup& setup, Options options);
    std::optional<PeerFailure> build(const PeerSetup& setup);
    void watch(const std::shared_ptr<webrtc::DataChannel>& channel, Kind kind);
    std::shared_ptr<webrtc::DataChannel>& channelFor(Kind kind);

    QCoro::Task<> offering();
    QCoro::Task<> receiving(std::optional<Description> sdp, std::optional<Candidate> candidate);
    QCoro::Task<> renewing(std::vector<Relay> relays);
    QCoro::Task<> publish(webrtc::SessionDescription description);
    QCoro::Task<bool> outcome(QCoro::Task<> step);

    // Library reports, on the main thread.
    void localCandidate(const webrtc::IceCandidate& candidate);
    void libraryState(webrtc::ConnectionState state);
    void stateChanged(webrtc::ConnectionState state);
    void remoteChannel(std::shared_ptr<webrtc::DataChannel> channel);
    void channelState(Kind kind, webrtc::ChannelState state);
    void message(Kind kind, const QByteArray& bytes, bool binary, Duration age);
    void inputBinary(const QByteArray& bytes);
    void frame(const webrtc::VideoFrame& frame);
    void sized(QSize size);

    // The liveness watch: packets counted at the network, silence means down.
    void listen();
    webrtc::ConnectionState effectiveState() const;
    bool linkConnected() const;

    // Channels and motion.
    bool open(const std::shared_ptr<webrtc::DataChannel>& channel) const;
    void sendInput(const QByteArray& packet);
    void requestMotion();
    void scheduleLanding(const RemoteMotion::Point& point);
    void settleLanding();
    void commitLanding();
    void cancelMotion();
    void publishVideo();

    // Recovery.
    void suspend();
    void resume();
    void sendBarrier(const QByteArray& barrier);
    void askFreshFrame();
    void interrupted();
    void closedLink();

    // Calls an owner's callback through a copy; false when the owner
    // destroyed this peer from inside it.
    template <typename Fn, typename... Args> bool fire(const Fn& callback, Args&&... args);

    webrtc::WebRtc& m_library;
    Clock& m_clock;
    Options m_options;
    bool m_host = false;
    bool m_control = false;
    bool m_native = true;
    bool m_relayOnly = true;
    bool m_savePower = false;
    std::optional<molvik::RemoteLAN> m_lan;

    std::unique_ptr<webrtc::PeerConnection> m_connection;
    std::vector<webrtc::IceCandidate> m_pending;
    std::vector<Candidate> m_outgoing;
    bool m_receivedDescription = false;
    bool m_acceptedDescription = false;
    bool m_emittedDescription = false;
    std::optional<PeerFailure> m_lastFailure;

    std::shared_ptr<webrtc::VideoSender> m_sender;
    std::optional<RemoteVideoPolicy> m_policy; // host
    std::optional<RemoteVideoSample> m_previousSample;
    // Viewer: the received track's probe, made with the track.
    std::shared_ptr<FrameProbe> m_probe;
    QSize m_frameSize;

    std::shared_ptr<webrtc::DataChannel> m_channel, m_voiceControl, m_voiceAudio, m_appChannel, m_motionChannel;
    RemoteMotion m_motion;
    bool m_requestedMotion = false;
    bool m_supportsMotion = false;
    std::set<int> m_heldButtons;
    std::optional<Duration> m_lastMotion;
    std::optional<Landing> m_landing;
    std::unique_ptr<ClockTimer> m_settle;

    std::optional<Recovery> m_recovery;
    std::unique_ptr<ClockTimer> m_recoveryWatch;
    bool m_disconnected = false;

    webrtc::ConnectionState m_libraryState = webrtc::ConnectionState::New;
    bool m_silent = false;
    std::optional<std::uint64_t> m_heard;
    Duration m_heardAt{};
    std::unique_ptr<ClockTimer> m_liveness;

    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};

} // namespace molvik::remote
