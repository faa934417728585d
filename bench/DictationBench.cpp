// A 10 s take dictated on a desktop of its own (the hold key through XTEST,
// espeak-ng speech into the test sound server's microphone, a Qt field of
// another process): the time from letting go of the key to the words in the
// field, on the live recogniser and on the speech helper, the helper beside
// whisper-cli run alone on the same speech.
//   dictation-bench [model.bin]

#include "platform/Folders.h"
#include "testsupport/TimedRun.h"
#include "testsupport/dictation/DictationDesktop.h"
#include "voice/LocalWhisper.h"
#include "voice/WhisperTake.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace molvik;
using namespace molvik::test;

namespace {

// Speaks a fixed text into a WAV file, then dictates it several times on a private desktop, first
// with the live recogniser and then, when the model and the binaries are there, with the speech
// helper. dictateRuns keeps times only for runs whose words arrived, and a goal needs both a good
// median and no failed run. For comparison the same speech goes through WhisperTake into a 16 kHz
// image on which whisper-cli is timed alone. The exit status is 0 when the goals tried are met, 2
// when one is missed and 1 when the preparation fails.
constexpr int kLiveRuns = 5;
constexpr int kHelperRuns = 3;

// About ten seconds at espeak-ng's default rate.
const char* const kSpeech =
    "the weather was clear this morning so we walked along the river to the old mill "
    "and talked about the plans for next week before the rain came back in the afternoon "
    "and we all went home early for tea";

// The samples and rate of a 16-bit mono WAV file; empty when it is not one.
struct Pcm {
    std::vector<float> samples;
    int rate = 0;
};

// Walks the chunks in file order. The data chunk ends the walk, so fmt has to come before it:
// without a rate by then the result is empty. Other chunks are stepped over by their size.
Pcm readWav(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    Pcm pcm;
    // The first chunk follows the 12-byte RIFF header. With a 16-byte fmt chunk the next header is
    // at 12 + 8 + 16 = 36, and samples directly after it start at 44.
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            const auto channels = qFromLittleEndian<quint16>(bytes.constData() + body + 2);
            const auto bits = qFromLittleEndian<quint16>(bytes.constData() + body + 14);
            if (channels != 1 || bits != 16)
                return {};
            pcm.rate = int(qFromLittleEndian<quint32>(bytes.constData() + body + 4));
        } else if (id == "data") {
            // A writer that could not seek leaves the size unset: the rest.
            const qsizetype end = std::min<qsizetype>(bytes.size(), body + qsizetype(size));
            // A sample takes two bytes, so a lone last byte is dropped. Dividing by 32768 maps
            // -32768 to -1.0 and 16384 to 0.5.
            for (qsizetype i = body; i + 1 < end; i += 2)
                pcm.samples.push_back(float(qFromLittleEndian<qint16>(bytes.constData() + i)) / 32768.0f);
            return pcm.rate ? pcm : Pcm{};
        }
        // Chunks are padded to an even length that their size leaves out: a size of 5 moves on by
        // 6.
        at = body + qsizetype(size) + (size & 1);
    }
    return {};
}

// The speech as a take makes it for the helper: 16 kHz, in microphone-sized
// buffers.
QByteArray takeImage(const Pcm& pcm)
{
    WhisperTake take(pcm.rate);
    // The last piece may be shorter: 2500 samples go in as 1024, 1024 and 452.
    for (size_t at = 0; at < pcm.samples.size(); at += 1024) {
        const size_t n = std::min<size_t>(1024, pcm.samples.size() - at);
        take.append(std::span<const float>(pcm.samples.data() + at, n), pcm.rate);
    }
    return take.wav();
}

// Works on a copy, so sorting leaves the caller's order alone. An even count gives the upper
// middle value: 1, 2, 3, 4 gives 3. The NaN for no values makes a later <= comparison false, so an
// empty set cannot meet a goal.
double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// total counts attempts while ms holds only successes, so their sizes differ as soon as one run
// fails. The last problem is kept even when later runs succeed.
struct Runs {
    std::vector<double> ms;
    int total = 0;
    QString lastText;
    QString lastProblem;
};

Runs dictateRuns(DictationDesktop& desktop, const QString& wav, int runs,
                 const DictationDesktop::Recogniser& recogniser)
{
    Runs result;
    for (int run = 0; run < runs; ++run) {
        ++result.total;
        const DictationDesktop::Take take = desktop.dictate(wav, QString(), 0, recogniser, 1000);
        if (!take.problem.isEmpty() || !take.feedback.startsWith(QStringLiteral("Inserted in")) || !take.field.atNs) {
            result.lastProblem = take.problem.isEmpty() ? QStringLiteral("feedback: ") + take.feedback : take.problem;
            continue;
        }
        // Nanoseconds to milliseconds: 120000000 between release and arrival is 120 ms.
        result.ms.push_back(double(take.field.atNs - take.releaseNs) / 1e6);
        result.lastText = take.field.text;
    }
    return result;
}

