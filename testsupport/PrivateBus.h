#pragma once

#include "testsupport/TempFolder.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace molvik::test {

// A D-Bus session bus of the test's own. A test that owns a well-known name
// (a fake notification server, the accessibility bus) does it here, so tests
// running side by side never meet on the shared session bus.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // False when no bus daemon could be started; error() says why.
    bool running() const { return !m_address.isEmpty(); }
    const QString& error() const { return m_error; }
    const QString& address() const { return m_address; }

    // A new connection to this bus, known to Qt by name; it ends with the bus.
    QDBusConnection connect(const QString& name);

    // Lets the bus list a service as one it can start, without running it.
    void addActivatable(const QString& service);
    // Lets the bus start a service with the given command line.
    void addService(const QString& service, const QString& exec);
    // Ends every other process connected to the bus (the services it started).
    void endServices();

private:
    TempFolder m_folder;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QStringList m_connections;
};

} // namespace molvik::test
