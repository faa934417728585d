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

    // The desktop's calendars, read through the session's calendar data
    // server. Linux asks nothing: access is full while the server is running
    // or can be started on the session bus, and restricted otherwise. Until
    // the bus has answered the first time it reads as not determined, and
    // request() waits for that answer.
    static std::shared_ptr<MeetingCalendar> makeDefault();
    // The same, with the server looked for on the named Qt D-Bus connection
    // (a test's own bus); the events are always read from the session bus.
    static std::shared_ptr<MeetingCalendar> makeDefault(const QString& busConnection);

    QCoro::Task<bool> requestAccess();
    QCoro::Task<std::optional<MeetingSuggestion>> suggestion(MeetingService service, QDateTime now);
};

} // namespace molvik
