/*
 * Turns the viewer's JSON packets into key, mouse and wheel events while tracking what is held
 * down. receive checks size, member count and value ranges, then passes the packet to reset, key,
 * move or press, or handles a scroll itself. A packet that fails a check yields no events and
 * leaves the state alone. Each event takes its modifier flags from the set of held keys, so that
 * set is updated before the event is built. reset replays the missing releases through the same
 * methods and then forgets the rest.
 */
#include "remote/protocol/RemoteDisplayInput.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

namespace molvik::remote {

namespace {

// The wire's codes with the XKB names of the same keys on a PC keyboard.
constexpr std::array<KeyCode, 99> kKeys{{
    {"KeyA", "AC01"},        {"KeyB", "AB05"},           {"KeyC", "AB03"},          {"KeyD", "AC03"},
    {"KeyE", "AD03"},        {"KeyF", "AC04"},           {"KeyG", "AC05"},          {"KeyH", "AC06"},
    {"KeyI", "AD08"},        {"KeyJ", "AC07"},           {"KeyK", "AC08"},          {"KeyL", "AC09"},
    {"KeyM", "AB07"},        {"KeyN", "AB06"},           {"KeyO", "AD09"},          {"KeyP", "AD10"},
    {"KeyQ", "AD01"},        {"KeyR", "AD04"},           {"KeyS", "AC02"},          {"KeyT", "AD05"},
    {"KeyU", "AD07"},        {"KeyV", "AB04"},           {"KeyW", "AD02"},          {"KeyX", "AB02"},
    {"KeyY", "AD06"},        {"KeyZ", "AB01"},           {"Digit0", "AE10"},        {"Digit1", "AE01"},
    {"Digit2", "AE02"},      {"Digit3", "AE03"},         {"Digit4", "AE04"},        {"Digit5", "AE05"},
    {"Digit6", "AE06"},      {"Digit7", "AE07"},         {"Digit8", "AE08"},        {"Digit9", "AE09"},
    {"Minus", "AE11"},       {"Equal", "AE12"},          {"BracketLeft", "AD11"},   {"BracketRight", "AD12"},
    {"Backslash", "BKSL"},   {"Semicolon", "AC10"},      {"Quote", "AC11"},         {"Comma", "AB08"},
    {"Period", "AB09"},      {"Slash", "AB10"},          {"Backquote", "TLDE"},     {"Enter", "RTRN"},
    {"Tab", "TAB"},          {"Space", "SPCE"},          {"Escape", "ESC"},         {"Backspace", "BKSP"},
    {"Delete", "DELE"},      {"Home", "HOME"},           {"End", "END"},            {"PageUp", "PGUP"},
    {"PageDown", "PGDN"},    {"ArrowUp", "UP"},          {"ArrowDown", "DOWN"},     {"ArrowLeft", "LEFT"},
    {"ArrowRight", "RGHT"},  {"ShiftLeft", "LFSH"},      {"ShiftRight", "RTSH"},    {"AltLeft", "LALT"},
    {"AltRight", "RALT"},    {"MetaLeft", "LWIN"},       {"MetaRight", "RWIN"},     {"ControlLeft", "LCTL"},
    {"ControlRight", "RCTL"}, {"F1", "FK01"},            {"F2", "FK02"},            {"F3", "FK03"},
    {"F4", "FK04"},          {"F5", "FK05"},             {"F6", "FK06"},            {"F7", "FK07"},
    {"F8", "FK08"},          {"F9", "FK09"},             {"F10", "FK10"},           {"F11", "FK11"},
    {"F12", "FK12"},         {"Numpad0", "KP0"},         {"Numpad1", "KP1"},        {"Numpad2", "KP2"},
    {"Numpad3", "KP3"},      {"Numpad4", "KP4"},         {"Numpad5", "KP5"},        {"Numpad6", "KP6"},
    {"Numpad7", "KP7"},      {"Numpad8", "KP8"},         {"Numpad9", "KP9"},        {"NumpadDecimal", "KPDL"},
    {"NumpadEnter", "KPEN"}, {"NumpadAdd", "KPAD"},      {"NumpadSubtract", "KPSU"}, {"NumpadDivide", "KPDV"},
    {"NumpadMultiply", "KPMU"}, {"NumpadEqual", "KPEQ"}, {"IntlBackslash", "LSGT"},
}};

// Left and right keys share one flag, so releasing one while the other is held leaves it set. Zero
// also tells key() that the code is no modifier.
std::uint64_t modifierFlag(QStringView code)
{
    using F = RemoteDisplayInput::Flag;
    if (code == u"ShiftLeft" || code == u"ShiftRight")
        return F::shift;
    if (code == u"ControlLeft" || code == u"ControlRight")
        return F::control;
    if (code == u"AltLeft" || code == u"AltRight")
        return F::alternate;
    if (code == u"MetaLeft" || code == u"MetaRight")
        return F::command;
    return 0;
}

// Flags that belong to the key itself, whatever else is held: ArrowUp gets both, 0x200000 |
// 0x800000 = 0xA00000. The "F" prefix matches just F1 to F12, because key() has already refused
// codes outside the table.
std::uint64_t keyOnlyFlags(QStringView code)
{
    using F = RemoteDisplayInput::Flag;
    std::uint64_t flags = 0;
    if (code.startsWith(u"Arrow") || code.startsWith(u"Numpad"))
        flags |= F::numericPad;
    if (code.startsWith(u"F") || code.startsWith(u"Arrow") || code == u"Delete" || code == u"Home" ||
        code == u"End" || code == u"PageUp" || code == u"PageDown")
        flags |= F::secondaryFn;
    return flags;
}

// The number rule: present, a JSON number (never a boolean), finite, in range.
std::optional<double> number(const QJsonObject& object, const char* name, double low, double high)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isDouble())
        return std::nullopt;
    const double n = value.toDouble();
    // NaN would pass both range comparisons, so finiteness needs its own test.
    if (!std::isfinite(n) || n < low || n > high)
        return std::nullopt;
    return n;
}

} // namespace

