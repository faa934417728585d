#pragma once

#include "platform/Clock.h"
#include "platform/WebRtc.h"

#include <functional>

namespace molvik {

// The WebRTC port on GStreamer's webrtcbin with libnice. Every library
// callback arrives on a streaming thread and is re-posted to the main thread;
// nothing here waits on a GStreamer promise. A picture the frame rate cap
// holds back goes out on the clock's timer, on the clock's thread.
class GstWebRtc final : public webrtc::WebRtc {
public:
    explicit GstWebRtc(Clock& clock);
    ~GstWebRtc() override;

    std::unique_ptr<webrtc::PeerConnection> connect(const webrtc::Configuration& configuration) override;
    std::vector<webrtc::VideoCodec> videoCodecs(webrtc::CodecDirection direction) override;

    // A relay URL as webrtcbin takes it: "turn:host:port?transport=udp" with
    // user and credential percent-encoded into it; empty for anything else.
    static QString turnUrl(const QString& url, const QString& username, const QString& credential);

    // Tests: every packet from the network is dropped where it is counted,
    // as in an outage; false for a connection of another library.
    static bool blockInbound(webrtc::PeerConnection& connection, bool blocked);
    // Tests: the media (RTP) packets a block has dropped.
    static std::optional<std::uint64_t> droppedMediaPackets(webrtc::PeerConnection& connection);
    // Tests: the connection's states and the candidates it gathered and was
    // given, for a failure to print; empty for a connection of another library.
    static QString describe(webrtc::PeerConnection& connection);
    // Tests: released runs, on any thread, once the connection's webrtcbin
    // and its ICE agent are both finalized; false for a connection of
    // another library or one already closed.
    static bool watchRelease(webrtc::PeerConnection& connection, std::function<void()> released);

private:
    bool ready();
    Clock& clock_;
    int state_ = 0; // 0 untried, 1 ready, -1 unavailable
};

} // namespace molvik
