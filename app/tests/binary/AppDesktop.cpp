/*
 * Builds a private desktop out of real processes and drives the application on it through the
 * accessibility bus. The constructor brings the parts up in order of need and stops at the first
 * that fails, leaving the reason in m_problem; the other methods count on it being empty. start()
 * then runs the binary in the environment assembled here, and showing(), press() and tree() all
 * rest on find(), which walks the application's elements afresh on each call, so no element is
 * remembered between calls.
 */
#include "app/tests/binary/AppDesktop.h"

#include "setup/linux/PermissionProbes.h"
#include "testsupport/EventLoop.h"

#include <QCoroTask>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <deque>

#include <csignal>

#include <sys/stat.h>

namespace molvik::test {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kRoot = QStringLiteral("/org/a11y/atspi/accessible/root");
// The number of AT-SPI's "showing" state. GetState answers with a bit set in 32-bit words, so
// state 25 is bit 25 of the first word.
constexpr int kShowing = 25;
// A bound on the walk: the dashboard has a few hundred elements.
constexpr int kMostVisited = 5000;

// Blocks for at most five seconds. A failed call or a timeout comes back as an error message,
// which first() turns into an invalid value, so callers can chain the two without checking
// between.
QDBusMessage ask(QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                 const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 5000);
}

// The first value of a reply, or an invalid QVariant for an error or an empty reply; converting
// that gives an empty string, 0 or false.
QVariant first(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().constFirst()
                                                                                      : QVariant();
}

