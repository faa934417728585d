// The host's parser of input packets: the exact member sets, the number
// rule, the held state and the events each packet turns into.
#include "remote/protocol/RemoteDisplayInput.h"

#include <gtest/gtest.h>

using namespace molvik::remote;
using Event = RemoteDisplayInput::Event;
using Mouse = Event::MouseType;

namespace {

// The origin is off zero and the sides differ, so a position that forgets the offset or swaps the
// axes gives a wrong number. x runs from 100 to 1100, y from 50 to 850.
const QRectF kBounds(100, 50, 1000, 800);

// The code must be in the key table, since the lookup's result is dereferenced unchecked. Going
// through this lookup keeps the expectations below free of the table's order.
int keyOf(const char* code)
{
    return *keyIndexOfCode(QString::fromLatin1(code));
}

// Builds exactly the three members a key packet may have. The code is pasted in without JSON
// escaping, so it must hold no quote or backslash.
QByteArray keyPacket(const char* code, bool down)
{
    return QByteArray("{\"type\":\"key\",\"code\":\"") + code + "\",\"down\":" + (down ? "true" : "false") + "}";
}

// Without a time a packet arrives at 0. Where the time between clicks matters, the tests pass
// their own.
std::vector<Event> feed(RemoteDisplayInput& input, const QByteArray& packet, double now = 0)
{
    return input.receive(packet, now);
}

} // namespace

// The sets drop duplicates, so 99 entries in each mean 99 different codes and 99 different XKB
// names; two keys sharing a name would leave that set short.
TEST(RemoteDisplayInput, KeyTableIsTheWiresNinetyNineDistinctKeys)
{
    std::set<QString> codes;
    std::set<QByteArray> names;
    for (const KeyCode& key : keyCodes()) {
        codes.insert(QLatin1String(key.code));
        names.insert(QByteArray(key.xkbName));
    }
    EXPECT_EQ(codes.size(), 99u);
    EXPECT_EQ(names.size(), 99u);
    EXPECT_EQ(QByteArray(keyCodes()[std::size_t(keyOf("KeyA"))].xkbName), "AC01");
    EXPECT_EQ(QByteArray(keyCodes()[std::size_t(keyOf("IntlBackslash"))].xkbName), "LSGT");
    // Looked up by either name a key must give the same index, since an event names its key by
    // index.
    EXPECT_EQ(keyIndexOfXkbName("LWIN"), keyIndexOfCode(u"MetaLeft"));
    // CapsLock is absent under both of its names, so a packet for it fails as an unknown key; the
    // malformed packets below rely on that.
    EXPECT_FALSE(keyIndexOfCode(u"CapsLock"));
    EXPECT_FALSE(keyIndexOfXkbName("CAPS"));
}

