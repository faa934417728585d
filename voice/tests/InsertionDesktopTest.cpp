#include "voice/tests/InsertionDesktop.h"

#include <gtest/gtest.h>

namespace molvik {
namespace {

// One real paste: another process's field, read over the accessibility
// bus, our text on the X clipboard and the keys through XTEST.
TEST(InsertionDesktop, APasteLandsAtTheCaretAndLeavesTheUsersTextAlone)
{
    test::InsertionDesktop desktop;
    ASSERT_EQ(desktop.problem(), QString());
    ASSERT_TRUE(desktop.openField(QStringLiteral("Dear team, regards"), 11));
    const QString words = QStringLiteral("the café in 東京 opens at 9 🎉 ");
    const test::InsertionDesktop::Result result = desktop.insertWithProbe(words);
    EXPECT_EQ(result.outcome, QStringLiteral("inserted"));
    EXPECT_EQ(desktop.waitForField(QStringLiteral("Dear team, ") + words + QStringLiteral("regards")).text,
              QStringLiteral("Dear team, ") + words + QStringLiteral("regards"));
}

TEST(InsertionDesktop, APasswordEntryGetsNothing)
{
    test::InsertionDesktop desktop;
    ASSERT_EQ(desktop.problem(), QString());
    ASSERT_TRUE(desktop.openField(QStringLiteral("hunter2"), 7, true));
    EXPECT_EQ(desktop.insertWithProbe(QStringLiteral("spoken words")).outcome, QStringLiteral("lostField"));
    EXPECT_EQ(desktop.waitForField(QStringLiteral("never"), 300).text, QStringLiteral("hunter2"));
}

} // namespace
} // namespace molvik
