#pragma once

#include <QCoroTask>
#include <QDBusPendingCallWatcher>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

class QDBusConnection;

namespace molvik {

// Whether a service answers on the bus: running now, or started by the bus on
// the first call. Every check of a service on the bus uses this one rule.
bool dbusServiceAvailable(const QDBusConnection& bus, const QString& service);
// The same without blocking. connection names a Qt D-Bus connection; empty is
// the session bus.
QCoro::Task<bool> dbusServiceAvailableAsync(QString connection, QString service);

// The first value of the reply of a call to the bus itself; none when there is
// no bus or it answers with an error.
QCoro::Task<std::optional<QVariant>> askDBus(QString connection, QString method, QVariantList arguments);

// Calls done with the answered call on owner's thread, unless owner has gone.
template <typename Done> void whenAnswered(const QDBusPendingCall& call, QObject* owner, Done done)
{
    auto* watcher = new QDBusPendingCallWatcher(call, owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        done(*watcher);
    });
}

// The named D-Bus connection (a test's own bus), or the session bus when the
// name is empty.
QDBusConnection namedBus(const QString& name);
// The same with the system bus when the name is empty.
QDBusConnection namedSystemBus(const QString& name);

} // namespace molvik
