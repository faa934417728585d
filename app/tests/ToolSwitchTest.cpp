/*
 * Checks what follows when tools are switched on and off in a launched application, and how its
 * main window behaves. The first group changes the tool set through the studio and reads the
 * monitors, the recorded steps and the Window menu. The second group shows, hides, closes and
 * minimises the window and compares the activation policy with what the studio believes about its
 * visibility. Some effects are decided only on the next turn of the event loop, so those tests
 * process events before they look.
 */
#include "app/tests/LaunchFixture.h"

#include "health/activity/MacHeatWatch.h"
#include "health/MacStatusModel.h"
#include "library/Library.h"
#include "meetings/MeetingCenter.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMap>
#include <QScreen>
#include <QShortcut>
#include <QTest>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::LaunchFixture;
using Policy = ActivationPolicy::Policy;

namespace {

// A launched delegate past its first run, with only the given tools on.
struct Switching : LaunchFixture {
    explicit Switching(const QStringList& tools)
    {
        setupDone();
        // Stored before launch() so that the application starts with these tools and does not have
        // to switch to them, which would record steps of its own.
        fake.defaults.setStringArray(toolSet::kEnabledKey, tools);
        launch();
        steps.clear();
    }

    // Without roles the present ones stay as they are; the hosting test relies on this when it
    // adds Notes.
    bool setTools(const PageSet& tools, std::optional<RemoteRoleSet> roles = std::nullopt)
    {
        return studio().setTools(tools, roles);
    }

    // Titles in menu order, or an empty list if no menu is called "Window". A separator has no
    // text and would appear as an empty title.
    QStringList windowMenu() const
    {
        QStringList titles;
        for (QAction* top : delegate->window()->menuBar()->actions()) {
            if (top->text() == "Window") {
                for (QAction* action : top->menu()->actions())
                    titles << action->text();
            }
        }
        return titles;
    }
};

} // namespace

TEST(ToolSwitch, OnlyTheChangedToolsMonitorsStartOrStop)
{
    Switching f({"Capture"});
    EXPECT_FALSE(f.studio().meetings().monitoring());
    EXPECT_FALSE(f.delegate->libraryRefreshRunning());

    ASSERT_TRUE(f.setTools({Page::capture, Page::notes, Page::library}));
    EXPECT_TRUE(f.studio().meetings().monitoring());
    EXPECT_TRUE(f.delegate->libraryRefreshRunning());
    // The full list is compared, so a step for Capture, which was on before and after, would fail
    // here.
    EXPECT_EQ(f.steps.filter(" on"), (QStringList{"notes on", "library on"}));
    EXPECT_FALSE(f.steps.contains("capture shortcuts")) << "capture did not change";

    f.steps.clear();
    // One call that removes Capture and Library, adds Activity and Dictate and keeps Notes, so all
    // three kinds of change happen together.
    ASSERT_TRUE(f.setTools({Page::notes, Page::activity, Page::dictate}));
    // The pattern is tied to the end of the step, which leaves out "capture shortcuts" and the
    // refreshes. The expected list has the tools turned on before the one turned off.
    EXPECT_EQ(f.steps.filter(QRegularExpression(" (on|off)$")),
              (QStringList{"activity on", "dictate on", "library off"}));
    EXPECT_TRUE(f.steps.contains("capture shortcuts"));
    EXPECT_TRUE(f.studio().macStatus().watch().running());
    EXPECT_FALSE(f.delegate->libraryRefreshRunning());
    EXPECT_TRUE(f.studio().meetings().monitoring()) << "notes stayed on and untouched";

    f.steps.clear();
    ASSERT_TRUE(f.setTools({Page::capture}));
    EXPECT_TRUE(f.steps.contains("capture shortcuts")) << "turning capture on refreshes the shortcuts too";
    EXPECT_FALSE(f.studio().macStatus().watch().running());
    EXPECT_FALSE(f.studio().meetings().monitoring());
}

