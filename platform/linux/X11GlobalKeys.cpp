/*
 * Takes key combinations for the whole X11 session by grabbing them on the root window, over a
 * connection of its own. listen() must succeed before add() can grab anything, and stop() drops
 * every grab, so they have to be added again after a new listen(). A socket notifier wakes
 * readEvents(), which matches each press to a grab and calls the callback with its id. Lock keys
 * are covered twice: grabs are made for each mix of them, and presses are compared with them
 * removed.
 */
#include "platform/linux/X11GlobalKeys.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace molvik {

namespace {
// Keysyms of the keys we take: Latin-1 keysyms equal their characters.
xcb_keysym_t keysymOf(Qt::Key key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return xcb_keysym_t(key);
    // Letters use the lower-case keysym, the one a key gives without Shift: Key_A, 0x41, becomes
    // 0x61. Other keys give 0, which add() refuses.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return xcb_keysym_t(key - Qt::Key_A + 'a');
    return 0;
}

constexpr xcb_keysym_t kNumLock = 0xff7f;

// One grabbed keycode. A combination whose symbol sits on several keys has several of these with
// the same id; modifiers excludes the lock keys.
struct Grab {
    int id;
    xcb_keycode_t code;
    uint16_t modifiers;
};
} // namespace

struct X11GlobalKeys::State {
    QByteArray name;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    // The modifier bit Num Lock has on this server, or 0 when it has none.
    uint16_t numLock = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    Pressed pressed;
    std::vector<Grab> grabs;
    // The time of each key's last release: auto-repeat sends a release and a
    // press with the same time, which is no new press.
    std::vector<xcb_timestamp_t> released = std::vector<xcb_timestamp_t>(256, 0);

    // Lock keys change the state a press reports, so each combination is
    // grabbed with every mix of them.
    std::vector<uint16_t> lockVariants() const
    {
        // With numLock at 0 the last two repeat the first two, which does no harm: a client may
        // grab the same combination again.
        return {0, uint16_t(XCB_MOD_MASK_LOCK), numLock, uint16_t(XCB_MOD_MASK_LOCK | numLock)};
    }

    // Every keycode that yields the symbol in the current mapping. Keycodes 8 to 255 make a count
    // of 248, which still fits the request's 8-bit field.
    std::vector<xcb_keycode_t> keycodesOf(xcb_keysym_t sym) const
    {
        std::vector<xcb_keycode_t> codes;
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const int first = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, xcb_keycode_t(first), uint8_t(count)), nullptr);
        if (!reply)
            return codes;
        // The symbols lie in rows of per entries: with 7 a row, the key at i = 2 has its first two
        // levels at 14 and 15. The break lists a key once even if both match.
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int per = reply->keysyms_per_keycode;
        for (int i = 0; i < count; ++i)
            // The first two levels: a key that needs no modifier beyond Shift.
            for (int level = 0; level < per && level < 2; ++level)
                if (syms[i * per + level] == sym) {
                    codes.push_back(xcb_keycode_t(first + i));
                    break;
                }
        std::free(reply);
        return codes;
    }

    // Finds which of the eight modifiers a key is bound to, since the server's mapping decides
    // that; 0 when it is bound to none.
    uint16_t modifierOf(xcb_keysym_t sym) const
    {
        const std::vector<xcb_keycode_t> codes = keycodesOf(sym);
        xcb_get_modifier_mapping_reply_t* reply =
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
        if (!reply)
            return 0;
        uint16_t mask = 0;
        const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
        const int per = reply->keycodes_per_modifier;
        // Each modifier owns a row of per keycodes, where 0 marks an unused slot. With 2 a row, a
        // match at index 8 or 9 is modifier 4, so the mask is 16.
        for (int modifier = 0; modifier < 8 && !mask; ++modifier)
            for (int i = 0; i < per; ++i)
                for (xcb_keycode_t code : codes)
                    if (code && map[modifier * per + i] == code)
                        mask = uint16_t(1u << modifier);
        std::free(reply);
        return mask;
    }

    // Mirrors the lock variants used in add(). The requests are only buffered; the caller flushes
    // or disconnects.
    void ungrab(const Grab& grab) const
    {
        for (uint16_t lock : lockVariants())
            xcb_ungrab_key(connection, grab.code, root, uint16_t(grab.modifiers | lock));
    }
};

X11GlobalKeys::X11GlobalKeys(QByteArray display, QObject* parent)
    : GlobalKeys(parent), m_state(std::make_unique<State>())
{
    m_state->name = std::move(display);
}

X11GlobalKeys::~X11GlobalKeys()
{
    stop();
}

