#pragma once

namespace molvik {

// Key presses the application makes on the user's behalf, as if typed, to
// whichever window has the keyboard.
class SyntheticKeys {
public:
    virtual ~SyntheticKeys() = default;
    enum class Chord {
        paste,         // Ctrl+V
        terminalPaste, // Ctrl+Shift+V: Ctrl+V reaches a terminal as ^V
    };
    // Whether keys can be sent at all (false under Wayland without X11).
    virtual bool available() = 0;
    // Whether Shift, Ctrl, Alt or Super is down now.
    virtual bool modifiersHeld() = 0;
    // Presses and releases the chord; false when it could not be sent.
    virtual bool press(Chord chord) = 0;
};

} // namespace molvik
