#pragma once

#include <QIcon>
#include <QString>

class QSystemTrayIcon;

namespace molvik {

// What the tray icon tells about the application, in this order.
enum class MenuBarIcon { idle, recording, meetingNotes, meetingPaused, dictating };

namespace menubar {

// "Molvik", "Molvik · Recording", …; also the icon's description.
QString label(MenuBarIcon kind);
// The symbol shown for the kind; empty for the logo.
QString symbolName(MenuBarIcon kind);
QString toolTip(MenuBarIcon kind);

// The logo drawn for the tray, made once.
const QIcon& bird();
// The kind's image; the logo when its symbol cannot be drawn.
QIcon image(MenuBarIcon kind);

// Sets the tray's icon and tooltip for the kind.
void apply(MenuBarIcon kind, QSystemTrayIcon& tray);

// What decides the icon, read from the models.
struct IconInput {
    bool recording = false;        // the recording state is recording
    bool meetingClockStarted = false;
    bool meetingPaused = false;
    bool dictationPanelVisible = false;
    bool dictationIdle = true;
};

MenuBarIcon choose(const IconInput& input);

} // namespace menubar
} // namespace molvik
