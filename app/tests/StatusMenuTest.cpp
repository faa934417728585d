/*
 * Checks two decisions made from plain state: which items the status menu holds, and which icon
 * stands in the menu bar. Each menu test fills a StatusMenuState, passes it to statusMenu() and
 * compares the titles in order, or looks up one item to check its action, symbol, subtitle or key.
 * The cases pin a ranking: a recording phase other than idle replaces the whole menu, a followed
 * meeting replaces the tool groups, and only after that do the enabled tools shape it. The icon
 * has a similar ranking of recording, meeting and dictation. Tests share nothing but a constant
 * set of tools, so they can run in any order.
 */
#include "app/MenuBarIcon.h"
#include "app/StatusMenu.h"

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// The permissions test also loops over this set, so a page added here becomes a case there and
// changes the full menu expected below.
const std::set<Page> kAllTools{Page::dictate, Page::capture, Page::notes,  Page::activity,
                               Page::storage, Page::library, Page::remote};

// The menu as lines of titles, "—" for a separator, "(off)" for a disabled item.
QStringList lines(const MenuItems& items)
{
    QStringList out;
    // The separator flag is looked at first, so a separator reads as a dash whatever its title or
    // enabled flag holds.
    for (const MenuItem& item : items)
        out << (item.separator ? QStringLiteral("—") : item.enabled ? item.title : item.title + QStringLiteral(" (off)"));
    return out;
}

// A copy, so that it may be asked of a menu built in the same expression.
std::optional<MenuItem> find(const MenuItems& items, const QString& title)
{
    // Titles must match exactly, including the single ellipsis character in names such as
    // "Settings…". If a title occurs twice, the first item wins.
    for (const MenuItem& item : items) {
        if (item.title == title)
            return item;
    }
    return std::nullopt;
}

StatusMenuState idleWith(std::set<Page> tools)
{
    // The phase keeps its default, which has to be idle for the tool groups to appear at all.
    StatusMenuState state;
    state.tools = std::move(tools);
    return state;
}

} // namespace

TEST(StatusMenu, EveryStateButIdleOffersOnlyItsOwnItemAndQuit)
{
    struct Case {
        RecordingPhase phase;
        QStringList expected;
    };
    const Case cases[] = {
        {RecordingPhase::countdown, {"Cancel countdown", "—", "Quit Molvik"}},
        {RecordingPhase::preparing, {"Preparing… (off)", "—", "Quit Molvik"}},
        {RecordingPhase::recording, {"Stop recording", "—", "Quit Molvik"}},
        {RecordingPhase::saving, {"Saving… (off)", "—", "Quit Molvik"}},
    };
    for (const Case& c : cases) {
        // All tools, a followed meeting and an available update are set together to show that the
        // phase outranks them: none of them may add an item.
        StatusMenuState state = idleWith(kAllTools);
        state.phase = c.phase;
        state.trackingMeeting = true;
        state.updatesAvailable = true;
        EXPECT_EQ(lines(statusMenu(state)), c.expected) << int(c.phase);
    }
    StatusMenuState countdown;
    countdown.phase = RecordingPhase::countdown;
    // The positions follow from the short menu: 0 is the item of the phase, 1 the separator and 2
    // Quit.
    const MenuItems items = statusMenu(countdown);
    EXPECT_EQ(items[0].action, MenuAction::cancelCountdown);
    EXPECT_EQ(items[0].symbol, "xmark.circle");
    EXPECT_EQ(items[2].action, MenuAction::quit);
    EXPECT_EQ(items[2].key, "Ctrl+Q");
    EXPECT_EQ(items[2].symbol, "power");
}

