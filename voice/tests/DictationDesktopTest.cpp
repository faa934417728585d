#include "testsupport/TempFolder.h"
#include "voice/tests/InsertionDesktop.h"

#include <QProcess>

#include <optional>

#include <gtest/gtest.h>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace molvik {
namespace {

QString displayOf(const QStringList& environment)
{
    for (const QString& pair : environment)
        if (pair.startsWith(QStringLiteral("DISPLAY=")))
            return pair.mid(8);
    return {};
}

// Waits for a line of the probe that starts with prefix; the rest of it.
std::optional<QString> lineStarting(test::Child& probe, const QString& prefix, int limitMs = 20000)
{
    for (QString line = probe.readLine(limitMs); !line.isEmpty(); line = probe.readLine(limitMs))
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return std::nullopt;
}

// The whole path on a desktop of its own: the hold key pressed through
// XTEST, speech played into the microphone, the key let go, and the words
// in another application's field beside the user's own text.
TEST(DictationDesktop, HeldKeySpeechAndReleasePutTheWordsInTheField)
{
    if (qEnvironmentVariableIsEmpty("MOLVIK_SOUND_SERVER"))
        GTEST_SKIP() << "needs the test sound server";
    test::TempFolder temp;
    const QString wav = temp.path() + QStringLiteral("/speech.wav");
    ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"),
                                {QStringLiteral("-w"), wav, QStringLiteral("hello world this is a test")}),
              0);

    test::InsertionDesktop desktop;
    ASSERT_EQ(desktop.problem(), QString());
    ASSERT_TRUE(desktop.openField(QStringLiteral("Dear team, regards"), 11));
    test::Child probe(QStringLiteral(MOLVIK_DICTATION_PROBE), {}, desktop.environment());
    // 5 is ready: the key is watched, a microphone and a recogniser are there.
    ASSERT_EQ(lineStarting(probe, QStringLiteral("ready ")), QStringLiteral("5"));

    Display* display = XOpenDisplay(displayOf(desktop.environment()).toUtf8().constData());
    ASSERT_TRUE(display);
    const KeyCode key = XKeysymToKeycode(display, XK_Control_R);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XSync(display, False);
    // 2 is listening.
    ASSERT_TRUE(lineStarting(probe, QStringLiteral("phase 2")));
    EXPECT_EQ(QProcess::execute(QStringLiteral("paplay"), {wav}), 0);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);

    const QString feedback = lineStarting(probe, QStringLiteral("feedback ")).value_or(QString());
    EXPECT_TRUE(feedback.startsWith(QStringLiteral("Inserted in"))) << feedback.toStdString();
    const test::InsertionDesktop::FieldText field = desktop.waitForField(QStringLiteral("never"), 2000);
    // Whatever the recogniser made of the speech lands at the caret.
    EXPECT_TRUE(field.text.startsWith(QStringLiteral("Dear team, "))) << field.text.toStdString();
    EXPECT_TRUE(field.text.endsWith(QStringLiteral("regards"))) << field.text.toStdString();
    EXPECT_GT(field.text.size(), QStringLiteral("Dear team, regards").size() + 1) << field.text.toStdString();
    probe.wait();
}

} // namespace
} // namespace molvik
