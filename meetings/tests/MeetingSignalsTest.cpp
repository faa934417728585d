/*
 * Checks how a running call is recognised from a desktop's sound streams, processes and window
 * titles. The first parts test single steps: owner walks from a sound process up to its
 * application, Windows::consume reads one title, and classify joins activities and windows into a
 * verdict. Then a MeetingSignals runs the steps together over fakes, and the end covers the window
 * probe and the pid of a PulseAudio stream. A verdict has three forms that must not be confused: a
 * set of services, an empty set for no call, and no value when the signals do not allow an answer.
 */
#include "meetings/MeetingSignals.h"
#include "meetings/tests/ServiceNames.h"
#include "platform/linux/PulseAudio.h"
#include "testsupport/FakeCallSignals.h"
#include "testsupport/FakeDesktopApps.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

using namespace molvik;
using test::FakeAudioStreams;
using test::FakeProcessTable;
using test::FakeWindowTitles;

namespace {
using Services = std::set<MeetingService>;
using Client = MeetingSignals::Client;
using Activity = MeetingSignals::Activity;
using Windows = MeetingSignals::Windows;
using Stream = AudioStreams::Stream;
using namespace test::services;
// The kinds of client differ in what names the service. A native application is its service, a
// browser needs a window title to tell, and the relay carries the sound of FaceTime, whose windows
// belong to another process.
const Client browser = Client::browser();
const Client relay = Client::appleRelay();
Client native(MeetingService s)
{
    return Client::native(s);
}
} // namespace

// ---- Owner walk -----------------------------------------------------------

namespace {
// A process tree: pid, parent, executable, and the Flatpak id when sandboxed.
struct Proc {
    // The parent may be a pid that is not in the tree, which then reads as a process that cannot
    // be looked up. An empty executable stands for a process whose program is unknown.
    qint32 pid;
    qint32 parent;
    const char* executable;
    const char* sandbox = nullptr;
};

// bundle is the name the sound server gives for the stream, and it is absent where the processes
// have to tell. An absent owner means the walk ended without a known application.
struct WalkCase {
    const char* name;
    std::vector<Proc> tree;
    qint32 start;
    std::optional<QString> bundle;
    std::optional<MeetingSignals::Owner> owner;
};

// GoogleTest finds this by the type's namespace, so it has to stay beside WalkCase. Without it a
// failing case would be printed as raw bytes instead of its name.
void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class OwnerWalk : public testing::TestWithParam<WalkCase> {};

// A chain of helper processes under a browser, the sound process at the bottom.
std::vector<Proc> helpersUnderBrowser(int helpers)
{
    // The browser is 100 and helper i is 101 + i under 100 + i, so the lowest of n helpers has pid
    // 100 + n: four helpers put the sound at 104, five at 105.
    std::vector<Proc> tree{{100, 1, "/usr/lib/chromium/chromium"}};
    for (int i = 0; i < helpers; ++i)
        tree.push_back({101 + i, 100 + i, "/opt/x/org.example.helper"});
    return tree;
}
} // namespace

// owner takes its two lookups as functions, so the walk can run over a made-up tree. The
// identifier still goes through the sampler's own applicationID, which puts the naming of programs
// and Flatpak ids under test too. The walk needs no streams and no titles, hence the two null
// pointers.
TEST_P(OwnerWalk, FindsTheApplicationOfASoundProcess)
{
    FakeProcessTable table;
    for (const Proc& p : GetParam().tree) {
        table.add(p.pid, p.parent, 1000, p.executable);
        if (p.sandbox)
            table.sandboxes[p.pid] = p.sandbox;
    }
    const MeetingSignals sampler(nullptr, &table, nullptr);
    // No value means that the process cannot be read. That is different from a parent of 1, which
    // is known and still is no owner.
    const MeetingSignals::ParentOf parent = [&](qint32 pid) -> std::optional<qint32> {
        const auto p = table.process(pid);
        return p ? std::optional(p->identity.parent) : std::nullopt;
    };
    const MeetingSignals::IdentifierOf identifier = [&](qint32 pid) { return sampler.applicationID(pid); };
    EXPECT_EQ(MeetingSignals::owner(GetParam().start, GetParam().bundle, parent, identifier), GetParam().owner);
}

