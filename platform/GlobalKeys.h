#pragma once

#include <QKeyCombination>
#include <QObject>

#include <functional>

namespace molvik {

// Key combinations that reach us whichever application has the keyboard,
// each under an id of the caller's. Main thread; presses are reported there.
class GlobalKeys : public QObject {
    Q_OBJECT
public:
    using Pressed = std::function<void(int id)>;

    using QObject::QObject;

    // Starts receiving presses. False when the desktop offers no global keys
    // (no X11 session).
    virtual bool listen(Pressed pressed) = 0;
    // Removes every key and stops receiving presses.
    virtual void stop() = 0;
    // Takes the combination for id. False when another application holds it
    // or it cannot be taken; nothing stays registered then.
    virtual bool add(int id, QKeyCombination keys) = 0;
    virtual void remove(int id) = 0;
};

} // namespace molvik
