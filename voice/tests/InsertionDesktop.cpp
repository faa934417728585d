#include "voice/tests/InsertionDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <poll.h>

namespace molvik::test {

namespace {

// Whether the accessibility bus has its address on the session bus yet.
bool accessibilityUp(QDBusConnection& connection)
{
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
        QStringLiteral("GetAddress"));
    const QDBusMessage reply = connection.call(ask, QDBus::Block, 1000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

InsertionDesktop::InsertionDesktop()
{
    try {
        m_x = std::make_unique<XvfbServer>(QSize(800, 600));
    } catch (const std::exception& e) {
        m_problem = QString::fromUtf8(e.what());
        return;
    }
    m_bus = std::make_unique<PrivateBus>();
    if (!m_bus->running()) {
        m_problem = m_bus->error();
        return;
    }
    m_launcher = std::make_unique<Child>(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                                         QStringList{QStringLiteral("--launch-immediately")}, environment(), false);
    QDBusConnection connection = m_bus->connect(QStringLiteral("insertion-desktop"));
    QElapsedTimer waited;
    waited.start();
    while (!accessibilityUp(connection)) {
        if (waited.elapsed() > 10000) {
            m_problem = QStringLiteral("the accessibility bus did not start");
            return;
        }
        // The launcher is starting: look again shortly.
        ::poll(nullptr, 0, 20);
    }
}

InsertionDesktop::~InsertionDesktop()
{
    m_window.reset();
    m_launcher.reset();
}

QStringList InsertionDesktop::environment() const
{
    return {QStringLiteral("DISPLAY=") + m_x->display(),
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_bus->address(),
            QStringLiteral("QT_QPA_PLATFORM=xcb"),
            QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"),
            QStringLiteral("QT_ACCESSIBILITY=1"),
            QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime.path(),
            QStringLiteral("QT_LOGGING_RULES=*.debug=false;qt.accessibility.*=false")};
}

bool InsertionDesktop::openField(const QString& text, int caret, bool password)
{
    m_window.reset();
    m_last = {text, 0};
    QStringList arguments{text, QString::number(caret)};
    if (password)
        arguments.append(QStringLiteral("password"));
    m_window = std::make_unique<Child>(QStringLiteral(MOLVIK_INSERTION_TARGET), arguments, environment());
    return m_window->readLine() == QStringLiteral("ready");
}

InsertionDesktop::Result InsertionDesktop::insertWithProbe(const QString& text)
{
    Child probe(QStringLiteral(MOLVIK_INSERTION_PROBE), {text}, environment());
    Result result;
    for (QString line = probe.readLine(); !line.isEmpty(); line = probe.readLine()) {
        if (line.startsWith(QStringLiteral("start ")))
            result.startNs = line.mid(6).toLongLong();
        else if (line.startsWith(QStringLiteral("outcome ")))
            result.outcome = line.mid(8);
    }
    probe.wait();
    return result;
}

InsertionDesktop::FieldText InsertionDesktop::waitForField(const QString& expected, int limitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (m_window && m_last.text != expected && waited.elapsed() < limitMs) {
        const QString line = m_window->readLine(static_cast<int>(std::max<qint64>(1, limitMs - waited.elapsed())));
        if (line.isEmpty())
            break;
        if (!line.startsWith(QStringLiteral("text ")))
            continue;
        const qsizetype blank = line.indexOf(QLatin1Char(' '), 5);
        m_last.atNs = line.mid(5, blank - 5).toLongLong();
        m_last.text = blank < 0 ? QString() : line.mid(blank + 1);
    }
    return m_last;
}

} // namespace molvik::test
