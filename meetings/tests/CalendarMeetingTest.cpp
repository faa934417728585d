/*
 * Checks how calendar events become one meeting suggestion: links and locations name a service,
 * text is cleaned for display, and at most one event is picked for a service at a given moment.
 * Tables of cases drive the link and choice tests. The last tests put scripted status, request and
 * read functions into the calendar object, so that access can change in the middle of a call.
 * Event times lie on one fixed day in UTC, which keeps the results independent of the clock and
 * the local time zone.
 */
#include "meetings/CalendarMeeting.h"
#include "meetings/tests/MeetingPrinters.h"
#include "meetings/tests/ServiceNames.h"

#include "testsupport/Await.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace molvik;

namespace {

using namespace test::services;
const std::optional<MeetingService> none;

struct LinkCase {
    const char* link;
    std::optional<MeetingService> service;
};

// GoogleTest finds this overload through the argument's namespace. Without it a failing case would
// be printed as raw bytes instead of its link.
void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.link;
}

class MeetingLink : public testing::TestWithParam<LinkCase> {};

} // namespace

TEST_P(MeetingLink, NamesItsService)
{
    EXPECT_EQ(CalendarMeeting::provider(QUrl(QString::fromUtf8(GetParam().link))), GetParam().service);
}

INSTANTIATE_TEST_SUITE_P(
    Links, MeetingLink,
    testing::Values(
        // Zoom: its three domains and their subdomains, with two components.
        LinkCase{"https://zoom.us/j/123456789", zoom}, LinkCase{"https://us02web.zoom.us/j/123?pwd=x", zoom},
        LinkCase{"https://ZOOM.US/J/123", zoom}, LinkCase{"https://zoom.com/my/ada", zoom},
        LinkCase{"https://agency.zoomgov.com/wc/123", zoom}, LinkCase{"https://zoom.us/s/1", zoom},
        LinkCase{"https://zoom.us/w/1", zoom}, LinkCase{"https://zoom.us/j", none},
        LinkCase{"https://zoom.us/j/", none}, LinkCase{"https://zoom.us/pricing/j", none},
        LinkCase{"https://notzoom.us/j/123", none}, LinkCase{"https://zoom.us.example.com/j/123", none},
        // Only https without a user name.
        LinkCase{"http://zoom.us/j/123", none}, LinkCase{"https://ada@zoom.us/j/123", none},
        LinkCase{"https://zoom.us@example.com/j/123", none}, LinkCase{"zoom.us/j/123", none},
        LinkCase{"ftp://zoom.us/j/123", none},
        // Google Meet: three, four and three lowercase letters, the host exactly.
        LinkCase{"https://meet.google.com/abc-defg-hij", meet}, LinkCase{"https://meet.google.com/ABC-DEFG-HIJ", meet},
        LinkCase{"https://meet.google.com/lookup", none}, LinkCase{"https://meet.google.com/abc-defg-hijk", none},
        LinkCase{"https://meet.google.com/ab1-defg-hij", none}, LinkCase{"https://x.meet.google.com/abc-defg-hij", none},
        LinkCase{"https://meet.google.com", none},
        // FaceTime, exactly its link host.
        LinkCase{"https://facetime.apple.com/join#v=1&p=abc", faceTime}, LinkCase{"https://facetime.apple.com/call", none},
        // Webex: any component.
        LinkCase{"https://acme.webex.com/meet/ada", webex}, LinkCase{"https://acme.webex.com/acme/j.php?MTID=1", webex},
        LinkCase{"https://webex.com/join/ada", webex}, LinkCase{"https://acme.webex.com/webappng/sites/acme", none},
        // Discord: the short host with any path, the main domain with two components.
        LinkCase{"https://discord.gg/abc", discord}, LinkCase{"https://discord.com/invite/abc", discord},
        LinkCase{"https://discord.com/channels/1/2", discord}, LinkCase{"https://discord.com/invite", none},
        LinkCase{"https://discord.gg", none},
        // Teams: three domains, "meet" or "l/meetup-join".
        LinkCase{"https://teams.microsoft.com/l/meetup-join/19%3ameeting_x%40thread.v2/0", teams},
        LinkCase{"https://teams.live.com/meet/9876", teams}, LinkCase{"https://teams.cloud.microsoft/meet/1", teams},
        LinkCase{"https://teams.microsoft.com/l/channel/19", none}, LinkCase{"https://microsoft.com/meet/1", none},
        // Slack huddles.
        LinkCase{"https://app.slack.com/huddle/T1/C2", slack}, LinkCase{"https://slack.com/huddle", none},
        LinkCase{"https://app.slack.com/client/T1/C2", none}));