TEST(ToolSwitch, TheLibraryRefreshesEveryFifteenSecondsAndNeverTwice)
{
    Switching f({"Capture"});
    ASSERT_TRUE(f.setTools({Page::capture, Page::library}));
    // Turning the library on refreshes at once; the fifteen seconds count from there.
    EXPECT_EQ(f.count("library refresh"), 1);
    f.fake.clock.advance(14s);
    EXPECT_EQ(f.count("library refresh"), 1);
    f.fake.clock.advance(1s);
    EXPECT_EQ(f.count("library refresh"), 2);

    // Off and on again within one period: the first loop ends before the second starts.
    f.fake.clock.advance(5s);
    ASSERT_TRUE(f.setTools({Page::capture}));
    ASSERT_TRUE(f.setTools({Page::capture, Page::library}));
    // Switching on again refreshes at once as well, which makes three.
    EXPECT_EQ(f.count("library refresh"), 3);
    f.fake.clock.advance(15s);
    // The second loop started at 20 s and is due at 35 s. Had the first one survived, it would
    // have fired at 30 s too and the count would be five.
    EXPECT_EQ(f.count("library refresh"), 4);
    f.fake.clock.advance(60s);
    // Sixty seconds hold four periods, so 4 + 4 = 8.
    EXPECT_EQ(f.count("library refresh"), 8);

    ASSERT_TRUE(f.setTools({Page::capture}));
    f.fake.clock.advance(60s);
    EXPECT_EQ(f.count("library refresh"), 8);
}

TEST(ToolSwitch, TheLocalPlayerProbeReportsWhenThePreviewIsUnavailable)
{
    Switching f({"Capture"});
    // The message is about the local preview, so the library has to be on the local site for this
    // test to mean anything.
    ASSERT_EQ(f.delegate->library()->site(), Library::kLocalSite);
    ASSERT_TRUE(f.setTools({Page::capture, Page::library}));
    ASSERT_TRUE(f.delegate->library()->toast());
    EXPECT_EQ(*f.delegate->library()->toast(), "Local preview unavailable · Check Node or port 47831");
}

TEST(ToolSwitch, HostingChangesOnlyWithHostsThisMac)
{
    Switching f({"Capture"});
    EXPECT_FALSE(f.delegate->hostingTool());

    ASSERT_TRUE(f.setTools({Page::capture, Page::remote}, RemoteRoleSet{RemoteRole::control}));
    EXPECT_FALSE(f.steps.contains("hosting on")) << "the Remote tool without the host role does not host";

    ASSERT_TRUE(f.setTools({Page::capture, Page::remote}, RemoteRoleSet{RemoteRole::control, RemoteRole::host}));
    EXPECT_EQ(f.count("hosting on"), 1);
    EXPECT_TRUE(f.delegate->hostingTool());

    // No roles are passed and the tool stays on, so hosting must go on without being started a
    // second time.
    ASSERT_TRUE(f.setTools({Page::capture, Page::remote, Page::notes}));
    EXPECT_EQ(f.count("hosting on"), 1);

    // Dropping the Remote tool is enough to end hosting; the roles need not be changed for it.
    ASSERT_TRUE(f.setTools({Page::capture}));
    EXPECT_EQ(f.count("hosting off"), 1);
    EXPECT_FALSE(f.delegate->hostingTool());
}

// Entries for the enabled tools stand between "Show Molvik" and "Close". The Remote tool is named
// after its role: "Remote access" for a host, "My computers" for control.
TEST(ToolSwitch, TheMainMenuFollowsTheToolsAndRoles)
{
    Switching f({"Capture"});
    EXPECT_EQ(f.windowMenu(), (QStringList{"Show Molvik", "Close", "Minimize"}));

    ASSERT_TRUE(f.setTools({Page::activity, Page::remote}, RemoteRoleSet{RemoteRole::host}));
    EXPECT_EQ(f.windowMenu(), (QStringList{"Show Molvik", "Activity", "Remote access", "Close", "Minimize"}));

    ASSERT_TRUE(f.setTools({Page::activity, Page::remote}, RemoteRoleSet{RemoteRole::control}));
    EXPECT_EQ(f.windowMenu(), (QStringList{"Show Molvik", "Activity", "My computers", "Close", "Minimize"}));
}

