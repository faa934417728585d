#include "platform/HoldKey.h"
#include "platform/linux/XInputHoldKey.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"

#include <gtest/gtest.h>

#include <vector>

// Last: Xlib's macros clash with names in the headers above.
#include "platform/tests/XTestKeyboard.h"

using namespace molvik;
using molvik::test::pumpUntil;

namespace {
struct Seen {
    bool down;
    KeyModifiers others;
    bool operator==(const Seen&) const = default;
};

} // namespace

TEST(HoldKey, NamesAndLabelsRoundTrip)
{
    for (HoldKey key : holdKeys())
        EXPECT_EQ(holdKeyNamed(holdKeyName(key)), key);
    EXPECT_FALSE(holdKeyNamed("fn"));
    EXPECT_EQ(holdKeyLabel(), "Right Ctrl");
    setCurrentHoldKey(HoldKey::rightAlt);
    EXPECT_EQ(holdKeyLabel(), "Right Alt");
    setCurrentHoldKey(HoldKey::rightCtrl);
}

TEST(XInputHoldKey, SeesTheKeyWithoutTheFocusAndTellsTheOtherModifiers)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        MOLVIK_NEEDS_SERVICE("needs an X11 display");
    test::XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.display);
    if (!keyboard.usable())
        MOLVIK_NEEDS_SERVICE("needs the XTEST extension");

    XInputHoldKey monitor;
    std::vector<Seen> seen;
    int chords = 0;
    ASSERT_TRUE(monitor.install(
        HoldKey::rightCtrl, [&](bool down, KeyModifiers others) { seen.push_back({down, others}); },
        [&] { ++chords; }));
    EXPECT_TRUE(monitor.installed());

    keyboard.key(XK_Control_R, true);
    // Reading the keyboard first pulls the press into Xlib's queue, out of
    // the socket's sight; it must still be reported.
    EXPECT_TRUE(monitor.held());
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 1; }));
    // The hold key itself is not one of the other modifiers.
    EXPECT_EQ(seen.back(), (Seen{true, {}}));
    EXPECT_FALSE(monitor.modifiers().any());
    keyboard.key(XK_Control_R, false);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.back(), (Seen{false, {}}));
    EXPECT_FALSE(monitor.held());

    // Alt then the key: the press names Alt; the left Ctrl is another key.
    keyboard.key(XK_Alt_L, true);
    keyboard.key(XK_Control_L, true);
    keyboard.key(XK_Control_R, true);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen.back(), (Seen{true, {.control = true, .alt = true}}));
    EXPECT_TRUE(monitor.modifiers().alt);
    keyboard.key(XK_Control_R, false);
    keyboard.key(XK_Control_L, false);
    keyboard.key(XK_Alt_L, false);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 4; }));
    // Keys already down when the hold key went down are no chord.
    EXPECT_EQ(chords, 0);

    // Another key during the hold is a shortcut; its auto-repeat and the keys
    // pressed after the hold key is up are not further chords.
    keyboard.key(XK_Control_R, true);
    keyboard.key(XK_c, true);
    keyboard.key(XK_c, true);
    ASSERT_TRUE(pumpUntil([&] { return chords == 1; }));
    keyboard.key(XK_c, false);
    keyboard.key(XK_Control_R, false);
    keyboard.key(XK_c, true);
    keyboard.key(XK_c, false);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 6; }));
    EXPECT_EQ(chords, 1);

    // While another program grabs the keyboard, the hold and the chord still arrive.
    {
        test::XTestKeyboard grabber;
        ASSERT_EQ(XGrabKeyboard(grabber.display, DefaultRootWindow(grabber.display), False, GrabModeAsync,
                                GrabModeAsync, CurrentTime),
                  GrabSuccess);
        XSync(grabber.display, False);
        keyboard.key(XK_Control_R, true);
        keyboard.key(XK_Left, true);
        ASSERT_TRUE(pumpUntil([&] { return chords == 2 && seen.size() == 7; }));
        keyboard.key(XK_Left, false);
        keyboard.key(XK_Control_R, false);
        ASSERT_TRUE(pumpUntil([&] { return seen.size() == 8; }));
        XUngrabKeyboard(grabber.display, CurrentTime);
        XSync(grabber.display, False);
    }

    // Removed, it reports nothing more.
    monitor.remove();
    keyboard.key(XK_Control_R, true);
    keyboard.key(XK_Control_R, false);
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(seen.size(), 8u);
}

TEST(XInputHoldKey, WithoutAnXServerItSaysSo)
{
    XInputHoldKey monitor(":987");
    EXPECT_FALSE(monitor.install(HoldKey::rightCtrl, [](bool, KeyModifiers) {}, [] {}));
    EXPECT_FALSE(monitor.installed());
    EXPECT_FALSE(monitor.held());
}
