/*
 * Shows, replaces and withdraws desktop notices over D-Bus and turns the server's signals back
 * into responses. post() sends Notify without waiting; when the reply brings the notice's number,
 * it is recorded in two hashes, identifier to number and number to identifier. withdraw() looks up
 * the first, the signal slots the second, and forget() clears a notice from both. The watchers are
 * children of this object, so replies that come after its end are not handled.
 */
#include "platform/linux/FreedesktopNotifications.h"

#include "platform/Log.h"
#include "platform/linux/DBusService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPointer>
#include <QVariantMap>

MOLVIK_LOGGING_CATEGORY(lcNotifications, "notifications")

namespace molvik {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

FreedesktopNotifications::FreedesktopNotifications(const QString& connection, QObject* parent)
    : Notifications(parent), m_connection(connection)
{
    // Without a bus the object can still be used: no signals arrive, post() answers false and
    // withdraw() has nothing to send.
    QDBusConnection b = namedBus(m_connection);
    if (!b.isConnected())
        return;
    b.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
              SLOT(actionInvoked(uint, QString)));
    b.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
              SLOT(notificationClosed(uint, uint)));

    // Bodies are escaped only for a server that reads markup in them; the
    // others would show the escapes.
    auto* watcher = new QDBusPendingCallWatcher(
        b.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"))),
        this);
    // Until this reply arrives, or if it is an error, m_bodyMarkup stays true and bodies are
    // escaped: "a < b" is sent as "a &lt; b".
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QStringList> reply = *call;
        if (reply.isValid())
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        call->deleteLater();
    });
}

FreedesktopNotifications::~FreedesktopNotifications() = default;

bool FreedesktopNotifications::authorized() const
{
    return dbusServiceAvailable(namedBus(m_connection), kService);
}

void FreedesktopNotifications::post(const QString& identifier, const QString& title, const QString& body,
                                    Accepted accepted)
{
    QDBusConnection b = namedBus(m_connection);
    if (!b.isConnected()) {
        // Here accepted runs before post() returns; in the other cases it runs later, from the
        // event loop.
        if (accepted)
            accepted(false);
        return;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("molvik"));
    // While the application is in front a notice is a banner only: no sound,
    // and not kept in the server's list.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
        hints.insert(QStringLiteral("suppress-sound"), true);
        hints.insert(QStringLiteral("transient"), true);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The order and types are those of Notify. The number is the one to replace, 0 for a new
    // notice, and must go out unsigned, hence 0u; the last -1 leaves the time on screen to the
    // server.
    call << QStringLiteral("Molvik") << m_ids.value(identifier, 0u) << QString() << title
         << (m_bodyMarkup ? body.toHtmlEscaped() : body)
         << QStringList{kDefaultAction, QStringLiteral("Open")} << hints << -1;

    auto* watcher = new QDBusPendingCallWatcher(b.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier, accepted = std::move(accepted)](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        if (!reply.isValid()) {
            qCInfo(lcNotifications) << "A notice could not be shown:" << reply.error().name();
            if (accepted)
                accepted(false);
            return;
        }
        const uint id = reply.value();
        // The server may answer with another number than the one sent. If the identifier had 7 and
        // the reply says 9, 7 is dropped here, so later signals for 7 are ignored.
        if (const auto old = m_ids.constFind(identifier); old != m_ids.constEnd() && *old != id)
            m_identifiers.remove(*old);
        m_ids.insert(identifier, id);
        m_identifiers.insert(id, identifier);
        if (accepted)
            accepted(true);
    });
}

void FreedesktopNotifications::withdraw(const QString& identifier)
{
    const auto found = m_ids.constFind(identifier);
    if (found == m_ids.constEnd())
        return;
    // Copied first, since forget() removes the entry found points to. Forgetting before the call
    // also means that the NotificationClosed it causes finds nothing left to do.
    const uint id = *found;
    forget(id);
    QDBusConnection b = namedBus(m_connection);
    if (!b.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << id;
    b.asyncCall(call);
}

void FreedesktopNotifications::actionInvoked(uint id, const QString& action)
{
    const auto found = m_identifiers.constFind(id);
    if (found == m_identifiers.constEnd())
        return;
    // A copy, because a receiver of responded() may post or withdraw and so change the hash while
    // the signal is being delivered.
    const QString identifier = *found;
    Q_EMIT responded(identifier, action);
}

void FreedesktopNotifications::notificationClosed(uint id, uint)
{
    // The server closes a notice after its action too; a response has been
    // delivered by then.
    forget(id);
}

void FreedesktopNotifications::forget(uint id)
{
    const auto found = m_identifiers.constFind(id);
    if (found == m_identifiers.constEnd())
        return;
    // The identifier is removed only while it still leads to this number, so one that has moved on
    // to a newer notice keeps it. found is read here and must be erased last.
    if (m_ids.value(*found) == id)
        m_ids.remove(*found);
    m_identifiers.erase(found);
}

} // namespace molvik