// A recognised process is the owner, or its parent if that is the same application, but only one
// step up: 101 gives 100 and not 99. Helpers are passed through, four at most: from 104 the fourth
// step reaches browser 100, from 105 it would take a fifth. An unrelated program ends the walk, so
// parec started by Firefox is not Firefox. For the name, the sound server's word comes before the
// Flatpak id, and that before the executable.
INSTANTIATE_TEST_SUITE_P(
    Trees, OwnerWalk,
    testing::Values(
        WalkCase{"HelperOfTheSameAppMovesUpOneStep",
                 {{10, 1, "/usr/bin/bash"}, {20, 10, "/opt/zoom/ZoomLauncher"}, {21, 20, "/opt/zoom/zoom"}},
                 21, std::nullopt, MeetingSignals::Owner{20, native(zoom)}},
        WalkCase{"AnAppUnderAShellIsItsOwnOwner",
                 {{10, 1, "/usr/bin/bash"}, {21, 10, "/opt/zoom/zoom"}}, 21, std::nullopt,
                 MeetingSignals::Owner{21, native(zoom)}},
        WalkCase{"BrowserChildUnderTheBrowser",
                 {{100, 1, "/opt/google/chrome/chrome"}, {101, 100, "/opt/google/chrome/chrome"}}, 101, std::nullopt,
                 MeetingSignals::Owner{100, browser}},
        WalkCase{"MovesUpOnlyOneStep",
                 {{99, 1, "/usr/bin/firefox"}, {100, 99, "/usr/bin/firefox"}, {101, 100, "/usr/bin/firefox"}}, 101,
                 std::nullopt, MeetingSignals::Owner{100, browser}},
        WalkCase{"DifferentAppsAreNotMerged",
                 {{10, 1, "/usr/bin/slack"}, {11, 10, "/usr/bin/discord"}}, 11, std::nullopt,
                 MeetingSignals::Owner{11, native(discord)}},
        WalkCase{"WebKitProcessWalksUpToItsBrowser",
                 {{5, 1, "/usr/lib/systemd/systemd"},
                  {50, 5, "/usr/bin/epiphany"},
                  {51, 50, "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess"}},
                 51, std::nullopt, MeetingSignals::Owner{50, browser}},
        WalkCase{"FourHelpersBelowTheBrowser", helpersUnderBrowser(4), 104, std::nullopt,
                 MeetingSignals::Owner{100, browser}},
        WalkCase{"FiveHelpersBelowTheBrowserIsTooDeep", helpersUnderBrowser(5), 105, std::nullopt, std::nullopt},
        WalkCase{"ALoopOfHelpersEnds",
                 {{30, 31, "/x/com.example.helper"}, {31, 30, "/x/com.example.renderer"}}, 30, std::nullopt,
                 std::nullopt},
        WalkCase{"AnUnrelatedAppEndsTheWalk",
                 {{100, 1, "/usr/bin/firefox"}, {101, 100, "/usr/bin/parec"}}, 101, std::nullopt, std::nullopt},
        WalkCase{"AnUnreadableAncestorEndsTheWalk", {{101, 77, "/x/org.example.helper"}}, 101, std::nullopt,
                 std::nullopt},
        WalkCase{"AProcessWithoutExecutableGoesOnWithItsParent",
                 {{40, 1, "/usr/bin/discord"}, {41, 40, ""}}, 41, std::nullopt,
                 MeetingSignals::Owner{40, native(discord)}},
        WalkCase{"InitIsNoOwner", {{1, 0, "/usr/bin/zoom"}}, 1, std::nullopt, std::nullopt},
        WalkCase{"TheSoundServersNameComesFirst",
                 {{10, 1, "/usr/bin/bwrap"}, {11, 10, "/usr/bin/parec"}}, 11, QStringLiteral("com.slack.Slack"),
                 MeetingSignals::Owner{11, native(slack)}},
        WalkCase{"TheFlatpakIdBeforeTheExecutable",
                 {{10, 1, "/usr/bin/bwrap"}, {11, 10, "/app/bin/parec", "us.zoom.Zoom"}}, 11, std::nullopt,
                 MeetingSignals::Owner{11, native(zoom)}},
        WalkCase{"RelayUnderRelayAndTeamsModuleHost",
                 {{60, 1, "/x/com.apple.avconferenced"}, {61, 60, "/x/com.apple.avconference"}}, 61, std::nullopt,
                 MeetingSignals::Owner{60, relay}},
        WalkCase{"TeamsModuleHostUnderTeams",
                 {{70, 1, "/x/com.microsoft.teams2"}, {71, 70, "/x/com.microsoft.teams2.modulehost"}}, 71,
                 std::nullopt, MeetingSignals::Owner{70, native(teams)}}));

// ---- Title patterns -------------------------------------------------------

namespace {
struct TitleCase {
    QString title;
    Client client;
    Windows expected;
};

// consume adds to what a Windows already holds, so each title gets a new one. The fields are
// compared one by one and the title is printed, because a whole table of titles fails on these
// same lines.
void expectTitle(const TitleCase& c)
{
    Windows windows;
    windows.consume(c.title, c.client);
    EXPECT_EQ(windows.calls, c.expected.calls) << c.title.toStdString();
    EXPECT_EQ(windows.idle, c.expected.idle) << c.title.toStdString();
    EXPECT_EQ(windows.setup, c.expected.setup) << c.title.toStdString();
}

// The helpers from here on spell what a title can say: a call under way, an application's page
// outside a call, a setup window, which names no service, or nothing at all.
Windows calls(Services s)
{
    return Windows{std::move(s), {}, false};
}
Windows idle(Services s)
{
    return Windows{{}, std::move(s), false};
}
const Windows setup{{}, {}, true};
const Windows nothing{};

// Each title with "{d}" written with every dash of the class.
const QStringList kAllDashes{QStringLiteral("|"), QStringLiteral("–"), QStringLiteral("—"), QStringLiteral("-")};
// Leaves out the pipe, for the patterns that do not take it as a dash: "Google Meet – Home" is a
// page of Meet outside a call, while "Meet | Home" says nothing.
const QStringList kDashes{QStringLiteral("–"), QStringLiteral("—"), QStringLiteral("-")};
} // namespace

