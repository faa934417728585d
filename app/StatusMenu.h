#pragma once

#include "platform/Page.h"

#include <QList>
#include <QString>

#include <optional>
#include <set>

namespace molvik {

// What a menu item does when chosen; the delegate maps each to its action.
enum class MenuAction {
    none,
    openMolvik,
    show,
    showControls,
    openNotes,
    toggleMeetingPause,
    finishMeeting,
    openDictate,
    copyFnRecovery,
    openLibrary,
    endRemoteSession,
    disableRemoteAccess,
    openRemote,
    chooseTools,
    settings,
    permissions,
    record,
    grab,
    stop,
    openActivity,
    openStorage,
    cancelCountdown,
    checkForUpdates,
    quit,
    about,
    hide,
    undo,
    redo,
    cut,
    copy,
    paste,
    selectAll,
    close,
    minimize,
};

// One line of a menu as plain data; the menus are lists of these, built anew
// from the state each time, and the Qt menus only render them.
struct MenuItem {
    bool separator = false;
    QString title{};
    bool enabled = true;
    MenuAction action = MenuAction::none;
    QString symbol{}; // symbol name, empty for none
    QString subtitle{};// empty for none
    QString key{};    // portable key sequence text ("Ctrl+Q"), empty for none

    static MenuItem line() { return MenuItem{.separator = true}; }
    bool operator==(const MenuItem&) const = default;
};

using MenuItems = QList<MenuItem>;

// The recording state as the menu sees it.
enum class RecordingPhase { countdown, idle, preparing, recording, saving };

// The machine's heat as the system reports it; unknown where it does not.
enum class ThermalState { nominal, fair, serious, critical, unknown };

// Everything the status menu depends on, read from the models at the click.
struct StatusMenuState {
    RecordingPhase phase = RecordingPhase::idle;
    std::set<Page> tools;
    bool controlRole = true; // the remote role "Control" is enabled
    std::optional<QString> buildVersion;

    bool remoteHosting = false;      // this machine offers itself for sessions now
    bool hostingChoiceSaved = false; // the hosting choice is "saved"
    bool remotePresenting = false;   // this machine hosts the current session

    bool trackingMeeting = false; // a meeting recording is being followed
    bool meetingClockStarted = false;
    bool meetingPaused = false;
    std::optional<QString> meetingActivity;

    bool fnRecovery = false; // an undelivered dictation is kept
    bool dictationIdle = true;

    ThermalState thermal = ThermalState::unknown;
    std::optional<QString> freeSpace; // the startup volume's free bytes as size text

    bool updatesAvailable = false;
};

MenuItems statusMenu(const StatusMenuState& state);

// Tools that ask for permissions, so the permissions item is offered.
bool needsPermissions(const std::set<Page>& tools);

} // namespace molvik