TEST(WindowLifecycle, ShowDuringACountdownLeavesTheMainWindowAlone)
{
    Switching f({"Capture"});
    f.studio().setState(Studio::State::countdown(3));
    // During a countdown the call must not raise the window, and the policy stays accessory as
    // well.
    f.delegate->show();
    EXPECT_FALSE(f.delegate->window()->isVisible());
    EXPECT_EQ(f.fake.activation.policy(), Policy::accessory);
}

TEST(WindowLifecycle, ClosingReturnsToTheTrayUnlessTheWindowIsMinimisedMeanwhile)
{
    Switching f({"Capture"});
    QMainWindow* window = f.delegate->window();

    f.delegate->show();
    EXPECT_EQ(f.fake.activation.policy(), Policy::regular);
    EXPECT_TRUE(f.studio().captureWindowVisible());
    window->close();
    EXPECT_FALSE(f.studio().captureWindowVisible());
    EXPECT_EQ(f.fake.activation.policy(), Policy::regular) << "decided on the next turn";
    QCoreApplication::processEvents();
    EXPECT_EQ(f.fake.activation.policy(), Policy::accessory);

    f.delegate->show();
    window->close();
    // Minimised before the loop turns, so the decision put off by close() finds a minimised window
    // and keeps the regular policy. Deciding inside close() would already have switched to
    // accessory.
    window->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.fake.activation.policy(), Policy::regular);
}

TEST(WindowLifecycle, TheWindowStaysWhileARemoteCopyRuns)
{
    Switching f({"Capture"});
    f.delegate->show();
    f.studio().setRemoteCopyInProgress(true);
    // QWidget::close() returns false when the close event is refused, and the window then stays
    // open.
    EXPECT_FALSE(f.delegate->window()->close());
    EXPECT_TRUE(f.delegate->window()->isVisible());
    f.studio().setRemoteCopyInProgress(false);
    EXPECT_TRUE(f.delegate->window()->close());
}

TEST(WindowLifecycle, HidingTheApplicationHidesTheWindowUntilItIsShownAgain)
{
    Switching f({"Capture"});
    f.delegate->show();
    f.delegate->perform(MenuAction::hide);
    EXPECT_TRUE(f.fake.activation.hidden());
    EXPECT_FALSE(f.studio().captureWindowVisible());
    EXPECT_EQ(f.fake.activation.policy(), Policy::regular) << "hiding keeps the regular policy";

    // Opening has to undo both effects of hiding: the application's hidden state and the studio's
    // idea that the window is gone.
    f.delegate->openMolvik();
    EXPECT_FALSE(f.fake.activation.hidden());
    EXPECT_TRUE(f.studio().captureWindowVisible());
}

TEST(WindowLifecycle, PagesOpenOnlyForEnabledToolsWhileIdle)
{
    Switching f({"Capture", "Storage"});
    // Activity is not among the enabled tools, so its menu action does nothing. It does not beep
    // either, since the single beep counted below belongs to chooseTools().
    f.delegate->perform(MenuAction::openActivity);
    EXPECT_FALSE(f.delegate->window()->isVisible());
    f.delegate->perform(MenuAction::openStorage);
    EXPECT_EQ(f.studio().page(), Page::storage);
    EXPECT_TRUE(f.delegate->window()->isVisible());

    f.studio().setRemoteCopyInProgress(true);
    f.delegate->chooseTools();
    EXPECT_EQ(f.beeps, 1);
    EXPECT_FALSE(f.studio().choosingTools());
}