// A row runs once for each of its dashes, so one with kAllDashes stands for four titles and one
// with kDashes for three. The number after a row is that of the pattern it tests, as in the next
// test.
TEST(CallWindowTitles, EachPatternWithEveryDash)
{
    struct Dashed {
        const char* title;
        Client client;
        Windows expected;
        // Refers to one of the two lists above, which live as long as the program.
        const QStringList& dashes;
    };
    // The first two rows have the same title and differ in the client: the settings window of the
    // Teams application is setup, the same words in a browser tab mean nothing. Where {d} stands
    // twice, both places get the same dash.
    const std::vector<Dashed> cases{
        {"Settings {d} Microsoft Teams", native(teams), setup, kAllDashes},            // 1
        {"Settings {d} Microsoft Teams", browser, nothing, kAllDashes},                // 1, browser
        {"Google Meet {d} Home", browser, idle({meet}), kDashes},                      // 3
        {"Meet {d} Ready to join {d} Google Chrome", browser, idle({meet}), kDashes},  // 3
        {"You left the meeting {d} Google Meet", browser, idle({meet}), kDashes},      // 4
        {"Calendar {d} Microsoft Teams", native(teams), idle({teams}), kAllDashes},    // 6
        {"Video call {d} FaceTime", native(faceTime), calls({faceTime}), kDashes},     // 9
        {"FaceTime {d} Ann", relay, calls({faceTime}), kDashes},                       // 10
        {"Zoom Workplace {d} Meeting", native(zoom), calls({zoom}), kDashes},          // 11
        {"Zoom Meeting {d} 40 min", native(zoom), calls({zoom}), kAllDashes},          // 11
        {"Meeting {d} Microsoft Teams", browser, calls({teams}), kAllDashes},          // 12
        {"Slack {d} Huddle", browser, calls({slack}), kAllDashes},                     // 14
        {"Huddle {d} design", native(slack), calls({slack}), kAllDashes},              // 14
        {"In call {d} Discord", browser, calls({discord}), kDashes},                   // 15
        {"Webex Meeting {d} weekly", native(webex), calls({webex}), kAllDashes},       // 16
        {"Meet {d} abc-defg-hij {d} Google Chrome", browser, calls({meet}), kDashes},  // 17
        {"Weekly sync {d} Google Meet", browser, calls({meet}), kDashes},              // 17
    };
    for (const Dashed& c : cases)
        for (const QString& dash : c.dashes)
            expectTitle({QString::fromUtf8(c.title).replace(QLatin1String("{d}"), dash), c.client, c.expected});
}

