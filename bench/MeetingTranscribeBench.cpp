// A 10-minute two-voice meeting of espeak-ng speech, turns alternating
// between the two tracks of a recorder's mov with 0.8 s pauses, transcribed
// by the meeting transcription; in the same run the live recogniser's
// decoder alone, pocketsphinx_continuous with the same model and one pass,
// on the same mixed 16 kHz audio, and the same job as the transcription's
// from the mov: ffmpeg decoding and mixing its tracks to 16 kHz into
// pocketsphinx_continuous through a pipe. All three at once, each in
// processes of its own: wall, CPU, real-time factor and peak memory from
// wait4 (the pair's CPU and peak summed, as both run throughout).
//   meeting-transcribe-bench [--transcript FILE] [meeting.mov]

#include "bench/ClipBench.h"
#include "meetings/MeetingTranscription.h"
#include "platform/Wav.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "platform/linux/SystemClock.h"
#include "platform/media/SpeechAudio.h"
#include "testsupport/media/Services.h"
#include "voice/LocalWhisper.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <thread>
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

struct Command {
    QString program;
    QStringList args;
};

// Each set of commands is one contender, its commands in processes of
// their own: the wall time until its last ends, their CPU and peak memory
// summed. All run at once, so that each meets the same load on a shared
// machine.
std::vector<Measured> measureTogether(const std::vector<std::vector<Command>>& sets)
{
    struct Slot {
        size_t set = 0;
        std::unique_ptr<test::Child> child;
        rusage usage{};
        int status = -1;
        double end = 0;
    };
    QElapsedTimer timer;
    timer.start();
    std::vector<Slot> running;
    for (size_t i = 0; i < sets.size(); ++i)
        for (const Command& c : sets[i])
            running.push_back({i, std::make_unique<test::Child>(c.program, c.args, QStringList{}, false)});
    std::vector<std::thread> waits;
    for (Slot& slot : running)
        waits.emplace_back([&slot, &timer] {
            slot.status = slot.child->wait(&slot.usage);
            slot.end = double(timer.nsecsElapsed()) / 1e9;
        });
    for (std::thread& wait : waits)
        wait.join();
    std::vector<Measured> measured(sets.size(), Measured{0, 0, 0, 0});
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    for (const Slot& slot : running) {
        Measured& m = measured[slot.set];
        if (slot.status != 0)
            m.status = slot.status;
        m.wall = std::max(m.wall, slot.end);
        m.cpu += seconds(slot.usage.ru_utime) + seconds(slot.usage.ru_stime);
        m.peakMB += double(slot.usage.ru_maxrss) / 1024;
    }
    return measured;
}

