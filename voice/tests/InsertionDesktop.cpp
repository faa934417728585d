/*
 * Builds a desktop of its own for insertion tests: an X server, the openbox window manager, a
 * private session bus and the accessibility bus, in that order. The constructor stops at the first
 * step that fails and leaves the reason in m_problem. After that, openField() shows a window with
 * a text field, insertWithProbe() runs the probe program and collects its start time and outcome,
 * and waitForField() returns the field's last known text and its time. A GTK field is read through
 * the accessibility bus, while the other target prints its changes as lines; m_gtk selects the way
 * and m_last holds the latest state for both.
 */
#include "voice/tests/InsertionDesktop.h"

#include "platform/linux/AtSpiTextFields.h"
#include "setup/linux/PermissionProbes.h"
#include "testsupport/EventLoop.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <time.h>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace molvik::test {

namespace {

// The constructor opens the bus connection under this name; the probes and AtSpiTextFields are
// given the name, not the connection.
const QString kConnection = QStringLiteral("insertion-desktop");

// CLOCK_MONOTONIC is common to the processes of a machine and does not jump when the wall clock is
// set, so stamps from different processes on this clock can be compared.
qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Whether a window manager has announced itself on the display.
bool windowManagerRuns(const QString& display)
{
    Display* x = XOpenDisplay(display.toUtf8().constData());
    if (!x)
        return false;
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // XGetWindowProperty also returns Success when the property does not exist, with no items, so
    // the item count decides.
    const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &items, &after, &data) == Success &&
                       items == 1;
    if (data)
        XFree(data);
    XCloseDisplay(x);
    return found;
}

// Presses and lets go of each key in turn, as the user's keyboard would.
void pressKeys(const QString& display, const QList<KeySym>& keys)
{
    Display* x = XOpenDisplay(display.toUtf8().constData());
    if (!x)
        return;
    for (const KeySym key : keys) {
        // XTest sends key codes, not symbols, so each symbol is looked up in the display's current
        // keyboard map.
        const KeyCode code = XKeysymToKeycode(x, key);
        XTestFakeKeyEvent(x, code, True, CurrentTime);
        XTestFakeKeyEvent(x, code, False, CurrentTime);
    }
    XSync(x, False);
    XCloseDisplay(x);
}

