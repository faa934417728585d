#pragma once

class QDBusConnection;
class QString;

namespace molvik {

// Whether a service answers on the bus: running now, or started by the bus on
// the first call.
bool dbusServiceAvailable(const QDBusConnection& bus, const QString& service);

} // namespace molvik
