/*
 * Runs a dbus-daemon of its own as a child process, with its configuration, socket and service
 * files in a separate folder. The constructor writes the configuration, starts the daemon and
 * blocks until it has printed its address; on failure it leaves a text in m_error. Everything
 * after that connects to the stored address, and the destructor drops the handed-out connections
 * before it stops the daemon.
 */
#include "testsupport/PrivateBus.h"

#include "testsupport/EventLoop.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace molvik::test {

PrivateBus::PrivateBus()
{
    const QString services = m_folder.file(QStringLiteral("services"));
    // The folder is named in the configuration, so it is made before the daemon starts.
    QDir().mkpath(services);
    const QString config = m_folder.write(
        QStringLiteral("bus.conf"),
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:path=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <servicedir>%2</servicedir>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
            .arg(m_folder.file(QStringLiteral("bus")), services)
            .toUtf8());

    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // Without forking, the daemon stays the process that m_daemon controls and can stop.
    // Descriptor 1 is its standard output, where the address is read below.
    m_daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    // Errors show up in the test's own output, while standard output stays readable here for the
    // address.
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The bus ends with the test, also when the test crashes.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start(QIODevice::ReadOnly);
    if (!m_daemon.waitForStarted(kGiveUpMs)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    // The daemon prints its address once it listens.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(kGiveUpMs)) {
    }
    // Empty if the daemon ended or printed no line in time, since the wait above gives up in both
    // cases.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        m_error = QStringLiteral("dbus-daemon gave no address");
}

PrivateBus::~PrivateBus()
{
    // Qt keeps connections by name for the whole process; one left behind would be returned again
    // to a later caller using the same name.
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // Gives the daemon 5 seconds to end by itself and then kills it, so this blocks for about
        // 10 seconds at worst.
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

// The name must not be in use elsewhere in the process, because connectToBus() returns an existing
// connection of that name whatever the address.
QDBusConnection PrivateBus::connect(const QString& name)
{
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}

// The bus lists the service as one it can start, but /bin/false exits at once with a failure, so
// activation does not succeed.
void PrivateBus::addActivatable(const QString& service)
{
    addService(service, QStringLiteral("/bin/false"));
}

void PrivateBus::addService(const QString& service, const QString& exec)
{
    m_folder.write(QStringLiteral("services/") + service + QStringLiteral(".service"),
                   QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(service, exec).toUtf8());
    // The bus reads its service folder again on request.
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("private-bus-reload"));
    // Blocks until the daemon replies, so the request has been dealt with before the temporary
    // connection is closed.
    bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
    QDBusConnection::disconnectFromBus(QStringLiteral("private-bus-reload"));
}

} // namespace molvik::test

namespace molvik::test {

// Asks each other process connected to the bus to end, whether the bus started it or not. It sends
// SIGTERM and does not wait for them to exit.
void PrivateBus::endServices()
{
    if (!running())
        return;
    const QString name = QStringLiteral("private-bus-services");
    {
        // Lives in an inner block so that this handle is gone before the connection is closed by
        // name.
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
        const QDBusReply<QStringList> names = bus.interface()->registeredServiceNames();
        for (const QString& peer : names.value()) {
            // Each connection has one unique name starting with a colon, so well-known names would
            // only lead to the same processes again. This helper's own connection is passed over.
            if (!peer.startsWith(u':') || peer == bus.baseService())
                continue;
            const QDBusReply<uint> pid = bus.interface()->servicePid(peer);
            // A peer may have left since the list was read, which makes the reply invalid. Pid 0
            // would signal the caller's whole process group, and the test's own connections carry
            // its own pid, so both are left out.
            if (pid.isValid() && pid.value() != 0 && static_cast<pid_t>(pid.value()) != ::getpid())
                ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
        }
    }
    QDBusConnection::disconnectFromBus(name);
}

} // namespace molvik::test
