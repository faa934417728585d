/*
 * Launches the application delegate on fake platform services and checks what comes up, in what
 * order, and what later events change. Each test builds its own fixture, writes defaults or hooks,
 * and calls launch, which reads them, so preparation placed after launch comes too late. Most
 * checks read the fixture's step log: whole launch steps are compared as ordered lists, tool
 * switches and the closing "tools" step by position or count. Time moves only when the fake clock
 * is advanced, while window exposure needs real Qt events, so tests can let either one come first.
 */
#include "app/tests/LaunchFixture.h"

#include "app/CaptureShortcuts.h"
#include "app/MenuBarIcon.h"
#include "library/Library.h"
#include "meetings/MeetingCenter.h"
#include "setup/PermissionGuide.h"
#include "setup/PermissionPanel.h"
#include "setup/SetupSession.h"
#include "setup/SetupWizard.h"
#include "testsupport/EventLoop.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QWindow>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::LaunchFixture;
using molvik::test::pumpUntil;
using Policy = ActivationPolicy::Policy;

namespace {

// Writes a pending session under the same two keys the permission guide uses, so a delegate
// launched afterwards on these defaults finds it. Call it before launch.
void rememberSetup(UserDefaults& defaults, SetupGoal goal)
{
    SetupSession session;
    session.goal = goal;
    SetupHistory(defaults, PermissionGuide::kPendingKey, PermissionGuide::kSeenKey).remember(session);
}

// Steps shared by the launches compared in full, ending just before the launch decides what to
// open. The order is part of the check: moving a step in the delegate means moving it here too.
const QStringList kSteps{
    "defaults",      "library",        "spaceLocations", "studio",        "studioCallbacks", "darkAppearance",
    "dashboard",     "window",         "updater",        "mainMenu",      "statusItem",      "stage",
    "remoteWindows", "recorderPanel",  "meetingPanel",   "dictationPanel", "dictationHud",   "permissionPanel",
    "relaunch",      "notifications",  "toolsChanged",   "remoteRolesChanged",
};

// The launch's own steps, without the tool switches in between.
QStringList launchSteps(const QStringList& steps)
{
    // A space marks a tool switch: "notes on" is dropped, while "tools" and "toolsChanged" stay. A
    // new launch step whose name has a space would vanish from the comparisons.
    QStringList out;
    for (const QString& step : steps) {
        if (!step.contains(' '))
            out << step;
    }
    return out;
}

// Neither the window's picture nor the limit, whichever comes later, turns
// the tools' monitors on a second time.
void expectStartedOnce(LaunchFixture& f, const QString& monitor)
{
    // The native handle exists only once the window has been created on screen, so a launch that
    // shows no window would stop here.
    QWindow* handle = f.delegate->window()->windowHandle();
    ASSERT_TRUE(handle);
    ASSERT_TRUE(pumpUntil([handle] { return handle->isExposed(); }));
    // Two seconds is past the one-second limit, so by now both triggers, exposure and limit, have
    // had their chance to start the monitors.
    f.fake.clock.advance(std::chrono::seconds(2));
    QCoreApplication::processEvents();
    // Counts cover the whole log since launch, so a start that happened before this helper was
    // called is included and a second one would give 2.
    EXPECT_EQ(f.count("tools"), 1);
    EXPECT_EQ(f.count(monitor), 1);
}

} // namespace

TEST(Launch, TheLoginWindowArgumentAnywhereSelectsTheSignInRole)
{
    struct Case {
        QStringList arguments;
        ProcessRole role;
    };
    // The option must match a whole argument exactly: a value after it or capitals leave the
    // ordinary role, and so does an empty list, which lacks even a program name.
    const Case cases[] = {
        {{"molvik"}, ProcessRole::application},
        {{"molvik", "--login-window"}, ProcessRole::loginWindow},
        {{"molvik", "-v", "--login-window", "extra"}, ProcessRole::loginWindow},
        {{"molvik", "--login-window=1"}, ProcessRole::application},
        {{"molvik", "--LOGIN-WINDOW"}, ProcessRole::application},
        {{}, ProcessRole::application},
    };
    for (const Case& c : cases)
        EXPECT_EQ(processRole(c.arguments), c.role) << c.arguments.join(' ').toStdString();
}

