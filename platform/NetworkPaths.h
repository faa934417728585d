#pragma once

#include <QObject>

#include <memory>

namespace molvik {

// Watches whether the machine has a usable network path, from start until
// the object goes away. Like the system's own path monitors it reports the
// present state once, on the next turn after it is made, then every change.
class NetworkPathMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // usable: a route to the outside exists.
    void pathChanged(bool usable);
};

class NetworkPaths {
public:
    virtual ~NetworkPaths() = default;
    // Each monitor is independent; destroying it stops it.
    virtual std::unique_ptr<NetworkPathMonitor> monitor() = 0;
};

} // namespace molvik