TEST(StatusMenu, WithNoToolsTheEmptyGroupsAddNoSeparators)
{
    // A group without items must take its separator with it, otherwise dashes would stand next to
    // each other where the capture, dictation and status groups are left out.
    EXPECT_EQ(lines(statusMenu(idleWith({}))),
              (QStringList{"Open Molvik", "—", "Choose tools…", "Settings…", "—", "Quit Molvik"}));

    StatusMenuState updates = idleWith({});
    updates.updatesAvailable = true;
    // The update item joins the group of Settings… and does not open one of its own, so the number
    // of separators stays at two.
    EXPECT_EQ(lines(statusMenu(updates)),
              (QStringList{"Open Molvik", "—", "Choose tools…", "Settings…", "Check for Updates…", "—", "Quit Molvik"}));
    EXPECT_EQ(find(statusMenu(updates), "Check for Updates…")->action, MenuAction::checkForUpdates);
}

TEST(StatusMenu, AllToolsListEveryGroupInOrder)
{
    StatusMenuState state = idleWith(kAllTools);
    state.buildVersion = QStringLiteral("214");
    state.thermal = ThermalState::nominal;
    state.freeSpace = QStringLiteral("12.3 GB");
    const MenuItems items = statusMenu(state);
    // Tools alone do not bring in everything: the update item, the remote access items and the
    // undelivered dictation need further state, so they are absent even with all tools on.
    EXPECT_EQ(lines(items), (QStringList{"Open Molvik", "—", "Start recording", "Take screenshot",
                                         "Show recording controls", "—", "Dictate", "Meeting notes", "Library", "—",
                                         "Activity", "Storage", "My computers", "—", "Choose tools…", "Settings…",
                                         "Permissions…", "—", "Quit Molvik"}));
    // Compares the whole item, so the fields not named here must hold their defaults too.
    // Designated initializers have to follow the order in which MenuItem declares its fields.
    EXPECT_EQ(items[0], (MenuItem{.title = "Open Molvik", .action = MenuAction::openMolvik, .symbol = "macwindow",
                                  .subtitle = "Build 214", .key = "Ctrl+0"}));
    // The free space arrives as finished text and is only extended: "12.3 GB" becomes "12.3 GB
    // free".
    EXPECT_EQ(find(items, "Storage")->subtitle, "12.3 GB free");
    EXPECT_EQ(find(items, "Activity")->subtitle, "No heat warning from the system");
    EXPECT_EQ(find(items, "Settings…")->key, "Ctrl+,");
    EXPECT_EQ(find(items, "My computers")->symbol, "desktopcomputer");
}

TEST(StatusMenu, SubtitlesFollowTheirSources)
{
    EXPECT_TRUE(statusMenu(idleWith({}))[0].subtitle.isEmpty()) << "no build number, no subtitle";

    // The tool is on but no free space is known yet, so the subtitle invites a check and shows no
    // number.
    StatusMenuState noDisk = idleWith({Page::storage});
    EXPECT_EQ(find(statusMenu(noDisk), "Storage")->subtitle, "Check disk space");

    struct Heat {
        ThermalState state;
        const char* symbol;
        const char* subtitle;
    };
    // Fair and serious share a symbol and differ only in the subtitle. Unknown has its own pair,
    // so a missing reading is not shown as nominal.
    const Heat heats[] = {
        {ThermalState::nominal, "waveform.path.ecg", "No heat warning from the system"},
        {ThermalState::fair, "thermometer.sun", "Your computer is warm"},
        {ThermalState::serious, "thermometer.sun", "Your computer is hot"},
        {ThermalState::critical, "exclamationmark.triangle", "Your computer needs to cool down"},
        {ThermalState::unknown, "questionmark.circle", "Heat status unavailable"},
    };
    for (const Heat& heat : heats) {
        StatusMenuState state = idleWith({Page::activity});
        state.thermal = heat.state;
        const std::optional<MenuItem> activity = find(statusMenu(state), "Activity");
        // The lookup must have succeeded before the result is dereferenced. A failed ASSERT ends
        // the whole test, so later heat states are then not tried.
        ASSERT_TRUE(activity);
        EXPECT_EQ(activity->symbol, heat.symbol);
        EXPECT_EQ(activity->subtitle, heat.subtitle);
    }
}