TEST(Launch, AFirstRunBuildsEverythingInOrderThenOpensTheToolChoice)
{
    LaunchFixture f;
    f.launch();

    // No setup is marked done, so the 22 shared steps are followed by the tool choice, 25 in all.
    // "tools" is not among them because no event has been handled yet.
    QStringList expected = kSteps;
    expected << "setupComplete" << "accountRefresh" << "chooseTools";
    EXPECT_EQ(launchSteps(f.steps), expected);

    // The window shows before the tools' monitors come on: they follow its
    // first picture, once.
    EXPECT_FALSE(f.steps.contains("notes on"));
    EXPECT_FALSE(f.delegate->libraryRefreshRunning());
    // Pumping real events lets the window be exposed. The fake clock is not advanced here, so the
    // limit cannot be what starts the monitors.
    ASSERT_TRUE(pumpUntil([&f] { return f.steps.contains("tools"); }));
    // Together these place "notes on" between the two steps. A missing "notes on" has index -1 and
    // fails the first check, so the second cannot pass by accident.
    EXPECT_GT(f.steps.indexOf("notes on"), f.steps.indexOf("chooseTools"));
    EXPECT_LT(f.steps.indexOf("notes on"), f.steps.indexOf("tools"));
    EXPECT_TRUE(f.delegate->libraryRefreshRunning());
    expectStartedOnce(f, "notes on");

    QMainWindow* window = f.delegate->window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Molvik");
    EXPECT_EQ(window->centralWidget()->size(), QSize(820, 472));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f.studio().firstRun());
    EXPECT_TRUE(f.studio().choosingTools());
    EXPECT_EQ(f.fake.activation.policy(), Policy::regular);

    ASSERT_TRUE(f.delegate->status());
    EXPECT_EQ(f.delegate->status()->toolTip(), "Molvik · Click for quick actions");
    QStringList menus;
    for (QAction* action : window->menuBar()->actions())
        menus << action->text();
    EXPECT_EQ(menus, (QStringList{"Molvik", "Edit", "Window"}));
}

TEST(Launch, AWindowThatGetsNoPictureHoldsTheMonitorsBackOnlyUntilTheLimit)
{
    LaunchFixture f;
    f.launch();
    ASSERT_TRUE(f.delegate->window()->isVisible());
    EXPECT_FALSE(f.steps.contains("tools"));

    // No event handled, so no picture: the limit starts them.
    f.fake.clock.advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(f.steps.contains("tools"));
    // 999 + 1 = 1000 ms, exactly the limit: the check just before shows that it does not fire a
    // millisecond early.
    f.fake.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(f.count("tools"), 1);
    EXPECT_TRUE(f.delegate->libraryRefreshRunning());

    // Here the limit came first, so the exposure pumped in the helper is the late trigger that
    // must change nothing.
    expectStartedOnce(f, "notes on");
}

TEST(Launch, AToolChangeBeforeTheMonitorsStartsThemOnceForTheToolsAsTheyAre)
{
    LaunchFixture f;
    f.launch();
    ASSERT_FALSE(f.steps.contains("tools"));

    // Changing tools starts the monitors at once, with neither an event nor clock time having
    // passed, and leaves the later triggers nothing to do.
    ASSERT_TRUE(f.studio().setTools({Page::capture, Page::library}));
    EXPECT_EQ(f.count("tools"), 1);
    // The anchored pattern keeps only the four monitor switches, so "toolsChanged" cannot match.
    // With Capture and Library chosen, the other three must not be logged even as "off".
    EXPECT_EQ(f.steps.filter(QRegularExpression("^(notes|activity|dictate|library) (on|off)$")),
              (QStringList{"library on"}));
    EXPECT_TRUE(f.delegate->libraryRefreshRunning());

    expectStartedOnce(f, "library on");
}