bool X11GlobalKeys::listen(Pressed pressed)
{
    // Starts afresh: a second listen() drops the former callback and grabs, even if it then fails.
    stop();
    State& s = *m_state;
    if (s.name.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t* connection = xcb_connect(s.name.isEmpty() ? nullptr : s.name.constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    s.connection = connection;
    s.root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Needs s.connection, and must come before any add(), whose lock variants use the result.
    s.numLock = s.modifierOf(kNumLock);
    s.pressed = std::move(pressed);
    s.notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    connect(s.notifier.get(), &QSocketNotifier::activated, this, &X11GlobalKeys::readEvents);
    return true;
}

// Can be called when nothing is open. The notifier goes before the connection, whose closing ends
// the descriptor it watches.
void X11GlobalKeys::stop()
{
    State& s = *m_state;
    s.notifier.reset();
    s.pressed = nullptr;
    if (s.connection) {
        // Closing the connection releases its grabs.
        for (const Grab& grab : s.grabs)
            s.ungrab(grab);
        xcb_disconnect(s.connection);
    }
    s.connection = nullptr;
    s.grabs.clear();
}

bool X11GlobalKeys::add(int id, QKeyCombination keys)
{
    // Done before any check, so an id whose new combination is refused has no grab left.
    remove(id);
    State& s = *m_state;
    const xcb_keysym_t sym = keysymOf(keys.key());
    if (!s.connection || !sym)
        return false;
    const Qt::KeyboardModifiers with = keys.keyboardModifiers();
    // Alt is taken as Mod1 and Meta as Mod4, the usual X11 assignment.
    uint16_t modifiers = 0;
    if (with & Qt::ShiftModifier)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (with & Qt::ControlModifier)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (with & Qt::AltModifier)
        modifiers |= XCB_MOD_MASK_1;
    if (with & Qt::MetaModifier)
        modifiers |= XCB_MOD_MASK_4;
    const std::vector<xcb_keycode_t> codes = s.keycodesOf(sym);
    if (codes.empty())
        return false;
    std::vector<Grab> taken;
    for (xcb_keycode_t code : codes) {
        const Grab grab{id, code, modifiers};
        std::vector<xcb_void_cookie_t> cookies;
        // All variants are sent before the first is checked, so the waiting is shared. A refusal
        // usually means another client holds the combination.
        for (uint16_t lock : s.lockVariants())
            cookies.push_back(xcb_grab_key_checked(s.connection, 1, s.root, uint16_t(modifiers | lock), code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool refused = false;
        for (xcb_void_cookie_t cookie : cookies)
            if (xcb_generic_error_t* error = xcb_request_check(s.connection, cookie)) {
                refused = true;
                std::free(error);
            }
        // Added before the refusal is handled, because some of this key's own variants may have
        // been granted and must be undone too.
        taken.push_back(grab);
        if (refused) {
            // Whatever part of it we got goes back: all or nothing.
            for (const Grab& undo : taken)
                s.ungrab(undo);
            xcb_flush(s.connection);
            return false;
        }
    }
    s.grabs.insert(s.grabs.end(), taken.begin(), taken.end());
    xcb_flush(s.connection);
    return true;
}

void X11GlobalKeys::remove(int id)
{
    State& s = *m_state;
    if (!s.connection)
        return;
    // Ungrabs while erasing, so the list and the server's grabs stay in step; an id without grabs
    // changes nothing.
    std::erase_if(s.grabs, [&](const Grab& grab) {
        if (grab.id != id)
            return false;
        s.ungrab(grab);
        return true;
    });
    xcb_flush(s.connection);
}

// Reads until the queue is empty. The loop tests the connection each time because the callback may
// have called stop().
void X11GlobalKeys::readEvents()
{
    State& s = *m_state;
    while (s.connection) {
        xcb_generic_event_t* event = xcb_poll_for_event(s.connection);
        if (!event) {
            // A lost server leaves the socket readable for ever.
            if (xcb_connection_has_error(s.connection))
                s.notifier.reset();
            break;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_RELEASE) {
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
            s.released[release->detail] = release->time;
        } else if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            // A release and a press both at 5000 are auto-repeat; a press at 5080 is a new one.
            // Time 0 is excluded because the table starts out with zeros.
            const bool repeat = s.released[press->detail] == press->time && press->time != 0;
            // Removes the lock keys and the mouse button bits above 0xff. Control with Num Lock on
            // Mod2 reports 0x14, which becomes 0x04 and matches the grab.
            const uint16_t state = press->state & uint16_t(~(XCB_MOD_MASK_LOCK | s.numLock)) & 0xff;
            const Grab* hit = nullptr;
            for (const Grab& grab : s.grabs)
                if (grab.code == press->detail && grab.modifiers == state)
                    hit = &grab;
            if (hit && !repeat && s.pressed) {
                const int id = hit->id;
                // The callback may call stop(), add() or remove(), which clear s.pressed or move
                // the grabs, so the id and the function are copied and the event is freed first.
                const Pressed pressed = s.pressed;
                std::free(event);
                pressed(id);
                continue;
            }
        }
        std::free(event);
    }
}

} // namespace molvik
