/*
 * Prepares a calendar data server on a private bus without starting it. The constructor registers
 * the installed services with command lines that send their settings, data and cache into a
 * temporary home, and the bus starts them when a client asks. Calendars are laid down as files in
 * that home, and clients get an environment naming the same bus and folders.
 */
#include "testsupport/CalendarServer.h"

#include <QFile>
#include <QFileInfo>

namespace molvik::test {

namespace {

const QString kServiceFolder = QStringLiteral("/usr/share/dbus-1/services/");

// The program the system's own activation file starts for a service.
QString installedProgram(const QString& service)
{
    // A file that cannot be opened and one without an Exec line both give an empty string, which
    // the constructor reports as not installed.
    QFile file(kServiceFolder + service + QStringLiteral(".service"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5).trimmed());
    }
    return {};
}

} // namespace

CalendarServer::CalendarServer()
{
    if (!m_bus.running()) {
        m_error = m_bus.error();
        return;
    }
    // One arg() call fills in both the address and this path, so a percent sign in either is not
    // taken for a placeholder.
    const QString home = m_home.path();
    // Folders the server writes into, without spaces: a service's command
    // line is split at them.
    const QString environment = QStringLiteral("/usr/bin/env DBUS_SESSION_BUS_ADDRESS=%1 HOME=%2 XDG_CONFIG_HOME=%2/config "
                                               "XDG_DATA_HOME=%2/data XDG_CACHE_HOME=%2/cache GSETTINGS_BACKEND=memory "
                                               "GIO_USE_VFS=local ")
                                    .arg(m_bus.address(), home);
    // The address books too: the birthdays calendar reads them.
    for (const QString& service : {QStringLiteral("org.gnome.evolution.dataserver.Sources5"),
                                  QStringLiteral("org.gnome.evolution.dataserver.Calendar8"),
                                  QStringLiteral("org.gnome.evolution.dataserver.AddressBook10")}) {
        const QString program = installedProgram(service);
        // Only the first word is the program; anything after the space is its arguments.
        if (program.isEmpty() || !QFileInfo(program.section(u' ', 0, 0)).isExecutable()) {
            m_error = QStringLiteral("the calendar data server (evolution-data-server) is not installed");
            return;
        }
        // The environment text ends in a space, so the program follows as the command that env
        // runs.
        m_bus.addService(service, environment + program);
    }
}

CalendarServer::~CalendarServer()
{
    // This runs before the members are destroyed, so the services are told to end while their
    // folders still exist.
    m_bus.endServices();
}

void CalendarServer::addCalendar(const QString& id, const QByteArray& ics, bool enabled)
{
    m_home.write(QStringLiteral("data/evolution/calendar/%1/calendar.ics").arg(id), ics);
    if (id == QLatin1String("system"))
        return;
    // The id ties the two files together: it names this source and the folder its events were
    // written to above.
    m_home.write(QStringLiteral("config/evolution/sources/%1.source").arg(id),
                 QStringLiteral("[Data Source]\nDisplayName=%1\nEnabled=%2\nParent=local-stub\n\n"
                                "[Calendar]\nBackendName=local\n")
                     .arg(id, enabled ? QStringLiteral("true") : QStringLiteral("false"))
                     .toUtf8());
}

QProcessEnvironment CalendarServer::clientEnvironment() const
{
    // Starts empty rather than from the current process's environment, so it holds just the
    // variables set here.
    QProcessEnvironment env;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.file(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.file(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.file(QStringLiteral("cache")));
    return env;
}

} // namespace molvik::test
