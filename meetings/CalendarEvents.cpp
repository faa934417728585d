/*
 * Turns one occurrence of an iCalendar event into a CalendarMeeting, or into nothing when the
 * event cannot be suggested. calendarMeeting() rules events out first, then copies their texts,
 * converts both times to UTC through calendarMoment() and gathers names from the organizer and the
 * attendees. Attendees come last, and one of them can still discard the whole result: the user's
 * own entry, if it is declined.
 */
#include "meetings/CalendarEvents.h"

#include <QDateTime>

#include <memory>

namespace molvik {

namespace {

// Null becomes none, while an empty string stays a value, so an event with an empty summary still
// gets past the title check in calendarMeeting().
std::optional<QString> text(const gchar* value)
{
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

// "mailto:Ada@Example.org" and "ada@example.org" are one address.
QString address(const gchar* value)
{
    QString written = QString::fromUtf8(value ? value : "").trimmed();
    if (written.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        written.remove(0, 7);
    return written.toLower();
}

std::optional<QString> commonName(ICalProperty* property)
{
    GOwned<ICalParameter> cn(i_cal_property_get_first_parameter(property, I_CAL_CN_PARAMETER));
    if (!cn)
        return std::nullopt;
    return text(i_cal_parameter_get_cn(cn.get()));
}

struct Attendee {
    std::optional<QString> name;
    bool user = false;
    bool declined = false;
    // Holds unless a parameter says otherwise, so an attendee written without a status or a type
    // counts as able to join.
    bool mayJoin = true;
};

Attendee attendee(ICalProperty* property, const QString& user)
{
    Attendee seen;
    seen.name = commonName(property);
    // user must already have gone through address(), as the comparison is exact. The empty test
    // keeps an attendee without an address from matching an owner without one.
    seen.user = !user.isEmpty() && address(i_cal_property_get_attendee(property)) == user;
    if (GOwned<ICalParameter> status{i_cal_property_get_first_parameter(property, I_CAL_PARTSTAT_PARAMETER)}) {
        const ICalParameterPartstat value = i_cal_parameter_get_partstat(status.get());
        seen.declined = value == I_CAL_PARTSTAT_DECLINED;
        seen.mayJoin = !seen.declined && value != I_CAL_PARTSTAT_DELEGATED;
    }
    if (GOwned<ICalParameter> type{i_cal_property_get_first_parameter(property, I_CAL_CUTYPE_PARAMETER)}) {
        const ICalParameterCutype value = i_cal_parameter_get_cutype(type.get());
        if (value == I_CAL_CUTYPE_ROOM || value == I_CAL_CUTYPE_RESOURCE || value == I_CAL_CUTYPE_GROUP)
            seen.mayJoin = false;
    }
    return seen;
}

} // namespace

// A UTC time ignores floatingZone, and a null floatingZone falls back to UTC. For example, 09:00
// without a zone, read in a floatingZone two hours ahead of UTC, gives 07:00 UTC.
QDateTime calendarMoment(const ICalTime* time, ICalTimezone* floatingZone)
{
    ICalTimezone* zone = i_cal_time_get_timezone(time);
    if (i_cal_time_is_utc(time) || (!zone && !floatingZone))
        zone = i_cal_timezone_get_utc_timezone();
    else if (!zone)
        zone = floatingZone;
    return QDateTime::fromSecsSinceEpoch(i_cal_time_as_timet_with_zone(time, zone), Qt::UTC);
}

std::optional<CalendarMeeting> calendarMeeting(ICalComponent* event, const ICalTime* start, const ICalTime* end,
                                               ICalTimezone* floatingZone, const QString& user)
{
    if (!event || i_cal_component_isa(event) != I_CAL_VEVENT_COMPONENT || !start || !end ||
        i_cal_time_is_null_time(start) || i_cal_time_is_null_time(end))
        return std::nullopt;
    if (i_cal_component_get_status(event) == I_CAL_STATUS_CANCELLED)
        return std::nullopt;
    GOwned<ICalTime> written(i_cal_component_get_dtstart(event));
    if (!written || i_cal_time_is_null_time(written.get()) || i_cal_time_is_date(written.get()) ||
        i_cal_time_is_date(start))
        return std::nullopt;
    const std::optional<QString> title = text(i_cal_component_get_summary(event));
    if (!title)
        return std::nullopt;

    CalendarMeeting meeting;
    meeting.title = *title;
    meeting.start = calendarMoment(start, floatingZone);
    meeting.end = calendarMoment(end, floatingZone);
    meeting.location = text(i_cal_component_get_location(event));
    meeting.notes = text(i_cal_component_get_description(event));
    if (GOwned<ICalProperty> url{i_cal_component_get_first_property(event, I_CAL_URL_PROPERTY)}) {
        if (const gchar* link = i_cal_property_get_url(url.get()))
            meeting.url = QUrl(QString::fromUtf8(link));
    }
    // An organizer is often listed as an attendee too. The repeated name stays in the list here
    // and is dropped in CalendarMeeting::suggestion().
    if (GOwned<ICalProperty> organizer{i_cal_component_get_first_property(event, I_CAL_ORGANIZER_PROPERTY)}) {
        if (const std::optional<QString> name = commonName(organizer.get()))
            meeting.names << *name;
    }
    const QString own = address(user.toUtf8().constData());
    // The event itself keeps the position of this walk, so nothing in the loop may start another
    // property walk on it.
    for (GOwned<ICalProperty> property{i_cal_component_get_first_property(event, I_CAL_ATTENDEE_PROPERTY)}; property;
         property.reset(i_cal_component_get_next_property(event, I_CAL_ATTENDEE_PROPERTY))) {
        const Attendee seen = attendee(property.get(), own);
        if (seen.user && seen.declined)
            return std::nullopt;
        if (!seen.user && seen.mayJoin && seen.name)
            meeting.names << *seen.name;
    }
    return meeting;
}

} // namespace molvik
