// The speech helper runner against the helper run alone: the same WAV image
// and model, the helper's own arguments, wall time per run (median of
// interleaved rounds). Uses the user's base model when there is one, else a
// model with no weights (which times the process, loading and piping, not
// the transcription).
//   speech-helper-bench [model.bin]

#include "library/TrelvackError.h"
#include "platform/Folders.h"
#include "platform/linux/SystemClock.h"
#include "testsupport/EmptyWhisperModel.h"
#include "testsupport/TimedRun.h"
#include "voice/LocalWhisper.h"
#include "voice/WhisperTake.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>


using namespace molvik;

namespace {

// Five seconds of a voiced sound, through the take as dictation makes it.
QByteArray image()
{
    WhisperTake take(48000);
    std::vector<float> buffer(1024);
    size_t n = 0;
    for (int b = 0; b < 5 * 48000 / 1024; ++b) {
        for (float& s : buffer) {
            const double t = double(n++) / 48000;
            s = float(0.3 * std::sin(2 * std::numbers::pi * 180 * t) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)));
        }
        take.append(buffer, 48000);
    }
    return take.wav();
}

QCoro::Task<> runOnce(const QByteArray& wav, const QString& helper, const QString& model, Clock& clock, bool* done)
{
    try {
        co_await LocalWhisper::recognize(wav, QStringLiteral("en-US"), helper, model, clock);
    } catch (const TrelvackError&) {
        // An empty model hears nothing; the time is what counts.
    }
    *done = true;
}

double throughRunner(const QByteArray& wav, const QString& helper, const QString& model, Clock& clock)
{
    bool done = false;
    QElapsedTimer timer;
    timer.start();
    runOnce(wav, helper, model, clock, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return double(timer.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // The environment the runner gives the helper, so both runs match.
    ::setenv("GGML_NO_BACKTRACE", "1", 1);
    QCoreApplication app(argc, argv);
    const QString helper = QStringLiteral(MOLVIK_SPEECH_HELPER_BIN);
    const QString cli = QStringLiteral(MOLVIK_WHISPER_CLI);
    if (!QFileInfo(helper).isExecutable() || !QFileInfo(cli).isExecutable()) {
        std::fprintf(stderr, "Build the speech helper first (scripts/build.sh).\n");
        return 1;
    }
    QTemporaryDir folder;
    QString model = argc > 1 ? QString::fromLocal8Bit(argv[1])
                             : AppFolders::fromEnvironment().applicationSupport + QStringLiteral("/Molvik/ggml-base.bin");
    bool real = QFileInfo(model).isFile();
    if (!real) {
        model = folder.filePath(QStringLiteral("ggml-empty.bin"));
        QFile file(model);
        if (!file.open(QIODevice::WriteOnly) || file.write(test::emptyWhisperModel()) < 0)
            return 1;
    }
    const QByteArray wav = image();
    const QString wavFile = folder.filePath(QStringLiteral("take.wav"));
    {
        QFile file(wavFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
            return 1;
    }
    const QStringList arguments = LocalWhisper::arguments(model, QStringLiteral("en"), wav.size());
    SystemClock clock;

    const int rounds = real ? 5 : 21;
    std::vector<double> direct, runner;
    // One of each first, to warm the page cache.
    test::timedRun(cli, arguments, wavFile);
    throughRunner(wav, helper, model, clock);
    for (int i = 0; i < rounds; ++i) {
        direct.push_back(test::timedRun(cli, arguments, wavFile));
        runner.push_back(throughRunner(wav, helper, model, clock));
    }
    const double a = median(direct);
    const double r = median(runner);
    std::printf("model: %s (%s)\n", qPrintable(model),
                real ? "the user's model" : "generated, no weights: times the process and pipes, not transcription");
    std::printf("take: %.1f s of audio, %lld bytes; %d rounds\n", double(wav.size() - 44) / 32000,
                static_cast<long long>(wav.size()), rounds);
    std::printf("whisper-cli alone: %.1f ms\n", a * 1000);
    std::printf("speech helper runner: %.1f ms\n", r * 1000);
    std::printf("overhead: %+.1f %% (goal: within 5 %%)\n", (r - a) / a * 100);
    return 0;
}