TEST(StatusMenu, AFollowedMeetingReplacesTheToolGroups)
{
    // All tools are on, so whatever is absent from the lists below, such as recording, dictation,
    // storage and settings, is absent because of the meeting.
    StatusMenuState state = idleWith(kAllTools);
    state.trackingMeeting = true;

    state.meetingActivity = QStringLiteral("Starting audio…");
    EXPECT_EQ(lines(statusMenu(state)), (QStringList{"Open Molvik", "—", "Meeting notes", "Starting audio… (off)",
                                                     "Stop and save meeting", "—", "Quit Molvik"}));

    // An empty text and no text at all must look the same; without this an empty activity would
    // leave a blank disabled line.
    state.meetingActivity = QString();
    EXPECT_EQ(lines(statusMenu(state)),
              (QStringList{"Open Molvik", "—", "Meeting notes", "Stop and save meeting", "—", "Quit Molvik"}));
    state.meetingActivity.reset();
    EXPECT_EQ(lines(statusMenu(state)),
              (QStringList{"Open Molvik", "—", "Meeting notes", "Stop and save meeting", "—", "Quit Molvik"}));

    // Once the meeting clock runs, the pause item takes the place of the activity line, so the
    // text "Recording" set here must not appear in the menu.
    state.meetingClockStarted = true;
    state.meetingActivity = QStringLiteral("Recording");
    MenuItems running = statusMenu(state);
    EXPECT_EQ(lines(running), (QStringList{"Open Molvik", "—", "Meeting notes", "Pause meeting",
                                           "Stop and save meeting", "—", "Quit Molvik"}));
    EXPECT_EQ(find(running, "Pause meeting")->action, MenuAction::toggleMeetingPause);
    EXPECT_EQ(find(running, "Stop and save meeting")->action, MenuAction::finishMeeting);

    // Only the flag changes, and the same slot turns from pause into resume.
    state.meetingPaused = true;
    MenuItems paused = statusMenu(state);
    ASSERT_TRUE(find(paused, "Resume meeting"));
    EXPECT_EQ(find(paused, "Resume meeting")->symbol, "play.fill");
}

TEST(StatusMenu, RemoteItemsFollowHostingAndPresenting)
{
    struct Case {
        bool hosting, saved, presenting;
        QStringList remoteItems;
    };
    // Presenting counts only while hosting, as the first row shows. A saved hosting choice is
    // enough to offer the switch-off even when nothing is hosted at the moment, and ending the
    // session comes before turning access off.
    const Case cases[] = {
        {false, false, true, {}},
        {false, true, false, {"Turn off remote access"}},
        {true, false, false, {"Turn off remote access"}},
        {true, true, true, {"End remote session", "Turn off remote access"}},
    };
    for (const Case& c : cases) {
        StatusMenuState state = idleWith({Page::remote});
        state.remoteHosting = c.hosting;
        state.hostingChoiceSaved = c.saved;
        state.remotePresenting = c.presenting;
        QStringList expected{"Open Molvik", "—"};
        // The remote group brings its own separator only if it has items: the first case goes from
        // "Open Molvik" and one dash straight to "My computers".
        expected << c.remoteItems << (c.remoteItems.isEmpty() ? QStringList{} : QStringList{"—"});
        expected << QStringList{"My computers", "—", "Choose tools…", "Settings…", "—", "Quit Molvik"};
        EXPECT_EQ(lines(statusMenu(state)), expected) << c.hosting << c.saved << c.presenting;
    }

    StatusMenuState notRemote = idleWith({Page::capture});
    notRemote.hostingChoiceSaved = true;
    EXPECT_FALSE(find(statusMenu(notRemote), "Turn off remote access")) << "only with the Remote tool";

    StatusMenuState hostOnly = idleWith({Page::remote});
    // Without the control role the entry is titled "Remote access" instead of "My computers", so
    // it is looked up under that name.
    hostOnly.controlRole = false;
    const std::optional<MenuItem> remote = find(statusMenu(hostOnly), "Remote access");
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->symbol, "display.and.arrow.down");
    EXPECT_EQ(remote->action, MenuAction::openRemote);
}

