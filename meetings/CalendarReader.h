#pragma once

#include "meetings/MeetingCalendar.h"
#include "meetings/MeetingService.h"

#include <QDateTime>
#include <QFuture>

#include <memory>
#include <optional>

namespace molvik {

// The one lookup worker of a calendar: reads the desktop's calendars (every
// enabled calendar of the session's data server, online accounts included)
// on a thread of its own, one lookup after another, so the main thread never
// waits on the calendar service. Its connection to the server is made on the
// first lookup and kept; the events are read afresh each time.
class CalendarReader {
public:
    CalendarReader();
    ~CalendarReader();
    CalendarReader(const CalendarReader&) = delete;
    CalendarReader& operator=(const CalendarReader&) = delete;

    // The suggestion for a call of service at now. The future always ends
    // with one answer, none also when the reader goes away first.
    QFuture<std::optional<MeetingSuggestion>> suggestion(MeetingService service, QDateTime now);

private:
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace molvik
