/*
 * Keeps a widget above other windows and on all workspaces by writing window manager hints onto
 * its native X11 window. It borrows Qt's own xcb connection, which must not be closed here, and
 * off X11 only the Qt flag is set. The properties are written before the window is mapped, and
 * repeated calls leave existing states as they are.
 */
#include "platform/FloatingWindow.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace molvik {

namespace {

xcb_connection_t* x11Connection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Creates the atom if needed and waits for the reply, one round trip for each call.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

} // namespace

void floatOnEveryWorkspace(QWidget* window)
{
    window->setWindowFlag(Qt::WindowStaysOnTopHint);
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    // Asked for after the flag is set, since changing window flags may recreate the native window
    // under another id; winId() creates one if there is none.
    const auto id = xcb_window_t(window->winId());
    // Read by the window manager when the window is mapped: all desktops,
    // sticky and above.
    const uint32_t everyDesktop = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                        32, 1, &everyDesktop);
    // Called again before each showing of a window that comes and goes:
    // states already there are not added twice.
    const xcb_atom_t netWmState = atom(connection, "_NET_WM_STATE");
    std::vector<xcb_atom_t> present;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, id, netWmState, XCB_ATOM_ATOM, 0, 64), nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            // The length is in bytes: 8 bytes hold two atoms.
            present.assign(atoms, atoms + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    std::vector<xcb_atom_t> states;
    for (const char* name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"}) {
        const xcb_atom_t state = atom(connection, name);
        if (std::find(present.begin(), present.end(), state) == present.end())
            states.push_back(state);
    }
    // Appending keeps states that others set on the window; replacing would drop them.
    if (!states.empty())
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, netWmState, XCB_ATOM_ATOM, 32,
                            uint32_t(states.size()), states.data());
    xcb_flush(connection);
}

} // namespace molvik