// Key events carry a position in this table, so reordering its rows changes what an index means.
const std::array<KeyCode, 99>& keyCodes()
{
    return kKeys;
}

// Matches the exact spelling, case included: "KeyA" gives 0, "keya" gives none.
std::optional<int> keyIndexOfCode(QStringView code)
{
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (code == QLatin1String(kKeys[i].code))
            return int(i);
    return std::nullopt;
}

// Gives the same index as the wire code of that row, so "AC01" and "KeyA" both lead to 0 and
// either name can be turned into the other.
std::optional<int> keyIndexOfXkbName(QByteArrayView name)
{
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (name == QByteArrayView(kKeys[i].xkbName))
            return int(i);
    return std::nullopt;
}

RemoteDisplayInput::Event RemoteDisplayInput::Event::ofKey(Key k, std::uint64_t flags)
{
    Event e;
    e.kind = Kind::key;
    e.key = k;
    e.flags = flags;
    return e;
}

RemoteDisplayInput::Event RemoteDisplayInput::Event::ofMouse(Mouse m, std::uint64_t flags)
{
    Event e;
    e.kind = Kind::mouse;
    e.mouse = m;
    e.flags = flags;
    return e;
}

RemoteDisplayInput::Event RemoteDisplayInput::Event::ofWheel(Wheel w, std::uint64_t flags)
{
    Event e;
    e.kind = Kind::wheel;
    e.wheel = w;
    e.flags = flags;
    return e;
}

// Compares just the payload that kind selects; the other two are left at their defaults by the
// factories and carry no meaning.
bool RemoteDisplayInput::Event::operator==(const Event& other) const
{
    if (kind != other.kind || flags != other.flags)
        return false;
    switch (kind) {
    case Kind::key:
        return key == other.key;
    case Kind::mouse:
        return mouse == other.mouse;
    case Kind::wheel:
        return wheel == other.wheel;
    }
    return false;
}