TEST(RemoteDisplayInput, MalformedPacketsYieldNothing)
{
    const QByteArray valid = R"({"type":"move","x":0.5,"y":0.5})";
    // The valid packet has 31 bytes: 30 of them, 226 spaces and the brace make 257. Spaces before
    // the closing brace are legal JSON, so the length alone causes the rejection.
    const QByteArray padded = valid.left(valid.size() - 1) + QByteArray(257 - valid.size(), ' ') + "}";
    ASSERT_EQ(padded.size(), 257);
    // After the length come broken JSON, a root that is no object, and members that are missing,
    // extra, wrongly typed or out of range. Types are strict: true and "0.5" don't pass for x, nor
    // 1 for down.
    const QByteArray cases[] = {
        padded,
        "not json",
        "[1,2]",
        "{}",
        R"({"type":1})",
        R"({"type":"reset","x":0})",
        R"({"type":"key","code":"KeyA","down":1})",
        R"({"type":"key","code":"CapsLock","down":true})",
        R"({"type":"key","code":"KeyA","down":true,"x":0})",
        R"({"type":"move","x":1.0001,"y":0})",
        R"({"type":"move","x":-0.1,"y":0})",
        R"({"type":"move","x":true,"y":0})",
        R"({"type":"move","x":"0.5","y":0})",
        R"({"type":"move","x":0.5})",
        R"({"type":"move","x":0.5,"y":0.5,"z":1})",
        R"({"type":"down","x":0.5,"y":0.5,"button":1.5})",
        R"({"type":"down","x":0.5,"y":0.5,"button":3})",
        R"({"type":"down","x":0.5,"y":0.5})",
        R"({"type":"scroll","x":0.5,"y":0.5,"dx":8192.5,"dy":0})",
        R"({"type":"scroll","x":0.5,"y":0.5,"dx":0})",
        R"({"type":"jump","x":0.5,"y":0.5})",
    };
    for (const QByteArray& packet : cases) {
        // A fresh parser for each packet, so the cursor and fractions checked below can come from
        // this packet alone. A rejected packet must leave that state untouched as well as yield no
        // event.
        RemoteDisplayInput input(kBounds, 0.5);
        EXPECT_TRUE(feed(input, packet).empty()) << packet.constData();
        EXPECT_FALSE(input.cursor()) << packet.constData();
        EXPECT_EQ(input.scrollX(), 0) << packet.constData();
    }
    // A valid packet just within the limit still counts.
    RemoteDisplayInput input(kBounds, 0.5);
    // One space fewer than above: 30 bytes, 225 spaces and the brace make 256.
    const QByteArray atLimit = valid.left(valid.size() - 1) + QByteArray(256 - valid.size(), ' ') + "}";
    EXPECT_EQ(feed(input, atLimit).size(), 1u);
}

TEST(RemoteDisplayInput, KeysTrackWhatIsHeld)
{
    // One parser serves the whole test, so each expectation rests on the packets before it, in
    // this order.
    RemoteDisplayInput input(kBounds, 0.5);
    using K = Event::Key;
    // The flags tell which modifiers are held once the packet is applied: the press of Shift
    // already carries shift, and its release at the end carries 0.
    EXPECT_EQ(feed(input, keyPacket("ShiftLeft", true)),
              std::vector<Event>{Event::ofKey(K{keyOf("ShiftLeft"), true, false}, RemoteDisplayInput::shift)});
    // A second down for a held modifier is dropped; for another key it repeats.
    EXPECT_TRUE(feed(input, keyPacket("ShiftLeft", true)).empty());
    EXPECT_EQ(feed(input, keyPacket("KeyA", true)),
              std::vector<Event>{Event::ofKey(K{keyOf("KeyA"), true, false}, RemoteDisplayInput::shift)});
    // The last member of the key marks a repeat, set because KeyA is still down from the packet
    // before.
    EXPECT_EQ(feed(input, keyPacket("KeyA", true)),
              std::vector<Event>{Event::ofKey(K{keyOf("KeyA"), true, true}, RemoteDisplayInput::shift)});
    // KeyB was not down, so its release has nothing to undo and is dropped.
    EXPECT_TRUE(feed(input, keyPacket("KeyB", false)).empty());
    EXPECT_EQ(feed(input, keyPacket("ShiftLeft", false)),
              std::vector<Event>{Event::ofKey(K{keyOf("ShiftLeft"), false, false}, 0)});
}

TEST(RemoteDisplayInput, KeyOnlyFlags)
{
    const struct {
        const char* code;
        std::uint64_t flags;
    } cases[] = {
        {"ArrowLeft", RemoteDisplayInput::numericPad | RemoteDisplayInput::secondaryFn},
        {"F5", RemoteDisplayInput::secondaryFn},
        {"Home", RemoteDisplayInput::secondaryFn},
        {"Numpad5", RemoteDisplayInput::numericPad},
        {"KeyF", 0},
    };
    for (const auto& c : cases) {
        // A fresh parser, so no modifier held from another case adds its flag. The whole flag word
        // is compared, which also catches a flag too many.
        RemoteDisplayInput input(kBounds, 0.5);
        const auto events = feed(input, keyPacket(c.code, true));
        ASSERT_EQ(events.size(), 1u) << c.code;
        EXPECT_EQ(events[0].flags, c.flags) << c.code;
    }
}

