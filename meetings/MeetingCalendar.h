#pragma once

#include "meetings/MeetingService.h"

#include <QCoroTask>
#include <QDateTime>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

// What the meeting centre receives for a detected call.
struct MeetingSuggestion {
    QString title;
    QStringList attendees;
    bool operator==(const MeetingSuggestion&) const = default;
};

// The stored values follow the platform's numbering.
enum class CalendarAuthorization { notDetermined = 0, restricted = 1, denied = 2, fullAccess = 3, writeOnly = 4 };

// Reads the calendar for the title and guests of a confirmed call. Its three
// operations are fixed at creation; tests hand in their own.
class MeetingCalendar {
public:
    std::function<CalendarAuthorization()> status;
    // Asks for full access; false when refused or when asking failed.
    std::function<QCoro::Task<bool>()> request;
    std::function<QCoro::Task<std::optional<MeetingSuggestion>>(MeetingService, QDateTime)> read;

    // The desktop's calendars. No calendar is reachable yet: access reads as
    // restricted, so nothing is asked and nothing is suggested.
    static std::shared_ptr<MeetingCalendar> makeDefault();

    QCoro::Task<bool> requestAccess();
    QCoro::Task<std::optional<MeetingSuggestion>> suggestion(MeetingService service, QDateTime now);
};

} // namespace molvik
