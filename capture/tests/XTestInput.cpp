/*
 * Sends made-up pointer, button and Escape events over a connection of its own to an X display.
 * Each sender flushes, as Xlib otherwise keeps requests in its own buffer. The senders need open()
 * to be true.
 */
#include "capture/tests/XTestInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

Display* display(void* d)
{
    return static_cast<Display*>(d);
}

} // namespace

XTestInput::XTestInput(const QString& name) : m_display(XOpenDisplay(name.toLocal8Bit().constData())) {}

XTestInput::~XTestInput()
{
    if (m_display)
        XCloseDisplay(display(m_display));
}

void XTestInput::moveTo(QPoint p)
{
    // Screen -1 is the one the pointer is on.
    XTestFakeMotionEvent(display(m_display), -1, p.x(), p.y(), CurrentTime);
    XFlush(display(m_display));
}

void XTestInput::button(unsigned number, bool down)
{
    XTestFakeButtonEvent(display(m_display), number, down ? True : False, CurrentTime);
    XFlush(display(m_display));
}

void XTestInput::escape()
{
    const KeyCode code = XKeysymToKeycode(display(m_display), XK_Escape);
    XTestFakeKeyEvent(display(m_display), code, True, CurrentTime);
    XTestFakeKeyEvent(display(m_display), code, False, CurrentTime);
    XFlush(display(m_display));
}