TEST(RemoteDisplayInput, PositionsLandInsideTheBounds)
{
    RemoteDisplayInput input(kBounds, 0.5);
    // The far corner would be 100 + 1000 = 1100 and 50 + 800 = 850, just past the last pixel, so
    // it is pulled back to 1099 and 849.
    auto events = feed(input, R"({"type":"move","x":1,"y":1})");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mouse, (Event::Mouse{Mouse::moved, 0, QPointF(1099, 849), 0}));
    // x of 0 is the left edge itself; y is 50 + 0.5 × 800 = 450.
    events = feed(input, R"({"type":"move","x":0,"y":0.5})");
    EXPECT_EQ(events[0].mouse.point, QPointF(100, 450));
}

TEST(RemoteDisplayInput, ClickCounting)
{
    const double interval = 0.5;
    // The downs land at x = 500 + offset. 3 points and 0.2 s apart count as a double click; 5
    // points, 0.6 s against the interval of 0.5, or another button start again at 1. A fourth
    // quick click stays at 3.
    const struct {
        const char* name;
        std::vector<std::tuple<int, double, double>> downs; // button, x pixel offset, time
        std::vector<std::int64_t> counts;
    } cases[] = {
        {"3 points apart", {{0, 0, 0}, {0, 3, 0.2}}, {1, 2}},
        {"5 points apart", {{0, 0, 0}, {0, 5, 0.2}}, {1, 1}},
        {"too slow", {{0, 0, 0}, {0, 0, 0.6}}, {1, 1}},
        {"four quick", {{0, 0, 0}, {0, 0, 0.1}, {0, 0, 0.2}, {0, 0, 0.3}}, {1, 2, 3, 3}},
        {"other button", {{0, 0, 0}, {2, 0, 0.1}}, {1, 1}},
    };
    for (const auto& c : cases) {
        RemoteDisplayInput input(QRectF(0, 0, 1000, 1000), interval);
        std::vector<std::int64_t> counts;
        for (const auto& [button, dx, time] : c.downs) {
            // Seventeen significant digits bring a double back from text unchanged, so rounding
            // can't alter the distance between two clicks.
            const QByteArray at = QByteArray::number((500 + dx) / 1000.0, 'g', 17);
            const QByteArray down = "{\"type\":\"down\",\"x\":" + at + ",\"y\":0.5,\"button\":" +
                                    QByteArray::number(button) + "}";
            const QByteArray up = "{\"type\":\"up\",\"x\":" + at + ",\"y\":0.5,\"button\":" +
                                  QByteArray::number(button) + "}";
            const auto events = input.receive(down, time);
            ASSERT_EQ(events.size(), 1u) << c.name;
            counts.push_back(events[0].mouse.clicks);
            // The button has to come up before the next down, because a second down of a held
            // button yields no event and the check for one event would fail.
            input.receive(up, time);
        }
        EXPECT_EQ(counts, c.counts) << c.name;
    }
}

TEST(RemoteDisplayInput, ButtonsAndDrags)
{
    RemoteDisplayInput input(QRectF(0, 0, 1000, 1000), 0.5);
    // Button 1.0 is the middle one; a second down of a held button is dropped.
    auto events = feed(input, R"({"type":"down","x":0.5,"y":0.5,"button":1.0})");
    // 1.0 counts as a whole number and gives button 1, while 1.5 is refused among the malformed
    // packets.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mouse.type, Mouse::down);
    EXPECT_EQ(events[0].mouse.button, 1);
    EXPECT_TRUE(feed(input, R"({"type":"down","x":0.5,"y":0.5,"button":1})").empty());
    EXPECT_TRUE(feed(input, R"({"type":"up","x":0.5,"y":0.5,"button":0})").empty());
    // Lets the middle button go, so the left one is the only button held when the drag comes.
    feed(input, R"({"type":"up","x":0.5,"y":0.5,"button":1})");

    // A move with the button held after a double click drags with 2 clicks.
    feed(input, R"({"type":"down","x":0.1,"y":0.1,"button":0})", 1.0);
    feed(input, R"({"type":"up","x":0.1,"y":0.1,"button":0})", 1.0);
    // 0.1 s after the first down and at the same point, so this one counts as 2.
    feed(input, R"({"type":"down","x":0.1,"y":0.1,"button":0})", 1.1);
    // No time is given, so the move comes in at 0, yet the drag takes its count from the last
    // down.
    events = feed(input, R"({"type":"move","x":0.2,"y":0.2})");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mouse, (Event::Mouse{Mouse::dragged, 0, QPointF(200, 200), 2}));
}

