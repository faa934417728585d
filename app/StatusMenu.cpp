/*
 * Builds the status menu as a plain list from one StatusMenuState and keeps nothing between calls.
 * statusMenu() chooses by recording phase: outside idle the menu shrinks to a single line about
 * the capture, while idle hands the list to idleItems(), which appends the groups one after
 * another. Both write to the same list, so the order of the appends is the order of the menu. The
 * separator and Quit come last in every phase.
 */
#include "app/StatusMenu.h"

namespace molvik {

namespace {

// Leaves enabled true and the subtitle empty; callers that want a subtitle set it on the returned
// item before appending it.
MenuItem item(const QString& title, MenuAction action, const QString& symbol, const QString& key = {})
{
    return MenuItem{.title = title, .action = action, .symbol = symbol, .key = key};
}

// The action stays none, so a status line such as "Saving…" has nothing to run.
MenuItem disabled(const QString& title, const QString& symbol)
{
    return MenuItem{.title = title, .enabled = false, .symbol = symbol};
}

// Closing a group adds a separator, never a leading or a second one.
void closeGroup(MenuItems& items)
{
    if (!items.isEmpty() && !items.last().separator)
        items.append(MenuItem::line());
}

bool has(const std::set<Page>& tools, Page page)
{
    return tools.count(page) > 0;
}

// The symbol goes in empty because each case of the switch sets it along with the subtitle. A
// ThermalState added without a case here would give an item with neither.
MenuItem activityItem(ThermalState thermal)
{
    MenuItem activity = item(QStringLiteral("Activity"), MenuAction::openActivity, {});
    switch (thermal) {
    case ThermalState::nominal:
        activity.symbol = QStringLiteral("waveform.path.ecg");
        activity.subtitle = QStringLiteral("No heat warning from the system");
        break;
    case ThermalState::fair:
        activity.symbol = QStringLiteral("thermometer.sun");
        activity.subtitle = QStringLiteral("Your computer is warm");
        break;
    case ThermalState::serious:
        activity.symbol = QStringLiteral("thermometer.sun");
        activity.subtitle = QStringLiteral("Your computer is hot");
        break;
    case ThermalState::critical:
        activity.symbol = QStringLiteral("exclamationmark.triangle");
        activity.subtitle = QStringLiteral("Your computer needs to cool down");
        break;
    case ThermalState::unknown:
        activity.symbol = QStringLiteral("questionmark.circle");
        activity.subtitle = QStringLiteral("Heat status unavailable");
        break;
    }
    return activity;
}

void idleItems(const StatusMenuState& state, MenuItems& items)
{
    const auto& tools = state.tools;

    MenuItem open = item(QStringLiteral("Open Molvik"), MenuAction::openMolvik, QStringLiteral("macwindow"),
                         QStringLiteral("Ctrl+0"));
    if (state.buildVersion)
        open.subtitle = QStringLiteral("Build ") + *state.buildVersion;
    items.append(open);
    items.append(MenuItem::line());

    // A saved hosting choice is enough for the item that turns access off, even while the machine
    // is not hosting. Ending a session sits inside the same condition, so it needs the Remote tool
    // as well.
    if (has(tools, Page::remote) && (state.remoteHosting || state.hostingChoiceSaved)) {
        if (state.remotePresenting)
            items.append(item(QStringLiteral("End remote session"), MenuAction::endRemoteSession,
                              QStringLiteral("stop.circle.fill")));
        items.append(item(QStringLiteral("Turn off remote access"), MenuAction::disableRemoteAccess,
                          QStringLiteral("power")));
    }

    // A tracked meeting takes over the rest of the menu: the early return leaves out the tools,
    // Settings, Permissions and the update check, and statusMenu() then adds only the separator
    // and Quit. The tool set is not consulted, so Meeting notes shows here even with the Notes
    // page off.
    if (state.trackingMeeting) {
        items.append(item(QStringLiteral("Meeting notes"), MenuAction::openNotes, QStringLiteral("note.text")));
        // Until the clock runs neither pause nor resume is offered; the activity text takes that
        // place, if it is present and not empty.
        if (!state.meetingClockStarted) {
            if (state.meetingActivity && !state.meetingActivity->isEmpty())
                items.append(disabled(*state.meetingActivity, QStringLiteral("clock")));
        } else if (state.meetingPaused) {
            items.append(item(QStringLiteral("Resume meeting"), MenuAction::toggleMeetingPause, QStringLiteral("play.fill")));
        } else {
            items.append(item(QStringLiteral("Pause meeting"), MenuAction::toggleMeetingPause, QStringLiteral("pause.fill")));
        }
        items.append(item(QStringLiteral("Stop and save meeting"), MenuAction::finishMeeting, QStringLiteral("stop.circle")));
        return;
    }

    if (has(tools, Page::capture)) {
        items.append(item(QStringLiteral("Start recording"), MenuAction::record, QStringLiteral("record.circle")));
        items.append(item(QStringLiteral("Take screenshot"), MenuAction::grab, QStringLiteral("camera.viewfinder")));
        items.append(item(QStringLiteral("Show recording controls"), MenuAction::showControls,
                          QStringLiteral("slider.horizontal.3")));
        closeGroup(items);
    }

    if (has(tools, Page::dictate)) {
        items.append(item(QStringLiteral("Dictate"), MenuAction::openDictate, QStringLiteral("waveform")));
        if (state.fnRecovery && state.dictationIdle)
            items.append(item(QStringLiteral("Copy undelivered dictation"), MenuAction::copyFnRecovery,
                              QStringLiteral("doc.on.doc")));
    }
    if (has(tools, Page::notes))
        items.append(item(QStringLiteral("Meeting notes"), MenuAction::openNotes, QStringLiteral("note.text")));
    if (has(tools, Page::library))
        items.append(item(QStringLiteral("Library"), MenuAction::openLibrary, QStringLiteral("rectangle.stack")));
    // With Notes as the only tool the list is now Open, separator, Meeting notes, separator. The
    // next group adds nothing, and the closeGroup() after it finds a separator at the end and
    // leaves the list alone.
    closeGroup(items);

    if (has(tools, Page::activity))
        items.append(activityItem(state.thermal));
    if (has(tools, Page::storage)) {
        MenuItem storage = item(QStringLiteral("Storage"), MenuAction::openStorage, QStringLiteral("internaldrive"));
        // A size text of "120 GB" reads "120 GB free"; without one the line invites a check
        // instead.
        storage.subtitle = state.freeSpace ? *state.freeSpace + QStringLiteral(" free") : QStringLiteral("Check disk space");
        items.append(storage);
    }
    if (has(tools, Page::remote)) {
        items.append(state.controlRole
                         ? item(QStringLiteral("My computers"), MenuAction::openRemote, QStringLiteral("desktopcomputer"))
                         : item(QStringLiteral("Remote access"), MenuAction::openRemote,
                                QStringLiteral("display.and.arrow.down")));
    }
    closeGroup(items);

    items.append(item(QStringLiteral("Choose tools…"), MenuAction::chooseTools, QStringLiteral("slider.horizontal.3")));
    items.append(item(QStringLiteral("Settings…"), MenuAction::settings, QStringLiteral("gearshape"), QStringLiteral("Ctrl+,")));
    if (needsPermissions(tools))
        items.append(item(QStringLiteral("Permissions…"), MenuAction::permissions, QStringLiteral("hand.raised")));
    if (state.updatesAvailable)
        items.append(item(QStringLiteral("Check for Updates…"), MenuAction::checkForUpdates,
                          QStringLiteral("arrow.down.circle")));
}

} // namespace

// Activity, Storage and Remote do not count: a tool set of those alone gets no Permissions item.
bool needsPermissions(const std::set<Page>& tools)
{
    return has(tools, Page::notes) || has(tools, Page::capture) || has(tools, Page::dictate) || has(tools, Page::library);
}

MenuItems statusMenu(const StatusMenuState& state)
{
    MenuItems items;
    switch (state.phase) {
    case RecordingPhase::countdown:
        items.append(item(QStringLiteral("Cancel countdown"), MenuAction::cancelCountdown, QStringLiteral("xmark.circle")));
        break;
    case RecordingPhase::preparing:
        items.append(disabled(QStringLiteral("Preparing…"), QStringLiteral("clock")));
        break;
    case RecordingPhase::recording:
        items.append(item(QStringLiteral("Stop recording"), MenuAction::stop, QStringLiteral("stop.circle.fill")));
        break;
    case RecordingPhase::saving:
        items.append(disabled(QStringLiteral("Saving…"), QStringLiteral("clock")));
        break;
    case RecordingPhase::idle:
        idleItems(state, items);
        break;
    }
    // Each phase has appended at least one item and none ends on a separator, so this one can be
    // added without closeGroup(). A new phase that appends nothing would leave it leading the
    // menu.
    items.append(MenuItem::line());
    items.append(item(QStringLiteral("Quit Molvik"), MenuAction::quit, QStringLiteral("power"), QStringLiteral("Ctrl+Q")));
    return items;
}

} // namespace molvik
