#pragma once

#include "platform/WebRtc.h"
#include "remote/protocol/RemoteQuality.h"
#include "remote/protocol/RemoteVideoSample.h"

#include <optional>

namespace molvik::remote {

// Chooses the host's encoding profile from each second's link figures: down
// fast when loss or the send queue shows congestion, up slowly once the
// link has proved itself. Without a send-side estimate or queue figure the
// rules fall back to loss and frames. A plain value owned by the peer.
class RemoteVideoPolicy {
public:
    // Lightest first: a lower value is always the more conservative one.
    enum class Profile { responsive = 0, constrained = 1, balanced = 2, full = 3 };
    struct Encoding {
        int maxBitrateBps = 0;
        int maxFramerate = 0;
        double scaleResolutionDownBy = 1.0;
    };
    enum class Floor { unchanged, release, set };
    static constexpr int kFloorBps = 12'000'000;
    static constexpr int kReleasedFloorBps = 30'000;

    // None outside 0…3.
    static std::optional<Profile> profile(int raw);
    static Encoding encoding(Profile profile);
    static void apply(Profile profile, webrtc::VideoSender& sender);

    // A session that starts on a relay begins lighter and climbs faster
    // until its first change.
    explicit RemoteVideoPolicy(bool startOnRelay);

    // The new profile when this second made the policy switch.
    std::optional<Profile> observe(const RemoteQuality& quality, const RemoteVideoSample& sample);
    // Whether the direct route's estimation floor (kFloorBps) is due or
    // must go; asked only when the session has a local route.
    Floor directFloor(const RemoteQuality& quality, const RemoteVideoSample& sample);

    Profile current() const { return m_profile; }
    bool probingRelay() const { return m_probingRelay; }
    bool floorActive() const { return m_floorActive; }

private:
    Profile recommendation(const RemoteQuality& quality, const RemoteVideoSample& sample) const;
    Profile switchTo(Profile profile);

    bool m_floorActive = false;
    int m_floorHealthy = 0;
    int m_floorCooldown = 0;
    int m_floorBackoff = 30;
    Profile m_profile = Profile::full;
    int m_pressureSamples = 0;
    int m_severeSamples = 0;
    int m_backlogSamples = 0;
    int m_recoverySamples = 0;
    bool m_probingRelay = false;
};

} // namespace molvik::remote
