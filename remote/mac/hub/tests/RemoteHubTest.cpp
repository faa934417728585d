/*
 * Checks the functions that turn plain facts about devices, sessions and this host into the words,
 * sentences and switch states of the hub. No widget or session object is built: inputs are passed
 * as values and the results compared directly. Several tests are tables in which a row may set two
 * competing facts, and its expected result then fixes which one wins. Changing the order of the
 * rules therefore shows up here as a changed word or sentence.
 */
#include "remote/mac/hub/RemoteHub.h"

#include <gtest/gtest.h>

using namespace molvik;
using Phase = RemoteSession::Phase;
using A = RemoteAvailability;
using Choice = RemoteHostFacts::Choice;

namespace {

// The id and name stay the same throughout, so only the status and the sign-in flag can change the
// line. An empty status stands for a device that reported none, which reads as "Online".
RemoteDevice device(std::optional<QString> status, std::optional<bool> signIn = std::nullopt)
{
    RemoteDevice d;
    d.id = QStringLiteral("d1");
    d.name = QStringLiteral("Desk");
    d.status = std::move(status);
    d.signIn = signIn;
    return d;
}

} // namespace

TEST(RemoteHub, DeviceStatusLineFirstMatch)
{
    struct Case {
        std::optional<QString> status;
        std::optional<bool> signIn;
        const char* line;
    } cases[] = {
        {std::nullopt, std::nullopt, "Online"},
        {QStringLiteral("ready"), std::nullopt, "Available"},
        {QStringLiteral("viewOnly"), std::nullopt, "For Control, allow Accessibility for Molvik on this computer."},
        {QStringLiteral("locked"), std::nullopt, "Unlock this computer to connect."},
        {QStringLiteral("busy"), std::nullopt, "This computer is in another session. Try again when it ends."},
        // At the sign-in screen and viewable: the sign-in sentence wins over guidance.
        {QStringLiteral("ready"), true, "At the sign-in screen. Connect, then type this computer’s password."},
    };
    for (const Case& c : cases) {
        const RemoteDevice d = device(c.status, c.signIn);
        // The sign-in row rests on the device being viewable. Asserting that first separates a
        // change in availability() from a change in the choice of sentence.
        if (c.signIn) {
            ASSERT_TRUE(canView(d.availability()));
        }
        // The expected sentences contain a curly apostrophe, so they are decoded as UTF-8 before
        // the comparison.
        EXPECT_EQ(deviceStatusLine(d), QString::fromUtf8(c.line)) << c.status.value_or("none").toStdString();
    }
}

