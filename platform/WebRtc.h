#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace molvik::webrtc {

// What the WebRTC library reports as a failed operation; the peer turns it
// into its own failure.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SdpType { Offer, Answer };

struct SessionDescription {
    SdpType type = SdpType::Offer;
    QString sdp;
};

struct IceCandidate {
    QString line; // "candidate:…"
    QString mid;
    int mlineIndex = 0;
};

struct IceServer {
    QStringList urls;
    QString username;
    QString credential;
};

enum class IceTransportPolicy { All, Relay };
enum class ConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class SignalingState { Stable, HaveLocalOffer, HaveRemoteOffer, HaveLocalAnswer, HaveRemoteAnswer, Closed };
enum class ChannelState { Connecting, Open, Closing, Closed };

// One video format as a codec list names it: "H264", "VP8", "VP9" and its
// format parameters ("profile-level-id", "packetization-mode", …).
struct VideoCodec {
    QString name;
    QMap<QString, QString> parameters;
    friend bool operator==(const VideoCodec&, const VideoCodec&) = default;

    // H.264 in packetization mode 1 at the given profile-level-id.
    static VideoCodec h264(const QString& profileLevelId)
    {
        return {QStringLiteral("H264"),
                {{QStringLiteral("profile-level-id"), profileLevelId},
                 {QStringLiteral("level-asymmetry-allowed"), QStringLiteral("1")},
                 {QStringLiteral("packetization-mode"), QStringLiteral("1")}}};
    }
};

struct Configuration {
    std::vector<IceServer> servers;
    // The encoder spends the least processor time (x264's ultrafast).
    bool savePower = false;
    IceTransportPolicy policy = IceTransportPolicy::Relay;
    bool disableTcp = false;
    bool disableLinkLocal = false;
    // Only these local addresses are gathered on (tests: loopback alone);
    // empty: every interface.
    QStringList localAddresses;
};

struct ChannelOptions {
    bool ordered = true;
    std::optional<int> negotiatedId; // absent: opened in band, id chosen by the library
    std::optional<int> maxRetransmits;
};

// One data channel. Callbacks arrive on the main thread; `onMessage` gets
// how long the message waited between the library's thread and the main
// thread, so its age needs no clock shared with the caller.
class DataChannel {
public:
    virtual ~DataChannel() = default;
    virtual QString label() const = 0;
    virtual bool ordered() const = 0;
    virtual std::optional<int> id() const = 0;
    virtual ChannelState state() const = 0;
    virtual std::uint64_t bufferedAmount() const = 0;
    virtual bool sendText(const QByteArray& utf8) = 0;
    virtual bool sendBinary(const QByteArray& bytes) = 0;
    virtual void close() = 0;

    std::function<void(ChannelState)> onState;
    std::function<void(const QByteArray& bytes, bool binary, std::chrono::nanoseconds waited)> onMessage;
    // Larger messages are dropped on the library's thread, before any copy
    // reaches the main thread; 0: no limit.
    virtual void setMaxMessageBytes(std::size_t bytes) = 0;
};

// One decoded or captured picture, planar 4:2:0 in BT.709 video range.
struct VideoFrame {
    int width = 0;
    int height = 0;
    QByteArray i420; // Y, then U, then V, tightly packed
    std::int64_t timestampNs = 0;
};

// The host's screen track.
class VideoSender {
public:
    virtual ~VideoSender() = default;
    // Any thread; a frame that finds the encoder busy may be dropped.
    virtual void push(const VideoFrame& frame) = 0;
    virtual void setEncoding(std::optional<int> maxBitrateBps, std::optional<int> maxFramerate,
                             std::optional<double> scaleResolutionDownBy) = 0;
};

// One statistic of a report under the W3C names: its identifier, its type
// ("outbound-rtp", "candidate-pair", …), when it was collected (or, for
// what the other side reports back, when that report last changed) in
// microseconds, and its values in camelCase, numbers as doubles and texts
// as strings.
struct Statistic {
    QString id;
    QString type;
    double timestampUs = 0;
    QVariantMap values;
};

// A report in the library's own order.
struct StatisticsReport {
    std::vector<Statistic> statistics;

    const Statistic* find(const QString& id) const
    {
        for (const Statistic& statistic : statistics) {
            if (statistic.id == id)
                return &statistic;
        }
        return nullptr;
    }
    Statistic* find(const QString& id)
    {
        return const_cast<Statistic*>(std::as_const(*this).find(id));
    }
};

class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    virtual QCoro::Task<SessionDescription> createOffer() = 0;
    virtual QCoro::Task<SessionDescription> createAnswer() = 0;
    virtual QCoro::Task<> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<> setRemoteDescription(SessionDescription description) = 0;
    virtual QCoro::Task<> addIceCandidate(IceCandidate candidate) = 0;

    virtual SignalingState signalingState() const = 0;
    virtual ConnectionState connectionState() const = 0;
    // Relays for later gathering; false when the library refuses them.
    virtual bool setIceServers(const std::vector<IceServer>& servers) = 0;

    // Made before any offer or answer; none when the library refuses.
    virtual std::shared_ptr<DataChannel> createDataChannel(const QString& label, const ChannelOptions& options) = 0;
    // The screen track "display" in stream "molvik"; none when refused.
    virtual std::shared_ptr<VideoSender> addVideoTrack(const QString& trackId, const QString& streamId) = 0;
    // The order of formats the video m-line offers or answers with; false
    // when refused.
    virtual bool setCodecPreferences(const std::vector<VideoCodec>& codecs) = 0;

    // Packets that reached the connection from the network so far; absent
    // when they cannot be counted. The library's own state stays
    // "connected" through an outage, so the peer watches this count.
    virtual std::optional<std::uint64_t> inboundPackets() const { return std::nullopt; }

    // The connection's statistics now; throws Error when they cannot be had.
    virtual QCoro::Task<StatisticsReport> statistics() = 0;
    // Bounds for the send-side bandwidth estimate. The library here has no
    // such estimator, so its connections ignore them.
    virtual void setBitrateBounds(std::optional<int> /*minimumBps*/, std::optional<int> /*currentBps*/,
                                  std::optional<int> /*maximumBps*/)
    {
    }

    // Disconnects every callback first: nothing fires because of closing.
    virtual void close() = 0;

    // All on the main thread.
    std::function<void(ConnectionState)> onConnectionState;
    std::function<void(const IceCandidate&)> onIceCandidate;
    std::function<void(std::shared_ptr<DataChannel>)> onDataChannel;
    std::function<void(const VideoFrame&)> onVideoFrame;
};

enum class CodecDirection { Send, Receive };

// The process-wide library. `connect` throws Error when a connection cannot
// be had (a needed element missing, relays refused).
class WebRtc {
public:
    virtual ~WebRtc() = default;
    virtual std::unique_ptr<PeerConnection> connect(const Configuration& configuration) = 0;
    // The stock formats this machine can encode or decode, in stock order.
    virtual std::vector<VideoCodec> videoCodecs(CodecDirection direction) = 0;
};

} // namespace molvik::webrtc
