#pragma once

#include <initializer_list>
#include <iterator>

// Last in every includer: Xlib's macros clash with names in Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace molvik::test {

// Presses keys as a keyboard would, through XTest on a connection of its own.
struct XTestKeyboard {
    Display* display = XOpenDisplay(nullptr);
    ~XTestKeyboard()
    {
        if (display)
            XCloseDisplay(display);
    }
    bool usable() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return display && XTestQueryExtension(display, &event, &error, &major, &minor);
    }
    void key(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
        XSync(display, False);
    }
    // Presses the keys in order and lets them go in reverse.
    void chord(std::initializer_list<KeySym> syms)
    {
        for (KeySym sym : syms)
            key(sym, true);
        for (auto it = std::rbegin(syms); it != std::rend(syms); ++it)
            key(*it, false);
    }
};

} // namespace molvik::test