TEST(WindowLifecycle, TheCaptureWindowIsVisibleExactlyWhileTheMainWindowCanBeSeen)
{
    Switching f({"Capture"});
    QMainWindow* window = f.delegate->window();
    struct Step {
        const char* name;
        std::function<void()> act;
        bool visible;
    };
    // The steps run on one window, each from the state the last one left, so their order matters:
    // "restored", for instance, needs the minimising before it.
    const Step steps[] = {
        {"shown", [&] { f.delegate->show(); }, true},
        {"taken off screen for a capture", [&] { f.studio().hideWindow(); }, false},
        {"shown again", [&] { f.delegate->show(); }, true},
        {"minimised", [&] { window->showMinimized(); }, false},
        {"restored", [&] { window->showNormal(); }, true},
        {"hidden", [&] { window->hide(); }, false},
    };
    for (const Step& step : steps) {
        step.act();
        // A window change may be reported through an event, so the loop turns before the studio is
        // asked.
        QCoreApplication::processEvents();
        EXPECT_EQ(f.studio().captureWindowVisible(), step.visible) << step.name;
    }
}

TEST(WindowLifecycle, ScreenChangesReachTheModel)
{
    Switching f({"Capture"});
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(app && screen);
    // The signals are emitted by hand, as a test cannot plug in a screen. The resize sends the
    // unchanged geometry, so the signal itself must be enough to cause the reaction.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"added", [&] { Q_EMIT app->screenAdded(screen); }},
        {"removed", [&] { Q_EMIT app->screenRemoved(screen); }},
        {"primary changed", [&] { Q_EMIT app->primaryScreenChanged(screen); }},
        {"resized", [&] { Q_EMIT screen->geometryChanged(screen->geometry()); }},
    };
    for (const auto& [name, change] : changes) {
        // The preview of the chosen display goes with any change of screens.
        f.studio().setPreview(QImage(4, 4, QImage::Format_RGB32));
        change();
        QCoreApplication::processEvents();
        EXPECT_FALSE(f.studio().preview().has_value()) << name;
    }
}

TEST(WindowLifecycle, TheMainWindowCannotBeResized)
{
    Switching f({"Capture", "Storage"});
    QMainWindow* window = f.delegate->window();
    f.delegate->show();
    const QSize size = window->size();
    // Equal minimum and maximum sizes are what fixes a window in Qt. The resize below is clamped
    // to them, so it leaves the size as it was.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    window->resize(size + QSize(200, 150));
    EXPECT_EQ(window->size(), size);

    // The larger storage size is fixed as well.
    f.delegate->openPage(Page::storage);
    f.studio().setExpandedStorage(true);
    // The window must grow with the studio's dashboard size, so both limits have to be moved
    // together when the storage page expands.
    EXPECT_EQ(window->centralWidget()->size(), f.studio().dashboardSize());
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
}

TEST(WindowLifecycle, CtrlCommaOpensTheSettingsAndNoKeyHasTwoOwners)
{
    Switching f({"Capture", "Notes", "Library"});
    QMainWindow* window = f.delegate->window();
    f.delegate->library()->setIssue(std::nullopt); // no alert over the window
    f.delegate->show();
    // Shortcuts work only in an active window, so without this wait the key press at the end could
    // be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // Every key that acts in the main window has one owner.
    QMap<QKeySequence, QStringList> owners;
    for (QAction* top : window->menuBar()->actions()) {
        for (QAction* action : top->menu()->actions()) {
            // An action limited to its own widget works only while that widget has the focus, so
            // it does not compete for the key in the whole window.
            if (!action->shortcut().isEmpty() && action->shortcutContext() != Qt::WidgetShortcut)
                owners[action->shortcut()] << action->text();
        }
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->shortcut().isEmpty())
            owners[button->shortcut()] << button->metaObject()->className();
    }
    for (QShortcut* shortcut : window->findChildren<QShortcut*>())
        owners[shortcut->key()] << shortcut->parent()->metaObject()->className();
    // A failure names the key and its owners: the action's text or the class that holds the
    // shortcut.
    for (auto it = owners.cbegin(); it != owners.cend(); ++it)
        EXPECT_EQ(it.value().size(), 1) << it.key().toString().toStdString() << ": "
                                        << it.value().join(", ").toStdString();

    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(f.studio().settings());
}