// Earlier patterns keep later ones from reading the same title. "zoom meeting test" is setup and
// not also a Zoom call, and "Meeting ended" is idle for Meet and nothing more. A title with a web
// address in it is not read at all, even if it begins with "Zoom Meeting".
TEST(CallWindowTitles, EachPattern)
{
    // Neighbouring rows often differ in one point, which shows what a pattern hangs on. "zoom.us"
    // is idle but "zoomxus" is nothing, so the dot matches only a dot. "Zoom Meeting" is a call
    // but "Zoom Meetings" is not, so the word has to end there. "Huddle with Ann" counts from
    // Slack itself, while a browser's title has to name Slack too. A change that loosens a pattern
    // should make one row of such a pair fail.
    const std::vector<TitleCase> cases{
        // 1 and 2: setup windows, never for a browser
        {QStringLiteral("Audio settings"), native(zoom), setup},
        {QStringLiteral("Test your microphone"), native(discord), setup},
        {QStringLiteral("Waiting room  - Zoom"), native(zoom), setup},
        {QStringLiteral("How to join - Zoom Meeting"), native(zoom), setup},
        {QStringLiteral("zoom meeting test"), native(zoom), setup},
        {QStringLiteral("Zoom Meeting - Help Center"), browser, nothing},
        {QStringLiteral("Settingsabc"), native(teams), nothing},
        // 3 and 4 end the title's reading: no call from the same title
        {QStringLiteral("Google Meet"), native(zoom), idle({meet})},
        {QStringLiteral("Meeting ended"), browser, idle({meet})},
        {QStringLiteral("Meet | Home"), browser, nothing}, // the pipe is no dash here
        // 5: exact titles only
        {QStringLiteral("Zoom Workplace"), native(zoom), idle({zoom})},
        {QStringLiteral("Zoom Home"), native(zoom), idle({zoom})},
        {QStringLiteral("Zoom"), browser, idle({zoom})},
        {QStringLiteral("zoom.us"), native(zoom), idle({zoom})},
        {QStringLiteral("zoomxus"), native(zoom), nothing},
        {QStringLiteral("Zoom Workplace 2"), native(zoom), nothing},
        // 6 to 8
        {QStringLiteral("Chat | Microsoft Teams"), native(teams), idle({teams})},
        {QStringLiteral("Chat | Microsoft Teams classic"), native(teams), nothing},
        {QStringLiteral("Slack home"), native(slack), idle({slack})},
        {QStringLiteral("Cisco Webex App"), native(webex), idle({webex})},
        // 9 and 10
        {QStringLiteral("FaceTime Audio"), browser, calls({faceTime})},
        {QStringLiteral("FaceTime Videos"), native(faceTime), nothing},
        {QStringLiteral("Audio call"), relay, calls({faceTime})},
        {QStringLiteral("Audio call"), native(faceTime), nothing},
        // 11
        {QStringLiteral("Zoom Meeting"), native(zoom), calls({zoom})},
        {QStringLiteral("Zoom Webinar ID: 123"), native(zoom), calls({zoom})},
        {QStringLiteral("Zoom Meetings"), native(zoom), nothing},
        // 12 and 13
        {QStringLiteral("Microsoft Teams meeting"), native(slack), calls({teams})},
        {QStringLiteral("Meeting with Ann"), native(teams), calls({teams})},
        {QStringLiteral("Meeting with Ann"), browser, nothing},
        {QStringLiteral("Call with Ann | Microsoft Teams"), browser, calls({teams})},
        // 14 and 15 need the app or its name
        {QStringLiteral("Huddle with Ann"), native(slack), calls({slack})},
        {QStringLiteral("Huddle with Ann"), browser, nothing},
        {QStringLiteral("Huddle #general - Slack"), browser, calls({slack})},
        {QStringLiteral("Huddles"), native(slack), nothing},
        {QStringLiteral("Voice Connected"), native(discord), calls({discord})},
        {QStringLiteral("Voice Connected"), browser, nothing},
        {QStringLiteral("Discord Call"), browser, calls({discord})},
        // 16
        {QStringLiteral("Cisco Webex Meeting"), browser, calls({webex})},
        {QStringLiteral("Webex Meetingroom"), native(webex), nothing},
        // 17 and 18: only for a browser, and not on a page of Meet's own
        {QStringLiteral("Meet - abc-defg-hij - Google Chrome"), native(zoom), nothing},
        {QStringLiteral("Meet - New meeting"), browser, nothing},
        {QStringLiteral("Meet - Support - Google Chrome"), browser, nothing},
        // 5 to 16 each add what they find
        {QStringLiteral("Zoom Meeting - Microsoft Teams meeting"), native(zoom), calls({zoom})},
        {QStringLiteral("Zoom"), native(zoom), idle({zoom})},
        // web addresses and blank titles add nothing
        {QStringLiteral("Zoom Meeting - https://zoom.us/j/1"), native(zoom), nothing},
        {QStringLiteral("https://meet.google.com/abc-defg-hij - Google Meet"), browser, nothing},
        {QStringLiteral(" \n\t "), native(zoom), nothing},
        // normalised: trimmed and lower-cased
        {QStringLiteral("  ZOOM MEETING\n"), native(zoom), calls({zoom})},
        // a malformed title reads as absent
        {QStringLiteral("Zoom Meeting") + QChar(0xd800), native(zoom), nothing},
    };
    for (const TitleCase& c : cases)
        expectTitle(c);
}

TEST(CallWindowTitles, LongTitlesAreCutToTheirFirst320Characters)
{
    // "Slack" and spaces make 320 characters; what follows is cut off.
    expectTitle({QStringLiteral("Slack") + QString(315, u' ') + QStringLiteral("x"), native(slack), idle({slack})});
    // In the case above, 5 + 315 = 320 characters fill the limit, the x is the 321st and falls
    // off, and "slack" is left once the spaces are trimmed. Here the x is the 320th, stays, and
    // the title is no longer Slack's own. The trimming therefore has to follow the cut.
    expectTitle({QStringLiteral("Slack") + QString(314, u' ') + QStringLiteral("x"), native(slack), nothing});
    // A character of several code units counts once.
    QString accented;
    // Each turn adds an e and a combining accent: two code units that make one character, which is
    // why the lengths below are doubled.
    for (int i = 0; i < 315; ++i)
        accented += QStringLiteral("e\u0301");
    // "Voice connected " has 16 characters, so 16 + 303 = 319 and the cut comes before the word
    // discord. Without that name a browser's title is no call.
    expectTitle({QStringLiteral("Voice connected ") + accented.left(2 * 303) + QStringLiteral(" discord"), browser,
                 nothing});
    // 16 + 296 + 8 = 320, so discord just fits. Counted in code units the title would be 616 long
    // and the name would be lost.
    expectTitle({QStringLiteral("Voice connected ") + accented.left(2 * 296) + QStringLiteral(" discord"), browser,
                 calls({discord})});
}

// ---- Classification -------------------------------------------------------

