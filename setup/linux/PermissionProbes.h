#pragma once

#include "setup/MacPermission.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <map>

namespace molvik::probes {

// What the probes look at. Taken from this process by fromProcess(); tests
// point it at their own display, folders and programs.
struct Environment {
    // The X11 display to capture from and inject into; empty when there is none.
    QByteArray display;
    // The session's own display server is Wayland: an X11 display there
    // shows only X11 clients, so capture and input through it do not work.
    bool wayland = false;
    // Where programs are found (PATH).
    QStringList searchPath;
    // The speech helper may also sit beside the executable.
    QString applicationDir;
    // The on-device recogniser's model folder: with it installed, live
    // takes need no helper.
    QString recognizerModel;
    QString deviceDir = QStringLiteral("/dev");
    // XDG_CURRENT_DESKTOP, for choosing the settings program.
    QString desktop;
    // The D-Bus connection to ask, by name; empty is the session bus.
    QString bus;

    static Environment fromProcess();
};

// Whether the session's display server is Wayland, by what the session
// says of itself (a Wayland display, or the session type). Qt may still
// run on X11 there, through the compositor's X server.
bool waylandSession(const QByteArray& waylandDisplay, const QString& sessionType);
// The X11 display hears every key the user presses, as a key grab or the
// hold key needs: under Wayland it hears only its own clients' keys.
bool hearsAllKeys(const Environment& env);

// Each answers allowed or settings; each may block and runs off the main thread.
AccessStatus screen(const Environment& env);
AccessStatus microphone(const Environment& env);
AccessStatus camera(const Environment& env);
AccessStatus speech(const Environment& env);
// Synthetic input on the X11 display (the XTEST extension).
bool syntheticInput(const Environment& env);

// The answers of the blocking probes above, computed off the main thread;
// accessibility here covers synthetic input only.
QFuture<std::map<MacPermission, AccessStatus>> blockingProbes(Environment env);

// Bus checks on the named connection (empty: the session bus), asynchronous
// on the calling (main) thread. A notification server runs or can be started.
QCoro::Task<AccessStatus> notifications(QString bus);
// The accessibility bus runs or can be started.
QCoro::Task<bool> accessibilityBus(QString bus);
// Toolkits are asked to put their widgets on that bus: its org.a11y.Status
// IsEnabled or ScreenReaderEnabled reads true. Qt programs look at nothing
// else; GTK programs are there regardless.
QCoro::Task<bool> accessibilityEnabled(QString bus);
// Sets IsEnabled, as the desktop does for an assistive tool; whether the bus
// accepted it.
QCoro::Task<bool> enableAccessibility(QString bus);

// The settings program and its arguments for a permission; empty when no
// installed program has a page for it.
QStringList settingsCommand(const Environment& env, MacPermission permission);
// The desktop's Sharing page, and its page of programs started at login.
QStringList sharingSettingsCommand(const Environment& env);
QStringList startupSettingsCommand(const Environment& env);

} // namespace molvik::probes
