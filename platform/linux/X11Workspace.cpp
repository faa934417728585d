/*
 * Calls a function when the X11 root window's property for the current workspace changes. The
 * factory finds Qt's own xcb connection, the first screen's root window and the property's atom,
 * and returns an object whose lifetime is the watch. That object adds property changes to the
 * events selected on the root and picks them out of Qt's native event stream, so it needs no
 * connection or thread of its own. The callback runs from the event loop, after the filter has
 * returned.
 */
#include "platform/Workspace.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace molvik {

namespace {

// The window manager announces the current workspace in a property of the
// root window (EWMH's _NET_CURRENT_DESKTOP).
class X11Workspace final : public QObject, public QAbstractNativeEventFilter {
public:
    X11Workspace(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t current, std::function<void()> changed)
        : m_root(root), m_current(current), m_changed(std::move(changed))
    {
        // Qt listens on the root window already; add property changes to
        // what it asked for rather than replacing it.
        uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root), nullptr)) {
            // The server replaces this client's whole selection on a change, and your_event_mask
            // is what the connection had selected so far. Without it Qt would stop receiving its
            // root window events.
            mask |= attributes->your_event_mask;
            std::free(attributes);
        }
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~X11Workspace() override
    {
        // The watch may outlive the application object, and then there is nothing left to
        // unregister from.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client, so it is masked off: 0x9c and 0x1c
        // both read as 28, PropertyNotify.
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
        if (property->window == m_root && property->atom == m_current)
            // After Qt has seen the event too.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_changed)
                        m_changed();
                },
                Qt::QueuedConnection);
        return false;
    }

private:
    xcb_window_t m_root;
    xcb_atom_t m_current;
    std::function<void()> m_changed;
};

} // namespace

// Returns null when Qt isn't running on X11 or the server doesn't answer. The caller must keep the
// result, since destroying it ends the watch.
std::unique_ptr<QObject> watchWorkspace(std::function<void()> changed)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return nullptr;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return nullptr;
    const char name[] = "_NET_CURRENT_DESKTOP";
    // The 0 has the server create the atom if it doesn't exist yet, so a window manager that
    // starts later still matches it. The length leaves out the terminating null.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (!reply)
        return nullptr;
    const xcb_atom_t current = reply->atom;
    std::free(reply);
    return std::make_unique<X11Workspace>(connection, screen->root, current, std::move(changed));
}

} // namespace molvik
