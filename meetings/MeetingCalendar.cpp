#include "meetings/MeetingCalendar.h"

namespace molvik {

std::shared_ptr<MeetingCalendar> MeetingCalendar::makeDefault()
{
    auto calendar = std::make_shared<MeetingCalendar>();
    calendar->status = [] { return CalendarAuthorization::restricted; };
    calendar->request = []() -> QCoro::Task<bool> { co_return false; };
    calendar->read = [](MeetingService, QDateTime) -> QCoro::Task<std::optional<MeetingSuggestion>> {
        co_return std::nullopt;
    };
    return calendar;
}

QCoro::Task<bool> MeetingCalendar::requestAccess()
{
    switch (status()) {
    case CalendarAuthorization::fullAccess:
        co_return true;
    case CalendarAuthorization::notDetermined:
    case CalendarAuthorization::writeOnly:
    {
        const bool granted = co_await request();
        co_return granted && status() == CalendarAuthorization::fullAccess;
    }
    case CalendarAuthorization::restricted:
    case CalendarAuthorization::denied:
        break;
    }
    co_return false;
}

QCoro::Task<std::optional<MeetingSuggestion>> MeetingCalendar::suggestion(MeetingService service, QDateTime now)
{
    if (status() != CalendarAuthorization::fullAccess)
        co_return std::nullopt;
    auto found = co_await read(service, now);
    if (status() != CalendarAuthorization::fullAccess)
        co_return std::nullopt;
    co_return found;
}

} // namespace molvik
