#pragma once

#include <QObject>

namespace molvik {

// How the application presents itself to the desktop: a regular application
// while its main window is up, an accessory (tray only) otherwise; and hiding
// or showing all of its windows at once.
class ActivationPolicy : public QObject {
    Q_OBJECT
public:
    enum class Policy { regular, accessory };

    using QObject::QObject;

    virtual Policy policy() const = 0;
    virtual void setPolicy(Policy policy) = 0;

    // Takes every visible window of the application off screen and remembers
    // them; unhide() brings those back. Each announces itself once per change.
    virtual void hide() = 0;
    virtual void unhide() = 0;
    virtual bool hidden() const = 0;

    // Brings the application to the front, ahead of other applications.
    virtual void activate() = 0;

Q_SIGNALS:
    void didHide();
    void didUnhide();
};

} // namespace molvik
