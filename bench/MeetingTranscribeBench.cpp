// A 10-minute two-voice meeting of espeak-ng speech, turns alternating
// between the two tracks of a recorder's mov with 0.8 s pauses, transcribed
// by the meeting transcription; in the same run the live recogniser's
// decoder alone, pocketsphinx_continuous with the same model and one pass,
// on the same mixed 16 kHz audio. Each runs in a process of its own: wall,
// CPU, real-time factor and peak memory from wait4.
//   meeting-transcribe-bench [meeting.mov]

#include "bench/ClipBench.h"
#include "meetings/MeetingTranscription.h"
#include "platform/Wav.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "platform/linux/SystemClock.h"
#include "platform/media/SpeechAudio.h"
#include "testsupport/media/Services.h"
#include "voice/LocalWhisper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace molvik;

namespace {

constexpr double kMeeting = 600;
constexpr double kPause = 0.8;

const char* const kTurns[] = {
    "good morning everyone, thanks for joining the weekly planning meeting",
    "thanks, I have three items on the list for today",
    "let us start with the release date for the new version",
    "the testing team needs two more days before we can ship",
    "that works for me, we can move the date to next thursday",
    "what about the documentation, is it ready for review",
    "most of it is written, the installation guide still needs pictures",
    "I can take the pictures this afternoon and send them to you",
    "great, the second item is the budget for the next quarter",
    "we spent a little less than planned on travel this year",
    "then we could buy the new computers for the support team",
    "I agree, please send me the prices by friday",
    "the last item is the customer survey from last month",
    "people liked the faster start but asked for a darker window",
    "we should add that to the plan for the summer",
    "does anyone have questions before we finish",
    "no questions from me, the notes are clear",
    "then let us meet again at the same time next week",
};

// espeak-ng speech as 22050 Hz samples; empty when it fails.
std::vector<qint16> speak(const QString& text, const QString& voice, const QString& folder)
{
    const QString wav = folder + QStringLiteral("/turn.wav");
    if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-w"), wav, text}) !=
        0)
        return {};
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const std::optional<PcmBuffer> pcm = decodeWav(file.readAll());
    if (!pcm || pcm->format().sampleRate != 22050)
        return {};
    const qint16* first = pcm->int16Channel(0);
    if (!first)
        return {};
    std::vector<qint16> samples(size_t(pcm->frameLength()));
    for (qsizetype i = 0; i < pcm->frameLength(); ++i)
        samples[size_t(i)] = first[i * pcm->format().stride()];
    return samples;
}

// The two tracks of the meeting written as the recorder's two-track mov.
bool makeMeeting(const QString& folder, const QString& mov, int* turns)
{
    std::vector<std::vector<qint16>> tracks(2, std::vector<qint16>(size_t(kMeeting * 22050), 0));
    const QString voices[2] = {QStringLiteral("en-us"), QStringLiteral("en-us+f3")};
    std::vector<std::vector<qint16>> said[2];
    const size_t count = std::size(kTurns);
    for (int v = 0; v < 2; ++v)
        for (size_t t = 0; t < count; ++t) {
            said[v].push_back(speak(QString::fromUtf8(kTurns[t]), voices[v], folder));
            if (said[v].back().empty())
                return false;
        }
    size_t at = size_t(kPause * 22050);
    *turns = 0;
    for (size_t turn = 0;; ++turn) {
        const std::vector<qint16>& speech = said[turn % 2][turn % count];
        if (at + speech.size() > tracks[0].size())
            break;
        std::copy(speech.begin(), speech.end(), tracks[turn % 2].begin() + long(at));
        at += speech.size() + size_t(kPause * 22050);
        ++*turns;
    }
    QStringList args;
    for (int v = 0; v < 2; ++v) {
        const QString wav = folder + QStringLiteral("/track%1.wav").arg(v);
        QFile file(wav);
        if (!file.open(QIODevice::WriteOnly) || file.write(wavImage(tracks[size_t(v)], 22050)) < 0)
            return false;
        args << "-i" << wav;
    }
    args << "-map" << "0:a" << "-map" << "1:a" << "-c:a" << "aac" << "-ar" << "48000" << "-b:a" << "96k" << mov;
    return test::runFfmpeg(args);
}

// The same audio as the transcription hears it, for the recogniser alone.
bool writeMix(const QString& mov, const QString& wav)
{
    SpeechAudio audio(mov);
    std::vector<qint16> all;
    while (audio.read(1 << 16, all)) {
    }
    QFile file(wav);
    return file.open(QIODevice::WriteOnly) && file.write(wavImage(all, SpeechAudio::kRate)) > 0;
}

struct Measured {
    double wall = 0;
    double cpu = 0;
    double peakMB = 0;
    int status = -1;
};

Measured measure(const QString& program, const QStringList& args)
{
    QElapsedTimer timer;
    timer.start();
    test::Child child(program, args, {}, false);
    rusage usage{};
    Measured m;
    m.status = child.wait(&usage);
    m.wall = double(timer.nsecsElapsed()) / 1e9;
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    m.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    m.peakMB = double(usage.ru_maxrss) / 1024;
    return m;
}