TEST(Launch, AFinishedSetupOnAMachineThatDoesNotHostShowsNothing)
{
    LaunchFixture f;
    f.setupDone();
    // Leaving Remote out of the enabled tools keeps the hosting check from opening the window,
    // which happens when setup is done and this list is left unset.
    f.fake.defaults.setStringArray(toolSet::kEnabledKey, {"Capture", "Notes"});
    f.launch();

    // Without a window to wait for, the tools' monitors come on last in the
    // launch itself.
    EXPECT_EQ(launchSteps(f.steps).mid(launchSteps(f.steps).size() - 2), (QStringList{"accountRefresh", "tools"}));
    EXPECT_TRUE(f.steps.contains("notes on"));
    EXPECT_FALSE(f.delegate->window()->isVisible());
    EXPECT_FALSE(f.studio().choosingTools());
    // An empty call list is stricter than checking the final policy: it also rules out switching
    // to regular and back.
    EXPECT_TRUE(f.fake.activation.calls.isEmpty()) << "stays an accessory";
    EXPECT_EQ(f.delegate->permissionPanel(), nullptr) << "built only when first presented";
}

TEST(Launch, SettingsThatCannotBeKeptAreSaidInTheWindowOnce)
{
    const QString said = QStringLiteral("Your settings can't be saved: No space left on device");
    // The fixture is built inside the loop because a message is shown once per launch; a shared
    // one would have nothing left to say on the second pass.
    for (const bool beforeLaunch : {true, false}) {
        SCOPED_TRACE(beforeLaunch ? "failing before the launch" : "failing after it");
        LaunchFixture f;
        f.setupDone();
        if (beforeLaunch)
            f.fake.defaults.setWriteFailure(QStringLiteral("No space left on device"));
        f.launch();
        f.fake.defaults.setWriteFailure(QStringLiteral("No space left on device"));
        EXPECT_EQ(f.delegate->library()->issue(), said);
        // Said once: dismissed, it stays away while writes keep failing.
        f.delegate->library()->setIssue(std::nullopt);
        f.fake.defaults.setWriteFailure(QStringLiteral("No space left on device"));
        EXPECT_EQ(f.delegate->library()->issue(), std::nullopt);
    }
}

TEST(Launch, AHostWithoutScreenAccessOpensRemoteWithThePermissionSetup)
{
    // The tool list is left at its default, which hosts, and the fixture's permission source
    // grants nothing, so the launch ends in the permission setup.
    LaunchFixture f;
    f.setupDone();
    f.launch();

    EXPECT_EQ(launchSteps(f.steps).last(), "hostPermissions");
    EXPECT_TRUE(f.studio().hostsThisMac());
    EXPECT_TRUE(f.delegate->window()->isVisible());
    EXPECT_EQ(f.studio().page(), Page::remote);
    EXPECT_TRUE(f.studio().access().visible());
    ASSERT_NE(f.delegate->permissionPanel(), nullptr);
    EXPECT_TRUE(f.delegate->permissionPanel()->panel()->isVisible());
    // Presented again, the same panel comes forward.
    f.studio().access().done();
    f.studio().showPermissions();
    EXPECT_TRUE(f.delegate->permissionPanel()->panel()->isVisible());
}

TEST(Launch, WhenToolsCannotBeChosenAFirstRunFallsThroughToTheHostingCheck)
{
    LaunchFixture f;
    // Runs inside the launch at the last shared step, when the studio already exists but the tool
    // choice has not been made. A copy in progress makes that choice unavailable.
    f.atStep = [&f](const QString& step) {
        if (step == "remoteRolesChanged")
            f.studio().setRemoteCopyInProgress(true);
    };
    f.launch();

    EXPECT_EQ(launchSteps(f.steps).last(), "hostPermissions");
    EXPECT_FALSE(f.studio().choosingTools());
    EXPECT_FALSE(f.studio().firstRun());
}

TEST(Launch, PendingSetupSessionsResumeOnlyForRemoteAndSuppressTheFirstRun)
{
    struct Case {
        SetupGoal goal;
        bool resumes;
    };
    for (const Case c : {Case{SetupGoal::remote, true}, Case{SetupGoal::recording, false}}) {
        LaunchFixture f;
        // Remote is not enabled here, yet a remembered session with that goal still resumes.
        f.fake.defaults.setStringArray(toolSet::kEnabledKey, {"Capture"});
        rememberSetup(f.fake.defaults, c.goal);
        f.launch();

        const QStringList steps = launchSteps(f.steps);
        EXPECT_EQ(steps.contains("restorePermissions"), c.resumes) << rawValue(c.goal).toStdString();
        EXPECT_FALSE(steps.contains("chooseTools"));
        EXPECT_FALSE(f.studio().choosingTools());
        EXPECT_FALSE(f.studio().firstRun());
        if (c.resumes) {
            // Checked only where the step is known to be logged, since a missing step has index -1
            // and would count as earlier.
            EXPECT_LT(steps.indexOf("restorePermissions"), steps.indexOf("accountRefresh"));
        }
    }
}

