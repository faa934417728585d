#pragma once

#include <QObject>

namespace molvik {

// Whether the desktop asks applications to keep still: views then skip their
// springs, hops and moving bars.
class ReducedMotion : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool reduced() const = 0;
};

} // namespace molvik