namespace {
// One call of classify with its expected verdict. The windows are given ready-made by owner, so no
// title is read here and a failure points at the rules of classification alone.
struct ClassifyCase {
    const char* name;
    std::vector<Activity> activities;
    std::map<qint32, Windows> windows; // by owner pid; absent: no titled window
    // The service of the call being followed, if there is one. With it, doubtful signals lead to
    // no verdict where they would otherwise give an empty set: Zoom recording without playing or
    // titles is Services{} when nothing is followed and unclear when Zoom is.
    std::optional<MeetingService> tracking;
    Services excluding;
    std::optional<Services> verdict;
};

void PrintTo(const ClassifyCase& c, std::ostream* os)
{
    *os << c.name;
}

Activity act(qint32 pid, Client client, bool input, bool output, bool uncertain = false)
{
    // The owner is its own only helper, so these cases need no process tree.
    return Activity{{pid, client}, input, output, uncertain, {pid}};
}

// No verdict at all, as against Services{}, which is the firm answer that no call is running.
// Comparing with the wrong one of the two would blur the difference these tests are about.
const std::optional<Services> none;

class Classification : public testing::TestWithParam<ClassifyCase> {};
} // namespace

TEST_P(Classification, GivesTheVerdict)
{
    const ClassifyCase& c = GetParam();
    // Keeps apart two things that look alike: a pid missing from the map has no titled window,
    // while an entry of nothing has windows whose titles say nothing. For a followed FaceTime call
    // the relay gives no verdict in the first case and an empty set in the second.
    const MeetingSignals::WindowReader read = [&](const Activity& a) -> std::optional<Windows> {
        const auto it = c.windows.find(a.owner.pid);
        return it == c.windows.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(MeetingSignals::classify(c.activities, c.tracking, c.excluding, read), c.verdict);
}

// Without titles a native application counts when it records and plays; if it only records, it
// needs a call window. A browser needs both directions and exactly one service among its call
// windows: {meet} adds Meet, {meet, zoom} adds nothing, or leaves the verdict open if Meet is
// followed. Idle and setup windows overrule the sound. An uncertain activity withholds the verdict
// only where it matters: a followed Zoom call that was found stands, and so does a call found
// while nothing is followed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Classification,
    testing::Values(
        ClassifyCase{"NoActivitiesIsNoCall", {}, {}, std::nullopt, {}, Services{}},
        ClassifyCase{"ZoomSpeakingAndPlayingWithoutTitles", {act(1, native(zoom), true, true)}, {}, std::nullopt, {},
                     Services{zoom}},
        ClassifyCase{"ZoomSpeakingWithoutPlayingOrTitles", {act(1, native(zoom), true, false)}, {}, std::nullopt, {},
                     Services{}},
        ClassifyCase{"ZoomSpeakingWithoutTitlesFollowedIsUnclear", {act(1, native(zoom), true, false)}, {}, zoom, {},
                     none},
        ClassifyCase{"ZoomWorkplaceOnlyIsIdle", {act(1, native(zoom), true, true)}, {{1, idle({zoom})}}, zoom, {},
                     Services{}},
        ClassifyCase{"ZoomMeetingWindowAdds", {act(1, native(zoom), true, false)}, {{1, calls({zoom})}}, std::nullopt,
                     {}, Services{zoom}},
        ClassifyCase{"CallWindowWithoutSpeechFollowedIsUnclear", {act(1, native(zoom), false, true)},
                     {{1, calls({zoom})}}, zoom, {}, none},
        ClassifyCase{"PlayingAloneNeverStartsACall", {act(1, native(zoom), false, true)}, {{1, calls({zoom})}},
                     std::nullopt, {}, Services{}},
        ClassifyCase{"PlayingOfAnotherAppThanTheFollowedIsSkipped", {act(1, native(slack), false, true)}, {}, zoom, {},
                     Services{}},
        ClassifyCase{"TeamsSettingsIsSetupNotUnclear", {act(1, native(teams), true, true)}, {{1, setup}}, teams, {},
                     Services{}},
        ClassifyCase{"OtherWindowsOfASpeakingAppAdd", {act(1, native(teams), true, true)}, {{1, calls({zoom})}},
                     std::nullopt, {}, Services{teams}},
        ClassifyCase{"OtherWindowsFollowedWithoutOutputIsUnclear", {act(1, native(teams), true, false)},
                     {{1, calls({zoom})}}, teams, {}, none},
        ClassifyCase{"ExcludedAppIsSkipped", {act(1, native(zoom), true, true)}, {}, std::nullopt, {zoom},
                     Services{}},
        ClassifyCase{"BrowserWithOneCallWindowAdds", {act(1, browser, true, true)}, {{1, calls({meet})}},
                     std::nullopt, {}, Services{meet}},
        ClassifyCase{"BrowserNeedsOutput", {act(1, browser, true, false)}, {{1, calls({meet})}}, std::nullopt, {},
                     Services{}},
        ClassifyCase{"BrowserWithTwoServicesAddsNothing", {act(1, browser, true, true)}, {{1, calls({meet, zoom})}},
                     std::nullopt, {}, Services{}},
        ClassifyCase{"BrowserWithTwoServicesFollowedIsUnclear", {act(1, browser, true, true)},
                     {{1, calls({meet, zoom})}}, meet, {}, none},
        ClassifyCase{"BrowserHomePageOfMeetFollowed", {act(1, browser, true, true)}, {{1, idle({meet})}}, meet, {},
                     Services{}},
        ClassifyCase{"BrowserWithoutTitlesFollowingMeetIsUnclear", {act(1, browser, false, true)}, {}, meet, {}, none},
        ClassifyCase{"BrowserWithoutTitlesFollowingZoomSaysNothing", {act(1, browser, false, true)}, {}, zoom, {},
                     Services{}},
        ClassifyCase{"BrowserServiceExcluded", {act(1, browser, true, true)}, {{1, calls({meet})}}, std::nullopt,
                     {meet}, Services{}},
        ClassifyCase{"BrowserSkippedWhenEveryWebServiceIsExcluded", {act(1, browser, true, true, true)}, {},
                     std::nullopt, {zoom, teams, meet, slack, discord, webex}, Services{}},
        ClassifyCase{"RelayWithFaceTimeCallWindow", {act(1, relay, true, true)}, {{1, calls({faceTime})}},
                     std::nullopt, {}, Services{faceTime}},
        ClassifyCase{"RelayWithoutFaceTimeRunning", {act(1, relay, true, true)}, {{1, nothing}}, faceTime, {},
                     Services{}},
        ClassifyCase{"RelayWithoutTitlesFollowedIsUnclear", {act(1, relay, true, true)}, {}, faceTime, {}, none},
        ClassifyCase{"UncertainPlayingWithoutTheFollowedCall", {act(1, native(zoom), true, false, true)}, {}, zoom,
                     {}, none},
        ClassifyCase{"UncertainButTheFollowedCallIsThere",
                     {act(1, native(zoom), true, true, true)}, {{1, calls({zoom})}}, zoom, {}, Services{zoom}},
        ClassifyCase{"UncertainWithNothingFollowedKeepsWhatWasFound",
                     {act(1, native(zoom), true, true), act(2, native(slack), true, false, true)}, {}, std::nullopt,
                     {}, Services{zoom}},
        ClassifyCase{"UncertainWithNothingFoundIsNoVerdict", {act(2, native(slack), true, false, true)}, {},
                     std::nullopt, {}, none},
        ClassifyCase{"TwoActivitiesAddTheServiceOnce",
                     {act(1, native(zoom), true, true), act(2, browser, true, true)},
                     {{2, calls({zoom})}}, std::nullopt, {}, Services{zoom}}));

