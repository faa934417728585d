#include "testsupport/TempFolder.h"
#include "testsupport/NeedsService.h"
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
        MOLVIK_NEEDS_SERVICE("needs the test sound server");
    test::TempFolder temp;
    const QString wav = temp.path() + QStringLiteral("/speech.wav");
    ASSERT_EQ(test::speakInto(wav, QStringLiteral("hello world this is a test")), QString());

    test::DictationDesktop desktop;
    ASSERT_EQ(desktop.problem(), QString());
    const test::DictationDesktop::Take take = desktop.dictate(wav, QStringLiteral("Dear team, regards"), 11);
    ASSERT_EQ(take.problem, QString());
    EXPECT_TRUE(take.feedback.startsWith(QStringLiteral("Inserted in"))) << take.feedback.toStdString();
    // Whatever the recogniser made of the speech lands at the caret, with
    // the user's text untouched around it and one space before "regards".
    const QString& text = take.field.text;
    const QString before = QStringLiteral("Dear team, ");
    const QString after = QStringLiteral(" regards");
    ASSERT_TRUE(text.startsWith(before) && text.endsWith(after)) << text.toStdString();
    const QString words = text.mid(before.size(), text.size() - before.size() - after.size());
    EXPECT_FALSE(words.isEmpty());
    EXPECT_EQ(words, words.trimmed()) << text.toStdString();
    EXPECT_FALSE(words.contains(QStringLiteral("  "))) << text.toStdString();
}

} // namespace
} // namespace molvik
