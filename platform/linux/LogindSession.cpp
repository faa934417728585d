/*
 * Reports when a login session leaves or regains the console, is locked or unlocked, or sleeps,
 * from logind, desktop screen savers and the X server. The session is looked up asynchronously;
 * its signals are then subscribed to and its properties read into m_session, which stays empty
 * until the first reply. Lock news from several sources meets in setLocked(), which announces only
 * transitions. Listeners receive changed() and can read the state through current(), so m_session
 * is updated before the matching event is emitted.
 */
#include "platform/linux/LogindSession.h"

#include "platform/linux/DBusService.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QSocketNotifier>

#include <unistd.h>

// Xlib last: its macros clash with Qt's headers.
#include "platform/linux/X11Support.h"
#include <X11/extensions/scrnsaver.h>

namespace molvik {

namespace {

Q_LOGGING_CATEGORY(logSession, "ai.quenvarlin.molvik.session")

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kUser = QStringLiteral("org.freedesktop.login1.User");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The object path inside a (so) or (uo) structure, or the number of a (uo).
struct Pair {
    QString id;
    quint32 number = 0;
    QString path;
};

// The flag picks the expected structure: (uo) when numbered, (so) otherwise. Anything else gives
// nullopt.
std::optional<Pair> pairOf(const QVariant& value, bool numbered)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // Checked before extraction, because the stream operators below return no sign of a mismatch.
    if (argument.currentSignature() != (numbered ? QStringLiteral("(uo)") : QStringLiteral("(so)")))
        return std::nullopt;
    Pair pair;
    QDBusObjectPath path;
    argument.beginStructure();
    if (numbered)
        argument >> pair.number;
    else
        argument >> pair.id;
    argument >> path;
    argument.endStructure();
    pair.path = path.path();
    return pair;
}

} // namespace

// The X screen saver's notify events on a connection of our own.
struct LogindSession::Display {
    x11::Connection connection;
    int eventBase = 0;
    // Goes before the connection it reads.
    std::unique_ptr<QSocketNotifier> notifier;
};

LogindSession::LogindSession() : LogindSession(Options{}) {}

