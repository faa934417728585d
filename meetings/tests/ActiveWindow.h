#pragma once

#include <QString>

// What the window manager says of a display's windows (kept apart from the
// tests: Xlib's macros clash with GoogleTest's names).
namespace molvik::test::x11 {

// _NET_ACTIVE_WINDOW of the root window; 0 when none is active or the
// display cannot be opened.
unsigned long activeWindow(const QString& display);
// _NET_WM_NAME (else WM_NAME) of a window, empty when it has none.
QString windowName(const QString& display, unsigned long window);
// Asks the window manager to show another workspace, as a pager does.
void showWorkspace(const QString& display, long number);
// _NET_CURRENT_DESKTOP; -1 when unknown.
long currentWorkspace(const QString& display);
// Whether a window is mapped and on screen.
bool viewable(const QString& display, unsigned long window);

} // namespace molvik::test::x11
