#pragma once

#include <QByteArray>
#include <QPoint>

#include <optional>

namespace molvik {

// Input posted as if it came from this computer's own keyboard and mouse,
// for a remote viewer in control. Keys are named by their XKB key names
// ("AC01", "LFSH"), which stay the same whatever the layout. Main thread.
class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Whether input can be posted at all (the display server offers it).
    virtual bool available() = 0;
    // The server's own key repeat: none when it cannot be read.
    virtual std::optional<bool> keyRepeat() = 0;
    // Whether the change took.
    virtual bool setKeyRepeat(bool on) = 0;
    // False when the name has no key on this server or nothing was posted.
    virtual bool key(const QByteArray& xkbName, bool down) = 0;
    // Buttons 1 to 3 (left, middle, right) and the wheel's 4 to 7 (up,
    // down, left, right), one click per press and release.
    virtual bool button(int button, bool down) = 0;
    // The pointer to a point of the whole screen, in its pixels.
    virtual bool move(QPoint pixel) = 0;
    // Releases every key and button posted down through this object and
    // not yet up.
    virtual void releaseAll() = 0;
    // Returns once the server has taken what was posted.
    virtual void flush() = 0;
};

// The XKB key name of a keycode of the display server this process shows
// on (a key event's native scan code); empty when it has none.
QByteArray serverKeyName(quint32 keycode);

} // namespace molvik
