/*
 * Follows two desktop settings over D-Bus and keeps a flag for each, which reduced() combines. The
 * constructor subscribes to changes and then asks for both current values without blocking.
 * Replies and change signals both end in take(), so either route updates the flags by the same
 * rules. Until a reply arrives, or without a bus, both flags stay false.
 */
#include "platform/linux/PortalReducedMotion.h"

#include "platform/linux/DBusService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace molvik {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGnome = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeKey = QStringLiteral("enable-animations");
const QString kKde = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kKdeKey = QStringLiteral("AnimationDurationFactor");

// Read answers a variant inside a variant; take the innermost.
QVariant unwrap(QVariant value)
{
    // The type is compared exactly as well, so the loop ends at the first value that is not itself
    // a wrapper.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

PortalReducedMotion::PortalReducedMotion(const QString& connection, QObject* parent)
    : QObject(parent), m_connection(connection)
{
    QDBusConnection bus = namedBus(m_connection);
    if (!bus.isConnected())
        return;
    // Subscribing before the first reads means that a change made in between is still heard.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(kGnome, kGnomeKey);
    read(kKde, kKdeKey);
}

void PortalReducedMotion::read(const QString& space, const QString& key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << space << key;
    auto* watcher = new QDBusPendingCallWatcher(namedBus(m_connection).asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, space, key](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QVariant> reply = *w;
        // An error reply, such as for a setting this desktop lacks, leaves the flag as it was.
        if (reply.isValid())
            take(space, key, unwrap(reply.value()));
        w->deleteLater();
    });
}

void PortalReducedMotion::settingChanged(const QString& space, const QString& key, const QDBusVariant& value)
{
    take(space, key, unwrap(value.variant()));
}

// Sorts a value to its flag by namespace and key; changes of other settings match neither branch
// and are dropped.
void PortalReducedMotion::take(const QString& space, const QString& key, const QVariant& value)
{
    // A value of the wrong type reads as no setting.
    if (space == kGnome && key == kGnomeKey)
        m_gnomeStill = value.typeId() == QMetaType::Bool && !value.toBool();
    else if (space == kKde && key == kKdeKey) {
        bool ok = false;
        const double factor = value.toDouble(&ok);
        m_kdeStill = ok && value.typeId() != QMetaType::Bool && factor == 0;
    }
}

} // namespace molvik
