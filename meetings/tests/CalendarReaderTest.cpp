/*
 * Checks the way from iCalendar text to a suggestion in three stages: a single event turned into a
 * candidate, access that follows the calendar server's name on a private bus, and whole lookups
 * against a data server with three written calendars. The two reader tests set up their services
 * only while MOLVIK_OWN_PROCESS is empty, then pass the matching environment to a run in a process
 * of its own and return. The dates are fixed in 2030, so the lookups do not depend on the present
 * day.
 */
#include "meetings/CalendarEvents.h"
#include "meetings/CalendarReader.h"
#include "meetings/MeetingCalendar.h"
#include "meetings/tests/MeetingPrinters.h"
#include "testsupport/Await.h"
#include "testsupport/CalendarServer.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"
#include "testsupport/OwnProcess.h"
#include "testsupport/PrivateBus.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <memory>

using namespace molvik;

namespace {

// One occurrence of a written event, at the times it gives.
std::optional<CalendarMeeting> occurrence(const char* vevent, const QString& user = {})
{
    // iCalendar lines end in a carriage return and a line feed, while the literals here hold bare
    // line feeds.
    const QByteArray text = QByteArray(vevent).replace("\n", "\r\n");
    GOwned<ICalComponent> event(i_cal_component_new_from_string(text.constData()));
    if (!event)
        return std::nullopt;
    GOwned<ICalTime> start(i_cal_component_get_dtstart(event.get()));
    GOwned<ICalTime> end(i_cal_component_get_dtend(event.get()));
    // The times are passed beside the event because an occurrence of a repeating event has other
    // times than those written in it. Here they are simply the event's own.
    return calendarMeeting(event.get(), start.get(), end.get(), i_cal_timezone_get_utc_timezone(), user);
}

} // namespace