TEST(CalendarMeeting, FindsTheHttpsLinksOfAText)
{
    // Punctuation around a link is not part of it: the comma, the closing bracket with its full
    // stop and the angle bracket are cut off. The brackets in a_(b) are balanced within the link
    // and stay. The scheme matches in either case and is returned as written, and the plain http
    // link is left out.
    EXPECT_EQ(httpsLinks(QStringLiteral("Join: https://zoom.us/j/1, or (https://meet.google.com/abc-defg-hij).\n"
                                        "Dial <HTTPS://teams.live.com/meet/2> or https://x.test/a_(b) now; http://a.b")),
              (QStringList{QStringLiteral("https://zoom.us/j/1"), QStringLiteral("https://meet.google.com/abc-defg-hij"),
                           QStringLiteral("HTTPS://teams.live.com/meet/2"), QStringLiteral("https://x.test/a_(b)")}));
    // A scheme with nothing usable after it is no link.
    EXPECT_TRUE(httpsLinks(QStringLiteral("https:// and https://")).isEmpty());
}

TEST(CalendarMeeting, LinksComeFromTheUrlLocationNotesAndTitle)
{
    CalendarMeeting meeting;
    meeting.title = QStringLiteral("Sync https://app.slack.com/huddle/T1/C2");
    EXPECT_EQ(meeting.linkedServices(), std::set<MeetingService>{slack});
    meeting.title = QStringLiteral("Sync");
    // The url and the location both link to Zoom, and the set holds the service once. Two links to
    // one service therefore do not make an event ambiguous.
    meeting.url = QUrl(QStringLiteral("https://zoom.us/j/1"));
    meeting.location = QStringLiteral("https://zoom.us/j/2");
    EXPECT_EQ(meeting.linkedServices(), std::set<MeetingService>{zoom});
    // The second link has a path like Zoom's, but its host belongs to no service, so only Teams is
    // added.
    meeting.notes = QStringLiteral("Teams: https://teams.microsoft.com/l/meetup-join/1/0\nhttps://example.com/j/1");
    EXPECT_EQ(meeting.linkedServices(), (std::set<MeetingService>{zoom, teams}));
}

TEST(CalendarMeeting, TheLocationNamesAServiceOnlyOnItsOwn)
{
    // Case and outer white space are ignored, but the whole location has to be a known phrase.
    // "Zoom room 4" fails because of its further words. A bare "Teams" gives none, although a bare
    // "webex" or "zoom" is enough.
    const std::vector<std::pair<const char*, std::optional<MeetingService>>> cases{
        {"  Zoom Meeting \n", zoom},      {"ZOOM", zoom},
        {"zoom video meeting", zoom},     {"Microsoft Teams Meeting", teams},
        {"teams meeting", teams},         {"Google Meet", meet},
        {"slack huddle", slack},          {"Discord Call", discord},
        {"FaceTime", faceTime},           {"Cisco Webex Meeting", webex},
        {"webex", webex},                 {"Zoom room 4", none},
        {"Teams", none},                  {"", none},
    };
    for (const auto& [location, service] : cases) {
        CalendarMeeting meeting;
        meeting.location = QString::fromUtf8(location);
        EXPECT_EQ(meeting.providerLabel(), service) << location;
    }
    EXPECT_EQ(CalendarMeeting().providerLabel(), none);
}

