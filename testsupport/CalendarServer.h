#pragma once

#include "testsupport/PrivateBus.h"
#include "testsupport/TempFolder.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

namespace molvik::test {

// The desktop's calendar data server on a bus of the test's own, over
// temporary configuration, data and cache folders. The bus holds only the
// server's own services, so the server never reaches a keyring, an online
// account or the user's calendars. Its clients run in a process whose
// session bus this is (see ranInOwnProcess), since the server's client
// library only speaks to the session bus.
class CalendarServer {
public:
    CalendarServer();
    ~CalendarServer();
    CalendarServer(const CalendarServer&) = delete;
    CalendarServer& operator=(const CalendarServer&) = delete;

    // False when the server is not installed or the bus did not start;
    // error() says why.
    bool available() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }

    // A calendar of events on this computer; "system" is the built-in
    // personal calendar, any other id a further one. Put them in place
    // before the first client starts the server.
    void addCalendar(const QString& id, const QByteArray& ics, bool enabled = true);

    // What a client process needs: the bus as its session bus.
    QProcessEnvironment clientEnvironment() const;

private:
    TempFolder m_home;
    PrivateBus m_bus;
    QString m_error;
};

} // namespace molvik::test