// A missing list means the streams could not be read, while the empty list in the first case above
// is a quiet machine. The window reader is empty too, so the answer has to come before any window
// is asked for.
TEST(Classification, NoActivitiesListIsNoVerdict)
{
    EXPECT_EQ(MeetingSignals::classify(std::nullopt, std::nullopt, {}, {}), none);
}

// ---- The sample over fake streams, processes and windows -----------------

namespace {
// A small machine: Zoom as 20 with its helper 21, the unknown program parec as 30 and Firefox as
// 40, all under the shell 10. The sampler holds pointers to the fakes, so they are declared before
// it and destroyed after it.
struct SampleFixture : testing::Test {
    FakeAudioStreams audio;
    FakeProcessTable processes;
    FakeWindowTitles titles;
    MeetingSignals sampler{&audio, &processes, &titles};

    SampleFixture()
    {
        processes.add(10, 1, 1000, "/usr/bin/bash");
        processes.add(20, 10, 1000, "/opt/zoom/zoom");
        processes.add(21, 20, 1000, "/opt/zoom/zoom");
        processes.add(30, 10, 1000, "/usr/bin/parec");
        processes.add(40, 10, 1000, "/usr/bin/firefox");
    }
    // No pid stands for a stream whose process the sound server does not name; running false is a
    // paused stream.
    static Stream stream(std::optional<qint32> pid, bool running = true) { return Stream{pid, {}, running}; }
};
} // namespace

// 21 records and 20 plays. The walk takes 21 up to its parent 20, the same application, so both
// directions meet in one activity. Kept apart, neither would be a call, since Zoom without titles
// needs both. parec plays too but belongs to no known application, so it adds no activity.
TEST_F(SampleFixture, HelperAndMainProcessFormOneActivity)
{
    // A listing has the recording streams first and the playing ones second. The second part is
    // optional by itself, because the two can fail separately.
    audio.listing = AudioStreams::Listing{{stream(21)}, std::vector<Stream>{stream(20), stream(30)}};
    const auto activities = sampler.clients(std::nullopt);
    ASSERT_TRUE(activities);
    ASSERT_EQ(activities->size(), 1u);
    const Activity& a = activities->front();
    EXPECT_EQ(a.owner, (MeetingSignals::Owner{20, native(zoom)}));
    EXPECT_TRUE(a.input && a.output && !a.uncertain);
    EXPECT_EQ(a.helpers, (std::set<qint32>{20, 21}));
    EXPECT_EQ(sampler.sample(std::nullopt, {}), Services{zoom});
}