TEST(Launch, ALinkBeforeLaunchIsReviewedInsteadOfTheFirstRun)
{
    LaunchFixture f;
    f.fake.defaults.setStringArray(toolSet::kEnabledKey, {"Remote", "Notes"});
    f.fake.defaults.setStringArray(remoteRoles::kEnabledKey, {"Control"});
    const RemoteRequest request{RemoteRequest::Kind::review, QUuid::createUuid()};
    f.delegate->open(request);
    // Opening a link before launch logs nothing: the request is held until the launch reaches its
    // review.
    EXPECT_TRUE(f.steps.isEmpty());
    f.launch();

    const QStringList steps = launchSteps(f.steps);
    EXPECT_TRUE(steps.contains("reviewRemote"));
    EXPECT_FALSE(steps.contains("chooseTools"));
    // The Remote page took the link and opened the saved addresses to review it.
    EXPECT_FALSE(f.studio().remoteRequest());
    const auto sheets = f.delegate->window()->findChildren<QDialog*>(QStringLiteral("shortcutsSheet"));
    ASSERT_EQ(sheets.size(), 1);
    sheets.first()->reject();
    EXPECT_EQ(f.studio().page(), Page::remote);
    EXPECT_TRUE(f.delegate->window()->isVisible());

    // Once launched, a link goes straight to review.
    const RemoteRequest list{RemoteRequest::Kind::list, {}};
    // Starting from another page makes the switch to Remote visible, as the first link had already
    // left the window there.
    f.studio().setPage(Page::notes);
    f.delegate->open(list);
    EXPECT_EQ(f.studio().page(), Page::remote);
    EXPECT_FALSE(f.studio().remoteRequest());
}

TEST(Launch, QuitAndTerminationRequestsEndTheLoopOnceAndStopTheRefresh)
{
    LaunchFixture f;
    f.setupDone();
    f.launch();
    // Default tools open the window for hosting permissions, so the refresh waits for its first
    // picture and events must be pumped before there is anything to stop.
    ASSERT_TRUE(pumpUntil([&f] { return f.delegate->libraryRefreshRunning(); }));

    f.fake.termination.request();
    EXPECT_EQ(f.quits, 1);
    EXPECT_FALSE(f.delegate->libraryRefreshRunning());
    EXPECT_FALSE(f.studio().meetings().monitoring());

    // A second request by another route must not end the loop again, so the count stays at 1.
    f.delegate->perform(MenuAction::quit);
    EXPECT_EQ(f.quits, 1);
}

