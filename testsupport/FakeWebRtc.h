/*
 * Plays a WebRTC library in memory: a factory hands out connections, and these hand out data
 * channels and a video sender. What the code under test asks for is recorded in public fields. The
 * test drives the other direction with become(), generate(), open() and deliver(), which call
 * whatever callbacks are installed. Asynchronous operations fail by throwing failNext, while the
 * refuse flags make synchronous ones return null or false.
 */
#pragma once

#include "platform/WebRtc.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace molvik::test {

// A data channel whose state the test moves and whose sends it reads.
class FakeDataChannel final : public webrtc::DataChannel {
public:
    QString name;
    webrtc::ChannelOptions options;
    webrtc::ChannelState current = webrtc::ChannelState::Connecting;
    // Moved by the test alone; sends do not add to it.
    std::uint64_t buffered = 0;
    // When false, sends fail even on an open channel.
    bool accepts = true;
    std::vector<std::pair<QByteArray, bool>> sent; // bytes, binary
    int closes = 0;
    // Zero means no limit. It applies to deliver() only, not to sends.
    std::size_t maxMessage = 0;
    // Set: every accepted send is handed on, as the other side's channel
    // would receive it.
    std::function<void(const QByteArray&, bool binary)> carry;

    QString label() const override { return name; }
    void setMaxMessageBytes(std::size_t bytes) override { maxMessage = bytes; }
    bool ordered() const override { return options.ordered; }
    std::optional<int> id() const override { return options.negotiatedId; }
    webrtc::ChannelState state() const override { return current; }
    std::uint64_t bufferedAmount() const override { return buffered; }
    bool sendText(const QByteArray& utf8) override { return send(utf8, false); }
    bool sendBinary(const QByteArray& bytes) override { return send(bytes, true); }
    void close() override
    {
        // onState is not called here; a test that wants the closing reported calls become() with
        // Closed.
        ++closes;
        current = webrtc::ChannelState::Closed;
    }

    // What the library would report.
    void become(webrtc::ChannelState state)
    {
        // Stored before the callback runs, so a handler that asks state() gets the new value.
        current = state;
        if (onState)
            onState(state);
    }
    // A message from the other side that waited `waited` before reaching
    // the main thread; over the limit it is dropped as the library's thread
    // would.
    void deliver(const QByteArray& bytes, bool binary, std::chrono::nanoseconds waited = {})
    {
        // Only sizes strictly above the limit are dropped: with a limit of 1024, a message of 1024
        // bytes arrives and one of 1025 does not.
        if (maxMessage && std::size_t(bytes.size()) > maxMessage)
            return;
        if (onMessage)
            onMessage(bytes, binary, waited);
    }

private:
    bool send(const QByteArray& bytes, bool binary)
    {
        // A refused send is neither recorded nor carried.
        if (current != webrtc::ChannelState::Open || !accepts)
            return false;
        // Recorded before it is carried, so if carry leads to another send on this channel, the
        // list still shows them in the order they were made.
        sent.emplace_back(bytes, binary);
        if (carry)
            carry(bytes, binary);
        return true;
    }
};

// Keeps every frame pushed and the latest encoding limits. An absent value overwrites an earlier
// one, so the fields show the last call and not a merge of calls.
class FakeVideoSender final : public webrtc::VideoSender {
public:
    std::vector<webrtc::VideoFrame> frames;
    std::optional<int> maxBitrateBps, maxFramerate;
    std::optional<double> scaleDownBy;

    void push(const webrtc::VideoFrame& frame) override { frames.push_back(frame); }
    void setEncoding(std::optional<int> bitrate, std::optional<int> framerate, std::optional<double> scale) override
    {
        maxBitrateBps = bitrate;
        maxFramerate = framerate;
        scaleDownBy = scale;
    }
};