TEST(RemoteHub, EmptyStateFirstMatch)
{
    // An expected nullopt means there is no empty state to show. The last row matters when
    // changing the order: signed out but requesting, with devices present, gives none, so being
    // signed out does not decide the result by itself. Online with the user signed in, the devices
    // flag decides between noneOnline and none.
    struct Case {
        bool signedIn;
        Phase phase;
        bool devices;
        bool waiting;
        std::optional<RemoteEmptyState> state;
    } cases[] = {
        // Signed out wins over every phase, even with devices while offline.
        {false, Phase::offline, true, true, RemoteEmptyState::signIn},
        {false, Phase::signingIn, false, false, RemoteEmptyState::signIn},
        {false, Phase::online, false, false, RemoteEmptyState::signIn},
        {true, Phase::signingIn, true, false, RemoteEmptyState::finding},
        {true, Phase::online, false, false, RemoteEmptyState::noneOnline},
        {true, Phase::live, false, false, RemoteEmptyState::noneOnline},
        {true, Phase::offline, false, true, RemoteEmptyState::reconnecting},
        {true, Phase::offline, true, false, RemoteEmptyState::offline},
        {true, Phase::online, true, false, std::nullopt},
        {false, Phase::requesting, true, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(remoteEmptyState(c.signedIn, c.phase, c.devices, c.waiting), c.state) << int(c.phase);
}

TEST(RemoteHub, MessageLineKeepsOnlyThePagesOwnOutsideMyComputers)
{
    // The variable none serves both as a missing input and as the expected empty result.
    const std::optional<QString> own = QStringLiteral("own"), access = QStringLiteral("access"),
                                 issue = QStringLiteral("issue"), none;
    // The order is the page's own message, then access, then the session's issue. The second
    // argument false drops the last two but leaves the page's own.
    EXPECT_EQ(remoteMessage(own, true, access, issue), own);
    EXPECT_EQ(remoteMessage(none, true, access, issue), access);
    EXPECT_EQ(remoteMessage(none, true, none, issue), issue);
    EXPECT_EQ(remoteMessage(none, false, access, issue), none);
    EXPECT_EQ(remoteMessage(own, false, access, issue), own);
    EXPECT_EQ(remoteMessage(none, true, none, none), none);
}

TEST(RemoteHub, ReadinessAsksInputOnlyWhenTrusted)
{
    // The result alone cannot tell whether the callback ran, since viewOnly also follows from a
    // refusal. The counter makes the difference visible.
    int asked = 0;
    auto post = [&asked](bool answer) {
        return [&asked, answer] {
            ++asked;
            return answer;
        };
    };
    // With both middle flags false the result is viewOnly although the callback would have said
    // yes, and the count stays 0.
    EXPECT_EQ(hostReadiness(true, false, false, post(true)), RemoteHostReadiness::viewOnly);
    EXPECT_EQ(asked, 0);
    // The first flag comes before the rest: without it the result is needsScreen, whatever the
    // callback would answer.
    EXPECT_EQ(hostReadiness(false, false, true, post(true)), RemoteHostReadiness::needsScreen);
    EXPECT_EQ(hostReadiness(true, false, true, post(true)), RemoteHostReadiness::control);
    EXPECT_EQ(hostReadiness(true, false, true, post(false)), RemoteHostReadiness::viewOnly);
    // Either of the two middle flags is enough to have the callback asked; this call sets the
    // second, the earlier ones the third.
    EXPECT_EQ(hostReadiness(true, true, false, post(true)), RemoteHostReadiness::control);
    // An empty callback counts as a refusal, so control is never claimed without an answer.
    EXPECT_EQ(hostReadiness(true, true, false, {}), RemoteHostReadiness::viewOnly);
}

TEST(RemoteHub, HostStatusFirstMatch)
{
    struct Case {
        RemoteHostFacts facts;
        const char* word;
    };
    // Starts from a saved, signed-in, online host, which by itself reads "Waiting" as the last row
    // shows. A row then changes only the facts it is about.
    auto f = [](auto change) {
        RemoteHostFacts facts;
        facts.choice = Choice::saved;
        facts.signedIn = true;
        facts.phase = Phase::online;
        change(facts);
        return facts;
    };
    // The rows with two competing facts carry the order. A choice of review while signed out reads
    // "Setup needed" and not "Signed out", and waiting for the network turns "Offline" into
    // "Reconnecting". Busy is reported both while hosting and, in the requesting phase, without
    // hosting.
    const Case cases[] = {
        {f([](auto& x) { x.hosting = true, x.busy = true, x.hostAvailability = A::ready; }), "Busy"},
        {f([](auto& x) { x.hosting = true, x.hostAvailability = A::asleep; }), "Display asleep"},
        {f([](auto& x) { x.hosting = true; }), "Online"},
        {f([](auto& x) { x.shared = false, x.choice = Choice::setup; }), "Private"},
        {f([](auto& x) { x.choice = Choice::review, x.signedIn = false; }), "Setup needed"},
        {f([](auto& x) { x.choice = Choice::off; }), "Private"},
        {f([](auto& x) { x.signedIn = false; }), "Signed out"},
        {f([](auto& x) { x.hostAvailability = A::needsScreen; }), "Setup needed"},
        {f([](auto& x) { x.readiness = RemoteHostReadiness::needsScreen; }), "Setup needed"},
        // A ready display outranks a stale readiness.
        {f([](auto& x) { x.hostAvailability = A::ready, x.readiness = RemoteHostReadiness::needsScreen; }), "Waiting"},
        {f([](auto& x) { x.phase = Phase::signingIn; }), "Connecting"},
        {f([](auto& x) { x.phase = Phase::offline, x.waitingForNetwork = true; }), "Reconnecting"},
        {f([](auto& x) { x.phase = Phase::offline; }), "Offline"},
        {f([](auto& x) { x.phase = Phase::requesting, x.busy = true; }), "Busy"},
        {f([](auto&) {}), "Waiting"},
    };
    int row = 0;
    for (const Case& c : cases)
        EXPECT_EQ(hostStatus(c.facts), QString::fromUtf8(c.word)) << "row " << row++;
}

TEST(RemoteHub, HostingDescriptionFirstMatch)
{
    // The choice is an argument of its own because it changes the sentence even when the other
    // facts are equal: saved and off with no further change give two different texts.
    auto f = [](Choice choice, auto change) {
        RemoteHostFacts facts;
        facts.choice = choice;
        facts.signedIn = true;
        facts.phase = Phase::online;
        change(facts);
        return facts;
    };
    using S = RemoteHostFacts::Scope;
    // For a saved choice, the connection is judged before the scope, and an unset scope reads as
    // still checking. For off, signing in comes before connecting. In the last row a ready host is
    // promised view and control although its readiness says viewOnly, so the reported availability
    // outranks the readiness.
    const std::pair<RemoteHostFacts, const char*> cases[] = {
        {f(Choice::saved, [](auto& x) { x.waitingForNetwork = true, x.phase = Phase::offline; }),
         "This computer will reappear in My computers when it reconnects."},
        {f(Choice::saved, [](auto& x) { x.phase = Phase::offline; }),
         "Remote access is saved. Reconnect to make this computer available."},
        {f(Choice::saved, [](auto& x) { x.trustedScope = S::viewOnly; }),
         "Your devices can view only. To add control, allow Accessibility and turn access off and on."},
        {f(Choice::saved, [](auto&) {}), "Checking this computer’s sign-in and display."},
        {f(Choice::saved, [](auto& x) { x.trustedScope = S::control; }),
         "Your devices can control this unlocked computer. Ending a session keeps Remote on."},
        {f(Choice::off, [](auto& x) { x.signedIn = false; }),
         "Turn this on to sign in and share this computer with your devices."},
        {f(Choice::off, [](auto& x) { x.phase = Phase::signingIn; }),
         "Connect to My computers before turning on access."},
        {f(Choice::setup, [](auto& x) { x.readiness = RemoteHostReadiness::needsScreen; }),
         "Turn this on to allow Screen Recording and share this display."},
        {f(Choice::off, [](auto& x) { x.hostAvailability = A::viewOnly; }),
         "Let your devices view this unlocked computer without a prompt."},
        {f(Choice::off, [](auto&) {}),
         "Let devices on your Quenvarlin account view and control this unlocked computer without a prompt."},
        {f(Choice::setup, [](auto& x) { x.readiness = RemoteHostReadiness::viewOnly; }),
         "Turn this on so devices on your account can view this unlocked computer. Your choice survives updates."},
        {f(Choice::review, [](auto& x) { x.hostAvailability = A::ready, x.readiness = RemoteHostReadiness::viewOnly; }),
         "Turn this on so devices on your account can view and control this unlocked computer. Your choice "
         "survives updates."},
    };
    int row = 0;
    for (const auto& [facts, sentence] : cases)
        EXPECT_EQ(hostingDescription(facts), QString::fromUtf8(sentence)) << "row " << row++;
}

TEST(RemoteHub, CapabilityAndInvite)
{
    using K = RemoteCapability::Kind;
    // One set of facts is changed step by step, so a check depends on the assignments above it.
    // Moving or removing a step changes what the later checks mean.
    RemoteHostFacts f;
    f.hosting = true;
    f.hostAvailability = A::asleep;
    EXPECT_EQ(hostCapability(f), (RemoteCapability{K::guidance, QStringLiteral("Wake this computer’s display to connect.")}));
    f.hosting = false; // guidance only while hosting; then the readiness decides
    // The availability is still asleep here. Once hosting is off that no longer matters, and
    // viewOnly readiness leads to the accessibility button.
    f.readiness = RemoteHostReadiness::viewOnly;
    EXPECT_EQ(hostCapability(f).kind, K::accessibilityButton);
    // The readiness is still viewOnly, yet a ready availability wins, and below needsScreen wins
    // over it in the same way.
    f.hostAvailability = A::ready;
    EXPECT_EQ(hostCapability(f).kind, K::ready);
    f.hostAvailability = A::needsScreen;
    EXPECT_EQ(hostCapability(f).kind, K::screenButton);
    // With the availability unknown and the readiness unset there is nothing to offer. Setting the
    // readiness to control is then enough for ready, even with the availability still unknown.
    f.hostAvailability = A::unknown;
    f.readiness.reset();
    EXPECT_EQ(hostCapability(f).kind, K::none);
    f.readiness = RemoteHostReadiness::control;
    EXPECT_EQ(hostCapability(f).kind, K::ready);

    // Busy hides an available host from invitations, and says why.
    f.hosting = true;
    f.hostAvailability = A::ready;
    EXPECT_TRUE(canInvite(f));
    // Only busy changes between the two canInvite checks, so it alone withdraws the invitation.
    f.busy = true;
    EXPECT_FALSE(canInvite(f));
    EXPECT_EQ(inviteHelp(true, inviteAvailability(f)), "This computer is in another session. Try again when it ends.");
    EXPECT_EQ(inviteHelp(true, A::ready), "Invite a guest for 90 seconds. Review guest access on this computer.");
    // The first argument is checked before the availability: false asks for remote access to be
    // turned on even when the host is ready.
    EXPECT_EQ(inviteHelp(false, A::ready), "Turn on Allow remote access to invite a browser");
}

TEST(RemoteHub, SwitchValueAndEnabling)
{
    // The rows agree with two rules. The value is on only when preferred and not in setup. In
    // setup, setupAvailable decides whether the switch is enabled; outside it, being online or
    // already being on does. The fourth row shows that setupAvailable does not help an offline
    // switch outside setup.
    struct Case {
        bool setup, prefersOn, online, setupAvailable, value, enabled;
    } cases[] = {
        {true, true, true, true, false, true},    // setup shows off although preferred
        {true, true, false, false, false, false}, // setup, signed in but offline
        {true, true, false, true, false, true},   // setup while signed out
        {false, false, false, true, false, false}, // off and offline
        {false, false, true, true, false, true},
        {false, true, false, false, true, true},  // on can always be turned off
    };
    for (const Case& c : cases) {
        const RemoteHostSwitch s = hostSwitch(c.setup, c.prefersOn, c.online, c.setupAvailable);
        EXPECT_EQ(s.value, c.value);
        EXPECT_EQ(s.enabled, c.enabled);
    }
}

TEST(RemoteHub, SavedRowsAndReviewTexts)
{
    // The first computer has an empty nickname, so its subtitle leaves out the host, while the
    // second adds it after the route's words.
    const RemoteMac plain(QUuid::createUuid(), QString(), QStringLiteral("studio.local"), RemoteMacRoute::network);
    const RemoteMac named(QUuid::createUuid(), QStringLiteral("Studio"), QStringLiteral("studio.local"),
                          RemoteMacRoute::network);
    const RemoteMac web(QUuid::createUuid(), QStringLiteral("Desk"), QStringLiteral("desk.example.com"),
                        RemoteMacRoute::web);
    EXPECT_EQ(savedSubtitle(plain), "Files & SSH");
    EXPECT_EQ(savedSubtitle(named), "Files & SSH · studio.local");
    // The entry was made from a bare host name; the https scheme comes from the web route.
    EXPECT_EQ(savedSubtitle(web), "https://desk.example.com");
    EXPECT_EQ(reviewMessage(web), "An external request selected “Desk”. Open https://desk.example.com in your browser?");
    // A web entry's question offers to open its address, while a network entry's text names the
    // host and only points to Files or SSH.
    EXPECT_EQ(reviewMessage(named),
              "An external request selected “Studio” (studio.local). Choose Files or SSH in Shortcuts to continue.");
    // Tool names are matched by exact case, so "ssh" gives no tool and not a near match.
    EXPECT_EQ(remoteWorkspaceTool(QStringLiteral("SSH")), RemoteWorkspaceTool::ssh);
    EXPECT_EQ(remoteWorkspaceTool(QStringLiteral("ssh")), std::nullopt);
}
