#pragma once

#include "platform/WebRtc.h"
#include "remote/protocol/SignalMessage.h"

namespace molvik {
class Clock;
}

#include <QByteArray>
#include <QJsonObject>
#include <QSize>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace molvik::remote {

enum class PeerFailure { invalid, unavailable };

// A local-network offer: IPv4 subnets (address, mask) and whether the
// internet is reachable through them.
struct RemoteLAN {
    struct Subnet {
        quint32 address = 0;
        quint32 mask = 0;
        bool operator==(const Subnet&) const = default;
    };
    std::vector<Subnet> interfaces;
    bool internet = false;
    bool operator==(const RemoteLAN&) const = default;
};

struct RemoteQuality;
class FrameProbe;

// What the peer link asks of the session on creation.
struct PeerSetup {
    bool host = false;
    bool control = false;
    std::vector<Relay> relays;
    bool native = true;
    std::optional<RemoteLAN> lan;
    bool savePower = false;
};

// The peer link of one session. Callbacks start as no-ops; the session
// replaces them after creating the peer, and the peer calls them on the
// main thread.
class RemotePeer {
public:
    virtual ~RemotePeer() = default;

    std::function<void(std::optional<Description>, std::optional<Candidate>)> send = [](auto, auto) {};
    std::function<void(QSize)> video = [](QSize) {};
    std::function<void(QByteArray)> input = [](QByteArray) {};
    std::function<void()> connected = [] {};
    std::function<void(bool)> recoveryChanged = [](bool) {};
    std::function<void()> transportInterrupted; // falls back to failure
    std::function<void()> transportClosed;      // falls back to failure
    std::function<void()> failure = [] {};
    // The app bar's and the relayed microphone's channels.
    std::function<void(QByteArray)> appMessage = [](QByteArray) {};
    std::function<void()> appsClosed = [] {};
    std::function<void(QByteArray, bool audio)> voiceMessage = [](QByteArray, bool) {};
    std::function<void()> voiceClosed = [] {};

    // True when it worked. Each may suspend; the session checks its state
    // again afterwards.
    virtual QCoro::Task<bool> offer() = 0;
    virtual QCoro::Task<bool> receive(std::optional<Description> sdp, std::optional<Candidate> candidate) = 0;
    virtual QCoro::Task<bool> renew(std::vector<Relay> relays) = 0;
    // The link figures since the previous sample; none while recovering, not
    // connected, or without figures.
    virtual QCoro::Task<std::optional<RemoteQuality>> sampleQuality();
    virtual void close() = 0;
    // The host's screen-cast source takes frames; false on a viewer.
    virtual bool hasVideoSink() const = 0;
    // Viewer: whether the received track is being rendered, and until when
    // (continuous clock) its latest frame counts as fresh: 6 s after it, and
    // while the link recovers until just after the recovery's deadline.
    virtual bool hasProbe() const = 0;
    virtual std::optional<std::chrono::nanoseconds> frameExpires() const = 0;
    // Viewer with control: one input event; dropped when it cannot go.
    virtual void sendEvent(const QJsonObject& event, bool interactive) = 0;
    // One app-bar packet; true when the link took it.
    virtual bool sendAppMessage(const QByteArray&) { return false; }
    // One microphone packet, audio or control; true when the link took it
    // (or shed an audio packet for backlog).
    virtual bool sendVoice(const QByteArray&, bool /*audio*/) { return false; }
    // Host: where captured pictures go, from any thread; empty on a viewer.
    virtual std::function<void(const webrtc::VideoFrame&)> videoSink() const { return {}; }
    // Viewer: the last picture received, for a view made after it came.
    virtual std::optional<webrtc::VideoFrame> latestFrame() const { return std::nullopt; }
    // Viewer: the received track's probe, which views attach to; none
    // before the track or after close.
    virtual std::shared_ptr<FrameProbe> probe() const { return nullptr; }
};

using PeerResult = std::variant<std::unique_ptr<RemotePeer>, PeerFailure>;
using PeerFactory = std::function<PeerResult(const PeerSetup&)>;

// No peer link is available in this build: every creation fails.
PeerFactory unavailablePeers();

// Peers on the WebRTC library, with relays only on the build's relay host.
PeerFactory webRtcPeers(webrtc::WebRtc& library, Clock& clock);

} // namespace molvik::remote
