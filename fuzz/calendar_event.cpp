// A calendar event as an invitation can write it: what the reader takes of it
// is plain text, and every call service meets it as a candidate.
#include "meetings/CalendarEvents.h"

#include "fuzz/Fuzz.h"
#include "platform/DisplayText.h"

#include <vector>

using namespace molvik;

namespace {

// Serves the raw input as well as the titles and names of a suggestion, so text meets the same
// rules by either path. An absent text passes.
void checkShown(const std::optional<QString>& shown)
{
    if (!shown)
        return;
    FUZZ_CHECK(!shown->isEmpty() && !hasControlOrBidi(*shown) && !shown->contains(u'@'));
    FUZZ_CHECK(shown->trimmed() == *shown && !shown->contains(QLatin1String("  ")));
    // Cleaning must settle in one pass: a shown "Team call" has to come back as "Team call", not
    // change again or vanish.
    FUZZ_CHECK(CalendarMeeting::displayText(*shown) == shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzz::bytes(data, size);
    for (const QString& link : httpsLinks(QString::fromUtf8(text)))
        FUZZ_CHECK(link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) && link.size() > 8);
    checkShown(CalendarMeeting::displayText(QString::fromUtf8(text)));

    // The parser takes a C string and stops at the first zero byte, while the checks above see the
    // whole input.
    GOwned<ICalComponent> event(i_cal_component_new_from_string(text.constData()));
    if (!event)
        return 0;
    GOwned<ICalTime> start(i_cal_component_get_dtstart(event.get()));
    GOwned<ICalTime> end(i_cal_component_get_dtend(event.get()));
    const std::optional<CalendarMeeting> meeting = calendarMeeting(
        event.get(), start.get(), end.get(), i_cal_timezone_get_utc_timezone(), QStringLiteral("me@example.org"));
    if (!meeting)
        return 0;
    // The list holds just this meeting and the time asked is its own start, so a suggestion's
    // texts come from this event.
    const std::vector<CalendarMeeting> candidates{*meeting};
    for (const MeetingService service : kAllMeetingServices) {
        const std::optional<MeetingSuggestion> found = CalendarMeeting::suggestion(service, meeting->start, candidates);
        if (!found)
            continue;
        checkShown(found->title);
        for (const QString& name : found->attendees)
            checkShown(name);
    }
    return 0;
}