TEST(CalendarMeeting, DisplayTextIsOnePlainLine)
{
    // A run of white space of whatever kind, the no-break space and the em space included, becomes
    // one space. Nothing is shown when no text remains, or when the text is an address or contains
    // a link. A mailto scheme rules the text out at its beginning, but not in the middle of a
    // sentence.
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {QStringLiteral("  Weekly\n\tsync  "), QStringLiteral("Weekly sync")},
        {QStringLiteral("a\u00a0b\u2003c"), QStringLiteral("a b c")},
        // Formatting that could turn the text around is dropped.
        {QStringLiteral("Review \u202egnp.exe\u202c now"), QStringLiteral("Review gnp.exe now")},
        {QStringLiteral("\u200f \u2066"), std::nullopt},
        {QStringLiteral(" \n "), std::nullopt},
        {QStringLiteral("ada@example.org"), std::nullopt},
        {QStringLiteral("See https://zoom.us/j/1"), std::nullopt},
        {QStringLiteral("MAILTO:ada"), std::nullopt},
        {QStringLiteral("Ask about mailto: links"), QStringLiteral("Ask about mailto: links")},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(CalendarMeeting::displayText(text), shown) << text.toStdString();
}

namespace {

// Takes the time with or without seconds, so "10:00" and "10:00:00" are the same moment on 4 March
// 2030. The added Z makes it UTC.
QDateTime at(const char* time)
{
    return QDateTime::fromString(QStringLiteral("2030-03-04T") + QString::fromUtf8(time) + QStringLiteral("Z"),
                                 Qt::ISODate);
}

// A null link or location leaves that field unset, so a case can offer the link, the location or
// neither as the sign of a service.
CalendarMeeting event(const char* title, const char* start, const char* end, const char* link,
                      const char* location = nullptr, QStringList names = {})
{
    CalendarMeeting meeting;
    meeting.title = QString::fromUtf8(title);
    meeting.start = at(start);
    meeting.end = at(end);
    if (link)
        meeting.url = QUrl(QString::fromUtf8(link));
    if (location)
        meeting.location = QString::fromUtf8(location);
    meeting.names = std::move(names);
    return meeting;
}

const char* const kZoom = "https://zoom.us/j/123456";
const char* const kTeams = "https://teams.microsoft.com/l/meetup-join/1/0";

// The name only labels a failure. An empty expected value means that no event may be suggested.
struct Choice {
    const char* name;
    MeetingService service;
    const char* now;
    std::vector<CalendarMeeting> candidates;
    std::optional<MeetingSuggestion> expected;
};

void PrintTo(const Choice& c, std::ostream* os)
{
    *os << c.name;
}

// Holds the text as it should come out, already cleaned. In the Guests case names are compared
// without regard to case and the first spelling wins: "grace hopper" stays and the later "Grace
// Hopper" goes. Addresses, telephone entries, bare digits and blanks are dropped, and Dan loses
// the direction marks around his name.
MeetingSuggestion titled(const char* title, QStringList attendees = {})
{
    return {QString::fromUtf8(title), std::move(attendees)};
}

class SuggestionChoice : public testing::TestWithParam<Choice> {};

} // namespace

TEST_P(SuggestionChoice, PicksTheSingleBestEvent)
{
    const Choice& c = GetParam();
    // A started event outranks an upcoming one, even when it is only named in its location and the
    // other is linked. Two different events that share the best rank give no answer, and a
    // lower-ranked third does not settle it. A higher-ranked one does: C has started and wins over
    // A and B, which begin two and three minutes later. Events that clean up to the same title and
    // guests, such as "One" and " One ", count as one answer.
    EXPECT_EQ(CalendarMeeting::suggestion(c.service, at(c.now), c.candidates), c.expected);
}