TEST(CalendarEvent, TheOrganiserLeadsThePeopleWhoMayJoin)
{
    const auto meeting = occurrence("BEGIN:VEVENT\n"
                                    "UID:a\n"
                                    "DTSTART:20300304T100000Z\n"
                                    "DTEND:20300304T110000Z\n"
                                    "SUMMARY:Design review\n"
                                    "LOCATION:Room 4\n"
                                    "DESCRIPTION:Notes\n"
                                    "URL:https://zoom.us/j/1\n"
                                    "ATTENDEE;CN=Grace Hopper;PARTSTAT=ACCEPTED:mailto:grace@example.org\n"
                                    "ATTENDEE;CN=Me;PARTSTAT=ACCEPTED:mailto:Me@Example.org\n"
                                    "ATTENDEE;CN=Bob;PARTSTAT=DECLINED:mailto:bob@example.org\n"
                                    "ATTENDEE;CN=Dan;PARTSTAT=DELEGATED:mailto:dan@example.org\n"
                                    "ATTENDEE;CN=Room 4;CUTYPE=ROOM:mailto:room@example.org\n"
                                    "ATTENDEE;CN=Projector;CUTYPE=RESOURCE:mailto:p@example.org\n"
                                    "ATTENDEE;CN=Team;CUTYPE=GROUP:mailto:team@example.org\n"
                                    "ATTENDEE:mailto:nameless@example.org\n"
                                    "ATTENDEE;CN=Eve;CUTYPE=UNKNOWN;PARTSTAT=TENTATIVE:mailto:eve@example.org\n"
                                    "ORGANIZER;CN=Ada Lovelace:mailto:ada@example.org\n"
                                    "END:VEVENT\n",
                                    QStringLiteral("mailto:me@example.org"));
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->title, QStringLiteral("Design review"));
    EXPECT_EQ(meeting->start, QDateTime(QDate(2030, 3, 4), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(meeting->end, QDateTime(QDate(2030, 3, 4), QTime(11, 0), Qt::UTC));
    EXPECT_EQ(meeting->url, QUrl(QStringLiteral("https://zoom.us/j/1")));
    EXPECT_EQ(meeting->location, QStringLiteral("Room 4"));
    EXPECT_EQ(meeting->notes, QStringLiteral("Notes"));
    EXPECT_EQ(meeting->names, (QStringList{QStringLiteral("Ada Lovelace"), QStringLiteral("Grace Hopper"),
                                           QStringLiteral("Eve")}));
}

TEST(CalendarEvent, WhatIsNeverSuggestedGivesNoCandidate)
{
    const char* const kept = "BEGIN:VEVENT\nUID:a\nDTSTART:20300304T100000Z\nDTEND:20300304T110000Z\nSUMMARY:Kept\n"
                             "ATTENDEE;CN=Me;PARTSTAT=ACCEPTED:mailto:me@example.org\nEND:VEVENT\n";
    // Shows that an ordinary event with the same times, which the user accepted, does pass. The
    // refusals below then come from what each case changes.
    EXPECT_TRUE(occurrence(kept, QStringLiteral("me@example.org")));
    // The declined case writes its prefix and address in capitals and must still be recognised as
    // the user's. It is used again below by its index, 3, so the order of the list matters.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"cancelled", "BEGIN:VEVENT\nUID:a\nDTSTART:20300304T100000Z\nDTEND:20300304T110000Z\nSUMMARY:Old\n"
                      "STATUS:CANCELLED\nEND:VEVENT\n"},
        {"all day", "BEGIN:VEVENT\nUID:a\nDTSTART;VALUE=DATE:20300304\nDTEND;VALUE=DATE:20300305\nSUMMARY:Offsite\n"
                    "END:VEVENT\n"},
        {"no title", "BEGIN:VEVENT\nUID:a\nDTSTART:20300304T100000Z\nDTEND:20300304T110000Z\nEND:VEVENT\n"},
        {"declined by the user", "BEGIN:VEVENT\nUID:a\nDTSTART:20300304T100000Z\nDTEND:20300304T110000Z\n"
                                 "SUMMARY:Skipped\nATTENDEE;CN=Me;PARTSTAT=DECLINED:MAILTO:ME@example.org\nEND:VEVENT\n"},
        {"a task", "BEGIN:VTODO\nUID:a\nDTSTART:20300304T100000Z\nDUE:20300304T110000Z\nSUMMARY:Task\nEND:VTODO\n"},
    };
    for (const auto& [name, text] : cases)
        EXPECT_FALSE(occurrence(text, QStringLiteral("me@example.org"))) << name;
    // Without an address of its own the calendar knows no user to skip.
    EXPECT_TRUE(occurrence(cases[3].second));
}

