/*
 * Watches one hold key through raw XInput2 events and reports its presses and releases, along with
 * other keys pressed while it is down. Installing opens a connection, turns keysyms into keycodes,
 * selects the events and takes a first picture of the keyboard. A socket notifier then drives the
 * reading loop, which updates a table of keys that are down and calls the handlers on a change.
 * Questions about the present state go to the server instead of that table. Each of those round
 * trips can leave events queued in Xlib, so it is followed by a check that schedules another read.
 */
#include "platform/linux/XInputHoldKey.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <array>
#include <vector>

namespace molvik {

namespace {
// A value outside the enumeration gives an empty list, which makes install fail for want of
// keycodes.
std::vector<KeySym> keysymsOf(HoldKey key)
{
    switch (key) {
    case HoldKey::rightCtrl: return {XK_Control_R};
    // Many layouts put the third level's shift where Alt_R is printed.
    case HoldKey::rightAlt: return {XK_Alt_R, XK_ISO_Level3_Shift};
    case HoldKey::rightSuper: return {XK_Super_R};
    case HoldKey::menu: return {XK_Menu};
    }
    return {};
}

// The keycodes of a keysym (a layout may put one on several keys).
std::vector<int> keycodesOf(Display* display, KeySym sym)
{
    std::vector<int> codes;
    int low = 0;
    int high = 0;
    XDisplayKeycodes(display, &low, &high);
    for (int code = low; code <= high; ++code)
        for (int level = 0; level < 4; ++level)
            if (XkbKeycodeToKeysym(display, KeyCode(code), 0, level) == sym) {
                // One match is enough. A key with the same keysym on two levels would otherwise be
                // listed twice.
                codes.push_back(code);
                break;
            }
    return codes;
}

bool contains(const std::vector<int>& codes, int code)
{
    for (int c : codes)
        if (c == code)
            return true;
    return false;
}
} // namespace

struct XInputHoldKey::State {
    QByteArray name;
    Display* display = nullptr;
    int opcode = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    Handler handler;
    Chord chord;
    std::vector<int> keyCodes;
    // The other modifiers, without the hold key's own codes.
    std::vector<int> shift, control, alt, super;
    // Keys seen down through the events, by keycode.
    std::array<bool, 256> down{};

    // The range check keeps the codes within the 256 entries of the table.
    bool anyDown(const std::vector<int>& codes) const
    {
        for (int c : codes)
            if (c >= 0 && c < 256 && down[size_t(c)])
                return true;
        return false;
    }
    KeyModifiers seen() const { return {anyDown(shift), anyDown(control), anyDown(alt), anyDown(super)}; }

    std::array<bool, 256> keymap() const
    {
        std::array<bool, 256> keys{};
        if (!display)
            return keys;
        // The server answers with one bit per keycode, lowest bit first: keycode 37 is bit 5 of
        // byte 4.
        char bits[32] = {};
        XQueryKeymap(display, bits);
        for (int i = 0; i < 256; ++i)
            keys[size_t(i)] = (bits[i / 8] >> (i % 8)) & 1;
        return keys;
    }
};

XInputHoldKey::XInputHoldKey(QByteArray display, QObject* parent)
    : HoldKeyMonitor(parent), m_state(std::make_unique<State>())
{
    m_state->name = std::move(display);
}

XInputHoldKey::~XInputHoldKey()
{
    remove();
}

// Replaces an earlier watch. When it returns false the connection is closed again and nothing is
// installed.
bool XInputHoldKey::install(HoldKey key, Handler handler, Chord chord)
{
    remove();
    State& s = *m_state;
    s.display = XOpenDisplay(s.name.isEmpty() ? nullptr : s.name.constData());
    if (!s.display)
        return false;
    int event = 0;
    int error = 0;
    // 2.2 announced: raw events then reach us during other programs' grabs
    // (a menu, a shortcut that grabbed the keyboard), which 2.0 withholds.
    int major = 2;
    int minor = 2;
    // XIQueryVersion overwrites major and minor with what the server supports, so the last test is
    // on the server's answer.
    if (!XQueryExtension(s.display, "XInputExtension", &s.opcode, &event, &error) ||
        XIQueryVersion(s.display, &major, &minor) != Success || major < 2) {
        remove();
        return false;
    }
    s.keyCodes.clear();
    for (KeySym sym : keysymsOf(key))
        for (int code : keycodesOf(s.display, sym))
            if (!contains(s.keyCodes, code))
                s.keyCodes.push_back(code);
    if (s.keyCodes.empty()) {
        remove();
        return false;
    }
    // Leaves out the hold key's own codes, so that it isn't reported as a modifier of itself: with
    // the right Ctrl key as hold key, control holds only the codes of other Ctrl keys.
    auto others = [&](std::initializer_list<KeySym> syms) {
        std::vector<int> codes;
        for (KeySym sym : syms)
            for (int code : keycodesOf(s.display, sym))
                if (!contains(s.keyCodes, code))
                    codes.push_back(code);
        return codes;
    };
    s.shift = others({XK_Shift_L, XK_Shift_R});
    s.control = others({XK_Control_L, XK_Control_R});
    s.alt = others({XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R});
    s.super = others({XK_Super_L, XK_Super_R});

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask events{XIAllMasterDevices, int(sizeof(mask)), mask};
    XISelectEvents(s.display, DefaultRootWindow(s.display), &events, 1);
    XFlush(s.display);
    // Keys already down when the watch began count as down.
    s.down = s.keymap();

    s.handler = std::move(handler);
    s.chord = std::move(chord);
    s.notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(s.display), QSocketNotifier::Read);
    connect(s.notifier.get(), &QSocketNotifier::activated, this, &XInputHoldKey::readEvents);
    // The keymap request above may have pulled events off the socket before the notifier existed,
    // and it wouldn't fire for those.
    readQueued();
    return true;
}