// Whether the accessibility bus has its address on the session bus yet.
bool accessibilityUp(QDBusConnection& connection)
{
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
        QStringLiteral("GetAddress"));
    // An error or no answer within 1000 ms counts as not yet up, and the constructor's waitUntil()
    // asks again.
    const QDBusMessage reply = connection.call(ask, QDBus::Block, 1000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

InsertionDesktop::InsertionDesktop()
{
    try {
        // XvfbServer reports failure by throwing. It becomes m_problem here, so the constructor
        // returns normally with the later members still null.
        m_x = std::make_unique<XvfbServer>(QSize(800, 600));
    } catch (const std::exception& e) {
        m_problem = QString::fromUtf8(e.what());
        return;
    }
    // The environment is spelt out because environment() reads m_bus, which does not exist yet.
    m_windowManager = std::make_unique<Child>(QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable")},
                                              QStringList{QStringLiteral("DISPLAY=") + m_x->display(),
                                                          QStringLiteral("XDG_CONFIG_HOME=") + m_config.path()},
                                              false);
    if (!test::waitUntil([&] { return windowManagerRuns(m_x->display()); })) {
        m_problem = QStringLiteral("the window manager (openbox) did not start");
        return;
    }
    m_bus = std::make_unique<PrivateBus>();
    if (!m_bus->running()) {
        m_problem = m_bus->error();
        return;
    }
    // environment() carries the private bus's address, so the launcher registers there and not on
    // the user's session bus.
    m_launcher = std::make_unique<Child>(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                                         QStringList{QStringLiteral("--launch-immediately")}, environment(), false);
    QDBusConnection connection = m_bus->connect(kConnection);
    if (!test::waitUntil([&] { return accessibilityUp(connection); })) {
        m_problem = QStringLiteral("the accessibility bus did not start");
        return;
    }
    // As the user's grant does: toolkits that ask (Qt's) put their widgets
    // on the bus only while it is switched on.
    QCoro::waitFor(probes::enableAccessibility(kConnection));
    // Reads the switch back, as the outcome of enableAccessibility() itself is not looked at.
    if (!QCoro::waitFor(probes::accessibilityEnabled(kConnection))) {
        m_problem = QStringLiteral("the accessibility bus did not switch on");
        return;
    }
    m_fields = std::make_unique<AtSpiTextFields>(kConnection);
}

InsertionDesktop::~InsertionDesktop()
{
    // Users go before what they use: the window and m_fields first, then the launcher and the
    // window manager, while m_bus and m_x still exist.
    m_window.reset();
    m_fields.reset();
    m_launcher.reset();
    m_windowManager.reset();
}

// Needs m_x and m_bus, so it may be called only once the constructor has made both.
QStringList InsertionDesktop::environment() const
{
    return {QStringLiteral("DISPLAY=") + m_x->display(),
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_bus->address(),
            QStringLiteral("QT_QPA_PLATFORM=xcb"),
            QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime.path(),
            // The launcher's switch and GTK's settings stay in memory, off
            // the user's own settings store.
            QStringLiteral("GSETTINGS_BACKEND=memory"),
            QStringLiteral("XDG_CONFIG_HOME=") + m_config.path(),
            // GTK programs join the bus unless told not to.
            QStringLiteral("NO_AT_BRIDGE=0"),
            QStringLiteral("QT_LOGGING_RULES=*.debug=false;qt.accessibility.*=false")};
}

bool InsertionDesktop::openField(const QString& text, int caret, bool password, Toolkit toolkit)
{
    m_window.reset();
    // The starting text with time 0 stands for "no change seen yet". A waitForField() whose
    // condition already holds returns exactly this.
    m_last = {text, 0};
    m_gtk = toolkit == Toolkit::gtk;
    // Password fields are offered by the other target only, so a GTK one is refused.
    if (m_gtk)
        return !password && openGtkField(text, caret);
    QStringList arguments{text, QString::number(caret)};
    if (password)
        arguments.append(QStringLiteral("password"));
    m_window = std::make_unique<Child>(QStringLiteral(MOLVIK_INSERTION_TARGET), arguments, environment());
    // The target prints "ready" as its first line; anything else, an empty line included, counts
    // as a failure.
    return m_window->readLine() == QStringLiteral("ready");
}

bool InsertionDesktop::openGtkField(const QString& text, int caret)
{
    if (!m_fields)
        return false;
    m_window = std::make_unique<Child>(QStringLiteral("zenity"),
                                       QStringList{QStringLiteral("--entry"), QStringLiteral("--title=Notes"),
                                                   QStringLiteral("--text=Note"), QStringLiteral("--entry-text=") + text},
                                       environment());
    // Shown, focused and on the bus with the user's text.
    if (!test::waitUntil([&] { return gtkText() == text; }))
        return false;
    // GTK selects an entry's text when it takes the focus: the user's own
    // keys put the caret where the test wants it.
    QList<KeySym> keys{XK_End};
    // From the end, one Left for each character behind the caret: "hello" with caret 2 takes End
    // and three Lefts.
    for (qsizetype i = caret; i < text.size(); ++i)
        keys.append(XK_Left);
    pressKeys(m_x->display(), keys);
    // The keys take effect in another process, so this waits until the bus reports an empty
    // selection at the caret.
    return test::waitUntil(
        [&] {
            const std::shared_ptr<AccessibleField> field = m_fields->focused(m_window->pid());
            return field && field->selectedRange() == AccessibleField::Range{caret, 0};
        });
}

std::optional<QString> InsertionDesktop::gtkText()
{
    // No focused field gives nullopt and a field without characters an empty string, so waiting
    // for an empty text does not mistake a missing window for it.
    const std::shared_ptr<AccessibleField> field = m_window ? m_fields->focused(m_window->pid()) : nullptr;
    if (!field)
        return std::nullopt;
    const qint64 count = field->characterCount().value_or(0);
    return count == 0 ? std::optional(QString()) : field->text(0, count);
}

InsertionDesktop::Result InsertionDesktop::insertWithProbe(const QString& text)
{
    Child probe(QStringLiteral(MOLVIK_INSERTION_PROBE), {text}, environment());
    Result result;
    // An empty line ends the reading. "start 123" sets startNs to 123; lines with other prefixes
    // are skipped.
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
    return waitForField([&expected](const QString& text) { return text == expected; }, limitMs);
}

// On a time-out the last known state is returned all the same, so the caller has to check the
// text.
InsertionDesktop::FieldText InsertionDesktop::waitForField(const std::function<bool(const QString&)>& done,
                                                           int limitMs)
{
    if (m_gtk) {
        test::waitUntil(
            [&] {
                const std::optional<QString> now = gtkText();
                // The time is that of the poll that first saw the new text, so it can lie somewhat
                // after the change. A failed read keeps the old state.
                if (now && *now != m_last.text)
                    m_last = {*now, monotonicNs()};
                return done(m_last.text);
            },
            limitMs);
        return m_last;
    }
    QElapsedTimer waited;
    waited.start();
    // The condition is tested before reading, so a text that already fits returns without waiting.
    // Each readLine() gets what is left of the limit, at least 1 ms.
    while (m_window && !done(m_last.text) && waited.elapsed() < limitMs) {
        const QString line = m_window->readLine(static_cast<int>(std::max<qint64>(1, limitMs - waited.elapsed())));
        if (line.isEmpty())
            break;
        if (!line.startsWith(QStringLiteral("text ")))
            continue;
        // "text 123 a b" splits at the first blank after the time, into 123 and "a b", so blanks
        // in the text survive. Without that blank the text is empty.
        const qsizetype blank = line.indexOf(QLatin1Char(' '), 5);
        m_last.atNs = line.mid(5, blank - 5).toLongLong();
        m_last.text = blank < 0 ? QString() : line.mid(blank + 1);
    }
    return m_last;
}

} // namespace molvik::test