TEST(MeetingCalendarAccess, IsFullWhileTheCalendarServerCanBeReached)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    const QString name = QStringLiteral("calendar-access");
    QDBusConnection connection = bus.connect(name);
    // News of the server arrives over the bus and needs a running event loop, so the status is
    // asked repeatedly until it matches. The result is false if the time runs out first.
    const auto settled = [](MeetingCalendar& calendar, CalendarAuthorization expected) {
        return test::pumpUntil([&] { return calendar.status() == expected; });
    };

    auto calendar = MeetingCalendar::makeDefault(name);
    // The event loop has not run since the calendar was made, so no reply from the bus can have
    // been handled. Pumping events before this line could already settle the status.
    EXPECT_EQ(calendar->status(), CalendarAuthorization::notDetermined);
    ASSERT_TRUE(settled(*calendar, CalendarAuthorization::restricted));
    // Nothing is asked, and nothing is read.
    EXPECT_FALSE(test::finish(calendar->requestAccess()));
    EXPECT_EQ(test::finish(calendar->suggestion(MeetingService::zoom, QDateTime::currentDateTimeUtc())), std::nullopt);

    // The server running now, then gone again.
    QDBusConnection server = bus.connect(QStringLiteral("calendar-server"));
    // Owning the name is enough to count as reachable; this connection offers no calendars behind
    // it.
    ASSERT_TRUE(server.registerService(QStringLiteral("org.gnome.evolution.dataserver.Sources5")));
    EXPECT_TRUE(settled(*calendar, CalendarAuthorization::fullAccess));
    server.unregisterService(QStringLiteral("org.gnome.evolution.dataserver.Sources5"));
    EXPECT_TRUE(settled(*calendar, CalendarAuthorization::restricted));

    // A server that can be started counts, and asking waits for the bus.
    bus.addActivatable(QStringLiteral("org.gnome.evolution.dataserver.Sources5"));
    // A new calendar starts undecided again, which the first one no longer is. Access is requested
    // before the event loop has run, so the request has to wait for the bus to reply.
    auto fresh = MeetingCalendar::makeDefault(name);
    bool granted = false;
    bool done = false;
    // The lambda captures nothing, because a coroutine's frame holds its parameters but not the
    // lambda's captures. The shared pointer is copied in and keeps the calendar alive, and the
    // result is stored before done is set, so it is final once the wait ends.
    auto asking = [](std::shared_ptr<MeetingCalendar> calendar, bool& granted, bool& done) -> QCoro::Task<> {
        granted = co_await calendar->requestAccess();
        done = true;
    };
    auto task = asking(fresh, granted, done);
    ASSERT_TRUE(test::pumpUntil([&] { return done; }));
    EXPECT_TRUE(granted);
    EXPECT_EQ(fresh->status(), CalendarAuthorization::fullAccess);
}

namespace {

// All three events cover 10:20 on 4 March and carry a Zoom link, yet only the review may be found:
// one is cancelled and one lasts all day. The review's title has a double space and Grace Hopper
// is listed twice in different case, so the expected answer also depends on the cleaning.
const char* const kPersonal = R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Molvik tests//EN
BEGIN:VEVENT
UID:review@test
DTSTAMP:20300101T000000Z
DTSTART:20300304T100000Z
DTEND:20300304T110000Z
SUMMARY:Design  review
URL:https://zoom.us/j/123456
ATTENDEE;CN=Grace Hopper;PARTSTAT=ACCEPTED:mailto:grace@example.org
ATTENDEE;CN=grace hopper:mailto:grace.hopper@example.org
ATTENDEE;CN=Room 4;CUTYPE=ROOM:mailto:room4@example.org
ATTENDEE;CN=Bob;PARTSTAT=DECLINED:mailto:bob@example.org
ORGANIZER;CN=Ada Lovelace:mailto:ada@example.org
END:VEVENT
BEGIN:VEVENT
UID:cancelled@test
DTSTAMP:20300101T000000Z
DTSTART:20300304T100000Z
DTEND:20300304T110000Z
SUMMARY:Old review
URL:https://zoom.us/j/654321
STATUS:CANCELLED
END:VEVENT
BEGIN:VEVENT
UID:offsite@test
DTSTAMP:20300101T000000Z
DTSTART;VALUE=DATE:20300304
DTEND;VALUE=DATE:20300305
SUMMARY:Offsite
LOCATION:https://zoom.us/j/999
END:VEVENT
END:VCALENDAR
)";