TEST_F(SampleFixture, ReadsThatFailOrCannotBeTrusted)
{
    // A recording stream without a usable pid fails the sample.
    audio.listing = AudioStreams::Listing{{stream(21), stream(std::nullopt)}, std::vector<Stream>{}};
    EXPECT_EQ(sampler.clients(std::nullopt), std::nullopt);
    // Pid 1 is a number but no usable one, as init cannot own a call, so it fails the sample just
    // as a missing pid does. Zoom's good stream beside it does not save the result: a recording
    // that cannot be placed might be the call.
    audio.listing = AudioStreams::Listing{{stream(21), stream(1)}, std::vector<Stream>{}};
    EXPECT_EQ(sampler.clients(std::nullopt), std::nullopt);
    // A paused one, or a playing one without a pid, is only skipped.
    audio.listing = AudioStreams::Listing{{stream(21), stream(std::nullopt, false)}, std::vector<Stream>{stream(std::nullopt)}};
    ASSERT_TRUE(sampler.clients(std::nullopt));
    // Only Zoom's 21 is left. The recording stream without a pid was not running, and a playing
    // stream alone does not decide whether there is a call.
    EXPECT_EQ(sampler.clients(std::nullopt)->size(), 1u);
    // Playing streams that could not be listed make every activity uncertain.
    audio.listing = AudioStreams::Listing{{stream(21), stream(40)}, std::nullopt};
    // 21 and 40 belong to different applications, which gives two activities. Both are marked,
    // because nobody can say which of them plays.
    const auto uncertain = sampler.clients(std::nullopt);
    ASSERT_TRUE(uncertain);
    ASSERT_EQ(uncertain->size(), 2u);
    EXPECT_TRUE(uncertain->at(0).uncertain && uncertain->at(1).uncertain);
    // The recording streams that could not be listed: no verdict.
    audio.listing = std::nullopt;
    EXPECT_EQ(sampler.sample(std::nullopt, {}), none);
    // Our own streams and unknown programs are left out.
    processes.add(::getpid(), 10, 1000, "/opt/zoom/zoom");
    // The test's own process was given Zoom's program, so only the check for its own pid can leave
    // it out; parec goes because it is no known application. The result is an empty list and not a
    // missing one, since the streams were read.
    audio.listing = AudioStreams::Listing{{stream(::getpid()), stream(30)}, std::vector<Stream>{}};
    EXPECT_EQ(sampler.clients(std::nullopt), std::vector<Activity>{});
}

TEST_F(SampleFixture, AQuietMachineCostsOneQuestion)
{
    // The only recording stream is paused, so there can be no new call. The sampler answers from
    // that list alone, without asking what plays or reading a title.
    audio.listing = AudioStreams::Listing{{stream(21, false)}, std::vector<Stream>{stream(20)}};
    EXPECT_EQ(sampler.sample(std::nullopt, {}), Services{});
    EXPECT_EQ(audio.playingLists, 0);
    EXPECT_EQ(titles.listReads, 0);
    // Following a call, what plays is still looked at.
    titles.list = std::vector<WindowTitles::Window>{{20, QStringLiteral("Zoom Meeting")}};
    // With Zoom followed the same streams need a closer look, because an application can stop
    // recording while its call goes on. The playing streams are now listed too.
    EXPECT_EQ(sampler.sample(zoom, {}), none); // a call window without speech
    EXPECT_EQ(audio.playingLists, 1);
    // Every service excluded: nothing is read at all.
    const int lists = audio.lists;
    // With the seven services excluded no result could be reported, so the empty set is given
    // before the streams are listed.
    EXPECT_EQ(sampler.sample(std::nullopt, {faceTime, zoom, teams, meet, slack, discord, webex}), Services{});
    EXPECT_EQ(audio.lists, lists);
}

TEST_F(SampleFixture, WindowTitlesDecideAndAreReadOncePerSample)
{
    processes.add(22, 10, 1000, "/usr/bin/slack");
    // Both applications record and play, so by sound alone both would count. What differs below
    // comes from the titles.
    audio.listing = AudioStreams::Listing{{stream(21), stream(22)}, std::vector<Stream>{stream(21), stream(22)}};
    titles.list = std::vector<WindowTitles::Window>{{20, QStringLiteral("Zoom Workplace")},
                                                    {99, QStringLiteral("Zoom Meeting")},
                                                    {22, QStringLiteral("Huddle with Ann")}};
    // Zoom's only window is "Zoom Workplace", which is idle and overrules its sound. The "Zoom
    // Meeting" window belongs to 99, a process without a sound stream, so it speaks for nobody.
    EXPECT_EQ(sampler.sample(std::nullopt, {}), Services{slack});
    // Two applications were looked at, yet the window list was read once and shared between them.
    EXPECT_EQ(titles.listReads, 1);
    EXPECT_EQ(titles.trustChecks, 0);

    // Without the window list, the application's frames over the
    // accessibility bus, at most twelve of them; trust is asked once.
    titles.list = std::nullopt;
    titles.trusted = true;
    titles.frames[20] = {QStringLiteral("Zoom Meeting")};
    // The frame titled "Zoom Meeting" makes Zoom a call again. Slack has no frames set, so for it
    // the sound decides, and recording together with playing is enough.
    EXPECT_EQ(sampler.sample(std::nullopt, {}), (Services{zoom, slack}));
    EXPECT_EQ(titles.trustChecks, 1);
    // Frames are asked for by the owner's pid, 20, and not by that of the recording helper 21,
    // since the windows belong to the main process.
    EXPECT_EQ(titles.framesAsked, (std::vector<std::pair<qint32, int>>{{20, 12}, {22, 12}}));

    // Neither: only the sound decides.
    titles.trusted = false;
    EXPECT_EQ(sampler.sample(std::nullopt, {}), (Services{zoom, slack}));
}

