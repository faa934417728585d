/*
 * Fakes keyboard and pointer input through XTEST and reads or sets the server's key repeat. The
 * connection is opened on first use, together with a table from XKB key names to keycodes, and
 * calls that need it fail quietly when the display or the extension is lacking. Keys and buttons
 * sent down are remembered until they are sent up, so that whatever is still down can be let go at
 * the end. Events may stay in Xlib's buffer until a flush. A separate lookup gives the name for a
 * keycode over a short-lived connection.
 */
#include "platform/linux/XTestInjector.h"

#include <QHash>

#include <mutex>
#include <set>

// Last: Xlib's macros.
#include "platform/linux/X11Support.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

namespace molvik {

namespace {

using x11::ErrorTrap;

// The server's keycodes by XKB key name, aliases included ("LMTA" is LWIN
// on some keymaps); real names to keycodes in `real` when given.
QHash<QByteArray, KeyCode> keycodesOf(Display* d, QHash<quint32, QByteArray>* real = nullptr)
{
    QHash<QByteArray, KeyCode> result;
    XkbDescPtr desc = XkbGetMap(d, 0, XkbUseCoreKbd);
    if (!desc)
        return result;
    if (XkbGetNames(d, XkbKeyNamesMask | XkbKeyAliasesMask, desc) == Success && desc->names) {
        // A name of four characters, such as RTRN, fills its field and has no terminator, so the
        // length must be bounded.
        const auto text = [](const char* name) { return QByteArray(name, qstrnlen(name, XkbKeyNameLength)); };
        for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
            const QByteArray name = text(desc->names->keys[code].name);
            // When two keys share a name, the lowest keycode keeps it.
            if (name.isEmpty() || result.contains(name))
                continue;
            result.insert(name, KeyCode(code));
            if (real)
                real->insert(quint32(code), name);
        }
        for (int i = 0; i < desc->names->num_key_aliases; ++i) {
            const XkbKeyAliasRec& alias = desc->names->key_aliases[i];
            const QByteArray target = text(alias.real);
            const QByteArray name = text(alias.alias);
            // An alias counts only if its target is a known key, and it never displaces a name
            // already in the table.
            if (result.contains(target) && !result.contains(name))
                result.insert(name, result.value(target));
        }
        XkbFreeNames(desc, XkbKeyNamesMask | XkbKeyAliasesMask, True);
    }
    XkbFreeKeyboard(desc, 0, True);
    return result;
}

// Null when no display is named or it can't be opened with a fitting XKB version.
x11::Connection open(const QByteArray& name)
{
    const QByteArray which = name.isEmpty() ? qgetenv("DISPLAY") : name;
    if (which.isEmpty())
        return nullptr;
    int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
    return x11::Connection(XkbOpenDisplay(which.constData(), nullptr, nullptr, &major, &minor, &reason));
}

} // namespace

struct XTestInjector::State {
    QByteArray name;
    x11::Connection display;
    bool tried = false;
    bool extension = false;
    QHash<QByteArray, KeyCode> keycodes;
    std::set<KeyCode> keys;
    std::set<int> buttons;

    Display* get()
    {
        // Set before the attempt, so a failed connection isn't tried again on every call.
        if (!tried) {
            tried = true;
            display = open(name);
            if (display) {
                int event = 0, error = 0, major = 0, minor = 0;
                extension = XTestQueryExtension(display.get(), &event, &error, &major, &minor) == True;
                keycodes = keycodesOf(display.get());
            }
        }
        return extension ? display.get() : nullptr;
    }
};

XTestInjector::XTestInjector(QByteArray display) : m_state(std::make_unique<State>())
{
    m_state->name = std::move(display);
}

XTestInjector::~XTestInjector()
{
    // The connection closes with m_state, so keys and buttons still down must be let go first.
    releaseAll();
}

bool XTestInjector::available()
{
    return m_state->get();
}

// No value means the setting couldn't be read, which is different from repeat being off.
std::optional<bool> XTestInjector::keyRepeat()
{
    Display* d = m_state->get();
    if (!d)
        return std::nullopt;
    XkbDescPtr desc = XkbAllocKeyboard();
    if (!desc)
        return std::nullopt;
    std::optional<bool> on;
    if (XkbGetControls(d, XkbControlsEnabledMask, desc) == Success && desc->ctrls)
        on = (desc->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
    XkbFreeKeyboard(desc, 0, True);
    return on;
}

bool XTestInjector::setKeyRepeat(bool on)
{
    Display* d = m_state->get();
    if (!d)
        return false;
    ErrorTrap trap;
    const bool sent = XkbChangeEnabledControls(d, XkbUseCoreKbd, XkbRepeatKeysMask, on ? XkbRepeatKeysMask : 0);
    // The first result says only that the request was sent. The trap waits for the server and
    // catches an error it reports afterwards.
    return sent && !trap.failed(d);
}

bool XTestInjector::key(const QByteArray& xkbName, bool down)
{
    Display* d = m_state->get();
    if (!d)
        return false;
    const auto found = m_state->keycodes.constFind(xkbName);
    if (found == m_state->keycodes.constEnd())
        return false;
    const KeyCode code = *found;
    if (!XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime))
        return false;
    // Noted by keycode, so pressing a key by its name and releasing it by an alias leaves nothing
    // behind.
    if (down)
        m_state->keys.insert(code);
    else
        m_state->keys.erase(code);
    return true;
}

bool XTestInjector::button(int button, bool down)
{
    Display* d = m_state->get();
    // Buttons 4 to 7 are the scroll directions by X convention, so one wheel step is a press and
    // release of one of them.
    if (!d || button < 1 || button > 7)
        return false;
    if (!XTestFakeButtonEvent(d, unsigned(button), down ? True : False, CurrentTime))
        return false;
    if (down)
        m_state->buttons.insert(button);
    else
        m_state->buttons.erase(button);
    return true;
}

bool XTestInjector::move(QPoint pixel)
{
    Display* d = m_state->get();
    if (!d)
        return false;
    return XTestFakeMotionEvent(d, DefaultScreen(d), pixel.x(), pixel.y(), CurrentTime);
}

void XTestInjector::releaseAll()
{
    // Looks at the connection without get(), so that destroying an unused injector doesn't open
    // one. With no connection there is nothing to release.
    Display* d = m_state->display && m_state->extension ? m_state->display.get() : nullptr;
    if (!d)
        return;
    for (KeyCode code : m_state->keys)
        XTestFakeKeyEvent(d, code, False, CurrentTime);
    for (int button : m_state->buttons)
        XTestFakeButtonEvent(d, unsigned(button), False, CurrentTime);
    m_state->keys.clear();
    m_state->buttons.clear();
    XSync(d, False);
}

void XTestInjector::flush()
{
    // A round trip: what was posted is in the server's queues before the
    // next packet, or anything another client does next.
    if (Display* d = m_state->get())
        XSync(d, False);
}

QByteArray serverKeyName(quint32 keycode)
{
    // Read once: the names of a keymap's keys stay while the layout changes.
    static std::once_flag once;
    static QHash<quint32, QByteArray> names;
    // Runs once for the process, even when the display can't be opened; the table then stays empty
    // and each lookup gives an empty name.
    std::call_once(once, [] {
        if (const x11::Connection d = open({}))
            keycodesOf(d.get(), &names);
    });
    return names.value(keycode);
}

} // namespace molvik
