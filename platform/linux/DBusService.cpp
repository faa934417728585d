/*
 * Tells whether a D-Bus service can be called, in a blocking form and a coroutine form, and picks
 * the connection for a name. Both forms ask the bus for a current owner first and, failing that,
 * for the names it can start. The coroutine form asks through askDBus(), which turns a missing
 * bus, an error, a timeout and an empty reply alike into nullopt.
 */
#include "platform/linux/DBusService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>

#include <QCoroSignal>

namespace molvik {

namespace {
constexpr int kBusTimeoutMs = 3000;
} // namespace

bool dbusServiceAvailable(const QDBusConnection& bus, const QString& service)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(service))
        return true;
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    // A listing that fails counts as not available.
    return activatable.isValid() && activatable.value().contains(service);
}

QCoro::Task<std::optional<QVariant>> askDBus(QString connection, QString method, QVariantList arguments)
{
    QDBusConnection bus = namedBus(connection);
    if (!bus.isConnected())
        co_return std::nullopt;
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                  QStringLiteral("/org/freedesktop/DBus"),
                                                  QStringLiteral("org.freedesktop.DBus"), method);
    message.setArguments(arguments);
    // The watcher lives in the coroutine's frame, so its reply can still be read after the wait.
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, kBusTimeoutMs));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    co_return reply.arguments().constFirst();
}

QCoro::Task<bool> dbusServiceAvailableAsync(QString connection, QString service)
{
    // Arguments are named locals: GCC 12 rejects braced temporaries inside a
    // co_await expression.
    const QString hasOwner = QStringLiteral("NameHasOwner");
    const QString activatable = QStringLiteral("ListActivatableNames");
    const QVariantList name{service};
    const std::optional<QVariant> owned = co_await askDBus(connection, hasOwner, name);
    // No answer is treated like "no owner": the second question is still asked.
    if (owned && owned->toBool())
        co_return true;
    const std::optional<QVariant> startable = co_await askDBus(connection, activatable, QVariantList());
    co_return startable && startable->toStringList().contains(service);
}

QDBusConnection namedBus(const QString& name)
{
    // QDBusConnection(name) only looks up a connection made earlier; an unknown name gives a
    // disconnected one, which isConnected() shows.
    return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

QDBusConnection namedSystemBus(const QString& name)
{
    return name.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection(name);
}

} // namespace molvik