// May be called with nothing installed. The notifier goes first because it watches the descriptor
// that XCloseDisplay closes. The keycode lists stay, and install builds them anew.
void XInputHoldKey::remove()
{
    State& s = *m_state;
    s.notifier.reset();
    s.handler = nullptr;
    s.chord = nullptr;
    if (s.display)
        XCloseDisplay(s.display);
    s.display = nullptr;
    s.down = {};
}

bool XInputHoldKey::installed() const
{
    return m_state->display != nullptr;
}

void XInputHoldKey::readQueued() const
{
    // A round trip may leave events in Xlib's queue, where the socket no
    // longer shows them: read them on the next turn of the loop.
    const State& s = *m_state;
    if (s.display && XQLength(s.display) > 0)
        QMetaObject::invokeMethod(const_cast<XInputHoldKey*>(this), &XInputHoldKey::readEvents, Qt::QueuedConnection);
}

// Asks the server, so the answer doesn't depend on events still waiting to be read.
bool XInputHoldKey::held() const
{
    const State& s = *m_state;
    const std::array<bool, 256> keys = s.keymap();
    readQueued();
    for (int c : s.keyCodes)
        if (c >= 0 && c < 256 && keys[size_t(c)])
            return true;
    return false;
}

KeyModifiers XInputHoldKey::modifiers() const
{
    const State& s = *m_state;
    // A temporary State lends its anyDown to the fresh keymap. Writing the keymap into s.down
    // instead would make queued events look like repeats, and their handlers would not be called.
    State now;
    now.down = s.keymap();
    readQueued();
    return {now.anyDown(s.shift), now.anyDown(s.control), now.anyDown(s.alt), now.anyDown(s.super)};
}

void XInputHoldKey::readEvents()
{
    State& s = *m_state;
    // The display is tested on each turn because a handler may call remove, which closes it.
    while (s.display && XPending(s.display) > 0) {
        XEvent event;
        XNextEvent(s.display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        // The raw event's data exists only between XGetEventData and XFreeEventData, so type and
        // keycode are copied out before it is freed.
        if (cookie->type != GenericEvent || cookie->extension != s.opcode || !XGetEventData(s.display, cookie))
            continue;
        const int type = cookie->evtype;
        const int code = static_cast<XIRawEvent*>(cookie->data)->detail;
        XFreeEventData(s.display, cookie);
        if ((type != XI_RawKeyPress && type != XI_RawKeyRelease) || code < 0 || code >= 256)
            continue;
        const bool pressed = type == XI_RawKeyPress;
        const bool wasDown = s.down[size_t(code)];
        s.down[size_t(code)] = pressed;
        // Auto-repeat sends presses again; only a change of state counts.
        if (wasDown == pressed)
            continue;
        if (!contains(s.keyCodes, code)) {
            // A chord is another key going down while a hold key is down; its release is not
            // reported.
            if (pressed && s.chord && s.anyDown(s.keyCodes)) {
                // The callback may call remove or install, which clears the stored function. The
                // copy keeps the one that is running alive.
                const Chord chord = s.chord;
                chord();
            }
            continue;
        }
        if (s.handler) {
            const Handler handler = s.handler;
            // The modifiers come from the events read so far, so they fit the moment of this key
            // change even when reading lags behind.
            handler(pressed, s.seen());
        }
    }
}

} // namespace molvik
