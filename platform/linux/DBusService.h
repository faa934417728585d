#pragma once

class QDBusConnection;
class QString;

namespace molvik {

// Whether a service answers on the bus: running now, or started by the bus on
// the first call.
bool dbusServiceAvailable(const QDBusConnection& bus, const QString& service);

// The named D-Bus connection (a test's own bus), or the session bus when the
// name is empty.
QDBusConnection namedBus(const QString& name);

} // namespace molvik