TEST(Launch, TheStatusMenuIsBuiltAnewFromTheStateOnEveryClick)
{
    LaunchFixture f;
    f.setupDone();
    f.launch();

    f.delegate->statusClick();
    QMenu* first = f.delegate->lastStatusMenu();
    ASSERT_TRUE(first);
    QStringList titles;
    // Menu text can carry its shortcut after a tab; only the part before it is kept, so titles
    // compare without key names.
    for (QAction* action : first->actions())
        titles << (action->isSeparator() ? QStringLiteral("—") : action->text().section('\t', 0, 0));
    EXPECT_EQ(titles.first(), "Open Molvik");
    EXPECT_EQ(titles.last(), "Quit Molvik");
    EXPECT_EQ(first->minimumWidth(), 238);
    first->hide();

    f.studio().setState(Studio::State::countdown(3));
    f.delegate->statusClick();
    QStringList countdown;
    for (QAction* action : f.delegate->lastStatusMenu()->actions())
        countdown << (action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(countdown, (QStringList{"Cancel countdown", "—", "Quit Molvik"}));

    // The item is there, but the quit gate refuses during a countdown.
    f.delegate->lastStatusMenu()->actions().last()->trigger();
    // Triggering the action directly goes through the same gate as a click: the refusal shows as
    // one beep and no quit.
    EXPECT_EQ(f.quits, 0);
    EXPECT_EQ(f.beeps, 1);
    f.delegate->lastStatusMenu()->hide();
}

TEST(Launch, TheFirstRunWizardOpensAtLoginThroughThePlatformsLoginItems)
{
    LaunchFixture f;
    f.launch();
    auto* wizard = f.delegate->window()->findChild<SetupWizard*>();
    ASSERT_TRUE(wizard);
    // Proposed to a computer that will host, and applied by Done.
    wizard->setSelected(Feature::host, true);
    wizard->showOptions();
    EXPECT_TRUE(wizard->loginItem().canChange());
    wizard->done();
    // The whole call list is compared, so a repeated registration or any other call would fail as
    // well.
    EXPECT_EQ(f.fake.loginItems.calls, QStringList{"register"});
}

TEST(Launch, AnAlertWaitsForTheMainWindowAndOpensInsideIt)
{
    LaunchFixture f;
    f.setupDone();
    f.fake.defaults.setStringArray(toolSet::kEnabledKey, {"Capture", "Notes"});
    // Must be marked taken before launch, when the shortcuts are registered. The refused key
    // leaves no global key held and becomes the library's issue, which the alert later shows.
    f.fake.globalKeys.taken.insert(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_8).toCombined());
    f.launch();
    ASSERT_EQ(f.delegate->library()->issue(), CaptureShortcuts::kInUse);
    EXPECT_TRUE(f.fake.globalKeys.keys.empty());

    // The launch shows nothing further: no window, and no alert of its own.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible()) << widget->metaObject()->className();

    f.delegate->show();
    auto* alert = f.delegate->window()->findChild<QMessageBox*>();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), *f.delegate->library()->issue());

    // It goes off screen with the window and comes back with it.
    f.studio().hideWindow();
    EXPECT_FALSE(alert->isVisible());
    f.delegate->show();
    EXPECT_TRUE(alert->isVisible());
}

TEST(Launch, EveryApplicationStartsFromAFreshRemoteAccess)
{
    {
        // Remote access turned off in one run of the application...
        LaunchFixture f;
        // Each fixture has its own fake platform, so the setting could only carry over through
        // state kept in the process. The inner scope destroys the first delegate before the second
        // is built.
        f.setupDone();
        f.launch();
        ASSERT_EQ(launchSteps(f.steps).last(), "hostPermissions");
        f.delegate->perform(MenuAction::disableRemoteAccess);
    }
    // ...is not what the next one finds.
    LaunchFixture f;
    f.setupDone();
    f.launch();
    EXPECT_EQ(launchSteps(f.steps).last(), "hostPermissions");
}

TEST(Launch, ATrayThatStartsLaterGetsTheIconOfTheMomentOnce)
{
    LaunchFixture f;
    f.setupDone();
    f.fake.defaults.setStringArray(toolSet::kEnabledKey, {"Capture", "Notes"});
    f.fake.tray.present = false;
    f.launch();
    EXPECT_FALSE(f.delegate->status()) << "an icon made now would go nowhere";
    EXPECT_TRUE(f.delegate->window()->isVisible()) << "without a tray the window is the way in";

    // The state changes while there is no icon, so the tooltip read after the tray starts proves
    // the icon is made from the current state, not the one at launch.
    f.studio().setState(Studio::State::recording());
    f.fake.tray.start();
    QSystemTrayIcon* icon = f.delegate->status();
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->toolTip(), "Molvik · Recording · Click for quick actions");

    // It follows the stage from then on, and a tray that comes again makes no second icon.
    f.studio().setState(Studio::State::saving());
    f.studio().setState(Studio::State::idle());
    EXPECT_EQ(icon->toolTip(), "Molvik · Click for quick actions");
    f.fake.tray.present = false;
    f.fake.tray.start();
    // Comparing pointers shows that the existing icon was kept, which an equal tooltip alone would
    // not.
    EXPECT_EQ(f.delegate->status(), icon);
}
