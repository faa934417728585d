/*
 * Plays the login manager over D-Bus: one virtual object receives the calls for the manager, user,
 * seat and session paths and picks a reply by path and member. The setters change the state those
 * replies are built from, and some also send the matching signal. Calls arrive on the bus's thread
 * while the test uses its own, so m_lock guards the shared state. A sleep delay is a pipe: the
 * client gets the write end, and the read end kept here shows when it lets go.
 */
#include "testsupport/FakeLogind.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace molvik::test {

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
// The path ends in the user's number, as in user/_1000 for user 1000.
const QString kUserPath = QStringLiteral("/org/freedesktop/login1/user/_%1").arg(::getuid());
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Builds the D-Bus structure of a string and an object path, the form in which a session or seat
// is named.
QVariant pair(const QString& id, const QString& path)
{
    QDBusArgument argument;
    argument.beginStructure();
    argument << id << QDBusObjectPath(path);
    argument.endStructure();
    return QVariant::fromValue(argument);
}

// The same with an unsigned number first, as the User property needs.
QVariant numbered(quint32 number, const QString& path)
{
    QDBusArgument argument;
    argument.beginStructure();
    argument << number << QDBusObjectPath(path);
    argument.endStructure();
    return QVariant::fromValue(argument);
}

} // namespace

FakeLogind::FakeLogind(const QString& connection) : m_connection(connection)
{
    QDBusConnection bus(connection);
    // The object goes up before the name, so a client that sees the name appear finds something to
    // answer it. SubPath brings calls for the user, seat and session paths below to this same
    // handler.
    m_registered = bus.registerVirtualObject(kManagerPath, this, QDBusConnection::SubPath) &&
                   bus.registerService(kLogin);
}

FakeLogind::~FakeLogind()
{
    QDBusConnection bus(m_connection);
    bus.unregisterService(kLogin);
    bus.unregisterObject(kManagerPath, QDBusConnection::UnregisterTree);
    for (const int fd : m_delays)
        ::close(fd);
}

quint32 FakeLogind::user()
{
    return ::getuid();
}

QString FakeLogind::introspect(const QString&) const
{
    return {};
}

// The caller must hold m_lock; taking it here as well would deadlock, since the mutex is not
// recursive.
QVariantMap FakeLogind::sessionProperties() const
{
    return {{QStringLiteral("Active"), m_active},
            {QStringLiteral("Seat"), pair(QStringLiteral("seat0"), QStringLiteral("/org/freedesktop/login1/seat/seat0"))},
            {QStringLiteral("Class"), m_class.value_or(QStringLiteral("user"))},
            {QStringLiteral("User"), numbered(user(), kUserPath)},
            {QStringLiteral("LockedHint"), m_locked}};
}