TEST(RemoteDisplayInput, ScrollKeepsItsFractions)
{
    RemoteDisplayInput input(QRectF(0, 0, 1000, 1000), 0.5);
    // Sets the last point to the spot scrolled at below; otherwise the first scroll would yield a
    // move and not come back empty.
    feed(input, R"({"type":"move","x":0.5,"y":0.5})");
    const QByteArray small = R"({"type":"scroll","x":0.5,"y":0.5,"dx":0,"dy":0.4})";
    EXPECT_TRUE(feed(input, small).empty());
    EXPECT_TRUE(feed(input, small).empty());
    // 0.4 three times is 1.2: one whole unit goes out with its sign turned, as -1, and the rest
    // stays behind as -0.2.
    const auto events = feed(input, small);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].wheel, (Event::Wheel{QPointF(500, 500), 0, -1}));
    EXPECT_NEAR(input.scrollY(), -0.2, 1e-9);

    // Away from the last point a move comes first; 8192 passes; a rejected
    // delta leaves the fractions as they were.
    auto moved = feed(input, R"({"type":"scroll","x":0.25,"y":0.5,"dx":8192,"dy":0})");
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].kind, Event::Kind::mouse);
    EXPECT_EQ(moved[1].wheel.x, -8192);
    // dy of 5 would be valid alone, but dx is half a unit over the limit and takes the whole
    // packet with it.
    EXPECT_TRUE(feed(input, R"({"type":"scroll","x":0.25,"y":0.5,"dx":8192.5,"dy":5})").empty());
    EXPECT_NEAR(input.scrollY(), -0.2, 1e-9);
}

TEST(RemoteDisplayInput, ResetReleasesKeysThenButtons)
{
    RemoteDisplayInput input(QRectF(0, 0, 1000, 1000), 0.5);
    feed(input, keyPacket("MetaLeft", true));
    feed(input, keyPacket("KeyC", true));
    feed(input, R"({"type":"down","x":0.5,"y":0.5,"button":0})");
    feed(input, R"({"type":"down","x":0.5,"y":0.5,"button":2})");
    const auto events = feed(input, R"({"type":"reset"})");
    ASSERT_EQ(events.size(), 4u);
    // KeyC comes up while MetaLeft is still down, so its release carries command; the release of
    // MetaLeft itself then carries no flag.
    EXPECT_EQ(events[0], Event::ofKey({keyOf("KeyC"), false, false}, RemoteDisplayInput::command));
    EXPECT_EQ(events[1], Event::ofKey({keyOf("MetaLeft"), false, false}, 0));
    EXPECT_EQ(events[2].mouse.button, 2);
    EXPECT_EQ(events[3].mouse.button, 0);
    EXPECT_TRUE(input.keys().empty());
    EXPECT_TRUE(input.buttons().empty());

    // With nothing held it yields nothing, but the next scroll moves first.
    feed(input, R"({"type":"move","x":0.5,"y":0.5})");
    EXPECT_TRUE(input.reset().empty());
    // The point is the one just moved to, so without the reset this would be a lone wheel event;
    // the move comes first because the reset forgot the position.
    EXPECT_EQ(feed(input, R"({"type":"scroll","x":0.5,"y":0.5,"dx":0,"dy":-3})").size(), 2u);
}