LogindSession::LogindSession(Options options) : m_options(std::move(options))
{
    qRegisterMetaType<ConsoleEvent>();
    QDBusConnection bus = namedSystemBus(m_options.systemBus);
    // This signal belongs to the manager, not to a session, so sleep is reported even when no
    // session is found.
    bus.connect(kLogin, kManagerPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    // Any screen saver of the desktop, whatever path it serves.
    namedBus(m_options.sessionBus)
        .connect(QString(), QString(), QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
                 this, SLOT(screenSaverActive(bool)));
    findSession();
    if (m_options.watchDesktop)
        watchDesktop();
}

LogindSession::~LogindSession() = default;

// Asks up to three questions in turn: the session of the process, else the object of its user,
// else that user's Display property. Each step starts in the reply to the one before, so the
// constructor returns while the search is still open. If all fail, current() stays empty.
void LogindSession::findSession()
{
    QDBusMessage byPid = QDBusMessage::createMethodCall(kLogin, kManagerPath, kManager, QStringLiteral("GetSessionByPID"));
    byPid << quint32(m_options.pid.value_or(::getpid()));
    whenAnswered(namedSystemBus(m_options.systemBus).asyncCall(byPid), this, [this](QDBusPendingCallWatcher& call) {
        const QDBusPendingReply<QDBusObjectPath> reply = call;
        if (reply.isValid() && !reply.value().path().isEmpty()) {
            foundSession(reply.value().path());
            return;
        }
        // Started outside a session (a user service): the user's display session.
        QDBusMessage user = QDBusMessage::createMethodCall(kLogin, kManagerPath, kManager, QStringLiteral("GetUser"));
        user << quint32(m_options.user.value_or(::getuid()));
        whenAnswered(namedSystemBus(m_options.systemBus).asyncCall(user), this, [this](QDBusPendingCallWatcher& call) {
            const QDBusPendingReply<QDBusObjectPath> reply = call;
            if (!reply.isValid()) {
                qCInfo(logSession) << "No login manager session:" << reply.error().message();
                return;
            }
            QDBusMessage get = QDBusMessage::createMethodCall(kLogin, reply.value().path(), kProperties,
                                                              QStringLiteral("Get"));
            get << kUser << QStringLiteral("Display");
            whenAnswered(namedSystemBus(m_options.systemBus).asyncCall(get), this, [this](QDBusPendingCallWatcher& call) {
                const QDBusPendingReply<QDBusVariant> reply = call;
                const std::optional<Pair> display =
                    reply.isValid() ? pairOf(reply.value().variant(), false) : std::nullopt;
                // The path "/" is how logind says that the user has no display session.
                if (display && display->path != QStringLiteral("/"))
                    foundSession(display->path);
            });
        });
    });
}

// Subscribes before reading: a change that falls between the two would otherwise be lost.
void LogindSession::foundSession(const QString& path)
{
    m_path = path;
    QDBusConnection bus = namedSystemBus(m_options.systemBus);
    bus.connect(kLogin, path, kSession, QStringLiteral("Lock"), this, SLOT(sessionLock()));
    bus.connect(kLogin, path, kSession, QStringLiteral("Unlock"), this, SLOT(sessionUnlock()));
    bus.connect(kLogin, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    readProperties();
}

void LogindSession::readProperties()
{
    QDBusMessage all = QDBusMessage::createMethodCall(kLogin, m_path, kProperties, QStringLiteral("GetAll"));
    all << kSession;
    // The path is captured so that a reply about a session that has since been replaced is
    // ignored.
    const QString path = m_path;
    whenAnswered(namedSystemBus(m_options.systemBus).asyncCall(all), this, [this, path](QDBusPendingCallWatcher& call) {
        const QDBusPendingReply<QVariantMap> reply = call;
        if (path == m_path && reply.isValid())
            applyProperties(reply.value());
    });
}

// Takes either the full set from GetAll or the few properties of a change signal. A property that
// is absent keeps its earlier value, which is why the work starts from a copy of m_session.
void LogindSession::applyProperties(const QVariantMap& properties)
{
    const bool first = !m_session;
    ConsoleSession session = m_session.value_or(ConsoleSession{});
    const auto active = properties.find(QStringLiteral("Active"));
    if (active != properties.end() && active->metaType() == QMetaType::fromType<bool>())
        m_active = active->toBool();
    const auto seat = properties.find(QStringLiteral("Seat"));
    if (seat != properties.end()) {
        const std::optional<Pair> pair = pairOf(*seat, false);
        // A missing, malformed or empty seat counts as none. An active session with the seat ("",
        // "/"), as for a remote login, is therefore not on the console.
        m_seated = pair && !pair->id.isEmpty();
    }
    // Both halves are remembered in members, so a signal that carries only Active still combines
    // with the last known seat.
    session.onConsole = m_active && m_seated;
    const auto kind = properties.find(QStringLiteral("Class"));
    // Other classes, such as the login screen's greeter, leave loginDone false.
    if (kind != properties.end())
        session.loginDone = kind->toString() == QStringLiteral("user");
    const auto user = properties.find(QStringLiteral("User"));
    if (user != properties.end()) {
        const std::optional<Pair> pair = pairOf(*user, true);
        session.user = pair ? std::optional<std::uint32_t>(pair->number) : std::nullopt;
    }
    const auto locked = properties.find(QStringLiteral("LockedHint"));
    if (locked != properties.end()) {
        session.locked = locked->metaType() == QMetaType::fromType<bool>() ? std::optional<bool>(locked->toBool()) : std::nullopt;
        // Kept apart from the session's own locked value, which setLocked() may override before
        // the hint catches up.
        m_lockedHint = session.locked;
    }
    // Stored before any event goes out, so a listener that calls current() sees the new state.
    m_session = session;
    if (first) {
        // The state found at the start is where we begin, not a change.
        m_inactiveAnnounced = !m_active;
        // An unknown lock state starts as unlocked, so a first lock will be announced and a first
        // unlock will not.
        m_lockAnnounced = session.locked.value_or(false);
        emit changed(ConsoleEvent::check());
        return;
    }
    if (active != properties.end())
        setActive(m_active);
    // A hint of the wrong type has cleared the value, and no lock event is derived from it.
    if (locked != properties.end() && session.locked)
        setLocked(*session.locked);
}

std::optional<ConsoleSession> LogindSession::current() const
{
    return m_session;
}

// Reached from the Lock and Unlock signals, the LockedHint property and the screen saver. When a
// Lock signal is followed by a true hint, the first emits the suspend and the second finds
// m_lockAnnounced already true and returns.
void LogindSession::setLocked(bool locked)
{
    if (locked == m_lockAnnounced)
        return;
    m_lockAnnounced = locked;
    // The Lock signal comes before the locker's hint: whoever reads the state
    // on this event must find it locked. An unlock reads the hint again,
    // which says whether the screen is really open.
    if (m_session)
        m_session->locked = locked ? std::optional<bool>(true) : m_lockedHint;
    emit changed(locked ? ConsoleEvent::suspend(ConsoleInterruption::lock)
                        : ConsoleEvent::resume(ConsoleInterruption::lock));
}

void LogindSession::setActive(bool active)
{
    // The member holds the inverse, so being equal means a change. With m_inactiveAnnounced false,
    // active = false differs from nothing new to...
    if (active != m_inactiveAnnounced)
        return;
    m_inactiveAnnounced = !active;
    emit changed(active ? ConsoleEvent::resume(ConsoleInterruption::inactiveSession)
                        : ConsoleEvent::suspend(ConsoleInterruption::inactiveSession));
}

// logind sends true just before sleep and false after waking. Repeats are passed on as they come,
// without the filter that locks and activity have.
void LogindSession::prepareForSleep(bool start)
{
    emit changed(start ? ConsoleEvent::suspend(ConsoleInterruption::sleep)
                       : ConsoleEvent::resume(ConsoleInterruption::sleep));
}

void LogindSession::sessionLock()
{
    setLocked(true);
}

void LogindSession::sessionUnlock()
{
    setLocked(false);
}

void LogindSession::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                      const QStringList& invalidated)
{
    if (interface != kSession)
        return;
    if (!changed.isEmpty())
        applyProperties(changed);
    // Invalidated properties are named without their values, so the whole set is read again.
    if (!invalidated.isEmpty())
        readProperties();
}

void LogindSession::screenSaverActive(bool active)
{
    setLocked(active);
}

namespace {
// A sleep delay: the descriptor logind handed out, closed when the last
// holder lets go; a reply that arrives after that is closed at once.
struct SleepDelay {
    QDBusUnixFileDescriptor fd;
};
} // namespace

// Returns at once, before logind has answered. logind holds sleep back for as long as the
// descriptor is open, up to its own time limit, so the caller must keep the returned pointer until
// its work is done. If the request fails, the pointer is still valid but delays nothing.
std::shared_ptr<void> LogindSession::delaySleep()
{
    auto delay = std::make_shared<SleepDelay>();
    QDBusMessage inhibit = QDBusMessage::createMethodCall(kLogin, kManagerPath, kManager, QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep") << QStringLiteral("Molvik")
            << QStringLiteral("A remote session ends before the computer sleeps") << QStringLiteral("delay");
    // A weak reference, so that the pending call does not prolong the delay after the caller has
    // let go.
    std::weak_ptr<SleepDelay> weak = delay;
    whenAnswered(namedSystemBus(m_options.systemBus).asyncCall(inhibit), this, [weak](QDBusPendingCallWatcher& call) {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = call;
        if (!reply.isValid()) {
            qCInfo(logSession) << "No sleep delay:" << reply.error().message();
            return;
        }
        if (std::shared_ptr<SleepDelay> held = weak.lock())
            held->fd = reply.value();
    });
    return delay;
}

// Watches two independent sources: Qt's screens and application state, which ask for a recheck,
// and the X screen saver, which reports display sleep. Missing X support leaves the first working.
void LogindSession::watchDesktop()
{
    // The cast fails in a process without a GUI application, which then has no screens to watch.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const auto recheck = [this] { emit changed(ConsoleEvent::check()); };
        const auto watchScreen = [this, recheck](QScreen* screen) {
            connect(screen, &QScreen::geometryChanged, this, recheck);
        };
        for (QScreen* screen : QGuiApplication::screens())
            watchScreen(screen);
        // A screen plugged in later needs its own geometry connection, besides the recheck for its
        // arrival.
        connect(app, &QGuiApplication::screenAdded, this, [watchScreen, recheck](QScreen* screen) {
            watchScreen(screen);
            recheck();
        });
        connect(app, &QGuiApplication::screenRemoved, this, recheck);
        connect(app, &QGuiApplication::primaryScreenChanged, this, recheck);
        connect(app, &QGuiApplication::applicationStateChanged, this, [recheck](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                recheck();
        });
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    auto display = std::make_unique<Display>();
    try {
        display->connection = x11::connect();
    } catch (...) {
        // No reachable X server only means that no display sleep events come.
        return;
    }
    ::Display* d = display->connection.get();
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(d, &display->eventBase, &errorBase))
        return;
    XScreenSaverSelectInput(d, DefaultRootWindow(d), ScreenSaverNotifyMask);
    // Nothing else here pushes out Xlib's buffer, so without the flush the selection could sit
    // unsent and no event would ever arrive.
    XFlush(d);
    display->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d), QSocketNotifier::Read);
    // Stays valid after the move into m_display, since only the owning pointer moves. The notifier
    // belongs to the same object, so the handler cannot outlive it.
    Display* raw = display.get();
    connect(display->notifier.get(), &QSocketNotifier::activated, this, [this, raw] {
        ::Display* d = raw->connection.get();
        // Drains the queue completely: Xlib may read several events from the socket at once, and
        // those left in its queue would not wake the notifier again. The check also keeps
        // XNextEvent from blocking.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            // The server assigns extension event numbers at run time, so the type is compared
            // relative to the base.
            if (event.type != raw->eventBase + ScreenSaverNotify)
                continue;
            const auto& notify = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
            // Other states, such as ScreenSaverCycle, raise no event.
            if (notify.state == ScreenSaverOn)
                emit changed(ConsoleEvent::suspend(ConsoleInterruption::displaySleep));
            else if (notify.state == ScreenSaverOff)
                emit changed(ConsoleEvent::resume(ConsoleInterruption::displaySleep));
        }
    });
    // Assigned only once everything is set up; each early return above discards the partial
    // display.
    m_display = std::move(display);
}

} // namespace molvik
