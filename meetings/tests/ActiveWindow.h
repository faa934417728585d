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

} // namespace molvik::test::x11