RemoteDisplayInput::RemoteDisplayInput(QRectF bounds, double clickInterval)
    : m_bounds(bounds), m_clickInterval(clickInterval)
{
}

// Worked out afresh from the held keys on each call, so there is no separate modifier state to
// keep in step.
std::uint64_t RemoteDisplayInput::flags() const
{
    std::uint64_t flags = 0;
    for (const QString& code : m_keys)
        flags |= modifierFlag(code);
    return flags;
}

std::vector<RemoteDisplayInput::Event> RemoteDisplayInput::receive(const QByteArray& packet, double now)
{
    // Checked before parsing, so an oversized packet costs no JSON work; exactly 256 bytes is
    // still accepted.
    if (packet.size() > kPacketLimit)
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(packet, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    const QJsonValue typeValue = object.value(QLatin1String("type"));
    if (object.isEmpty() || !typeValue.isString())
        return {};
    const QString type = typeValue.toString();
    // Each type demands its exact member count, so a packet with an extra or missing field is
    // ignored.
    const qsizetype members = object.size();

    if (type == u"reset" && members == 1)
        return reset();
    if (type == u"key" && members == 3) {
        const QJsonValue code = object.value(QLatin1String("code"));
        const QJsonValue down = object.value(QLatin1String("down"));
        // A key packet whose fields have the wrong types falls through and matches none of the
        // branches below, so it ends as no events.
        if (code.isString() && down.isBool()) {
            if (auto event = key(code.toString(), down.toBool()))
                return {*event};
            return {};
        }
    }
    const auto x = number(object, "x", 0, 1);
    const auto y = number(object, "y", 0, 1);
    if (!x || !y)
        return {};
    // x and y are fractions of the display. On one that starts at 0 and is 1920 wide, 0.5 gives
    // 960, while 1 would give 1920, just past the edge, and is held to 1919.
    const QPointF point(std::min(m_bounds.left() + m_bounds.width() * *x, m_bounds.right() - 1),
                        std::min(m_bounds.top() + m_bounds.height() * *y, m_bounds.bottom() - 1));

    if (type == u"move" && members == 3)
        return {move(point)};
    if ((type == u"down" || type == u"up") && members == 4) {
        const auto button = number(object, "button", 0, 2);
        // Buttons are whole numbers; 1.5 is refused here, since the cast below would quietly make
        // it 1.
        if (!button || std::floor(*button) != *button)
            return {};
        if (auto event = press(int(*button), type == u"down", point, now))
            return {*event};
        return {};
    }
    if (type == u"scroll" && members == 5) {
        const auto dx = number(object, "dx", -8192, 8192);
        const auto dy = number(object, "dy", -8192, 8192);
        if (!dx || !dy)
            return {};
        // Subtracting flips the wire's sign, and fractions add up across packets. Two scrolls with
        // dy 0.6 bring the sum to -0.6, which posts nothing, then to -1.2, which posts -1 and
        // keeps -0.2.
        m_scrollX -= *dx;
        m_scrollY -= *dy;
        const auto ix = std::int32_t(std::trunc(m_scrollX));
        const auto iy = std::int32_t(std::trunc(m_scrollY));
        // Nothing whole to post yet: the fraction stays for the next packet, and the pointer is
        // not moved either.
        if (ix == 0 && iy == 0)
            return {};
        m_scrollX -= ix;
        m_scrollY -= iy;
        std::vector<Event> events;
        // The pointer has to be at the scroll point before the wheel event, so a move goes first
        // if it is elsewhere or unknown. With a button held, that move comes out as a drag.
        if (!m_cursor || *m_cursor != point)
            events.push_back(move(point));
        events.push_back(Event::ofWheel({point, ix, iy}, flags()));
        return events;
    }
    return {};
}

std::optional<RemoteDisplayInput::Event> RemoteDisplayInput::key(const QString& code, bool down)
{
    // Codes outside the table are dropped before the state changes, so m_keys holds table codes
    // alone; reset relies on that.
    const auto index = keyIndexOfCode(code);
    if (!index)
        return std::nullopt;
    bool repeating = false;
    if (down) {
        // A second press of a held key is an auto-repeat and is passed on as one; for a modifier
        // it is dropped.
        if (m_keys.contains(code)) {
            if (modifierFlag(code))
                return std::nullopt;
            repeating = true;
        }
        m_keys.insert(code);
    } else if (m_keys.erase(code) == 0) {
        // A release without a matching press yields nothing.
        return std::nullopt;
    }
    // The flags are read after the set has changed: pressing ShiftLeft alone carries the shift
    // flag, and releasing it does not.
    return Event::ofKey({*index, down, repeating}, flags() | keyOnlyFlags(code));
}

RemoteDisplayInput::Event RemoteDisplayInput::move(QPointF point)
{
    m_cursor = point;
    // With several buttons held, the drag is reported for the one pressed last among those still
    // down, with the click count of the latest press.
    if (!m_buttons.empty()) {
        const std::int64_t clicks = m_previousClick ? m_previousClick->count : 1;
        return Event::ofMouse({Event::MouseType::dragged, m_buttons.back(), point, clicks}, flags());
    }
    return Event::ofMouse({Event::MouseType::moved, 0, point, 0}, flags());
}

std::optional<RemoteDisplayInput::Event> RemoteDisplayInput::press(int button, bool down, QPointF point, double now)
{
    const bool held = std::find(m_buttons.begin(), m_buttons.end(), button) != m_buttons.end();
    // Drops a press of a button already held and a release of one that is not, so presses and
    // releases stay paired.
    if (down == held)
        return std::nullopt;
    m_cursor = point;
    if (down) {
        m_buttons.push_back(button);
        std::int64_t count = 1;
        // Each press is compared with the one before it, not with the first of the series. With an
        // interval of 0.5 s, presses at 10.0, 10.3 and 10.6 on one spot count 1, 2, 3, although
        // the first and third are 0.6 s apart. A move of more than 4 units on either axis, or
        // another button, starts again at 1, and a fourth quick press stays at 3.
        if (m_previousClick && m_previousClick->button == button && now - m_previousClick->time <= m_clickInterval &&
            std::abs(point.x() - m_previousClick->point.x()) <= 4 &&
            std::abs(point.y() - m_previousClick->point.y()) <= 4)
            count = std::min<std::int64_t>(m_previousClick->count + 1, 3);
        m_previousClick = Click{button, point, now, count};
        return Event::ofMouse({Event::MouseType::down, button, point, count}, flags());
    }
    std::erase(m_buttons, button);
    // The release repeats the count of the latest press, so the up event of a double click also
    // says 2.
    const std::int64_t clicks = m_previousClick ? m_previousClick->count : 1;
    return Event::ofMouse({Event::MouseType::up, button, point, clicks}, flags());
}

std::vector<RemoteDisplayInput::Event> RemoteDisplayInput::reset()
{
    std::vector<Event> events;
    while (!m_keys.empty()) {
        // A copy is needed: key() erases the element from the set and goes on using the code
        // afterwards. Keys leave in the set's sorted order, so with KeyA and ShiftLeft held, KeyA
        // is released first and still carries the shift flag.
        const QString code = *m_keys.begin();
        if (auto event = key(code, false))
            events.push_back(*event);
    }
    // press() sets the cursor whenever it adds a button, so a held button implies a known
    // position. Each release removes its button, which ends the loop; the time of 0 is not used
    // for releases.
    if (m_cursor) {
        const QPointF at = *m_cursor;
        while (!m_buttons.empty())
            if (auto event = press(m_buttons.back(), false, at, 0))
                events.push_back(*event);
    }
    m_buttons.clear();
    // Cleared after the releases, because each of them stores the cursor again. With the last
    // click forgotten, the next press counts as 1.
    m_cursor.reset();
    m_previousClick.reset();
    m_scrollX = 0;
    m_scrollY = 0;
    return events;
}

} // namespace molvik::remote
