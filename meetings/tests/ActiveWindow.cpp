/*
 * Reads window properties from a named X display and sends its window manager one kind of request.
 * Each call opens a connection of its own and closes it on return through a scope object, so the
 * calls share no state. A display that cannot be opened gives 0, -1, false or an empty string,
 * according to the call.
 */
#include "meetings/tests/ActiveWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>

namespace molvik::test::x11 {

namespace {

struct Open {
    explicit Open(const QString& name) : display(XOpenDisplay(name.toLocal8Bit().constData())) {}
    ~Open()
    {
        if (display)
            XCloseDisplay(display);
    }
    Display* display;
};


// The first 32-bit item of a root window property, if it has one.
std::optional<unsigned long> rootCardinal(const QString& name, const char* property, Atom kind)
{
    Open x(name);
    if (!x.display)
        return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    // Xlib hands over 32-bit items as unsigned long, which is eight bytes on 64-bit Linux, so the
    // value is read through that type. A property of another type than kind leaves count at 0 and
    // gives no value.
    if (XGetWindowProperty(x.display, DefaultRootWindow(x.display), XInternAtom(x.display, property, False), 0, 1,
                           False, kind, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        value = reinterpret_cast<unsigned long*>(data)[0];
    if (data)
        XFree(data);
    return value;
}

} // namespace

unsigned long activeWindow(const QString& name)
{
    return rootCardinal(name, "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0);
}

long currentWorkspace(const QString& name)
{
    // Workspace 0 is a real answer, so an absent property needs -1.
    const std::optional<unsigned long> value = rootCardinal(name, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    return value ? long(*value) : -1;
}

void showWorkspace(const QString& name, long number)
{
    Open x(name);
    if (!x.display)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = DefaultRootWindow(x.display);
    event.xclient.message_type = XInternAtom(x.display, "_NET_CURRENT_DESKTOP", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = number;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.display, DefaultRootWindow(x.display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    // XSendEvent only queues the message; this waits until the server has processed it. The window
    // manager may still switch later.
    XSync(x.display, False);
}

bool viewable(const QString& name, unsigned long window)
{
    Open x(name);
    XWindowAttributes attributes{};
    // Evaluated left to right, so Xlib is not asked without a display or about window 0.
    return x.display && window && XGetWindowAttributes(x.display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

QString windowName(const QString& name, unsigned long window)
{
    Open x(name);
    if (!x.display || !window)
        return {};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString text;
    // The length counts four-byte units: 256 reads at most 1024 bytes.
    if (XGetWindowProperty(x.display, window, XInternAtom(x.display, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(x.display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 8)
        text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
    if (data)
        XFree(data);
    return text;
}

} // namespace molvik::test::x11