// The standup repeats every Monday from 7 January. The entry with the same UID and a RECURRENCE-ID
// replaces the occurrence of 18 March at 09:00 with one from 09:40 to 10:10. Summer time begins on
// the last Sunday of March, so the planning meeting on 4 March still has the offset +0100.
const char* const kWork = R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Molvik tests//EN
BEGIN:VTIMEZONE
TZID:Europe/Berlin
BEGIN:STANDARD
DTSTART:19701025T030000
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
END:STANDARD
BEGIN:DAYLIGHT
DTSTART:19700329T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
END:DAYLIGHT
END:VTIMEZONE
BEGIN:VEVENT
UID:standup@test
DTSTAMP:20300101T000000Z
DTSTART:20300107T090000Z
DTEND:20300107T093000Z
RRULE:FREQ=WEEKLY;BYDAY=MO
SUMMARY:Standup
DESCRIPTION:Join on Teams: https://teams.microsoft.com/l/meetup-join/19%3ameeting_x%40thread.v2/0
END:VEVENT
BEGIN:VEVENT
UID:standup@test
RECURRENCE-ID:20300318T090000Z
DTSTAMP:20300101T000000Z
DTSTART:20300318T094000Z
DTEND:20300318T101000Z
SUMMARY:Standup moved
DESCRIPTION:https://teams.microsoft.com/l/meetup-join/19%3ameeting_x%40thread.v2/0
END:VEVENT
BEGIN:VEVENT
UID:planning@test
DTSTAMP:20300101T000000Z
DTSTART;TZID=Europe/Berlin:20300304T120000
DTEND;TZID=Europe/Berlin:20300304T130000
SUMMARY:Planning
LOCATION:https://meet.google.com/abc-defg-hij
END:VEVENT
END:VCALENDAR
)";

// Switched off: were it read, its event would tie with the review.
const char* const kArchive = R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Molvik tests//EN
BEGIN:VEVENT
UID:archived@test
DTSTAMP:20300101T000000Z
DTSTART:20300304T100000Z
DTEND:20300304T110000Z
SUMMARY:Archived review
URL:https://zoom.us/j/111
END:VEVENT
END:VCALENDAR
)";

QByteArray crlf(const char* text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

QDateTime utc(int month, int day, int hour, int minute)
{
    return QDateTime(QDate(2030, month, day), QTime(hour, minute), Qt::UTC);
}

std::optional<MeetingSuggestion> lookUp(MeetingCalendar& calendar, MeetingService service, const QDateTime& now)
{
    // The outer optional says whether the task delivered a result, the inner one whether that
    // result holds a meeting. The return folds both into one value, so the wait is checked
    // separately.
    std::optional<std::optional<MeetingSuggestion>> out;
    std::exception_ptr error;
    bool done = false;
    // Declared after the variables it reports into, so it is destroyed before them.
    auto runner = test::detail::keep(calendar.suggestion(service, now), out, error, done);
    // The first lookup starts the server and opens its calendars.
    EXPECT_TRUE(test::pumpUntil([&] { return done; }, 60000)) << "the lookup did not end";
    return out.value_or(std::nullopt);
}

} // namespace

