#include "meetings/tests/ActiveWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

} // namespace

unsigned long activeWindow(const QString& name)
{
    Open x(name);
    if (!x.display)
        return 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long window = 0;
    if (XGetWindowProperty(x.display, DefaultRootWindow(x.display), XInternAtom(x.display, "_NET_ACTIVE_WINDOW", False),
                           0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        window = reinterpret_cast<unsigned long*>(data)[0];
    if (data)
        XFree(data);
    return window;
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
