#pragma once

#include "remote/protocol/RemotePeer.h"

#include <vector>

namespace molvik::test {

// What a peer told its owner, callback by callback.
struct PeerReports {
    std::vector<QByteArray> inputs, apps;
    std::vector<std::pair<QByteArray, bool>> voice;
    std::vector<QSize> videos;
    std::vector<bool> recoveries;
    int connects = 0, failures = 0, interruptions = 0, closings = 0;

    // Every callback but `send`; with `transport` the two optional ones too.
    void listen(remote::RemotePeer& peer, bool transport = true)
    {
        peer.input = [this](QByteArray b) { inputs.push_back(b); };
        peer.appMessage = [this](QByteArray b) { apps.push_back(b); };
        peer.voiceMessage = [this](QByteArray b, bool audio) { voice.emplace_back(b, audio); };
        peer.video = [this](QSize s) { videos.push_back(s); };
        peer.recoveryChanged = [this](bool on) { recoveries.push_back(on); };
        peer.connected = [this] { ++connects; };
        peer.failure = [this] { ++failures; };
        if (transport) {
            peer.transportInterrupted = [this] { ++interruptions; };
            peer.transportClosed = [this] { ++closings; };
        }
    }
};

} // namespace molvik::test
