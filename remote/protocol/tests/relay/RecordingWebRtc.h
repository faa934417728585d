#pragma once

#include "platform/linux/GstWebRtc.h"
#include "remote/protocol/tests/relay/TurnRelay.h"

#include <QStringList>

#include <string>
#include <vector>

namespace molvik::test {

// The library, remembering each connection it made so a test can cut it or
// say where it stood.
class RecordingWebRtc final : public webrtc::WebRtc {
public:
    explicit RecordingWebRtc(Clock& clock) : real(clock) {}
    std::unique_ptr<webrtc::PeerConnection> connect(const webrtc::Configuration& configuration) override
    {
        auto made = real.connect(configuration);
        connections.push_back(made.get());
        return made;
    }
    std::vector<webrtc::VideoCodec> videoCodecs(webrtc::CodecDirection direction) override
    {
        return real.videoCodecs(direction);
    }

    // Why a link did not come up: the states and candidates of the last
    // `open` connections made (still open, oldest first) and the relay's
    // last lines.
    std::string report(const TurnRelay& turn, std::size_t open = 2) const
    {
        std::string text;
        for (std::size_t i = connections.size() > open ? connections.size() - open : 0; i < connections.size(); ++i)
            text += "\nconnection " + std::to_string(i) + ": " + GstWebRtc::describe(*connections[i]).toStdString();
        QStringList lines = turn.log().split(u'\n', Qt::SkipEmptyParts);
        if (lines.size() > 40)
            lines = lines.mid(lines.size() - 40);
        return text + "\nrelay log:\n" + lines.join(u'\n').toStdString();
    }

    GstWebRtc real;
    std::vector<webrtc::PeerConnection*> connections;
};

} // namespace molvik::test
