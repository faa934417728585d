#pragma once

// Include after the test framework and Qt, whose names Xlib's macros would
// take.
#include <QApplication>
#include <QByteArray>
#include <QKeyEvent>
#include <QSize>
#include <QString>
#include <QWidget>

namespace molvik::test {

// A key as the window system delivers it, with its scan code; before Xlib,
// whose KeyPress macro would take Qt's name.
inline void sendKey(QWidget* to, int qtKey, quint32 scanCode, bool down)
{
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, Qt::NoModifier, scanCode, 0, 0);
    QApplication::sendEvent(to, &event);
}

} // namespace molvik::test

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace molvik::test {

// A window over the whole screen with the keyboard focus, writing down every
// key, button and motion event it gets.
class EventLog {
public:
    EventLog(const QByteArray& display, QSize size)
        : m_d(XOpenDisplay(display.constData()))
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        m_window =
            XCreateWindow(m_d, DefaultRootWindow(m_d), 0, 0, unsigned(size.width()), unsigned(size.height()), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(m_d, m_window);
        XSync(m_d, False);
        XSetInputFocus(m_d, m_window, RevertToParent, CurrentTime);
        XSync(m_d, False);
        take();
    }
    ~EventLog()
    {
        XDestroyWindow(m_d, m_window);
        XCloseDisplay(m_d);
    }

    // What arrived since the last call: "press a", "release Shift_L",
    // "button 3 down at 400,150", "motion 10,20".
    std::vector<QString> take(bool withMotion = true)
    {
        XSync(m_d, False);
        std::vector<QString> lines;
        while (XPending(m_d) > 0) {
            XEvent e;
            XNextEvent(m_d, &e);
            switch (e.type) {
            case KeyPress:
            case KeyRelease: {
                const KeySym sym = XkbKeycodeToKeysym(m_d, KeyCode(e.xkey.keycode), 0, 0);
                lines.push_back(QStringLiteral("%1 %2").arg(e.type == KeyPress ? u"press" : u"release",
                                                            QString::fromLatin1(XKeysymToString(sym))));
                break;
            }
            case ButtonPress:
            case ButtonRelease:
                lines.push_back(QStringLiteral("button %1 %2 at %3,%4")
                                    .arg(e.xbutton.button)
                                    .arg(e.type == ButtonPress ? u"down" : u"up")
                                    .arg(e.xbutton.x_root)
                                    .arg(e.xbutton.y_root));
                break;
            case MotionNotify:
                if (withMotion)
                    lines.push_back(QStringLiteral("motion %1,%2").arg(e.xmotion.x_root).arg(e.xmotion.y_root));
                break;
            default:
                break;
            }
        }
        return lines;
    }
    Display* display() const { return m_d; }
    Window window() const { return m_window; }

    bool keymapEmpty() const
    {
        char keys[32] = {};
        XQueryKeymap(m_d, keys);
        return std::all_of(std::begin(keys), std::end(keys), [](char c) { return c == 0; });
    }
    bool repeatKeys() const
    {
        XkbDescPtr desc = XkbAllocKeyboard();
        XkbGetControls(m_d, XkbControlsEnabledMask, desc);
        const bool on = desc->ctrls->enabled_ctrls & XkbRepeatKeysMask;
        XkbFreeKeyboard(desc, 0, True);
        return on;
    }

private:
    Display* m_d;
    Window m_window = 0;
};

} // namespace molvik::test
