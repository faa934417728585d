#pragma once

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace molvik::remote {

// One key of the "input" channel: its wire code (the W3C UI Events code)
// and the XKB key name of the same physical key, which both the host (to
// find the server's keycode) and the viewer (to name a key it read) use.
struct KeyCode {
    const char* code;
    const char* xkbName;
};

// The 99 keys of the wire format.
const std::array<KeyCode, 99>& keyCodes();
// The table's index of a wire code or of an XKB key name; none outside it.
std::optional<int> keyIndexOfCode(QStringView code);
std::optional<int> keyIndexOfXkbName(QByteArrayView name);

// The host's parser of the viewer's input packets: each JSON packet becomes
// zero, one or two events, with the state that well-formed streams need
// (keys and buttons held, the last pointer position, click counts, the part
// of a scroll not yet posted). One per control session; not thread-safe.
class RemoteDisplayInput {
public:
    static constexpr int kPacketLimit = 256;

    // Modifier flags, computed as the wire format defines them (posting
    // through the display server derives its own from the keys held).
    enum Flag : std::uint64_t {
        shift = 0x20000,
        control = 0x40000,
        alternate = 0x80000,
        command = 0x100000,
        numericPad = 0x200000,
        secondaryFn = 0x800000,
    };

    struct Event {
        struct Key {
            int key = 0; // index into keyCodes()
            bool down = false;
            bool repeating = false;
            bool operator==(const Key&) const = default;
        };
        enum class MouseType { moved, down, up, dragged };
        struct Mouse {
            MouseType type = MouseType::moved;
            // The packet's button: 0 primary, 1 auxiliary (middle), 2 secondary.
            int button = 0;
            QPointF point;
            std::int64_t clicks = 0;
            bool operator==(const Mouse&) const = default;
        };
        struct Wheel {
            QPointF point;
            // Pixels, in the wire's sign turned back: positive y scrolls up.
            std::int32_t x = 0;
            std::int32_t y = 0;
            bool operator==(const Wheel&) const = default;
        };
        enum class Kind { key, mouse, wheel };
        Kind kind = Kind::key;
        Key key;
        Mouse mouse;
        Wheel wheel;
        std::uint64_t flags = 0;

        static Event ofKey(Key k, std::uint64_t flags);
        static Event ofMouse(Mouse m, std::uint64_t flags);
        static Event ofWheel(Wheel w, std::uint64_t flags);
        bool operator==(const Event& other) const;
    };

    // bounds: the shared display in the coordinates events are posted in;
    // clickInterval: the double-click interval in seconds.
    RemoteDisplayInput(QRectF bounds, double clickInterval);

    // The events of one message; now is the caller's monotonic time in seconds.
    std::vector<Event> receive(const QByteArray& packet, double now);
    // Releases everything held and clears the state.
    std::vector<Event> reset();

    const QRectF& bounds() const { return m_bounds; }
    const std::set<QString>& keys() const { return m_keys; }
    const std::vector<int>& buttons() const { return m_buttons; }
    const std::optional<QPointF>& cursor() const { return m_cursor; }
    double scrollX() const { return m_scrollX; }
    double scrollY() const { return m_scrollY; }

private:
    struct Click {
        int button = 0;
        QPointF point;
        double time = 0;
        std::int64_t count = 1;
    };

    std::uint64_t flags() const;
    std::optional<Event> key(const QString& code, bool down);
    Event move(QPointF point);
    std::optional<Event> press(int button, bool down, QPointF point, double now);

    QRectF m_bounds;
    double m_clickInterval = 0;
    std::set<QString> m_keys;
    std::vector<int> m_buttons;
    std::optional<QPointF> m_cursor;
    std::optional<Click> m_previousClick;
    double m_scrollX = 0;
    double m_scrollY = 0;
};

} // namespace molvik::remote
