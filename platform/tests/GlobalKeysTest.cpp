#include "platform/linux/X11GlobalKeys.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"

#include <gtest/gtest.h>

#include <vector>

// Last: Xlib's macros clash with names in the headers above.
#include "platform/tests/XTestKeyboard.h"

using namespace molvik;
using molvik::test::pumpUntil;

namespace {

const QKeyCombination kSeven(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_7);
const QKeyCombination kEight(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_8);
} // namespace

TEST(X11GlobalKeys, GrabsReportPressesAndATakenCombinationIsRefused)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        MOLVIK_NEEDS_SERVICE("needs an X11 display");
    test::XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.display);
    if (!keyboard.usable())
        MOLVIK_NEEDS_SERVICE("needs the XTEST extension");

    X11GlobalKeys keys;
    std::vector<int> pressed;
    ASSERT_TRUE(keys.listen([&](int id) { pressed.push_back(id); }));
    ASSERT_TRUE(keys.add(1, kSeven));
    ASSERT_TRUE(keys.add(2, kEight));

    keyboard.chord({XK_Control_L, XK_Shift_L, XK_8});
    ASSERT_TRUE(pumpUntil([&] { return pressed.size() == 1; }));
    EXPECT_EQ(pressed.back(), 2);
    // Caps Lock on still reads as the same combination.
    keyboard.chord({XK_Caps_Lock});
    keyboard.chord({XK_Control_L, XK_Shift_L, XK_7});
    keyboard.chord({XK_Caps_Lock});
    ASSERT_TRUE(pumpUntil([&] { return pressed.size() == 2; }));
    EXPECT_EQ(pressed.back(), 1);

    // Another client holds Ctrl+Shift+7 now: it is refused, and nothing of
    // the refused combination stays grabbed.
    X11GlobalKeys other;
    std::vector<int> otherPressed;
    ASSERT_TRUE(other.listen([&](int id) { otherPressed.push_back(id); }));
    EXPECT_FALSE(other.add(1, kSeven));

    // Once we let go, the other client can take it.
    keys.remove(1);
    EXPECT_TRUE(other.add(1, kSeven));
    keyboard.chord({XK_Control_L, XK_Shift_L, XK_7});
    ASSERT_TRUE(pumpUntil([&] { return otherPressed.size() == 1; }));
    EXPECT_EQ(pressed.size(), 2u);

    keys.stop();
    EXPECT_FALSE(keys.add(2, kEight)) << "not listening";
}

TEST(X11GlobalKeys, NoDisplayMeansNoGlobalKeys)
{
    X11GlobalKeys keys(":987654");
    EXPECT_FALSE(keys.listen([](int) {}));
    EXPECT_FALSE(keys.add(1, kSeven));
}
