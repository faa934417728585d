/*
 * Chooses the video sender's bitrate, frame rate and scale from successive quality samples. Each
 * sample first yields a recommendation that changes no state; observe then counts how long it
 * persists and switches only after enough samples in a row, faster downwards than upwards. The
 * level comparisons rely on the profile values rising from responsive to full. The direct-route
 * floor keeps its own counters but reads the current profile, so it depends on what observe last
 * chose.
 */
#include "remote/protocol/RemoteVideoPolicy.h"

#include <algorithm>
#include <cmath>

namespace molvik::remote {

namespace {

using Profile = RemoteVideoPolicy::Profile;

int level(Profile profile)
{
    return int(profile);
}

// Comparisons with an absent figure are false.
bool atLeast(const std::optional<double>& value, double bound)
{
    return value && *value >= bound;
}
bool below(const std::optional<double>& value, double bound)
{
    return value && *value < bound;
}

} // namespace

std::optional<Profile> RemoteVideoPolicy::profile(int raw)
{
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return Profile(raw);
}

RemoteVideoPolicy::Encoding RemoteVideoPolicy::encoding(Profile profile)
{
    switch (profile) {
    case Profile::responsive: return {800'000, 15, 2.0};
    case Profile::constrained: return {3'000'000, 20, 1.5};
    case Profile::balanced: return {7'000'000, 30, 1.0};
    case Profile::full: break;
    }
    return {12'000'000, 60, 1.0};
}

void RemoteVideoPolicy::apply(Profile profile, webrtc::VideoSender& sender)
{
    const Encoding e = encoding(profile);
    sender.setEncoding(e.maxBitrateBps, e.maxFramerate, e.scaleResolutionDownBy);
}

// A relay start begins at constrained in probing mode, which shortens the first climb to two
// samples. The first switch in either direction ends probing.
RemoteVideoPolicy::RemoteVideoPolicy(bool startOnRelay)
    : m_profile(startOnRelay ? Profile::constrained : Profile::full)
    , m_probingRelay(startOnRelay)
{
}

Profile RemoteVideoPolicy::recommendation(const RemoteQuality& quality, const RemoteVideoSample& sample) const
{
    const Profile p = m_profile;
    const auto& q = quality.sendQueueMilliseconds;
    const auto& l = quality.packetLossPercent;
    const auto& m = quality.megabitsPerSecond;
    const auto& r = quality.framesPerSecond;
    const bool limited = sample.bandwidthLimited;
    // Available bitrate in megabits per second. Zero, negative, infinite and NaN estimates count
    // as absent.
    std::optional<double> a;
    if (sample.availableBitrate && *sample.availableBitrate > 0 && std::isfinite(*sample.availableBitrate))
        a = *sample.availableBitrate / 1'000'000;

    const bool active = (atLeast(sample.sourceFPS, 4) && (q || (m && *m > 0))) || atLeast(r, 4) || atLeast(m, 0.5);
    if (!active) {
        // Too little flows to judge the link: climb only on a clear queue.
        const bool clear = below(q, 50) && !limited && r && *r > 0 && (!l || *l < 1);
        if (!clear)
            return p;
        if (p == Profile::responsive)
            return atLeast(a, 1.1) ? Profile::constrained : p;
        if (p == Profile::constrained) {
            if (a)
                return *a >= 2.6 ? Profile::balanced : p;
            return m_probingRelay ? Profile::balanced : p;
        }
        return p;
    }

    // The estimate counts only once the sender uses most of it.
    std::optional<double> e;
    // An estimate of 4 counts from 3 Mbit/s sent, since 4 * 0.75 = 3. Below that a low estimate
    // may only reflect a quiet screen, unless the sender reports that bandwidth limits it.
    if (a && (limited || (m && *a * 0.75 <= *m)))
        e = a;
    if (atLeast(q, 150) || below(e, 1.0))
        return Profile::responsive;
    if (atLeast(l, 5) || below(e, 2.0) || atLeast(q, 80))
        return p == Profile::responsive ? p : Profile::constrained;
    // Full is left below 4.0 but entered only from 5.0, so an estimate wavering between the two
    // does not make the profile flap. The lower levels keep similar gaps.
    if (p == Profile::full && (atLeast(l, 1.5) || below(e, 4.0)))
        return Profile::balanced;
    if (limited || atLeast(l, 1.0) || (!l && !a))
        return p;
    switch (p) {
    case Profile::responsive: return (!q || *q < 50) && atLeast(a, 1.1) ? Profile::constrained : p;
    case Profile::constrained:
        if (!a)
            return Profile::balanced;
        // The bitrate sent must fit in 80% of the estimate, with 3.0 assumed when it is unknown:
        // an estimate of 3.5 then gives 2.8 and stays, 4 gives 3.2 and climbs.
        return *a >= 2.6 && *a * 0.8 >= m.value_or(3.0) ? Profile::balanced : p;
    case Profile::balanced: return !a || *a >= 5.0 ? Profile::full : p;
    case Profile::full: break;
    }
    return p;
}

// The severe and backlog counts survive a switch, so a continuing drop goes on faster. From full,
// balanced twice and then constrained steps to balanced with one severe sample counted; two more
// constrained samples finish the drop.
Profile RemoteVideoPolicy::switchTo(Profile profile)
{
    m_profile = profile;
    m_probingRelay = false;
    m_pressureSamples = 0;
    m_recoverySamples = 0;
    return profile;
}

std::optional<Profile> RemoteVideoPolicy::observe(const RemoteQuality& quality, const RemoteVideoSample& sample)
{
    const Profile r = recommendation(quality, sample);
    const Profile p = m_profile;
    if (level(r) < level(p)) {
        ++m_pressureSamples;
        const bool stepDown = m_pressureSamples >= 3 && p == Profile::full;
        switch (r) {
        case Profile::balanced:
            m_severeSamples = m_backlogSamples = m_recoverySamples = 0;
            return stepDown ? std::optional(switchTo(Profile::balanced)) : std::nullopt;
        case Profile::constrained:
            ++m_severeSamples;
            m_backlogSamples = m_recoverySamples = 0;
            if (m_severeSamples >= 3)
                return switchTo(Profile::constrained);
            return stepDown ? std::optional(switchTo(Profile::balanced)) : std::nullopt;
        case Profile::responsive:
            ++m_severeSamples;
            ++m_backlogSamples;
            m_recoverySamples = 0;
            if (m_backlogSamples >= 2)
                return switchTo(Profile::responsive);
            // Reached when the backlog is new but the pressure is not: from balanced, two
            // constrained samples and one responsive make three severe ones. At constrained this
            // would switch to the level already held.
            if (m_severeSamples >= 3 && level(p) >= level(Profile::balanced))
                return switchTo(Profile::constrained);
            return stepDown ? std::optional(switchTo(Profile::balanced)) : std::nullopt;
        case Profile::full: break;
        }
        return std::nullopt;
    }
    // One sample that agrees with the current profile breaks every streak.
    if (r == p) {
        m_pressureSamples = m_severeSamples = m_backlogSamples = m_recoverySamples = 0;
        return std::nullopt;
    }
    m_pressureSamples = m_severeSamples = m_backlogSamples = 0;
    ++m_recoverySamples;
    const int needed = m_probingRelay ? 2 : p == Profile::responsive ? 3 : 6;
    if (m_recoverySamples >= needed)
        return switchTo(r);
    return std::nullopt;
}

// Reports changes only: set once when the floor becomes due, release once when a condition fails,
// unchanged otherwise. Absent figures do not count against the link.
RemoteVideoPolicy::Floor RemoteVideoPolicy::directFloor(const RemoteQuality& quality, const RemoteVideoSample& sample)
{
    const auto& loss = quality.packetLossPercent;
    const auto& queue = quality.sendQueueMilliseconds;
    const auto& rtt = quality.roundTripMilliseconds;
    const bool healthy = sample.route == RemoteQuality::Route::direct && m_profile == Profile::full
                         && (!loss || *loss < 1.0) && (!queue || *queue < 60) && (!rtt || *rtt < 20);
    if (!healthy) {
        m_floorHealthy = 0;
        if (!m_floorActive)
            return Floor::unchanged;
        m_floorActive = false;
        m_floorCooldown = m_floorBackoff;
        // Each release doubles the next cooldown up to 600 samples: after 400 comes 600, not 800.
        // A link that keeps failing is thus tried less and less often.
        m_floorBackoff = std::min(2 * m_floorBackoff, 600);
        return Floor::release;
    }
    // Only healthy samples use up the cooldown, and they do not count towards the next set.
    if (m_floorCooldown > 0) {
        --m_floorCooldown;
        return Floor::unchanged;
    }
    if (m_floorActive || (!rtt && !loss && !queue))
        return Floor::unchanged;
    ++m_floorHealthy;
    // A queue figure alone is weaker evidence than round trip or loss, so it needs four healthy
    // samples instead of two.
    const int due = rtt || loss ? 2 : 4;
    if (m_floorHealthy < due)
        return Floor::unchanged;
    m_floorActive = true;
    return Floor::set;
}

} // namespace molvik::remote