// A connection that answers at once with scripted descriptions; a set
// `failNext` makes the next asynchronous operation throw it.
class FakePeerConnection final : public webrtc::PeerConnection {
public:
    webrtc::Configuration configuration;
    // Both descriptions are handed out as they stand; nothing here parses them or checks them
    // against each other.
    QString offerSdp = QStringLiteral("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\n");
    QString answerSdp = QStringLiteral("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\n");
    std::optional<QString> failNext;
    std::vector<webrtc::SessionDescription> localDescriptions, remoteDescriptions;
    std::vector<webrtc::IceCandidate> addedCandidates;
    // Only channels made by createDataChannel() are listed; those from open() are not, so
    // channel() does not find them.
    std::vector<std::shared_ptr<FakeDataChannel>> channels;
    // The latest sender; a second addVideoTrack() replaces it here, while the earlier one lives on
    // with whoever holds it.
    std::shared_ptr<FakeVideoSender> sender;
    bool refuseChannels = false, refuseTrack = false, refuseServers = false, refusePreferences = false;
    std::vector<std::vector<webrtc::IceServer>> serverUpdates;
    std::vector<std::vector<webrtc::VideoCodec>> preferences;
    // Setting a description does not move this; the test does.
    webrtc::SignalingState signaling = webrtc::SignalingState::Stable;
    webrtc::ConnectionState connection = webrtc::ConnectionState::New;
    // Set: the link's packet count the peer watches; the test moves it.
    std::optional<std::uint64_t> packets;
    int closes = 0;
    // What the next statistics call answers; with `holdStatistics` the call
    // waits until the test calls `answerStatistics()`.
    webrtc::StatisticsReport report;
    bool holdStatistics = false;
    int statisticsCalls = 0;
    // Compared member by member, so an absent bound equals only another absent one, not zero.
    struct Bounds {
        std::optional<int> minimum, current, maximum;
        bool operator==(const Bounds&) const = default;
    };
    std::vector<Bounds> bounds;

    QCoro::Task<webrtc::SessionDescription> createOffer() override
    {
        fail();
        co_return webrtc::SessionDescription{webrtc::SdpType::Offer, offerSdp};
    }
    QCoro::Task<webrtc::SessionDescription> createAnswer() override
    {
        fail();
        co_return webrtc::SessionDescription{webrtc::SdpType::Answer, answerSdp};
    }
    QCoro::Task<> setLocalDescription(webrtc::SessionDescription description) override
    {
        // Failing comes before recording, so localDescriptions holds only the descriptions that
        // were accepted. The remote descriptions and candidates below keep the same order.
        fail();
        localDescriptions.push_back(std::move(description));
        co_return;
    }
    QCoro::Task<> setRemoteDescription(webrtc::SessionDescription description) override
    {
        fail();
        remoteDescriptions.push_back(std::move(description));
        co_return;
    }
    QCoro::Task<> addIceCandidate(webrtc::IceCandidate candidate) override
    {
        fail();
        addedCandidates.push_back(std::move(candidate));
        co_return;
    }

    // A promise dropped unfinished never wakes its waiter: finish them.
    ~FakePeerConnection() override { answerStatistics(); }

    QCoro::Task<webrtc::StatisticsReport> statistics() override
    {
        // Counted before fail(), so a call that throws still counts.
        ++statisticsCalls;
        fail();
        // Copied first: a held call may resume after this connection is gone.
        webrtc::StatisticsReport answer = report;
        if (holdStatistics) {
            // Both the list and this suspended call own the promise, so it stays alive whichever
            // lets go first.
            auto promise = std::make_shared<QPromise<void>>();
            m_held.push_back(promise);
            QFuture<void> answered = promise->future();
            co_await answered;
        }
        co_return answer;
    }
    void answerStatistics()
    {
        // The list is taken out first, so a call that becomes held while these finish waits for
        // the next answer. Calls are released in the order they arrived.
        for (const auto& promise : std::exchange(m_held, {})) {
            promise->start();
            promise->finish();
        }
    }
    void setBitrateBounds(std::optional<int> minimum, std::optional<int> current, std::optional<int> maximum) override
    {
        bounds.push_back({minimum, current, maximum});
    }

