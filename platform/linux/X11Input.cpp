/*
 * Tells which program owns the focused X11 window and types a paste chord into it. Each class
 * keeps a mutex and a lazily opened connection in its State, and its methods hold that mutex while
 * they use the connection. Looking up the program goes from a window to its process id, then to
 * its class strings and the name of its executable. Typing goes from key symbols to keycodes, then
 * to XTEST events sent in a fixed order.
 */
#include "platform/linux/X11Input.h"

#include <QFile>
#include <QFileInfo>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>

namespace molvik {

namespace {

// A display connection of our own, opened on first use and again after the
// server went away; Qt's is not ours to block on.
struct Connection {
    QByteArray name;
    Display* display = nullptr;

    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }

    Display* get()
    {
        if (display)
            return display;
        // A failed open leaves display null, so the next call reads the environment and tries
        // again.
        const QByteArray which = name.isEmpty() ? qgetenv("DISPLAY") : name;
        if (which.isEmpty())
            return nullptr;
        display = XOpenDisplay(which.constData());
        return display;
    }
};

// X errors on a window that vanished meanwhile are expected, not fatal.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Xlib has one error handler for the whole process, and its default one exits. The handler found
// here goes back when the scope ends.
struct ErrorsIgnored {
    int (*previous)(Display*, XErrorEvent*);
    ErrorsIgnored() : previous(XSetErrorHandler(ignoreErrors)) {}
    ~ErrorsIgnored() { XSetErrorHandler(previous); }
};

// Reads a property that holds exactly one 32-bit item, window ids as well as numbers. A missing
// property, another type or a different count gives nothing.
std::optional<unsigned long> cardinal(Display* display, Window window, Atom name, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 1, False, type, &actual, &format, &items, &after, &data) != Success)
        return std::nullopt;
    std::optional<unsigned long> value;
    // Xlib hands format 32 items over as unsigned longs, even where a long has 64 bits, hence the
    // cast below.
    if (data && actual == type && format == 32 && items == 1)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return value;
}

// The top-level window a focus window belongs to: the first one up the tree
// that names its process.
Window withPid(Display* display, Window window, Atom pidAtom)
{
    // The window itself is asked before its parent, so a top-level window with a process id is
    // found before the root check ends the search. The depth limit bounds the walk while the tree
    // may change between requests.
    for (int depth = 0; window != None && depth < 32; ++depth) {
        if (cardinal(display, window, pidAtom, XA_CARDINAL))
            return window;
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return None;
        if (children)
            XFree(children);
        if (parent == root)
            return None;
        window = parent;
    }
    return None;
}

} // namespace

struct X11ActiveWindow::State {
    std::mutex lock;
    Connection connection;
};

X11ActiveWindow::X11ActiveWindow(QByteArray display) : m_state(std::make_unique<State>())
{
    m_state->connection.name = std::move(display);
}

X11ActiveWindow::~X11ActiveWindow() = default;

std::optional<ActiveApp> X11ActiveWindow::current()
{
    const std::lock_guard guard(m_state->lock);
    Display* display = m_state->connection.get();
    if (!display)
        return std::nullopt;
    const ErrorsIgnored errors;
    const Atom activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window window = None;
    if (const auto active = cardinal(display, DefaultRootWindow(display), activeAtom, XA_WINDOW))
        window = static_cast<Window>(*active);
    // Reached when the property is missing and also when it holds None.
    if (window == None) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // None and PointerRoot are special focus values, not windows that could be queried.
        if (focus != None && focus != PointerRoot)
            window = withPid(display, focus, pidAtom);
    }
    if (window == None)
        return std::nullopt;
    const auto pid = cardinal(display, window, pidAtom, XA_CARDINAL);
    if (!pid || *pid == 0)
        return std::nullopt;
    ActiveApp app;
    app.pid = static_cast<qint64>(*pid);
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
        app.instance = QString::fromLocal8Bit(hint.res_name);
        app.windowClass = QString::fromLocal8Bit(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    // Late errors must arrive while the ignoring handler is still installed.
    XSync(display, False);
    // The program, for terminals that set no telling class; only a local
    // process can be looked up.
    app.program = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(app.pid))).fileName();
    return app;
}

struct XTestKeys::State {
    std::mutex lock;
    Connection connection;
    // Empty until the server has been asked; a failed connection leaves it empty, so a later call
    // asks again.
    std::optional<bool> extension;
};

XTestKeys::XTestKeys(QByteArray display) : m_state(std::make_unique<State>())
{
    m_state->connection.name = std::move(display);
}

XTestKeys::~XTestKeys() = default;

bool XTestKeys::available()
{
    const std::lock_guard guard(m_state->lock);
    Display* display = m_state->connection.get();
    if (!display)
        return false;
    if (!m_state->extension) {
        int event = 0, error = 0, major = 0, minor = 0;
        m_state->extension = XTestQueryExtension(display, &event, &error, &major, &minor) == True;
    }
    return *m_state->extension;
}

bool XTestKeys::modifiersHeld()
{
    const std::lock_guard guard(m_state->lock);
    Display* display = m_state->connection.get();
    if (!display)
        return false;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return false;
    // Only base_mods is tested, the modifiers physically down. A Caps Lock that is merely switched
    // on doesn't count, while a held Shift does.
    constexpr unsigned int held = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    return (state.base_mods & held) != 0;
}

bool XTestKeys::press(Chord chord)
{
    // Has to come before the lock, because available() takes the same mutex and std::mutex can't
    // be locked twice by one thread. It also leaves the connection open for the code below.
    if (!available())
        return false;
    const std::lock_guard guard(m_state->lock);
    Display* display = m_state->connection.get();
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    // Keycode 0 means the keyboard map lacks the key. Giving up before the first event leaves no
    // modifier pressed.
    if (!control || !v || (chord == Chord::terminalPaste && !shift))
        return false;
    const bool withShift = chord == Chord::terminalPaste;
    // Modifiers go down before the letter and come up after it, in reverse order. The last
    // argument is a delay, and CurrentTime is 0, so nothing waits.
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, v, True, CurrentTime);
    XTestFakeKeyEvent(display, v, False, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    // Sends the buffered events and waits until the server has handled them; true says that much,
    // not that anything was pasted.
    XSync(display, False);
    return true;
}

} // namespace molvik