TEST(CalendarReader, ReadsTheEnabledCalendarsOfTheDataServer)
{
    // Lives until the test returns, so the server is still there while the run in the other
    // process uses it.
    std::unique_ptr<test::CalendarServer> server;
    if (qEnvironmentVariableIsEmpty("MOLVIK_OWN_PROCESS")) {
        server = std::make_unique<test::CalendarServer>();
        if (!server->available())
            MOLVIK_NEEDS_SERVICE(server->error().toStdString());
        server->addCalendar(QStringLiteral("system"), crlf(kPersonal));
        server->addCalendar(QStringLiteral("work"), crlf(kWork));
        server->addCalendar(QStringLiteral("archive"), crlf(kArchive), false);
        if (test::ranInOwnProcess(server->clientEnvironment()))
            return;
    }

    auto calendar = MeetingCalendar::makeDefault();
    ASSERT_TRUE(test::pumpUntil([&] { return calendar->status() == CalendarAuthorization::fullAccess; }));

    // The organiser leads, Grace appears once in her first spelling, and the room and the guest
    // who declined are missing.
    const MeetingSuggestion review{QStringLiteral("Design review"),
                                   {QStringLiteral("Ada Lovelace"), QStringLiteral("Grace Hopper")}};
    EXPECT_EQ(lookUp(*calendar, MeetingService::zoom, utc(3, 4, 10, 20)), review);
    EXPECT_EQ(lookUp(*calendar, MeetingService::zoom, utc(3, 4, 9, 56)), review);
    EXPECT_EQ(lookUp(*calendar, MeetingService::zoom, utc(3, 4, 9, 54)), std::nullopt);
    // Noon in Berlin is 11:00 in UTC in March, not a time without a zone.
    const MeetingSuggestion planning{QStringLiteral("Planning"), {}};
    EXPECT_EQ(lookUp(*calendar, MeetingService::meet, utc(3, 4, 11, 20)), planning);
    EXPECT_EQ(lookUp(*calendar, MeetingService::meet, utc(3, 4, 10, 56)), planning);
    EXPECT_EQ(lookUp(*calendar, MeetingService::meet, utc(3, 4, 10, 50)), std::nullopt);
    // The meeting ended at 12:00 in UTC. Were its written times taken as UTC, it would run from
    // 12:00 to 13:00 and be found here.
    EXPECT_EQ(lookUp(*calendar, MeetingService::meet, utc(3, 4, 12, 20)), std::nullopt);
    // A weekly event of the second calendar, nine weeks on.
    const MeetingSuggestion standup{QStringLiteral("Standup"), {}};
    EXPECT_EQ(lookUp(*calendar, MeetingService::teams, utc(3, 11, 9, 5)), standup);
    // 12 March is a Tuesday, which the weekly rule leaves out. In the next check the occurrence
    // ends at 09:30, and the end itself no longer counts.
    EXPECT_EQ(lookUp(*calendar, MeetingService::teams, utc(3, 12, 9, 5)), std::nullopt);
    EXPECT_EQ(lookUp(*calendar, MeetingService::teams, utc(3, 11, 9, 30)), std::nullopt);
    // One occurrence moved: it stands in for the one it replaces.
    EXPECT_EQ(lookUp(*calendar, MeetingService::teams, utc(3, 18, 9, 5)), std::nullopt);
    EXPECT_EQ(lookUp(*calendar, MeetingService::teams, utc(3, 18, 9, 45)),
              (MeetingSuggestion{QStringLiteral("Standup moved"), {}}));
}

TEST(CalendarReader, EveryLookupEndsWithAnAnswerAlsoWithoutAServerOrAReader)
{
    std::unique_ptr<test::PrivateBus> bus;
    if (qEnvironmentVariableIsEmpty("MOLVIK_OWN_PROCESS")) {
        // A session bus without the calendar server.
        bus = std::make_unique<test::PrivateBus>();
        ASSERT_TRUE(bus->running()) << bus->error().toStdString();
        QProcessEnvironment env;
        // The shared session bus connection is made once in a process and then kept, so another
        // address needs a fresh process.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        if (test::ranInOwnProcess(env))
            return;
    }

    // Declared outside the block so that the futures outlive the reader that made them.
    std::vector<QFuture<std::optional<MeetingSuggestion>>> answers;
    {
        CalendarReader reader;
        QFuture<std::optional<MeetingSuggestion>> first = reader.suggestion(MeetingService::zoom, utc(3, 4, 10, 20));
        // Blocks this thread, so the answer has to arrive without help from its event loop.
        first.waitForFinished();
        // A future can finish without a result, for instance when it is cancelled, and its result
        // must not be read then. The count is therefore asserted first.
        ASSERT_EQ(first.resultCount(), 1);
        EXPECT_EQ(first.result(), std::nullopt);
        // Lookups still queued when the reader goes.
        for (int i = 0; i < 3; ++i)
            answers.push_back(reader.suggestion(MeetingService::zoom, utc(3, 4, 10, 20)));
    }
    for (auto& answer : answers) {
        // There is no waiting here: once the reader is destroyed, each queued lookup must already
        // be finished and hold an empty suggestion. A caller waiting on one is then not left
        // hanging.
        ASSERT_TRUE(answer.isFinished());
        ASSERT_EQ(answer.resultCount(), 1);
        EXPECT_EQ(answer.result(), std::nullopt);
    }
}
