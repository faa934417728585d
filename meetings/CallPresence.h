#pragma once

#include "meetings/MeetingService.h"

#include <map>
#include <optional>
#include <set>

namespace molvik {

// Smooths the call sampler's readings into steady calls: a call counts once
// seen for 1.5 s, survives 12 s of absence, and a gap of over 5 s between
// readings restarts both clocks. Time comes with each reading, in seconds of
// one monotonic clock.
class CallPresence {
public:
    // services: the services seen now; none when the reading gave no verdict.
    void sample(const std::optional<std::set<MeetingService>>& services, double now);

    // Confirmed and present in the latest reading.
    const std::set<MeetingService>& current() const { return m_current; }
    // The first current service the user has not answered for yet.
    std::optional<MeetingService> next() const;
    // Confirmed, whether present or missing.
    std::set<MeetingService> ongoing() const;

    // The user answered for this call; kept while its entry lives.
    void dismiss(MeetingService service);
    bool dismissed(MeetingService service) const;

private:
    struct Signal {
        double since = 0;
        double last = 0;
        std::optional<double> missingSince;
        bool confirmed = false;
        bool dismissed = false;
    };

    std::map<MeetingService, Signal> m_signals;
    std::set<MeetingService> m_current;
};

} // namespace molvik
