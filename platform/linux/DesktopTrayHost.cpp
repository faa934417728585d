/*
 * Keeps two independent flags for whether a tray can take an icon: one from the status-notifier
 * watcher on D-Bus, one from the owner of an X11 selection. The constructor reads both with
 * blocking calls, so available() is right as soon as it returns. Later changes come from D-Bus
 * signals and the native event filter, and all go through update(), which emits appeared() only on
 * the step from no tray to some tray.
 */
#include "platform/linux/DesktopTrayHost.h"

#include "platform/linux/DBusService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace molvik {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr int kBusTimeoutMs = 2000;

QDBusMessage hostQuery()
{
    QDBusMessage query = QDBusMessage::createMethodCall(kWatcher, kWatcherPath,
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
    // Get takes the interface and then the property; the watcher's interface has the same name as
    // its service.
    query << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    return query;
}

bool hostIn(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Get wraps its value in a D-Bus variant, so there are two layers to open before the bool.
    // Errors and timeouts have already read as no host.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

xcb_connection_t* x11Connection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Null on other platforms such as Wayland, and without a GUI application; the X11 half then
    // stays off.
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

quint32 internAtom(xcb_connection_t* connection, const QByteArray& name)
{
    // The 0 asks the server to create a missing atom, so the number is known even before a tray
    // has started. Waiting for the reply costs a round trip, and the reply is the caller's to
    // free.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

bool selectionOwned(xcb_connection_t* connection, quint32 selection)
{
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

// The screen of $DISPLAY: ":0.1" is screen 1, ":0" screen 0.
int displayScreen()
{
    const QByteArray display = qgetenv("DISPLAY");
    // The search starts at the last colon, so dots in a host name are skipped: "desk.lan:0.1"
    // gives screen 1. Without a dot, or with no number after it, the screen is 0.
    const qsizetype dot = display.indexOf('.', display.lastIndexOf(':'));
    bool ok = false;
    const int screen = dot < 0 ? 0 : display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}

} // namespace

DesktopTrayHost::DesktopTrayHost(const QString& connection, QObject* parent)
    : TrayHost(parent), m_connection(connection)
{
    QDBusConnection session = namedBus(m_connection);
    if (session.isConnected()) {
        // A host registers with the watcher, or the watcher (with its host)
        // starts: either way the host is asked again.
        auto* watcher = new QDBusServiceWatcher(
            kWatcher, session, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
            this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &DesktopTrayHost::readBusHost);
        // Without the watcher no host can be reached, but an X11 tray still counts.
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { update(false, m_embedding); });
        // Subscribed before the question below, so a host that registers in between is not missed.
        // The slot is matched by its name as text, so renaming readBusHost() must be done here
        // too.
        session.connect(kWatcher, kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"), this,
                      SLOT(readBusHost()));
        // The launch decides on this answer, so it is waited for here.
        if (session.interface() && session.interface()->isServiceRegistered(kWatcher))
            m_busHost = hostIn(session.call(hostQuery(), QDBus::Block, kBusTimeoutMs));
    }
    if (xcb_connection_t* connection = x11Connection()) {
        // Each screen has its own selection: screen 1 gives "_NET_SYSTEM_TRAY_S1".
        m_traySelection = internAtom(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(displayScreen()));
        m_manager = internAtom(connection, "MANAGER");
        // Covers a tray that was running already; one that starts later is seen by the event
        // filter. Atom 0 means the server gave none.
        m_embedding = m_traySelection && selectionOwned(connection, m_traySelection);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

DesktopTrayHost::~DesktopTrayHost()
{
    if (m_manager && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void DesktopTrayHost::readBusHost()
{
    // The watcher is a child of this object, so an answer that comes after its end is dropped.
    auto* pending = new QDBusPendingCallWatcher(namedBus(m_connection).asyncCall(hostQuery(), kBusTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        update(hostIn(call->reply()), m_embedding);
    });
}

bool DesktopTrayHost::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    // A tray that starts announces its selection to every client (ICCCM).
    if (type != "xcb_generic_event_t" || !m_manager)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as these announcements are, and is masked
    // off: 161 & 0x7f is 33, the client message type.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    // The second data word names the selection taken, which leaves out other screens' trays and
    // other kinds of manager.
    if (client->type == m_manager && client->format == 32 && client->data.data32[1] == m_traySelection)
        update(m_busHost, true);
    // The event is only observed; false lets Qt handle it as usual.
    return false;
}

void DesktopTrayHost::update(bool busHost, bool embedding)
{
    // Read before the flags change: a bus host that joins an X11 tray leaves available() true
    // throughout and emits nothing.
    const bool was = available();
    m_busHost = busHost;
    m_embedding = embedding;
    if (!was && available())
        Q_EMIT appeared();
}

} // namespace molvik
