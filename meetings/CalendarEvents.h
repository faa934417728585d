#pragma once

// GLib's headers name struct members "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libecal/libecal.h>
#pragma pop_macro("signals")

#include "meetings/CalendarMeeting.h"

#include <memory>
#include <optional>

namespace molvik {

// A GLib object owned by one holder.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GOwned = std::unique_ptr<T, GObjectUnref>;

// One occurrence of a calendar event as a candidate, or none for what is never
// suggested: not an event, cancelled, all day, without start or title, or
// declined by the user. user is the calendar's address for its owner (empty
// when it has none); floating times are read in floatingZone.
// A calendar time as a moment: in its own zone, UTC, or else floatingZone.
QDateTime calendarMoment(const ICalTime* time, ICalTimezone* floatingZone);

std::optional<CalendarMeeting> calendarMeeting(ICalComponent* event, const ICalTime* start, const ICalTime* end,
                                               ICalTimezone* floatingZone, const QString& user);

} // namespace molvik
