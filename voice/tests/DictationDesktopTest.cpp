#include "testsupport/TempFolder.h"
#include "testsupport/dictation/DictationDesktop.h"

#include <gtest/gtest.h>

namespace molvik {
namespace {

// The whole path on a desktop of its own: the hold key pressed through
// XTEST, speech played into the microphone, the key let go, and the words
// in another application's field beside the user's own text.
TEST(DictationDesktop, HeldKeySpeechAndReleasePutTheWordsInTheField)
{
    if (qEnvironmentVariableIsEmpty("MOLVIK_SOUND_SERVER"))
        GTEST_SKIP() << "needs the test sound server";
    test::TempFolder temp;
    const QString wav = temp.path() + QStringLiteral("/speech.wav");
    ASSERT_EQ(test::speakInto(wav, QStringLiteral("hello world this is a test")), QString());

    test::DictationDesktop desktop;
    ASSERT_EQ(desktop.problem(), QString());
    const test::DictationDesktop::Take take = desktop.dictate(wav, QStringLiteral("Dear team, regards"), 11);
    ASSERT_EQ(take.problem, QString());
    EXPECT_TRUE(take.feedback.startsWith(QStringLiteral("Inserted in"))) << take.feedback.toStdString();
    // Whatever the recogniser made of the speech lands at the caret.
    const QString& text = take.field.text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Dear team, "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("regards"))) << text.toStdString();
    EXPECT_GT(text.size(), QStringLiteral("Dear team, regards").size() + 1) << text.toStdString();
}

} // namespace
} // namespace molvik