void report(const char* name, const Runs& runs)
{
    if (runs.ms.empty())
        std::printf("  %-28s no run inserted (0/%d)\n", name, runs.total);
    else
        std::printf("  %-28s median %8.1f ms   inserted %zu/%d\n", name, median(runs.ms), runs.ms.size(),
                    runs.total);
    if (!runs.lastText.isEmpty())
        std::printf("    heard: %s\n", qPrintable(runs.lastText));
    if (!runs.lastProblem.isEmpty())
        std::printf("    a run failed: %s\n", qPrintable(runs.lastProblem));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("MOLVIK_SOUND_SERVER")) {
        std::fprintf(stderr, "Run it beside the test sound server: scripts/sound-server.sh %s\n",
                     argv[0]);
        return 1;
    }
    QTemporaryDir folder;
    const QString wav = folder.filePath(QStringLiteral("speech.wav"));
    if (const QString problem = speakInto(wav, QString::fromUtf8(kSpeech)); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    const Pcm pcm = readWav(wav);
    if (pcm.samples.empty()) {
        std::fprintf(stderr, "espeak-ng wrote no 16-bit mono WAV\n");
        return 1;
    }
    DictationDesktop desktop;
    if (!desktop.problem().isEmpty()) {
        std::fprintf(stderr, "the desktop did not start: %s\n", qPrintable(desktop.problem()));
        return 1;
    }

    std::printf("a %.1f s take of espeak-ng speech, from letting go of the key to the words in a Qt field of another "
                "process\n",
                double(pcm.samples.size()) / pcm.rate);
    const Runs live = dictateRuns(desktop, wav, kLiveRuns, {});
    report("live recogniser", live);
    const double liveMs = median(live.ms);
    // Four of five runs inserted at 100 ms still miss the goal, because the failed one counts.
    const bool liveMet = live.ms.size() == std::size_t(live.total) && liveMs <= 150;
    std::printf("goal: live at most 150 ms from release: %s\n", liveMet ? "met" : "not met");

    const QString helper = QStringLiteral(MOLVIK_SPEECH_HELPER_BIN);
    const QString cli = QStringLiteral(MOLVIK_WHISPER_CLI);
    const QString model = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                   : AppFolders::fromEnvironment().applicationSupport +
                                         QStringLiteral("/Molvik/ggml-base.bin");
    // When the helper part is skipped, the live goal alone decides the exit status.
    if (!QFileInfo(model).isFile()) {
        std::printf("helper path: skipped (no model at %s)\n", qPrintable(model));
        return liveMet ? 0 : 2;
    }
    if (!QFileInfo(helper).isExecutable() || !QFileInfo(cli).isExecutable()) {
        std::printf("helper path: skipped (build the speech helper first: scripts/build.sh)\n");
        return liveMet ? 0 : 2;
    }
    const Runs helped = dictateRuns(desktop, wav, kHelperRuns, {helper, model});
    report("speech helper", helped);

    const QByteArray image = takeImage(pcm);
    const QString imageFile = folder.filePath(QStringLiteral("take.wav"));
    {
        // The inner scope closes the file, and so flushes it, before whisper-cli is run on it.
        QFile file(imageFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
            return 1;
    }
    // The environment the runner gives the helper, so both runs match.
    ::setenv("GGML_NO_BACKTRACE", "1", 1);
    const QStringList arguments = LocalWhisper::arguments(model, QStringLiteral("en"), image.size());
    std::vector<double> alone;
    for (int run = 0; run < kHelperRuns; ++run)
        alone.push_back(timedRun(cli, arguments, imageFile) * 1000);
    const double aloneMs = median(alone);
    std::printf("  %-28s median %8.1f ms\n", "whisper-cli alone", aloneMs);
    const double helperMs = median(helped.ms);
    // The helper's time runs from the key release to the words in the field, so the 50 ms has to
    // cover all that happens around the recognition: 900 ms alone allows up to 950.
    const bool helperMet = helped.ms.size() == std::size_t(helped.total) && helperMs <= aloneMs + 50;
    // With no inserted run the median is NaN, so the miss is printed without a difference.
    if (helped.ms.empty())
        std::printf("goal: helper at most whisper-cli alone + 50 ms: not met\n");
    else
        std::printf("goal: helper at most whisper-cli alone + 50 ms (%+.1f ms): %s\n", helperMs - aloneMs,
                    helperMet ? "met" : "not met");
    return liveMet && helperMet ? 0 : 2;
}