// An event counts from less than five minutes before its start until just before its end. For the
// review from 10:00 to 11:00, 09:56 finds it, exactly 09:55 does not, and 11:00 is too late. A
// link and a location must also agree: a Zoom link beside "Microsoft Teams" gives nothing, while
// beside "Zoom" it holds.
INSTANTIATE_TEST_SUITE_P(
    Candidates, SuggestionChoice,
    testing::Values(
        Choice{"LinkedAndStarted", zoom, "10:20:00", {event("Design review", "10:00", "11:00", kZoom)}, titled("Design review")},
        Choice{"LinkedAndUpcoming", zoom, "09:56:00", {event("Design review", "10:00", "11:00", kZoom)}, titled("Design review")},
        Choice{"StartsInSixMinutes", zoom, "09:54:00", {event("Design review", "10:00", "11:00", kZoom)}, std::nullopt},
        Choice{"StartsExactlyAtTheHorizon", zoom, "09:55:00", {event("Design review", "10:00", "11:00", kZoom)}, std::nullopt},
        Choice{"EndedAtNow", zoom, "11:00:00", {event("Design review", "10:00", "11:00", kZoom)}, std::nullopt},
        Choice{"EndsBeforeItStarts", zoom, "10:20:00", {event("Odd", "10:30", "10:10", kZoom)}, std::nullopt},
        Choice{"AnotherService", teams, "10:20:00", {event("Design review", "10:00", "11:00", kZoom)}, std::nullopt},
        Choice{"TitleWithoutDisplayText", zoom, "10:20:00", {event("ada@example.org", "10:00", "11:00", kZoom)}, std::nullopt},
        Choice{"NamedInTheLocation", zoom, "10:20:00", {event("Standup", "10:00", "11:00", nullptr, " zoom MEETING ")}, titled("Standup")},
        Choice{"NoSign", zoom, "10:20:00", {event("Standup", "10:00", "11:00", nullptr, "Room 4")}, std::nullopt},
        Choice{"LinkedButLocationNamesAnother", zoom, "10:20:00", {event("Mixed", "10:00", "11:00", kZoom, "Microsoft Teams")}, std::nullopt},
        Choice{"LinkedAndLocationNamesTheSame", zoom, "10:20:00", {event("Same", "10:00", "11:00", kZoom, "Zoom")}, titled("Same")},
        Choice{"TwoServicesLinked", zoom, "10:20:00",
               {[] {
                   // The helper takes no notes, so a lambda called on the spot fills them in. An
                   // event linking two services is suggested for neither, even though one of them
                   // is the service asked for.
                   CalendarMeeting both = event("Both", "10:00", "11:00", nullptr);
                   both.notes = QStringLiteral("https://zoom.us/j/1 or https://teams.live.com/meet/2");
                   return both;
               }()},
               std::nullopt},
        Choice{"TwoStartedDiffer", zoom, "10:20:00",
               {event("One", "10:00", "11:00", kZoom), event("Two", "10:10", "11:00", kZoom)}, std::nullopt},
        Choice{"TwoStartedAlike", zoom, "10:20:00",
               {event("One", "10:00", "11:00", kZoom, nullptr, {QStringLiteral("Ada")}),
                event(" One ", "10:10", "11:00", kZoom, nullptr, {QStringLiteral("Ada")})},
               titled("One", {QStringLiteral("Ada")})},
        Choice{"SameTitleOtherGuests", zoom, "10:20:00",
               {event("One", "10:00", "11:00", kZoom, nullptr, {QStringLiteral("Ada")}),
                event("One", "10:10", "11:00", kZoom, nullptr, {QStringLiteral("Grace")})},
               std::nullopt},
        Choice{"StartedNamedBeatsUpcomingLinked", zoom, "10:20:00",
               {event("Upcoming", "10:24", "11:00", kZoom), event("Started", "10:00", "11:00", nullptr, "Zoom")},
               titled("Started")},
        Choice{"ATieIsBrokenOnlyByAHigherScore", zoom, "10:20:00",
               {event("A", "10:22", "11:00", kZoom), event("B", "10:23", "11:00", kZoom),
                event("C", "10:00", "11:00", nullptr, "Zoom")},
               titled("C")},
        Choice{"ATieStaysAgainstALowerScore", zoom, "10:20:00",
               {event("A", "10:00", "11:00", kZoom), event("B", "10:10", "11:00", kZoom),
                event("C", "10:24", "11:00", kZoom)},
               std::nullopt},
        Choice{"LowerScoreAfterAnAnswer", zoom, "10:20:00",
               {event("A", "10:00", "11:00", kZoom), event("B", "10:24", "11:00", kZoom)}, titled("A")},
        Choice{"Guests", zoom, "10:20:00",
               {event("Guests", "10:00", "11:00", kZoom, nullptr,
                      {QStringLiteral("Ada Lovelace"), QStringLiteral(" grace\nhopper "), QStringLiteral("Grace Hopper"),
                       QStringLiteral("ADA LOVELACE"), QStringLiteral("bob@example.org"), QStringLiteral("tel:+15550100"),
                       QStringLiteral("Tel: 555"), QStringLiteral("1234"), QStringLiteral("\u202eDan\u202c"),
                       QStringLiteral("  ")})},
               titled("Guests", {QStringLiteral("Ada Lovelace"), QStringLiteral("grace hopper"), QStringLiteral("Dan")})}));