bool accessibilityUp(QDBusConnection& connection)
{
    return first(ask(connection, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                     QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")))
        .isValid();
}

} // namespace

// An early return leaves the later members null. environment() allows for missing buses but always
// reads m_x, so it must not be called when the X server failed.
AppDesktop::AppDesktop(QSize screen)
{
    try {
        m_x = std::make_unique<XvfbServer>(screen);
    } catch (const std::exception& e) {
        m_problem = QString::fromUtf8(e.what());
        return;
    }
    ::chmod(m_runtime.path().toLocal8Bit().constData(), 0700);
    // The window manager gets a configuration folder of its own, so settings of the person running
    // the tests do not change how windows behave.
    m_windowManager = std::make_unique<Child>(QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable")},
                                              QStringList{QStringLiteral("DISPLAY=") + m_x->display(),
                                                          QStringLiteral("XDG_CONFIG_HOME=") + m_config.path()},
                                              false);
    if (!m_x->waitForWindowManager(20000)) {
        m_problem = QStringLiteral("the window manager (openbox) did not start");
        return;
    }
    m_bus = std::make_unique<PrivateBus>();
    if (!m_bus->running()) {
        m_problem = m_bus->error();
        return;
    }
    // The login manager says whether the session is active and unlocked,
    // which hosting needs; machines without one (containers) get this one.
    m_system = std::make_unique<PrivateBus>();
    // Qt keeps D-Bus connections by name for the whole process, and one test may hold two
    // desktops, so each name carries a fresh UUID.
    const QString system = QStringLiteral("app-desktop-system-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!m_system->running() || !m_system->connect(system).isConnected()) {
        m_problem = m_system->error();
        return;
    }
    m_logind = std::make_unique<FakeLogind>(system);
    if (!m_logind->registered()) {
        m_problem = QStringLiteral("the login manager did not take its name");
        return;
    }
    // Started after both buses, because environment() passes on their addresses.
    m_launcher = std::make_unique<Child>(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                                         QStringList{QStringLiteral("--launch-immediately")}, environment(), false);
    m_busName = QStringLiteral("app-desktop-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection session = m_bus->connect(m_busName);
    // The launcher needs a moment to take its name on the session bus; an answer to GetAddress
    // shows that it has.
    if (!waitUntil([&] { return accessibilityUp(session); })) {
        m_problem = QStringLiteral("the accessibility bus did not start");
        return;
    }
    if (!QCoro::waitFor(probes::enableAccessibility(m_busName))) {
        m_problem = QStringLiteral("the accessibility bus did not switch on");
        return;
    }
    // The desktop's URL handler: a browser would show the page; this one
    // notes the address, and the test plays the user on the page.
    const QString handler = m_handler.write(
        QStringLiteral("bin/xdg-open"),
        QByteArrayLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/../opened\"\n"));
    ::chmod(handler.toLocal8Bit().constData(), 0755);
}

AppDesktop::~AppDesktop()
{
    // The application goes first, while the display and buses it uses are still up. The window
    // manager is likewise ended here, before the X server, which falls with the remaining members.
    m_app.reset();
    if (!m_accessibilityName.isEmpty())
        QDBusConnection::disconnectFromBus(m_accessibilityName);
    m_launcher.reset();
    m_logind.reset();
    m_windowManager.reset();
}

QStringList AppDesktop::environment() const
{
    const QString home = m_home.path();
    // The home and XDG folders point into temporary ones, so a run neither reads nor changes the
    // real user's files. The handler's folder stands first in PATH so that its xdg-open is found
    // before an installed one.
    return {QStringLiteral("DISPLAY=") + m_x->display(),
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + (m_bus ? m_bus->address() : QString()),
            QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + (m_system ? m_system->address() : QString()),
            QStringLiteral("QT_QPA_PLATFORM=xcb"),
            QStringLiteral("HOME=") + home,
            QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime.path(),
            QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/.config"),
            QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/.local/share"),
            QStringLiteral("XDG_STATE_HOME=") + home + QStringLiteral("/.local/state"),
            QStringLiteral("XDG_CACHE_HOME=") + home + QStringLiteral("/.cache"),
            QStringLiteral("PATH=") + m_handler.file(QStringLiteral("bin")) + QLatin1Char(':') +
                qEnvironmentVariable("PATH"),
            QStringLiteral("GSETTINGS_BACKEND=memory"),
            QStringLiteral("NO_AT_BRIDGE=0")};
}

void AppDesktop::start(const QStringList& extra)
{
    // Kept for startAgain(), whose process must see the same display, buses and home to reach the
    // running instance.
    m_appEnvironment = environment() + extra;
    m_app = std::make_unique<Child>(QStringLiteral(MOLVIK_BINARY), QStringList{}, m_appEnvironment, false);
}

// Runs a second process to its end and gives its exit code, or -1 when it crashes or is still
// running after a minute; in the latter case QProcess kills it on leaving.
int AppDesktop::startAgain(const QStringList& arguments)
{
    // The event loop runs meanwhile: the running instance may be waiting on
    // a service of the test's own.
    QProcess again;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Splits at the first equals sign only, since values may hold more:
    // "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/bus" gives the value "unix:path=/tmp/bus". Pairs
    // replace inherited variables, and of two with one name the later wins.
    for (const QString& pair : m_appEnvironment)
        environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    again.setProcessEnvironment(environment);
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    again.start(QStringLiteral(MOLVIK_BINARY), arguments);
    if (!pumpUntil([&] { return again.state() == QProcess::NotRunning; }, 60000))
        return -1;
    if (again.exitStatus() != QProcess::NormalExit)
        qWarning() << "the second start crashed:" << again.errorString();
    return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : -1;
}

int AppDesktop::stop()
{
    if (!m_app)
        return -1;
    m_app->kill(SIGTERM);
    const int status = m_app->wait();
    // After this pid() is -1 again, so find() reports nothing and another stop() returns -1.
    m_app.reset();
    return status;
}

QStringList AppDesktop::opened() const
{
    // The handler script appends one line per call, so the order in the file is the order of
    // opening.
    const QByteArray text = TempFolder::read(m_handler.file(QStringLiteral("opened")));
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QDBusConnection AppDesktop::accessibility()
{
    // Reuses the open connection while it lives. Once it has dropped, its name is given up, the
    // address is asked for again on the session bus, and a connection under a new name is made.
    if (!m_accessibilityName.isEmpty()) {
        QDBusConnection bus(m_accessibilityName);
        if (bus.isConnected())
            return bus;
        QDBusConnection::disconnectFromBus(m_accessibilityName);
    }
    QDBusConnection session(m_busName);
    const QString address = first(ask(session, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")))
                                .toString();
    m_accessibilityName = QStringLiteral("app-desktop-a11y-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return QDBusConnection::connectToBus(address, m_accessibilityName);
}

// Searches breadth first, so of several matches the one nearest the root is returned. With a
// listing nothing is matched: each showing element is written down and the result is empty.
std::optional<AppDesktop::Element> AppDesktop::find(const QString& role, const QString& name, QString* listing)
{
    QDBusConnection bus = accessibility();
    if (!bus.isConnected() || pid() <= 0)
        return std::nullopt;
    // GetChildren answers with an array of (service, path) pairs. Any other answer, such as an
    // error from an element that has just gone, counts as no children.
    const auto children = [&bus](const Element& of) {
        std::vector<Element> found;
        const QVariant value = first(ask(bus, of.service, of.path, kAccessible, QStringLiteral("GetChildren")));
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentType() != QDBusArgument::ArrayType)
            return found;
        argument.beginArray();
        while (!argument.atEnd()) {
            Element element;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> element.service >> path;
            argument.endStructure();
            element.path = path.path();
            found.push_back(element);
        }
        argument.endArray();
        return found;
    };
    std::deque<Element> queue;
    for (const Element& app : children({QStringLiteral("org.a11y.atspi.Registry"), kRoot})) {
        // The registry lists every application on this bus, so the owner's process id picks out
        // the one started here.
        const QDBusReply<uint> owner = bus.interface()->servicePid(app.service);
        if (owner.isValid() && pid_t(owner.value()) == pid())
            queue.push_back(app);
    }
    int visited = 0;
    // Hidden elements use up the bound as well, since they are counted when taken from the queue.
    while (!queue.empty() && visited++ < kMostVisited) {
        const Element at = queue.front();
        queue.pop_front();
        const QVariant states = first(ask(bus, at.service, at.path, kAccessible, QStringLiteral("GetState")));
        QList<quint32> words;
        // The state words may arrive still packed as a D-Bus argument or already converted to a
        // list, so both forms are read.
        if (states.canConvert<QDBusArgument>())
            states.value<QDBusArgument>() >> words;
        else
            words = states.value<QList<quint32>>();
        // The application's root is let through whatever its state. Any other element that is not
        // showing is dropped with its whole subtree, because its children are never queued.
        const bool shows = at.path == kRoot || (words.size() >= 1 && ((words[0] >> kShowing) & 1u));
        if (!shows)
            continue;
        const QString itsRole = first(ask(bus, at.service, at.path, kAccessible, QStringLiteral("GetRoleName"))).toString();
        // Name is a property, not a method, so its value comes wrapped in a variant that has to be
        // opened first.
        const QString itsName = first(ask(bus, at.service, at.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")}))
                                    .value<QDBusVariant>()
                                    .variant()
                                    .toString();
        if (listing)
            *listing += itsRole + QStringLiteral(" \"") + itsName + QStringLiteral("\"\n");
        else if (itsRole == role && itsName == name)
            return at;
        for (const Element& child : children(at))
            queue.push_back(child);
    }
    return std::nullopt;
}

bool AppDesktop::showing(const QString& role, const QString& name)
{
    return find(role, name).has_value();
}

bool AppDesktop::press(const QString& role, const QString& name)
{
    const std::optional<Element> element = find(role, name);
    if (!element)
        return false;
    QDBusConnection bus = accessibility();
    const int actions = first(ask(bus, element->service, element->path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                  QStringLiteral("Get"), {kAction, QStringLiteral("NActions")}))
                            .value<QDBusVariant>()
                            .variant()
                            .toInt();
    // Takes the first action called Press or Toggle. If none has such a name, action 0 is tried,
    // and the element's own answer to DoAction decides the result.
    int chosen = 0;
    for (int i = 0; i < actions; ++i) {
        const QString action = first(ask(bus, element->service, element->path, kAction, QStringLiteral("GetName"), {i})).toString();
        if (action == QLatin1String("Press") || action == QLatin1String("Toggle")) {
            chosen = i;
            break;
        }
    }
    return first(ask(bus, element->service, element->path, kAction, QStringLiteral("DoAction"), {chosen})).toBool();
}

QString AppDesktop::tree()
{
    QString listing;
    // Role and name stay empty because a walk with a listing does not compare them.
    find({}, {}, &listing);
    return listing;
}

} // namespace molvik::test
