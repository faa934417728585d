// The built speech helper, once, on a model the test writes with no
// weights. It checks the contract (arguments, WAV on standard
// input, text on standard output, exit status), not the words.
#include "testsupport/EmptyWhisperModel.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"
#include "voice/tests/TaskOutcome.h"
#include "voice/LocalWhisper.h"
#include "voice/WhisperTake.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace molvik;
using molvik::test::emptyWhisperModel;
using molvik::test::collect;
using molvik::test::ManualClock;
using molvik::test::TaskOutcome;
using molvik::test::pumpUntil;
using molvik::test::TempFolder;

namespace {

QByteArray spokenImage()
{
    WhisperTake take(48000);
    std::vector<float> buffer(1024);
    size_t n = 0;
    for (int b = 0; b < 100; ++b) {
        for (float& s : buffer)
            s = float(0.3 * std::sin(2 * std::numbers::pi * 220 * double(n++) / 48000));
        take.append(buffer, 48000);
    }
    return take.wav();
}

struct RealHelper : ::testing::Test {
    TempFolder folder;
    ManualClock clock;
    const QString helper = QStringLiteral(MOLVIK_SPEECH_HELPER_BIN);

    void SetUp() override
    {
        if (!QFileInfo(helper).isExecutable())
            GTEST_FAIL() << "the speech helper is not built: " << helper.toStdString();
    }

    TaskOutcome recognize(const QByteArray& wav, const QString& model)
    {
        TaskOutcome out;
        collect(LocalWhisper::recognize(wav, QStringLiteral("en-US"), helper, model, clock), &out);
        // The real helper on a busy machine may take a while.
        EXPECT_TRUE(pumpUntil([&] { return out.done; }, 90000));
        return out;
    }
};

} // namespace

TEST_F(RealHelper, ReadsTheImageFromStandardInputAndExitsCleanly)
{
    const QString model = folder.write(QStringLiteral("ggml-tiny.bin"), emptyWhisperModel());
    const QByteArray wav = spokenImage();

    // The runner's own arguments, with the helper's report on standard error.
    QProcess direct;
    direct.start(helper, LocalWhisper::arguments(model, QStringLiteral("en"), wav.size()));
    ASSERT_TRUE(direct.waitForStarted());
    direct.write(wav);
    direct.closeWriteChannel();
    ASSERT_TRUE(direct.waitForFinished(90000));
    EXPECT_EQ(direct.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(direct.exitCode(), 0);
    const QString report = QString::fromUtf8(direct.readAllStandardError());
    EXPECT_TRUE(report.contains(QStringLiteral("read %1 bytes from stdin").arg(wav.size()))) << report.toStdString();
    // Standard output holds the transcript only, as text.
    const QByteArray output = direct.readAllStandardOutput();
    EXPECT_TRUE(QString::fromUtf8(output).toUtf8() == output);

    // Through the runner: an empty model hears nothing, cleanly.
    const TaskOutcome out = recognize(wav, model);
    if (out.error.isEmpty())
        EXPECT_FALSE(out.text.isEmpty());
    else
        EXPECT_EQ(out.error, "No speech detected.");
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(RealHelper, AModelItRefusesEndsWithTheFailureMessage)
{
    QByteArray broken = emptyWhisperModel();
    broken[0] = 'x';
    const QString model = folder.write(QStringLiteral("ggml-broken.bin"), broken);
    EXPECT_EQ(recognize(spokenImage(), model).error,
              "Local transcription didn’t finish. Check the selected language.");
}
