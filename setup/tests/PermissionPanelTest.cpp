/*
 * Checks the permission window in two layers. Free functions turn a ChecklistInput into hints,
 * rows, header and positions, and are tested with tables of plain values and no widget.
 * PermissionPanel then runs on a real PermissionGuide with a scripted source: showing a session
 * brings the window up, done() hides it, and closing the window goes back through the guide. The
 * last tests look at the stored frame and at the drawn pixels.
 */
#include "platform/UserDefaults.h"
#include "setup/PermissionGuide.h"
#include "setup/PermissionPanel.h"
#include "platform/Look.h"
#include "testsupport/ManualClock.h"
#include "testsupport/Pixels.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

using namespace molvik;

namespace {
using P = MacPermission;
using S = AccessStatus;

// Builds a consistent input for a goal: all permissions as rows for the overview, otherwise the
// session's needs, with missing worked out from states. A need without a state counts as missing.
// Later edits do not work missing out again, so a test that changes states afterwards has to do so
// itself.
ChecklistInput input(SetupGoal goal, std::map<P, S> states = {})
{
    ChecklistInput in;
    in.session.goal = goal;
    in.states = std::move(states);
    const auto needs = in.session.needs();
    in.items = goal == SetupGoal::overview ? std::vector<P>(kAllPermissions.begin(), kAllPermissions.end()) : needs;
    for (auto p : needs)
        if (in.status(p) != S::allowed)
            in.missing.push_back(p);
    return in;
}

class ScriptedSource final : public PermissionSource {
public:
    // Borrowed from the test, which changes the answers by assigning to its own map. The map must
    // outlive this source and the guide that owns it.
    std::map<P, S>* states;
    explicit ScriptedSource(std::map<P, S>* s) : states(s) {}
    S status(P p) const override
    {
        // As the guide expects, notifications are answered by alerts() alone, here at once and
        // with allowed.
        if (p == P::notifications)
            return S::checking;
        const auto it = states->find(p);
        return it == states->end() ? S::settings : it->second;
    }
    bool openSettings(P) override { return true; }
    QCoro::Task<> request(P) override { co_return; }
    QCoro::Task<S> alerts() override { co_return S::allowed; }
};
} // namespace

