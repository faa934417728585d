/*
 * Turns a stream of readings into calls with a lifetime, one Signal per service. sample() is the
 * only place that creates, confirms or erases entries, and it rebuilds the current set each time;
 * the other methods read that state, apart from dismiss(), which marks an existing entry. Erasing
 * an entry also forgets its dismissal, so a later call of the same service is offered again.
 */
#include "meetings/CallPresence.h"

namespace molvik {

namespace {
constexpr double kConfirmAfter = 1.5;
constexpr double kGapAfter = 5;
constexpr double kGoneAfter = 12;
} // namespace

void CallPresence::sample(const std::optional<std::set<MeetingService>>& services, double now)
{
    m_current.clear();
    for (MeetingService s : kAllMeetingServices) {
        auto entry = m_signals.find(s);
        const bool known = entry != m_signals.end();
        if (services && services->contains(s)) {
            Signal next;
            if (known) {
                // A gap restarts the clock but not the confirmation, which is carried over below.
                // missingSince is not copied, so being seen ends an absence.
                next.since = now - entry->second.last > kGapAfter ? now : entry->second.since;
                next.confirmed = entry->second.confirmed;
                next.dismissed = entry->second.dismissed;
            } else {
                next.since = now;
            }
            // First seen at 10.0, a service is confirmed by a reading at 11.5.
            next.confirmed = next.confirmed || now - next.since >= kConfirmAfter;
            next.last = now;
            m_signals[s] = next;
            if (next.confirmed)
                m_current.insert(s);
        } else if (!known) {
            continue;
        } else if (!entry->second.confirmed) {
            // Unconfirmed entries get no grace: one reading without the service, even one without
            // a verdict, drops them.
            m_signals.erase(entry);
        } else if (services) {
            Signal& signal = entry->second;
            // Last seen at 100 and missing from 101 on, with a reading each second, a call is
            // erased at 113.
            const double absent =
                now - signal.last > kGapAfter || !signal.missingSince ? now : *signal.missingSince;
            if (now - absent >= kGoneAfter) {
                m_signals.erase(entry);
            } else {
                // Updated during an absence too, so that the gap is measured between readings
                // rather than from the last sighting.
                signal.last = now;
                signal.missingSince = absent;
            }
        } else {
            // No verdict: an absence has to start over, and the reading does
            // not count as one that saw the service gone.
            entry->second.missingSince.reset();
        }
    }
}

std::optional<MeetingService> CallPresence::next() const
{
    for (MeetingService s : kAllMeetingServices) {
        auto entry = m_signals.find(s);
        if (m_current.contains(s) && entry != m_signals.end() && !entry->second.dismissed)
            return s;
    }
    return std::nullopt;
}

std::set<MeetingService> CallPresence::ongoing() const
{
    std::set<MeetingService> result;
    for (const auto& [service, signal] : m_signals) {
        if (signal.confirmed)
            result.insert(service);
    }
    return result;
}

void CallPresence::dismiss(MeetingService service)
{
    auto entry = m_signals.find(service);
    if (entry != m_signals.end())
        entry->second.dismissed = true;
}

bool CallPresence::dismissed(MeetingService service) const
{
    auto entry = m_signals.find(service);
    return entry != m_signals.end() && entry->second.dismissed;
}

} // namespace molvik