TEST(StatusMenu, UndeliveredDictationIsOfferedOnlyWhileIdle)
{
    StatusMenuState state = idleWith({Page::dictate});
    state.fnRecovery = true;
    EXPECT_TRUE(find(statusMenu(state), "Copy undelivered dictation"));
    // The recovery flag stays set, so it is the busy dictation alone that removes the item.
    state.dictationIdle = false;
    EXPECT_FALSE(find(statusMenu(state), "Copy undelivered dictation"));
}

TEST(StatusMenu, PermissionsOnlyForToolsThatAskForThem)
{
    // One tool at a time, so no tool can hide behind another. Needing permissions is not the same
    // as getting this item: Studio::permissionItems() names screen and accessibility for the
    // remote page, yet the menu offers it nothing.
    for (Page page : kAllTools) {
        const bool asks = page == Page::notes || page == Page::capture || page == Page::dictate || page == Page::library;
        EXPECT_EQ(find(statusMenu(idleWith({page})), "Permissions…") .has_value(), asks) << int(page);
    }
}

TEST(MenuBarIcon, KindFollowsRecordingThenMeetingThenDictation)
{
    using menubar::IconInput;
    struct Case {
        IconInput input;
        MenuBarIcon expected;
    };
    // Several flags are set at once in the second and third rows to show who wins. A pause counts
    // only after the meeting clock has started, and dictation needs both a visible panel and a
    // state other than idle.
    const Case cases[] = {
        {{}, MenuBarIcon::idle},
        {{.recording = true, .meetingClockStarted = true, .dictationPanelVisible = true, .dictationIdle = false},
         MenuBarIcon::recording},
        {{.meetingClockStarted = true, .dictationPanelVisible = true, .dictationIdle = false}, MenuBarIcon::meetingNotes},
        {{.meetingClockStarted = true, .meetingPaused = true}, MenuBarIcon::meetingPaused},
        {{.meetingPaused = true}, MenuBarIcon::idle},
        {{.dictationPanelVisible = true, .dictationIdle = false}, MenuBarIcon::dictating},
        {{.dictationPanelVisible = true, .dictationIdle = true}, MenuBarIcon::idle},
        {{.dictationPanelVisible = false, .dictationIdle = false}, MenuBarIcon::idle},
    };
    for (const Case& c : cases)
        EXPECT_EQ(menubar::choose(c.input), c.expected) << int(c.expected);
}

TEST(MenuBarIcon, LabelsTooltipsAndImages)
{
    EXPECT_EQ(menubar::label(MenuBarIcon::idle), "Molvik");
    EXPECT_EQ(menubar::label(MenuBarIcon::meetingNotes), "Molvik · Taking meeting notes");
    // The tooltip is the label of the state with the click hint added after it.
    EXPECT_EQ(menubar::toolTip(MenuBarIcon::meetingPaused), "Molvik · Meeting paused · Click for quick actions");
    EXPECT_EQ(menubar::symbolName(MenuBarIcon::dictating), "waveform.circle.fill");
    // The kinds are listed by hand, so a new one must be added here to be covered. Only the
    // presence of an image is checked, not what it shows.
    for (MenuBarIcon kind : {MenuBarIcon::idle, MenuBarIcon::recording, MenuBarIcon::meetingNotes,
                             MenuBarIcon::meetingPaused, MenuBarIcon::dictating})
        EXPECT_FALSE(menubar::image(kind).isNull()) << int(kind);
    EXPECT_FALSE(menubar::bird().pixmap(22, 18).toImage().isNull());
}