bool FakeLogind::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // Called on the bus's own thread.
    QMutexLocker locked(&m_lock);
    const QString path = message.path();
    const QString member = message.member();
    QDBusMessage reply;
    if (path == kManagerPath && member == QStringLiteral("GetSessionByPID")) {
        reply = m_outside ? message.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                                                     QStringLiteral("PID does not belong to any known session"))
                          : message.createReply(QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kSessionPath))));
    } else if (path == kManagerPath && member == QStringLiteral("GetUser")) {
        reply = message.createReply(QVariant::fromValue(QDBusObjectPath(kUserPath)));
    } else if (path == kManagerPath && member == QStringLiteral("Inhibit")) {
        int ends[2];
        // Close-on-exec keeps child processes from inheriting an end, which would hold the pipe
        // open after the client released it.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        m_delays.push_back(ends[0]);
        // The descriptor object duplicates the write end, so ours is closed right after. If it
        // stayed open here, the pipe would never hang up and the delay would count as held for
        // good.
        reply = message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1])));
        ::close(ends[1]);
    } else if (path == kUserPath && member == QStringLiteral("Get")) {
        // The property asked for is not checked: each Get on the user's path is answered with the
        // session.
        reply = message.createReply(QVariant::fromValue(QDBusVariant(
            pair(QStringLiteral("_31"), QString::fromLatin1(kSessionPath)))));
    } else if (path == QStringLiteral("/org/freedesktop/login1/seat/seat0") && member == QStringLiteral("Get") &&
               message.arguments().value(1).toString() == QStringLiteral("ActiveSession")) {
        // With no session on the seat the id is empty and the path is "/", because an object path
        // may not be empty.
        reply = message.createReply(QVariant::fromValue(QDBusVariant(
            m_class ? pair(QStringLiteral("_31"), QString::fromLatin1(kSessionPath)) : pair(QString(), QStringLiteral("/")))));
    } else if (path == QString::fromLatin1(kSessionPath) && member == QStringLiteral("Get") &&
               message.arguments().value(1).toString() == QStringLiteral("Class") && m_class) {
        reply = message.createReply(QVariant::fromValue(QDBusVariant(*m_class)));
    } else if (path == QString::fromLatin1(kSessionPath) && member == QStringLiteral("GetAll")) {
        reply = message.createReply(QVariant::fromValue(sessionProperties()));
    } else {
        // Leaves the call unhandled, and QtDBus then answers the client with an error. A Get of
        // Class lands here too while the seat has no session.
        return false;
    }
    connection.send(reply);
    return true;
}

void FakeLogind::signal(const QString& path, const QString& interface, const QString& name,
                        const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(arguments);
    QDBusConnection(m_connection).send(message);
}

void FakeLogind::announce(const QVariantMap& changed)
{
    // The arguments are the interface, the changed values by name, and the names of invalidated
    // properties, here none.
    signal(QString::fromLatin1(kSessionPath), kProperties, QStringLiteral("PropertiesChanged"),
           {kSession, QVariant::fromValue(changed), QStringList()});
}

void FakeLogind::setSeatSession(std::optional<QString> sessionClass)
{
    // No signal goes out, so a client learns of this only when it asks again.
    QMutexLocker locked(&m_lock);
    m_class = std::move(sessionClass);
}

void FakeLogind::setOutsideSession(bool outside)
{
    QMutexLocker locked(&m_lock);
    m_outside = outside;
}

void FakeLogind::setActive(bool active)
{
    {
        // The value is stored and the lock released before the signal is sent, so a client that
        // reads the property on hearing it gets the new value.
        QMutexLocker locked(&m_lock);
        m_active = active;
    }
    announce({{QStringLiteral("Active"), active}});
}

void FakeLogind::setLocked(bool locked)
{
    {
        QMutexLocker guard(&m_lock);
        m_locked = locked;
    }
    announce({{QStringLiteral("LockedHint"), locked}});
}

void FakeLogind::prepareForSleep(bool start)
{
    signal(kManagerPath, kManager, QStringLiteral("PrepareForSleep"), {start});
}

void FakeLogind::lock()
{
    signal(QString::fromLatin1(kSessionPath), kSession, QStringLiteral("Lock"), {});
}

void FakeLogind::unlock()
{
    signal(QString::fromLatin1(kSessionPath), kSession, QStringLiteral("Unlock"), {});
}

int FakeLogind::delaysGiven() const
{
    QMutexLocker locked(&m_lock);
    // Descriptors stay listed until destruction, so released delays still count here.
    return int(m_delays.size());
}

int FakeLogind::delaysHeld()
{
    QMutexLocker locked(&m_lock);
    int held = 0;
    for (const int fd : m_delays) {
        // The far end closed: the pipe reads as at its end.
        pollfd p{fd, POLLIN, 0};
        // A timeout of 0 makes this a look without waiting. Nothing is ever written, so an open
        // pipe gives 0 and counts as held; a hang-up is reported though only POLLIN was requested.
        // With two delays given and one closed, the result is 1.
        const bool closed = ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
        held += closed ? 0 : 1;
    }
    return held;
}

} // namespace molvik::test