    webrtc::SignalingState signalingState() const override { return signaling; }
    webrtc::ConnectionState connectionState() const override { return connection; }
    std::optional<std::uint64_t> inboundPackets() const override { return packets; }
    bool setIceServers(const std::vector<webrtc::IceServer>& servers) override
    {
        // A refused update leaves no trace, so serverUpdates lists accepted ones only; codec
        // preferences work the same way.
        if (refuseServers)
            return false;
        serverUpdates.push_back(servers);
        return true;
    }
    std::shared_ptr<webrtc::DataChannel> createDataChannel(const QString& label,
                                                           const webrtc::ChannelOptions& options) override
    {
        if (refuseChannels)
            return nullptr;
        // The channel starts out Connecting, so its sends fail until the test calls become() with
        // Open.
        auto channel = std::make_shared<FakeDataChannel>();
        channel->name = label;
        channel->options = options;
        channels.push_back(channel);
        return channel;
    }
    std::shared_ptr<webrtc::VideoSender> addVideoTrack(const QString&, const QString&) override
    {
        if (refuseTrack)
            return nullptr;
        sender = std::make_shared<FakeVideoSender>();
        return sender;
    }
    bool setCodecPreferences(const std::vector<webrtc::VideoCodec>& codecs) override
    {
        if (refusePreferences)
            return false;
        preferences.push_back(codecs);
        return true;
    }
    void close() override
    {
        ++closes;
        // With the callbacks gone, a later become() or generate() changes fields at most and
        // reaches nobody, and the closing itself is not reported. Held statistics calls stay held
        // until answerStatistics() or destruction.
        onConnectionState = nullptr;
        onIceCandidate = nullptr;
        onDataChannel = nullptr;
        onVideoFrame = nullptr;
        connection = webrtc::ConnectionState::Closed;
    }

    // What the library would report.
    void become(webrtc::ConnectionState state)
    {
        connection = state;
        if (onConnectionState)
            onConnectionState(state);
    }
    void generate(const webrtc::IceCandidate& candidate)
    {
        if (onIceCandidate)
            onIceCandidate(candidate);
    }
    // `ready` sees the channel before the connection reports it.
    std::shared_ptr<FakeDataChannel> open(const QString& label, bool ordered = true,
                                          const std::function<void(FakeDataChannel&)>& ready = {})
    {
        // Plays a channel opened by the other side. Unlike one from createDataChannel() it is Open
        // at once, so a handler may send on it straight away.
        auto channel = std::make_shared<FakeDataChannel>();
        channel->name = label;
        channel->options.ordered = ordered;
        channel->current = webrtc::ChannelState::Open;
        if (ready)
            ready(*channel);
        // With no handler installed the channel goes unreported, but the test still gets it back.
        if (onDataChannel)
            onDataChannel(channel);
        return channel;
    }
    // Labels may repeat; the oldest match wins, and null means none was made.
    std::shared_ptr<FakeDataChannel> channel(const QString& label) const
    {
        for (const auto& c : channels) {
            if (c->name == label)
                return c;
        }
        return nullptr;
    }

private:
    std::vector<std::shared_ptr<QPromise<void>>> m_held;

    void fail()
    {
        // Cleared before the throw, so exactly one operation fails: with failNext set to "x", the
        // next createOffer() throws an Error saying "x" and the one after succeeds. The callers
        // are coroutines, so the exception surfaces where the task is awaited, not where it is
        // made.
        if (failNext) {
            const QString message = *failNext;
            failNext.reset();
            throw webrtc::Error(message.toStdString());
        }
    }
};

// The library: hands out fake connections the test keeps; `unavailable`
// makes connect throw.
class FakeWebRtc final : public webrtc::WebRtc {
public:
    bool unavailable = false;
    std::vector<webrtc::VideoCodec> sendCodecs, receiveCodecs;
    // A pointer is valid only while the caller of connect() keeps that connection; entries are not
    // removed when it goes.
    std::vector<FakePeerConnection*> connections; // not owned
    // Sees every connection as it is made (to make it refuse something).
    std::function<void(FakePeerConnection&)> prepare;

    std::unique_ptr<webrtc::PeerConnection> connect(const webrtc::Configuration& configuration) override
    {
        // A failed connect adds nothing to connections and does not run prepare.
        if (unavailable)
            throw webrtc::Error("unavailable");
        auto made = std::make_unique<FakePeerConnection>();
        made->configuration = configuration;
        // Runs before the caller has the connection, so refuse flags and failNext are in place for
        // its very first operation.
        if (prepare)
            prepare(*made);
        connections.push_back(made.get());
        return made;
    }
    std::vector<webrtc::VideoCodec> videoCodecs(webrtc::CodecDirection direction) override
    {
        return direction == webrtc::CodecDirection::Send ? sendCodecs : receiveCodecs;
    }
};

} // namespace molvik::test
