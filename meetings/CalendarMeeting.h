#pragma once

#include "meetings/MeetingCalendar.h"
#include "meetings/MeetingService.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <set>
#include <vector>

namespace molvik {

// How far ahead of now an event may start and still be the call.
inline constexpr qint64 kCalendarLookAheadSeconds = 300;

// One calendar event that may be the detected call.
struct CalendarMeeting {
    QString title;
    QDateTime start;
    QDateTime end;
    std::optional<QUrl> url;
    std::optional<QString> location;
    std::optional<QString> notes;
    // The organiser first, then the attendees who may join, in the event's
    // order.
    QStringList names;

    // The services the event's own link and the links in its location, notes
    // and title point to.
    std::set<MeetingService> linkedServices() const;
    // The service the location names on its own ("Zoom Meeting"), if any.
    std::optional<MeetingService> providerLabel() const;

    // The service of a meeting link: only https links without a user name,
    // on a service's own host and with one of its meeting paths.
    static std::optional<MeetingService> provider(const QUrl& link);
    // An event text as one line of plain text; none when nothing is left or
    // it reads as an address or a link. Anyone can send an invitation, so
    // controls and bidirectional formatting are dropped too.
    static std::optional<QString> displayText(const QString& text);
    // The best of the candidates for a call of service at now; none when
    // nothing fits or two equally good candidates differ.
    static std::optional<MeetingSuggestion> suggestion(MeetingService service, const QDateTime& now,
                                                       const std::vector<CalendarMeeting>& candidates);
};

// The https links in a text, as written. Stands in for a link detector: the
// other schemes give no service anyway.
QStringList httpsLinks(const QString& text);

} // namespace molvik