TEST(Checklist, HintRulesInOrder)
{
    struct Case {
        const char* name;
        ChecklistInput in;
        QString hint;
    };
    // Takes the input by value, so each case edits its own copy and dictateReady can serve two
    // cases unchanged.
    auto with = [](ChecklistInput in, auto edit) {
        edit(in);
        return in;
    };
    const auto dictateReady = input(SetupGoal::dictate, {{P::microphone, S::allowed}, {P::speech, S::allowed}});
    // The first rule that fits wins, and the first case proves it by setting both a message and
    // needsRelaunch. A repair counts only when it names the drop target: with accessibility under
    // repair and the screen as target, the hint falls through to the advice about a restart. The
    // overview has nothing missing either, since it needs nothing, yet it gets that same advice
    // and not the confirmation.
    const Case cases[] = {
        {"a message wins", with(input(SetupGoal::remote), [](auto& in) {
             in.message = "Quit Molvik, then open it again from Applications.";
             in.needsRelaunch = true;
         }), "Quit Molvik, then open it again from Applications."},
        {"relaunch needed", with(input(SetupGoal::screenshot), [](auto& in) { in.needsRelaunch = true; }),
         "The system reports screen access, but capture was declined. Quit and reopen Molvik to check again."},
        {"repairing the screen list", with(input(SetupGoal::remote), [](auto& in) {
             in.repairTarget = P::screen;
             in.dropTarget = P::screen;
         }), "Select Molvik in Screen & System Audio Recording and click −. Click + to add this copy from "
             "Applications, turn it on, then quit and reopen."},
        {"repairing accessibility", with(input(SetupGoal::remote), [](auto& in) {
             in.repairTarget = P::accessibility;
             in.dropTarget = P::accessibility;
         }), "Select Molvik in Accessibility and click −. Click + to add this copy from Applications, turn it on, "
             "then click Recheck."},
        {"repair of another list than the drop target", with(input(SetupGoal::remote), [](auto& in) {
             in.repairTarget = P::accessibility;
             in.dropTarget = P::screen;
         }), "After a restart, choose Permissions from the Molvik tray icon to continue."},
        {"remote ready", input(SetupGoal::remote, {{P::screen, S::allowed}, {P::accessibility, S::allowed}}),
         "Click Done, then turn on Allow remote access in Remote."},
        {"ready", dictateReady,
         "Access confirmed by the system. Recording and dictation only start when you choose them."},
        {"ready with an allowed selection", with(dictateReady, [](auto& in) { in.selected = P::microphone; }),
         "Access confirmed by the system. Recording and dictation only start when you choose them."},
        {"overview with nothing selected", input(SetupGoal::overview),
         "After a restart, choose Permissions from the Molvik tray icon to continue."},
        {"a selected permission says what grants it", with(input(SetupGoal::dictate), [](auto& in) {
             in.selected = P::microphone;
         }), errorDescription(P::microphone) + " This window checks for changes automatically."},
        {"the screen too", with(input(SetupGoal::screenshot), [](auto& in) { in.selected = P::screen; }),
         errorDescription(P::screen) + " This window checks for changes automatically."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checklistHint(c.in), c.hint) << c.name;
}

TEST(Checklist, DropHintRules)
{
    auto in = input(SetupGoal::remote);
    EXPECT_EQ(checklistDropHint(in, P::screen), "If Molvik is missing, drag it into the list or use +. Turn it on and "
                                                "choose Quit & Reopen if asked.");
    EXPECT_EQ(checklistDropHint(in, P::accessibility),
              "If Molvik is missing, drag it into the list or use +. Turn it on to dictate in other apps.");
    // A repair changes the wording for its own list only, so the screen keeps the ordinary hint
    // here while accessibility gets the steps for removing and adding the entry.
    in.repairTarget = P::accessibility;
    EXPECT_EQ(checklistDropHint(in, P::screen), "If Molvik is missing, drag it into the list or use +. Turn it on and "
                                                "choose Quit & Reopen if asked.");
    EXPECT_EQ(checklistDropHint(in, P::accessibility),
              "Select Molvik and click −. Drag this app back into the list or use +. Turn it on, then click Recheck.");
    // The two repair texts differ at their end: a screen grant needs the program to quit and
    // reopen, accessibility only a Recheck.
    in.repairTarget = P::screen;
    EXPECT_EQ(checklistDropHint(in, P::screen),
              "Select Molvik and click −. Drag this app back into the list or use +. Turn it on, then quit and reopen.");
    // The message wins even though the screen is still under repair.
    in.message = "This permission is restricted on this computer.";
    EXPECT_EQ(checklistDropHint(in, P::screen), "This permission is restricted on this computer.");
}

TEST(Checklist, RowControls)
{
    // visited puts accessibility into visitedLists. requesting names the running request, which
    // may belong to this row or to another one.
    struct Case {
        const char* name;
        S status;
        bool visited;
        std::optional<P> requesting;
        ChecklistRow::Control control;
        QString button;
        bool enabled;
    };
    // An allowed row stays allowed even with a request running on it. Otherwise a request on this
    // row shows progress, while one on another row leaves the button in place but disabled. The
    // button of a refused drop list reads Allow until the list was visited and Open Settings from
    // then on; a requestable row reads Allow either way.
    const Case cases[] = {
        {"allowed", S::allowed, false, P::accessibility, ChecklistRow::Control::allowed, {}, true},
        {"checking", S::checking, false, {}, ChecklistRow::Control::progress, {}, true},
        {"requesting this row", S::settings, false, P::accessibility, ChecklistRow::Control::progress, {}, true},
        {"restart", S::restart, false, {}, ChecklistRow::Control::restartNeeded, {}, true},
        {"restricted", S::restricted, false, {}, ChecklistRow::Control::restricted, {}, true},
        {"drop list not yet opened", S::settings, false, {}, ChecklistRow::Control::button, "Allow", true},
        {"drop list opened", S::settings, true, {}, ChecklistRow::Control::button, "Open Settings", true},
        {"requestable", S::requestable, true, {}, ChecklistRow::Control::button, "Allow", true},
        {"another request runs", S::settings, true, P::microphone, ChecklistRow::Control::button, "Open Settings",
         false},
    };
    for (const auto& c : cases) {
        auto in = input(SetupGoal::fn, {{P::accessibility, c.status}});
        if (c.visited)
            in.visitedLists.insert(P::accessibility);
        in.requesting = c.requesting;
        const auto row = checklistRow(in, P::accessibility);
        EXPECT_EQ(row.control, c.control) << c.name;
        EXPECT_EQ(row.buttonText, c.button) << c.name;
        EXPECT_EQ(row.buttonEnabled, c.enabled) << c.name;
        // fn needs accessibility, so its row stands out in every state but allowed, even while it
        // is still being checked.
        EXPECT_EQ(row.highlighted, c.status != S::allowed) << c.name;
    }
    // A microphone refused in its settings has no drop list: it opens the settings.
    auto in = input(SetupGoal::dictate, {{P::microphone, S::settings}});
    const auto mic = checklistRow(in, P::microphone);
    EXPECT_EQ(mic.buttonText, "Open Settings");
    EXPECT_EQ(mic.accessibleName, "Open Settings for Microphone");
    EXPECT_EQ(mic.tooltip, "Settings → Sound");
    EXPECT_EQ(checklistRow(input(SetupGoal::dictate, {{P::microphone, S::allowed}}), P::microphone).accessibleName,
              "Microphone allowed");
}

TEST(Checklist, HeaderFooterAndDropArea)
{
    // The overview needs nothing, so nothing is missing, and still it shows the lock: the check is
    // for a session whose needs are all granted, as in the remote one below.
    auto overview = checklistView(input(SetupGoal::overview, {{P::screen, S::allowed}}));
    EXPECT_EQ(overview.title, "Molvik permissions");
    EXPECT_EQ(overview.summary, "Choose the features you want to use.");
    EXPECT_EQ(overview.badgeSymbol, "lock.shield.fill");
    EXPECT_EQ(overview.rows.size(), 6u);
    // Separators run between rows, so the last row has none.
    EXPECT_FALSE(overview.rows.back().separatorAfter);
    EXPECT_TRUE(overview.rows.front().separatorAfter);

    auto remote = checklistView(input(SetupGoal::remote, {{P::screen, S::allowed}, {P::accessibility, S::allowed}}));
    EXPECT_EQ(remote.title, "Set up Remote");
    EXPECT_EQ(remote.summary, "You’re ready. Close this window to continue.");
    EXPECT_EQ(remote.badgeSymbol, "checkmark.shield.fill");

    auto in = input(SetupGoal::remote);
    in.dropTarget = P::screen;
    in.showRestart = true;
    // Remote has no microphone row, yet the footer is disabled: a request for any permission
    // counts, in step with a guide that ignores done() while one runs.
    in.requesting = P::microphone;
    // Without the application file: the hint line, no list refresh.
    auto v = checklistView(in);
    EXPECT_FALSE(v.dropFor);
    EXPECT_EQ(v.secondary, ChecklistView::Secondary::none);
    EXPECT_EQ(v.hintSymbol, "arrow.clockwise");
    EXPECT_FALSE(v.footerEnabled);
    // With it: the tile, then the repair flow.
    in.appPath = "/Applications/Molvik.app";
    v = checklistView(in);
    EXPECT_EQ(v.dropFor, P::screen);
    EXPECT_EQ(v.dropLink, "Open Screen & System Audio Recording");
    EXPECT_EQ(v.secondaryText, "Already on?");
    EXPECT_EQ(v.secondaryTooltip, "Refresh Molvik’s entry in Screen & System Audio Recording");
    EXPECT_EQ(v.tileTooltip, "Drag /Applications/Molvik.app into the app list in Settings");
    // Once the repair is under way, the second button no longer offers it but leads back to the
    // application tile.
    in.repairTarget = P::screen;
    v = checklistView(in);
    EXPECT_EQ(v.secondaryText, "Show app");
    EXPECT_TRUE(v.dropHint.endsWith("quit and reopen."));
}

TEST(Checklist, SettingsPositionKeepsThePanelInsideTheVisibleArea)
{
    const QRect visible(0, 25, 1440, 800); // top 25, bottom 825
    struct Case {
        const char* name;
        QRect frame;
        QPoint expected;
    };
    // The x is the left edge plus 12 whatever the frame was. A frame at 600 with a height of 400
    // would end at 1000, past the bottom, so it goes to 825 - 400 = 425. One of 900 cannot fit
    // both ways: the bottom wins, 825 - 900 = -75, and the top runs out of the area.
    const Case cases[] = {
        {"inside stays at its height", {600, 200, 500, 400}, {12, 200}},
        {"below the bottom is lifted", {600, 600, 500, 400}, {12, 425}},
        {"above the top is lowered", {600, 0, 500, 400}, {12, 25}},
        {"taller than the area sits on its bottom", {600, 100, 500, 900}, {12, -75}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settingsPosition(c.frame, visible), c.expected) << c.name;
}

TEST(Checklist, ASavedFrameReopensWhollyOnTheScreenItLandsOn)
{
    // The primary area covers x 0 to 1280 and y 25 to 800, and the second screen begins where it
    // ends. A window of 520 by 400 therefore fits on the primary up to the corner (760, 400).
    const QRect primary(0, 25, 1280, 775);
    const QRect right(1280, 0, 1024, 768);
    const QSize size(520, 400);
    struct Case {
        const char* name;
        QRect saved;
        QList<QRect> screens;
        QPoint expected;
    };
    // The frame at (2400, 1300) touches no screen and still lands on one, pulled back to (760,
    // 400). The one across both covers 180 points of the primary and 340 of the second, so it
    // moves right to 1280. A window larger than its screen keeps its top left corner inside,
    // unlike settingsPosition, which keeps the bottom.
    const Case cases[] = {
        {"inside stays where it was", {300, 200, 520, 400}, {primary}, {300, 200}},
        {"saved on a bigger screen comes back inside", {2400, 1300, 520, 400}, {primary}, {760, 400}},
        {"left and above are pulled in", {-900, -500, 520, 400}, {primary}, {0, 25}},
        {"on the second screen stays there", {1500, 100, 520, 400}, {primary, right}, {1500, 100}},
        {"across both goes to the one it covers most", {1100, 100, 520, 400}, {primary, right}, {1280, 100}},
        {"a screen gone: onto the one left", {1500, 100, 520, 400}, {primary}, {760, 100}},
        {"larger than the screen keeps its corner in it", {50, 50, 520, 400}, {QRect(0, 0, 400, 300)}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(restoredPosition(c.saved, size, c.screens), c.expected) << c.name;
}

namespace {
// guide comes last because it is built from the other members and must be destroyed before them:
// its source reads states through a pointer.
struct PanelFixture : ::testing::Test {
    MemoryDefaults defaults;
    test::ManualClock clock;
    std::map<P, S> states;
    PermissionGuide guide{std::make_unique<ScriptedSource>(&states), defaults, clock};
};
} // namespace

TEST_F(PanelFixture, TheProgressIndicatorTurnsOnlyWhileThePanelShows)
{
    // A microphone that is being checked shows as progress in its row, so the dictate session
    // below has an indicator to turn.
    states = {{P::microphone, S::checking}};
    PermissionPanel panel(guide);
    // Counts the timers of 80 ms asked for within one second. The record is cleared first, so what
    // earlier steps scheduled does not count.
    const auto turns = [this] {
        clock.forgetScheduled();
        clock.advance(1s);
        return std::count(clock.scheduledDelays().begin(), clock.scheduledDelays().end(), Duration(80ms));
    };
    EXPECT_EQ(turns(), 0) << "hidden, it costs nothing";
    SetupSession dictate;
    dictate.goal = SetupGoal::dictate;
    guide.show(dictate);
    ASSERT_TRUE(panel.panel()->isVisible());
    // One second holds twelve whole steps of 80 ms; asking for ten leaves some slack.
    EXPECT_GE(turns(), 10);
    guide.done();
    ASSERT_FALSE(panel.panel()->isVisible());
    EXPECT_EQ(turns(), 0);
    // The guide's polling runs on the same clock, so an empty record shows that it has stopped as
    // well.
    EXPECT_TRUE(clock.scheduledDelays().empty()) << "nor does anything else";
}

TEST_F(PanelFixture, AFloatingWindowDrivenByTheGuide)
{
    PermissionPanel panel(guide);
    QWidget* w = panel.panel();
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // With this attribute Qt shows the window without making it active, so the program in use
    // keeps the keyboard.
    EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(panel.placedByUser());
    EXPECT_FALSE(w->isVisible());

    SetupSession s;
    s.goal = SetupGoal::dictate;
    guide.show(s);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(panel.placing);

    // Not placed by the user: it jumps to the left edge before the settings open.
    panel.positionForSettings();
    // The same 12 points from the left edge that settingsPosition gives.
    EXPECT_EQ(w->frameGeometry().left(), w->screen()->availableGeometry().left() + 12);

    // The window's close asks the guide, which hides it.
    QCloseEvent close;
    QApplication::sendEvent(w, &close);
    EXPECT_FALSE(guide.visible());
    EXPECT_FALSE(w->isVisible());
}

TEST_F(PanelFixture, AUserMoveStopsPlacementAndIsRestored)
{
    {
        // The inner scope destroys this panel before the next one is made, so the second can learn
        // the position from the defaults only.
        PermissionPanel panel(guide);
        guide.show(SetupSession{});
        panel.panel()->move(200, 150);
        // Moving the widget does not tell who moved it. This call marks the place as the user's
        // and stores the frame, and from then on positionForSettings() leaves the window where it
        // is.
        panel.userMoved();
        EXPECT_TRUE(panel.placedByUser());
        ASSERT_TRUE(defaults.string(PermissionPanel::kFrameKey));
        const QPoint before = panel.panel()->pos();
        panel.positionForSettings();
        EXPECT_EQ(panel.panel()->pos(), before);
        guide.done();
    }
    // The stored frame is applied by the constructor, before any show, and counts as placed by the
    // user.
    PermissionPanel again(guide);
    EXPECT_TRUE(again.placedByUser());
    EXPECT_EQ(again.panel()->pos(), QPoint(200, 150));

    // The panel's own moves are not the user's.
    MemoryDefaults fresh;
    // The fixture's defaults already hold a frame and would make a new panel start as placed by
    // the user, so this part needs defaults and a guide of its own.
    std::map<P, S> none;
    PermissionGuide other{std::make_unique<ScriptedSource>(&none), fresh, clock};
    PermissionPanel own(other);
    other.show(SetupSession{});
    own.positionForSettings();
    EXPECT_FALSE(own.placedByUser());
    EXPECT_FALSE(fresh.contains(PermissionPanel::kFrameKey));
}

TEST_F(PanelFixture, RendersItsStates)
{
    PermissionPanel panel(guide);
    // reload() takes over the guide's state and adjustSize() fits the window to the new rows;
    // without them the picture could show the session before.
    const auto picture = [&] {
        panel.reload();
        panel.panel()->adjustSize();
        return panel.panel()->grab().toImage();
    };
    // Finds a widget by its object name and gives its rectangle in the panel's coordinates, which
    // are those of the picture. A name that is not found fails the test and gives an empty
    // rectangle in place of a null access.
    const auto region = [&](const char* name) {
        auto* w = panel.panel()->findChild<QWidget*>(name);
        EXPECT_TRUE(w) << name;
        return w ? QRect(w->mapTo(panel.panel(), QPoint()), w->size()) : QRect();
    };

    // Something missing: the lock in coral on the dark panel.
    states = {{P::microphone, S::allowed}, {P::speech, S::requestable}, {P::accessibility, S::settings}};
    SetupSession fn;
    fn.goal = SetupGoal::fn;
    guide.show(fn);
    QImage shot = picture();
    EXPECT_EQ(shot.pixelColor(2, shot.height() / 2).rgb(), look::ink().rgb());
    // The count of the expected colour is a loose minimum, since smoothed edges blend with the
    // background; the other colour must be absent altogether, so a badge in the wrong state cannot
    // pass.
    EXPECT_GT(test::pixelsNear(shot, region("badge"), look::coral()), 20);
    EXPECT_EQ(test::pixelsNear(shot, region("badge"), look::green()), 0);
    auto* hint = panel.panel()->findChild<QLabel*>("hint");
    ASSERT_TRUE(hint);
    // The label must carry exactly what the free function gives for the same guide, which ties the
    // window to the rules tested above.
    EXPECT_EQ(hint->text(), checklistHint(ChecklistInput::from(guide, std::nullopt)));

    // Everything there: the check in green, and no coral in the badge.
    states = {{P::screen, S::allowed}, {P::accessibility, S::allowed}};
    SetupSession remote;
    remote.goal = SetupGoal::remote;
    guide.show(remote);
    shot = picture();
    EXPECT_GT(test::pixelsNear(shot, region("badge"), look::green()), 20);
    EXPECT_EQ(test::pixelsNear(shot, region("badge"), look::coral()), 0);

    // A list to drag into: the tile with its dashed coral edge.
    states = {{P::screen, S::settings}, {P::accessibility, S::settings}};
    // A refused list is not enough for the tile: the panel also needs a file to drag. It is set
    // before the show, and the bundle need not exist, since fromUrl() goes by the URL.
    panel.setApp(PermissionAppFile::fromUrl(QUrl::fromLocalFile("/Applications/Molvik.app")));
    guide.show(remote, P::screen);
    shot = picture();
    EXPECT_EQ(guide.dropTarget(), P::screen);
    EXPECT_TRUE(panel.panel()->findChild<QPushButton*>("dropLink"));
    const QRect tile = region("dropTile");
    ASSERT_EQ(tile.size(), QSize(150, 60));
    QColor edge = look::coral();
    edge.setAlphaF(0.63f);
    // Leaves out 16 points at each end, where the corners are, so a strip of 150 - 32 = 118
    // pixels, one high, remains.
    const QRect topEdge(tile.left() + 16, tile.top(), tile.width() - 32, 1);
    // The edge is drawn partly transparent, so the colour to look for is coral at 0.63 laid over
    // ink. Of 118 pixels more than 39 and fewer than 98 must match: a missing edge would fall
    // below the range, an unbroken line above it.
    const int dashes = test::pixelsNear(shot, topEdge, test::over(edge, look::ink()), 48);
    EXPECT_GT(dashes, topEdge.width() / 3) << "an edge is drawn";
    EXPECT_LT(dashes, topEdge.width() * 5 / 6) << "with gaps between the dashes";
}