namespace {

// A calendar whose operations follow a script, counting what was asked.
struct ScriptedCalendar {
    std::shared_ptr<MeetingCalendar> calendar = std::make_shared<MeetingCalendar>();
    // What status reports now. A request or a read replaces it with the value of after, which is
    // how a case changes access while a call is under way.
    CalendarAuthorization before = CalendarAuthorization::fullAccess;
    CalendarAuthorization after = CalendarAuthorization::fullAccess;
    bool asked = false;
    int reads = 0;

    // The parameters are copied into the coroutine's frame, so they stay valid whatever becomes of
    // the lambda that made the call.
    static QCoro::Task<bool> grant(ScriptedCalendar* script, bool granted, bool throws)
    {
        script->asked = true;
        // Access changes before the exception, so a failed request can leave full access behind.
        // The case that throws still expects false.
        script->before = script->after;
        if (throws)
            throw std::runtime_error("the request failed");
        co_return granted;
    }

    static QCoro::Task<std::optional<MeetingSuggestion>> read(ScriptedCalendar* script)
    {
        ++script->reads;
        // Access changes while the answer is being produced, so only a check made after the read
        // can notice that it has gone.
        script->before = script->after;
        co_return MeetingSuggestion{QStringLiteral("Design review"), {}};
    }

    ScriptedCalendar(bool granted = true, bool throws = false)
    {
        // The three functions keep this object's address. A script must therefore stay where it
        // was built for as long as its calendar is in use, and a copy's calendar would still act
        // on the first script.
        calendar->status = [this] { return before; };
        calendar->request = [this, granted, throws] { return grant(this, granted, throws); };
        calendar->read = [this](MeetingService, QDateTime) { return read(this); };
    }
};

} // namespace

TEST(MeetingCalendar, AsksOnlyWhileAccessIsUndecidedAndAnswersWhatItNowReads)
{
    using A = CalendarAuthorization;
    struct Case {
        A before;
        bool granted;
        bool throws;
        A after;
        bool asked;
        bool answer;
    };
    // Only undecided and write-only access lead to a request; the other states are answered
    // without one. After asking, true needs both the grant and full access: a grant that leaves
    // write-only access gives false, and so does a refusal while the status reads full access.
    const std::vector<Case> cases{
        {A::fullAccess, true, false, A::fullAccess, false, true},
        {A::notDetermined, true, false, A::fullAccess, true, true},
        {A::writeOnly, true, false, A::fullAccess, true, true},
        {A::notDetermined, true, false, A::writeOnly, true, false},
        {A::notDetermined, false, false, A::fullAccess, true, false},
        {A::notDetermined, true, true, A::fullAccess, true, false},
        {A::restricted, true, false, A::fullAccess, false, false},
        {A::denied, true, false, A::fullAccess, false, false},
    };
    for (const Case& c : cases) {
        // Built anew for each case, because a request overwrites the status and sets the flag.
        ScriptedCalendar script(c.granted, c.throws);
        script.before = c.before;
        script.after = c.after;
        EXPECT_EQ(test::finish(script.calendar->requestAccess()), c.answer) << static_cast<int>(c.before);
        EXPECT_EQ(script.asked, c.asked) << static_cast<int>(c.before);
    }
}

TEST(MeetingCalendar, ReadsOnlyWithFullAccessAndDropsAnAnswerWhenAccessGoes)
{
    const QDateTime now = at("10:20:00");
    ScriptedCalendar kept;
    EXPECT_EQ(test::finish(kept.calendar->suggestion(zoom, now)), titled("Design review"));

    ScriptedCalendar denied;
    denied.before = CalendarAuthorization::denied;
    EXPECT_EQ(test::finish(denied.calendar->suggestion(zoom, now)), std::nullopt);
    // The access check comes before the read, so the calendar is not touched at all.
    EXPECT_EQ(denied.reads, 0);

    // Full access lets the read begin, and it is denied once the read has run. The count of 1
    // shows that a suggestion was found and then dropped.
    ScriptedCalendar withdrawn;
    withdrawn.after = CalendarAuthorization::denied;
    EXPECT_EQ(test::finish(withdrawn.calendar->suggestion(zoom, now)), std::nullopt);
    EXPECT_EQ(withdrawn.reads, 1);
}
