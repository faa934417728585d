/*
 * Turns plain facts about the Remote page and this computer's hosting into the words, states and
 * button choices shown there. The functions keep no state and build no widgets: the caller passes
 * values in and gets text, an enum or a small struct back. The host card's status, description and
 * capability are each computed from one RemoteHostFacts. Several facts can hold at once and the
 * first matching test decides, so the order of the tests is part of the behaviour and moving one
 * changes what the user reads.
 */
#include "remote/mac/hub/RemoteHub.h"

namespace molvik {

using Phase = RemoteSession::Phase;
using Choice = RemoteHostFacts::Choice;

QString rawValue(RemoteWorkspaceTool tool)
{
    switch (tool) {
    case RemoteWorkspaceTool::desktop: return QStringLiteral("My computers");
    case RemoteWorkspaceTool::files: return QStringLiteral("Files");
    case RemoteWorkspaceTool::ssh: return QStringLiteral("SSH");
    }
    return {};
}

// Goes through the labels of rawValue(), so the two can't drift apart. The match is exact and
// case-sensitive: "Files" gives files, while "files" or an empty string gives none. Rewording a
// label also changes which strings are accepted here.
std::optional<RemoteWorkspaceTool> remoteWorkspaceTool(const QString& raw)
{
    for (RemoteWorkspaceTool tool : kRemoteWorkspaceTools)
        if (rawValue(tool) == raw)
            return tool;
    return std::nullopt;
}

QString symbol(RemoteWorkspaceTool tool)
{
    switch (tool) {
    case RemoteWorkspaceTool::desktop: return QStringLiteral("desktopcomputer");
    case RemoteWorkspaceTool::files: return QStringLiteral("folder");
    case RemoteWorkspaceTool::ssh: return QStringLiteral("terminal");
    }
    return {};
}

// Without screen access nothing else counts. At the sign-in screen inputTrusted is not required,
// but mayPostEvents still has to agree. An empty mayPostEvents counts as a refusal. For example,
// screen true, signInScreen false and inputTrusted false gives viewOnly without calling it.
RemoteHostReadiness hostReadiness(bool screen, bool signInScreen, bool inputTrusted,
                                  const std::function<bool()>& mayPostEvents)
{
    if (!screen)
        return RemoteHostReadiness::needsScreen;
    if (!signInScreen && !inputTrusted)
        return RemoteHostReadiness::viewOnly;
    return mayPostEvents && mayPostEvents() ? RemoteHostReadiness::control : RemoteHostReadiness::viewOnly;
}

QString availabilityWord(RemoteAvailability availability)
{
    switch (availability) {
    case RemoteAvailability::unknown: return QStringLiteral("Online");
    case RemoteAvailability::ready: return QStringLiteral("Available");
    case RemoteAvailability::locked: return QStringLiteral("Locked");
    case RemoteAvailability::loginRequired: return QStringLiteral("Sign-in required");
    case RemoteAvailability::asleep: return QStringLiteral("Display asleep");
    case RemoteAvailability::needsScreen: return QStringLiteral("Permission needed");
    case RemoteAvailability::viewOnly: return QStringLiteral("View only");
    case RemoteAvailability::busy: return QStringLiteral("Busy");
    }
    return {};
}

QString deviceStatusLine(const RemoteDevice& device)
{
    const RemoteAvailability availability = device.availability();
    // Tested before guidance(), whose text for the same availability would otherwise hide the hint
    // to type the password.
    if (device.atSignInScreen() && canView(availability))
        return QStringLiteral("At the sign-in screen. Connect, then type this computer’s password.");
    if (std::optional<QString> text = guidance(availability))
        return *text;
    return availabilityWord(availability);
}

std::optional<RemoteEmptyState> remoteEmptyState(bool signedIn, Phase phase, bool hasDevices, bool waitingForNetwork)
{
    // Known devices are listed only while the phase is neither offline nor signingIn. With devices
    // known but the phase offline, a signed-in user therefore gets reconnecting or offline in
    // place of the list.
    if (phase != Phase::offline && phase != Phase::signingIn && hasDevices)
        return std::nullopt;
    if (!signedIn)
        return RemoteEmptyState::signIn;
    if (phase == Phase::signingIn)
        return RemoteEmptyState::finding;
    if (phase != Phase::offline)
        return RemoteEmptyState::noneOnline;
    return waitingForNetwork ? RemoteEmptyState::reconnecting : RemoteEmptyState::offline;
}

// An own message wins as soon as it is set, even if its text is empty. Between the other two,
// access hides issue.
std::optional<QString> remoteMessage(const std::optional<QString>& own, bool includeConnection,
                                     const std::optional<QString>& access, const std::optional<QString>& issue)
{
    if (own)
        return own;
    if (!includeConnection)
        return std::nullopt;
    return access ? access : issue;
}

RemoteAvailability inviteAvailability(const RemoteHostFacts& facts)
{
    return facts.busy ? RemoteAvailability::busy : facts.hostAvailability;
}

// Hosting alone is not enough. While busy, canView() judges busy and not the display's own state.
bool canInvite(const RemoteHostFacts& facts)
{
    return facts.hosting && canView(inviteAvailability(facts));
}

namespace {

// The display's own state wins; without one the last readiness stands in.
bool needsScreen(const RemoteHostFacts& f)
{
    const RemoteAvailability a = f.hostAvailability;
    return a == RemoteAvailability::needsScreen
        || (a != RemoteAvailability::ready && a != RemoteAvailability::viewOnly
            && f.readiness == RemoteHostReadiness::needsScreen);
}

// Leaves out needsScreen as well, so this and needsScreen() are never both true for the same
// facts. Both can be false.
bool viewOnly(const RemoteHostFacts& f)
{
    const RemoteAvailability a = f.hostAvailability;
    return a == RemoteAvailability::viewOnly
        || (a != RemoteAvailability::ready && a != RemoteAvailability::viewOnly
            && a != RemoteAvailability::needsScreen && f.readiness == RemoteHostReadiness::viewOnly);
}

bool inSetup(Choice choice)
{
    return choice == Choice::setup || choice == Choice::review;
}

} // namespace

// While hosting, only busy and the display's availability matter; the saved choice and the phase
// are not looked at. Otherwise the tests run from the most basic obstacle to the connection
// itself. For example, shared, saved, signed in, phase offline and waiting for the network gives
// "Reconnecting".
QString hostStatus(const RemoteHostFacts& f)
{
    if (f.hosting && f.busy)
        return QStringLiteral("Busy");
    if (f.hosting)
        return availabilityWord(f.hostAvailability);
    if (!f.shared)
        return QStringLiteral("Private");
    if (inSetup(f.choice))
        return QStringLiteral("Setup needed");
    if (f.choice == Choice::off)
        return QStringLiteral("Private");
    if (!f.signedIn)
        return QStringLiteral("Signed out");
    if (needsScreen(f))
        return QStringLiteral("Setup needed");
    switch (f.phase) {
    case Phase::signingIn: return QStringLiteral("Connecting");
    case Phase::offline: return f.waitingForNetwork ? QStringLiteral("Reconnecting") : QStringLiteral("Offline");
    default: return f.busy ? QStringLiteral("Busy") : QStringLiteral("Waiting");
    }
}

QString hostingDescription(const RemoteHostFacts& f)
{
    // A saved choice is described without looking at signedIn, so a signed-out computer with phase
    // offline still reads as saved and asks to reconnect.
    if (f.choice == Choice::saved) {
        if (f.waitingForNetwork)
            return QStringLiteral("This computer will reappear in My computers when it reconnects.");
        if (f.phase == Phase::offline)
            return QStringLiteral("Remote access is saved. Reconnect to make this computer available.");
        // An empty trustedScope compares unequal to viewOnly and is caught by the next test, which
        // leaves only control for the last sentence.
        if (f.trustedScope == RemoteHostFacts::Scope::viewOnly)
            return QStringLiteral(
                "Your devices can view only. To add control, allow Accessibility and turn access off and on.");
        if (!f.trustedScope)
            return QStringLiteral("Checking this computer’s sign-in and display.");
        return QStringLiteral("Your devices can control this unlocked computer. Ending a session keeps Remote on.");
    }
    if (!f.signedIn)
        return QStringLiteral("Turn this on to sign in and share this computer with your devices.");
    if (f.phase != Phase::online)
        return QStringLiteral("Connect to My computers before turning on access.");
    if (needsScreen(f))
        return QStringLiteral("Turn this on to allow Screen Recording and share this display.");
    if (f.choice == Choice::off)
        return viewOnly(f) ? QStringLiteral("Let your devices view this unlocked computer without a prompt.")
                           : QStringLiteral("Let devices on your Quenvarlin account view and control this "
                                            "unlocked computer without a prompt.");
    // Reached with the choice setup or review, since saved and off have returned by now.
    return QStringLiteral("Turn this on so devices on your account can ")
        + (viewOnly(f) ? QStringLiteral("view") : QStringLiteral("view and control"))
        + QStringLiteral(" this unlocked computer. Your choice survives updates.");
}

RemoteCapability hostCapability(const RemoteHostFacts& f)
{
    using Kind = RemoteCapability::Kind;
    const RemoteCapability ready{Kind::ready, QStringLiteral("Screen, mouse & keyboard")};
    const RemoteCapability screen{Kind::screenButton, QStringLiteral("Allow Screen Recording")};
    const RemoteCapability control{Kind::accessibilityButton, QStringLiteral("View only · Set up control")};
    const RemoteAvailability a = f.hostAvailability;
    // These states explain themselves only while hosting. When not hosting, or when guidance() has
    // no text, they fall through to the readiness below.
    if (f.hosting
        && (a == RemoteAvailability::locked || a == RemoteAvailability::loginRequired
            || a == RemoteAvailability::asleep))
        if (std::optional<QString> text = guidance(a))
            return {Kind::guidance, *text};
    switch (a) {
    case RemoteAvailability::ready: return ready;
    case RemoteAvailability::needsScreen: return screen;
    case RemoteAvailability::viewOnly: return control;
    default: break;
    }
    if (!f.readiness)
        return {};
    // The last readiness answers for display states that the switch above leaves open, such as
    // unknown or busy.
    switch (*f.readiness) {
    case RemoteHostReadiness::needsScreen: return screen;
    case RemoteHostReadiness::viewOnly: return control;
    case RemoteHostReadiness::control: return ready;
    }
    return {};
}

// A switch that is on stays enabled even when offline, so sharing can always be turned off. For
// example, setup false, prefersOn true and online false gives on and enabled. During setup it
// shows off whatever prefersOn says, and setupAvailable decides whether it can be used.
RemoteHostSwitch hostSwitch(bool setup, bool prefersOn, bool online, bool setupAvailable)
{
    RemoteHostSwitch s;
    s.value = !setup && prefersOn;
    s.enabled = s.value || (setup ? setupAvailable : online);
    s.help = s.value ? QStringLiteral("Your devices can reconnect after updates. Turn this off or sign out to stop "
                                      "sharing.")
                     : QStringLiteral("Nothing is shared until this is on. Only devices signed in with your "
                                      "Quenvarlin ID can connect.");
    return s;
}

QString inviteHelp(bool hosting, RemoteAvailability availability)
{
    if (!hosting)
        return QStringLiteral("Turn on Allow remote access to invite a browser");
    return guidance(availability).value_or(
        QStringLiteral("Invite a guest for 90 seconds. Review guest access on this computer."));
}

// An entry without a nickname has its host as its name, so the host is left out here to avoid
// showing it twice in the row.
QString savedSubtitle(const RemoteMac& mac)
{
    if (mac.route() == RemoteMacRoute::web)
        return QStringLiteral("https://") + mac.host();
    if (mac.name() == mac.host())
        return QStringLiteral("Files & SSH");
    return QStringLiteral("Files & SSH · ") + mac.host();
}

// Puts the name in as given; RemoteMacView::review() passes one that has already been through
// displayText(). The web text asks a question and the other gives an instruction, which matches
// the buttons review() offers for each route.
QString reviewMessage(const RemoteMac& mac)
{
    if (mac.route() == RemoteMacRoute::web)
        return QStringLiteral("An external request selected “") + mac.name() + QStringLiteral("”. Open https://")
            + mac.host() + QStringLiteral(" in your browser?");
    return QStringLiteral("An external request selected “") + mac.name() + QStringLiteral("” (") + mac.host()
        + QStringLiteral("). Choose Files or SSH in Shortcuts to continue.");
}

} // namespace molvik
