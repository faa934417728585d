#pragma once

#include <QObject>

namespace molvik {

// The desktop's tray: whether it shows application icons now, and word
// when one starts later (a panel that comes up after the application).
class TrayHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool available() const = 0;

Q_SIGNALS:
    // A tray started where there was none; available() now answers true.
    void appeared();
};

} // namespace molvik