QCoro::Task<> transcribe(MeetingTranscription& t, QString path, QList<MeetingNote::Line>* lines, QString* error,
                         bool* done)
{
    try {
        *lines = co_await t.transcribe(QUrl::fromLocalFile(path), QStringLiteral("en_US"), {}, false, {}, {});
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

// The measured child: one transcription; its resident memory with the file
// open (Qt and the media libraries loaded), then its lines (start and
// text), to the file given.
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
    QList<MeetingNote::Line> lines;
    QString error;
    bool done = false;
    auto task = transcribe(*t, mov, &lines, &error, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QFile out(report);
    if (out.open(QIODevice::WriteOnly)) {
        if (!error.isEmpty()) {
            out.write(error.toUtf8());
        } else {
            out.write(QByteArray::number(before) + '\n');
            for (const MeetingNote::Line& line : lines)
                out.write(QByteArray::number(line.start, 'f', 3) + '\t' + line.text.toUtf8() + '\n');
        }
    }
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

    QStringList args = app.arguments().mid(1);
    // Where the transcript goes, to compare two builds' results.
    QString keep;
    if (args.size() >= 2 && args.front() == QStringLiteral("--transcript")) {
        keep = args[1];
        args = args.mid(2);
    }
    QTemporaryDir folder;
    QString mov = folder.filePath(QStringLiteral("meeting.mov"));
    if (!args.isEmpty()) {
        mov = args.front();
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

    // The shipped model as the decoder's settings name it, whole.
    const PocketSphinxRecognizer::Model model = PocketSphinxRecognizer::usEnglish();
    const auto recogniser = [&](const QString& input) {
        return Command{QStringLiteral("pocketsphinx_continuous"),
                       {QStringLiteral("-infile"), input, QStringLiteral("-hmm"), model.acoustic,
                        QStringLiteral("-lm"), model.language, QStringLiteral("-dict"), model.dictionary,
                        QStringLiteral("-fwdflat"), QStringLiteral("no"), QStringLiteral("-bestpath"),
                        QStringLiteral("no"), QStringLiteral("-logfn"), QStringLiteral("/dev/null")}};
    };
    double length = 0;
    int tracks = 0;
    try {
        const SpeechAudio audio(mov);
        length = audio.duration();
        tracks = audio.tracks();
    } catch (const MediaError&) {
    }
    if (length <= 0 || tracks <= 0) {
        std::fprintf(stderr, "could not read the meeting's length\n");
        return 1;
    }
    // Every track at an equal share, 16 kHz mono 16-bit, as the
    // transcription mixes them; raw samples, as the name has no ".wav".
    QString graph;
    for (int t = 0; t < tracks; ++t)
        graph += QStringLiteral("[0:a:%1]").arg(t);
    graph += QStringLiteral("amix=inputs=%1:normalize=1,aresample=16000,aformat=sample_fmts=s16:channel_layouts=mono")
                 .arg(tracks);
    const QString pipe = folder.filePath(QStringLiteral("mix.s16"));
    if (::mkfifo(QFile::encodeName(pipe).constData(), 0600) != 0) {
        std::fprintf(stderr, "could not make the pipe\n");
        return 1;
    }
    const QString report = folder.filePath(QStringLiteral("lines.txt"));
    const std::vector<Measured> measured = measureTogether(
        {{{QCoreApplication::applicationFilePath(), {QStringLiteral("--transcribe"), mov, report}}},
         {recogniser(mixed)},
         {{QStringLiteral("ffmpeg"),
           {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), mov,
            QStringLiteral("-filter_complex"), graph, QStringLiteral("-f"), QStringLiteral("s16le"),
            QStringLiteral("-y"), pipe}},
          recogniser(pipe)}});
    const Measured& ours = measured[0];
    const Measured& alone = measured[1];
    const Measured& job = measured[2];
    QFile lines(report);
    const QByteArray said = lines.open(QIODevice::ReadOnly) ? lines.readAll() : QByteArray("?");
    const qsizetype head = said.indexOf('\n');
    const double before = said.left(head).toDouble();
    const QByteArray transcript = head < 0 ? QByteArray() : said.mid(head + 1);
    if (ours.status != 0 || alone.status != 0 || job.status != 0) {
        std::fprintf(stderr,
                     "a run failed (transcription %d: %s, pocketsphinx_continuous %d, ffmpeg into it %d)\n",
                     ours.status, said.constData(), alone.status, job.status);
        return 1;
    }
    std::printf("meeting: %.1f s\n", length);
    print("meeting transcription", ours, length);
    print("pocketsphinx_continuous on the mix", alone, length);
    print("ffmpeg | pocketsphinx_continuous", job, length);
    std::printf("lines: %lld, transcript SHA-1 %s\n", static_cast<long long>(transcript.count('\n')),
                QCryptographicHash::hash(transcript, QCryptographicHash::Sha1).toHex().constData());
    if (!keep.isEmpty()) {
        QFile out(keep);
        if (!out.open(QIODevice::WriteOnly) || out.write(transcript) != transcript.size())
            std::fprintf(stderr, "could not write the transcript\n");
    }
    // Qt and FFmpeg's libraries (well over a hundred) are mapped while the
    // mov is read; the transcription closes FFmpeg's before its model loads.
    std::printf("transcription with the mov open: %.1f MB resident\n", before);
    // The recogniser alone reads samples made beforehand and maps none of
    // the media libraries reading the mov takes; the pair does the whole job.
    std::printf("against the recogniser alone: RTF ratio %.2f (goal ≤ 1.1), CPU ratio %.2f, peak memory ratio %.2f "
                "(goal ≤ 1.2)\n",
                ours.wall / alone.wall, ours.cpu / alone.cpu, ours.peakMB / alone.peakMB);
    std::printf("against the same job (ffmpeg into it): RTF ratio %.2f, CPU ratio %.2f, peak memory ratio %.2f\n",
                ours.wall / job.wall, ours.cpu / job.cpu, ours.peakMB / job.peakMB);
    return 0;
}