TEST_F(SampleFixture, ASampleRunsOnAWorkerThread)
{
    audio.listing = AudioStreams::Listing{{stream(21)}, std::vector<Stream>{stream(21)}};
    // waitFor runs an event loop here until the task is done, so the reads can take place on
    // another thread and the result still comes back to this one.
    EXPECT_EQ(QCoro::waitFor(sampler.current(std::nullopt, {})), Services{zoom});
    EXPECT_NE(audio.listedOn, std::this_thread::get_id());
    // Without the sound server's streams there is never a verdict.
    MeetingSignals unread;
    // Nothing can be read, so a followed Zoom call gets no verdict. An empty set would claim that
    // the call is over.
    EXPECT_EQ(QCoro::waitFor(unread.current(zoom, {})), none);
    // The check for excluded services comes before the check for sources, so this answer is firm
    // even where nothing can be read.
    EXPECT_EQ(QCoro::waitFor(unread.current(zoom, {faceTime, zoom, teams, meet, slack, discord, webex})), Services{});
}

TEST(WindowProbe, TheRelaysWindowsAreFaceTimes)
{
    FakeWindowTitles titles;
    titles.list = std::vector<WindowTitles::Window>{{5, QStringLiteral("FaceTime - Ann")}, {7, QStringLiteral("x")}};
    // Pid 7 is the relay that has the sound, while the window with the call's title belongs to pid
    // 5. The relay's own window says nothing.
    const Activity call = act(7, relay, true, true);
    // No pid of FaceTime is supplied here, and the result is an empty Windows and not a missing
    // one. classify reads that as no call, where a missing one would leave a followed FaceTime
    // call unclear.
    EXPECT_EQ(MeetingSignals::WindowProbe(&titles).inspect(call), Windows{});
    // The second argument supplies the pids whose windows stand for the relay's. With 5 among them
    // the title is found and read as a call.
    MeetingSignals::WindowProbe probe(&titles, [] { return std::vector<qint32>{5}; });
    EXPECT_EQ(probe.inspect(call), calls({faceTime}));
}

TEST(WindowProbe, UntitledWindowsAreNotSeen)
{
    FakeWindowTitles titles;
    titles.list = std::vector<WindowTitles::Window>{{5, QString()}};
    MeetingSignals::WindowProbe probe(&titles);
    // A window without a title counts as no window, so the answer is missing rather than empty,
    // and classify is left with the sound.
    EXPECT_EQ(probe.inspect(act(5, native(zoom), true, true)), std::nullopt);
}

// ---- The process of a sound stream ----------------------------------------

TEST(StreamPid, TheServersRecordBeforeWhatTheClientSays)
{
    struct Case {
        // Null stands for a property that is not there at all and "" for one without a value. Both
        // make way for the client's pid.
        const char* serverPid;
        const char* clientPid;
        std::optional<qint32> pid;
    };
    // A text counts only if it is digits throughout and gives a number above 0 that fits a qint32:
    // 2147483647 passes, 2147483648 is one too many and gives way to the client's 9. " 42" and
    // "+7" are refused although common number parsers would take them. If neither text holds there
    // is no pid, which for a running recording stream fails the whole sample.
    const std::vector<Case> cases{
        {"4242", "17", 4242},    {nullptr, "17", 17},     {"", "17", 17},          {"42x", "17", 17},
        {"-5", "17", 17},        {" 42", nullptr, std::nullopt}, {"0", "0", std::nullopt}, {"2147483647", nullptr, 2147483647},
        {"2147483648", "9", 9},  {"99999999999", nullptr, std::nullopt}, {nullptr, nullptr, std::nullopt},
        {"+7", "+8", std::nullopt},
    };
    // The message replaces null by a word, because streaming a null character pointer is
    // undefined.
    for (const Case& c : cases)
        EXPECT_EQ(PulseAudioStreams::pidOf(c.serverPid, c.clientPid), c.pid)
            << (c.serverPid ? c.serverPid : "(none)") << " / " << (c.clientPid ? c.clientPid : "(none)");
}
