#pragma once

#include "meetings/MeetingService.h"

#include <QCoroTask>

#include <optional>
#include <set>

namespace molvik {

// Which call services are in a call right now. Reading the signs of a call is
// not available yet: every sample ends without a verdict.
class MeetingSignals {
public:
    virtual ~MeetingSignals() = default;

    // tracking: the call the centre follows; excluding: services switched off.
    // None when the signs could not be read or are unclear.
    virtual QCoro::Task<std::optional<std::set<MeetingService>>>
    current(std::optional<MeetingService> tracking, std::set<MeetingService> excluding);
};

} // namespace molvik
