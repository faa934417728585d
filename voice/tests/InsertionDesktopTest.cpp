#include "voice/tests/InsertionDesktop.h"

#include <gtest/gtest.h>

namespace molvik {
namespace {

using Toolkit = test::InsertionDesktop::Toolkit;

class InsertionDesktopTest : public ::testing::TestWithParam<Toolkit> {};

// Real pastes: another process's field, read over the accessibility bus,
// our text on the X clipboard and the keys through XTEST, in a Qt program
// and in a GTK one.
TEST_P(InsertionDesktopTest, APasteLandsAtTheCaretAndLeavesTheUsersTextAlone)
{
    test::InsertionDesktop desktop;
    ASSERT_EQ(desktop.problem(), QString());
    ASSERT_TRUE(desktop.openField(QStringLiteral("Dear team, regards"), 11, false, GetParam()));
    const QString words = QStringLiteral("the café in 東京 opens at 9 🎉 ");
    const test::InsertionDesktop::Result result = desktop.insertWithProbe(words);
    EXPECT_EQ(result.outcome, QStringLiteral("inserted"));
    const QString expected = QStringLiteral("Dear team, ") + words + QStringLiteral("regards");
    EXPECT_EQ(desktop.waitForField(expected).text, expected);
}

TEST_P(InsertionDesktopTest, WordsAreSpacedFromTheWordsAroundTheCaret)
{
    test::InsertionDesktop desktop;
    ASSERT_EQ(desktop.problem(), QString());
    ASSERT_TRUE(desktop.openField(QStringLiteral("Before:regards"), 7, false, GetParam()));
    EXPECT_EQ(desktop.insertWithProbe(QStringLiteral("Outlook is ready.")).outcome, QStringLiteral("inserted"));
    const QString expected = QStringLiteral("Before: Outlook is ready. regards");
    EXPECT_EQ(desktop.waitForField(expected).text, expected);
}

INSTANTIATE_TEST_SUITE_P(Toolkits, InsertionDesktopTest, ::testing::Values(Toolkit::qt, Toolkit::gtk),
                         [](const auto& info) { return info.param == Toolkit::qt ? "Qt" : "Gtk"; });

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
