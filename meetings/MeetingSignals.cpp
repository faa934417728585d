#include "meetings/MeetingSignals.h"

namespace molvik {

QCoro::Task<std::optional<std::set<MeetingService>>>
MeetingSignals::current(std::optional<MeetingService>, std::set<MeetingService> excluding)
{
    if (excluding.size() == kAllMeetingServices.size())
        co_return std::set<MeetingService>{};
    co_return std::nullopt;
}

} // namespace molvik