QCoro::Task<> transcribe(MeetingTranscription& t, QString path, int* lines, QString* error, bool* done)
{
    try {
        const QList<MeetingNote::Line> found =
            co_await t.transcribe(QUrl::fromLocalFile(path), QStringLiteral("en_US"), {}, false, {}, {});
        *lines = int(found.size());
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    *done = true;
}

// Resident memory of this process now, in MB.
double residentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// The measured child: one transcription; its line count and its resident
// memory before the work (Qt and the media libraries loaded, the file
// opened) to the file given.
int transcribeOnly(const QString& mov, const QString& report)
{
    double before = 0;
    try {
        SpeechAudio opened(mov);
        before = residentMB();
    } catch (const MediaError&) {
    }
    LocalWhisper::setPlaces({QString(), QString(), {}});
    SystemClock clock;
    const std::shared_ptr<MeetingTranscription> t =
        MeetingTranscription::onDevice(std::make_shared<PocketSphinxRecognizer>(), clock);
    int lines = 0;
    QString error;
    bool done = false;
    auto task = transcribe(*t, mov, &lines, &error, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QFile out(report);
    if (out.open(QIODevice::WriteOnly))
        out.write(error.isEmpty() ? QByteArray::number(lines) + ' ' + QByteArray::number(before) : error.toUtf8());
    return error.isEmpty() ? 0 : 1;
}

// The real-time factor is against the length of the file transcribed: the
// made meeting's, or the one given.
void print(const char* name, const Measured& m, double length)
{
    std::printf("%-34s wall %7.1f s  CPU %7.1f s  RTF %.3f  peak %6.1f MB\n", name, m.wall, m.cpu, m.wall / length,
                m.peakMB);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--transcribe")
        return transcribeOnly(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QTemporaryDir folder;
    QString mov = folder.filePath(QStringLiteral("meeting.mov"));
    if (argc > 1) {
        mov = QString::fromLocal8Bit(argv[1]);
    } else {
        std::printf("making the meeting…\n");
        int turns = 0;
        if (!makeMeeting(folder.path(), mov, &turns)) {
            std::fprintf(stderr, "espeak-ng or ffmpeg could not make the meeting\n");
            return 1;
        }
        std::printf("%d turns over %.0f s in two tracks\n", turns, kMeeting);
    }
    const QString mixed = folder.filePath(QStringLiteral("mixed.wav"));
    if (!writeMix(mov, mixed)) {
        std::fprintf(stderr, "could not write the mixed audio\n");
        return 1;
    }

    const QString report = folder.filePath(QStringLiteral("lines.txt"));
    const Measured ours = measure(QCoreApplication::applicationFilePath(),
                                  {QStringLiteral("--transcribe"), mov, report});
    QFile lines(report);
    const QList<QByteArray> said =
        (lines.open(QIODevice::ReadOnly) ? lines.readAll() : QByteArray("?")).split(' ');
    const double before = said.value(1).toDouble();

    const PocketSphinxRecognizer::Model model = PocketSphinxRecognizer::usEnglish();
    const Measured alone =
        measure(QStringLiteral("pocketsphinx_continuous"),
                {QStringLiteral("-infile"), mixed, QStringLiteral("-hmm"), model.acoustic, QStringLiteral("-lm"),
                 model.language, QStringLiteral("-dict"), model.dictionary, QStringLiteral("-fwdflat"),
                 QStringLiteral("no"), QStringLiteral("-bestpath"), QStringLiteral("no"), QStringLiteral("-logfn"),
                 QStringLiteral("/dev/null")});
    if (ours.status != 0 || alone.status != 0) {
        std::fprintf(stderr, "a run failed (transcription %d: %s, pocketsphinx_continuous %d)\n", ours.status,
                     said.join(' ').constData(), alone.status);
        return 1;
    }
    double length = 0;
    try {
        length = SpeechAudio(mov).duration();
    } catch (const MediaError&) {
    }
    if (length <= 0) {
        std::fprintf(stderr, "could not read the meeting's length\n");
        return 1;
    }
    std::printf("meeting: %.1f s\n", length);
    print("meeting transcription", ours, length);
    print("pocketsphinx_continuous (anchor)", alone, length);
    std::printf("lines: %s\n", said.value(0).constData());
    // Qt and FFmpeg's libraries (well over a hundred) are mapped before any
    // work; the application has them mapped anyway.
    std::printf("transcription before its work: %.1f MB resident; its peak above that: %.1f MB\n", before,
                ours.peakMB - before);
    std::printf("RTF ratio %.2f (goal ≤ 1.1); peak memory ratio %.2f whole, %.2f above the libraries (goal ≤ 1.2)\n",
                ours.wall / alone.wall, ours.peakMB / alone.peakMB, (ours.peakMB - before) / alone.peakMB);
    return 0;
}
