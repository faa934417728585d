// Records a 1920 × 1080 screen for 20 s, once still (text and bars) and once
// moving, with a few ordinary windows open under a window manager (openbox,
// when installed), with Molvik's recorder (its recording controls on screen,
// left out of the movie) and, in the same run, with ffmpeg's X11 grabber into
// x264 at the same preset and quality; prints the frames delivered per
// second, the CPU seconds and the peak memory of each, the X server's CPU
// seconds meanwhile (composing without our windows is its work), and the
// ratios against the goals. Then records a screen that flashes white as a
// beep plays, with Molvik's recorder and ffmpeg's X11 grabber and pulse input
// side by side on the same take, once while sound already plays and once
// from silence, and prints how far each file's beeps are from their flashes.
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"
#include "testsupport/media/Services.h"

#include <QCoreApplication>

#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace molvik::test;

namespace {

constexpr int kSeconds = 20;

struct Run {
    double framesPerSecond = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
    double serverSeconds = 0;
};

// A process's CPU seconds so far, from /proc.
double cpuOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    // The fields after the name, which is in parentheses.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

Run measure(Child& child, const QString& movie)
{
    struct rusage usage {};
    const int status = child.wait(&usage);
    Run run;
    run.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                     double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    run.peakMegabytes = double(usage.ru_maxrss) / 1024;
    const std::optional<MovieFacts> facts = readMovie(movie);
    if (status != 0 || !facts || !facts->video)
        std::fprintf(stderr, "the recording of %s failed (status %d)\n", qPrintable(movie), status);
    else
        run.framesPerSecond = double(facts->video->frames) / kSeconds;
    return run;
}

void scene(const char* name, const QString& mode, const TempFolder& temp)
{
    XvfbServer x(QSize(1920, 1080));
    const QStringList environment{QStringLiteral("DISPLAY=") + x.display()};
    std::unique_ptr<Child> manager;
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (!openbox.isEmpty()) {
        manager = std::make_unique<Child>(openbox, QStringList{}, environment, false);
        if (!x.waitForWindowManager(10000))
            std::fprintf(stderr, "openbox did not take the screen\n");
    }
    TestPatternWindow pattern(x.display(), mode);
    // One under the controls, two elsewhere.
    std::vector<std::unique_ptr<TestPatternWindow>> windows;
    for (const QRect& at : {QRect(760, 10, 520, 320), QRect(100, 420, 640, 480), QRect(1180, 520, 640, 420)})
        windows.push_back(std::make_unique<TestPatternWindow>(x.display(), at));

    const QString ours = temp.file(mode + QStringLiteral("-molvik.mp4"));
    double server = cpuOf(x.pid());
    Child recorder(QStringLiteral(MOLVIK_RECORDER), {ours, QString::number(kSeconds), QStringLiteral("--controls")},
                   environment + QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb")});
    Run molvik = measure(recorder, ours);
    molvik.serverSeconds = cpuOf(x.pid()) - server;
    server = cpuOf(x.pid());

    const QString theirs = temp.file(mode + QStringLiteral("-ffmpeg.mp4"));
    Child ffmpeg(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  QStringLiteral("-f"), QStringLiteral("x11grab"), QStringLiteral("-framerate"), QStringLiteral("30"),
                  QStringLiteral("-video_size"), QStringLiteral("1920x1080"), QStringLiteral("-i"), x.display(),
                  QStringLiteral("-t"), QString::number(kSeconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                  QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-crf"), QStringLiteral("23"),
                  theirs},
                 environment);
    Run anchor = measure(ffmpeg, theirs);
    anchor.serverSeconds = cpuOf(x.pid()) - server;

    std::printf("%-7s molvik  %5.1f fps  %6.2f CPU s  %6.0f MB  (X server %5.2f CPU s)\n", name,
                molvik.framesPerSecond, molvik.cpuSeconds, molvik.peakMegabytes, molvik.serverSeconds);
    std::printf("%-7s ffmpeg  %5.1f fps  %6.2f CPU s  %6.0f MB  (X server %5.2f CPU s)\n", name,
                anchor.framesPerSecond, anchor.cpuSeconds, anchor.peakMegabytes, anchor.serverSeconds);
    std::printf("%-7s ratio   %5.2f      %6.2f          %6.2f\n\n", name,
                anchor.framesPerSecond > 0 ? molvik.framesPerSecond / anchor.framesPerSecond : 0,
                anchor.cpuSeconds > 0 ? molvik.cpuSeconds / anchor.cpuSeconds : 0,
                anchor.peakMegabytes > 0 ? molvik.peakMegabytes / anchor.peakMegabytes : 0);
}

struct Alignment {
    std::vector<double> offsets;
    bool failed = false;
};

Alignment alignment(Child& child, const QString& movie)
{
    Alignment a;
    const int status = child.wait();
    const std::optional<MovieFacts> facts = readMovie(movie);
    if (status != 0 || !facts || !facts->video || !facts->sound) {
        std::fprintf(stderr, "the recording of %s failed (status %d)\n", qPrintable(movie), status);
        a.failed = true;
        return a;
    }
    a.offsets = flashOffsets(readMarks(movie), facts->seconds);
    return a;
}

// A flash drawn between two pictures shows in the later one, so a file in
// step has each beep up to a frame before its flash: the figure is how far
// the beeps lie outside that frame, the worst of the take (0 is in step).
double outsideFrame(const Alignment& a)
{
    double worst = 0;
    for (const double offset : a.offsets)
        worst = std::max(worst, offset > 0 ? offset : std::max(0.0, -offset - 1.0 / 30));
    return worst;
}

void printAlignment(const char* take, const char* who, const Alignment& a)
{
    std::printf("%-8s %-7s", take, who);
    if (a.failed || a.offsets.empty()) {
        std::printf("  no flash measured\n");
        return;
    }
    std::printf("  beep - flash (ms):");
    for (const double offset : a.offsets)
        std::printf(" %+6.1f", offset * 1000);
    std::printf("   outside the frame: %5.1f ms\n", outsideFrame(a) * 1000);
}

void alignmentTake(const char* name, bool playing, const TempFolder& temp)
{
    constexpr int kTakeSeconds = 8;
    const QSize size(1280, 720);
    XvfbServer x(size);
    SoundServer sound;
    const QString pulse = QStringLiteral("PULSE_SERVER=") + sound.address();
    TestPatternWindow flash(x.display(), QStringLiteral("flash"),
                            playing ? QStringList{QStringLiteral("tone")} : QStringList{}, {pulse});
    const QStringList environment{QStringLiteral("DISPLAY=") + x.display(), pulse};

    const QString ours = temp.file(QStringLiteral("%1-molvik.mp4").arg(name));
    const QString theirs = temp.file(QStringLiteral("%1-ffmpeg.mp4").arg(name));
    Child recorder(QStringLiteral(MOLVIK_RECORDER), {ours, QString::number(kTakeSeconds), QStringLiteral("--sound")},
                   environment);
    Child ffmpeg(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  QStringLiteral("-f"), QStringLiteral("x11grab"), QStringLiteral("-framerate"), QStringLiteral("30"),
                  QStringLiteral("-video_size"), QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                  QStringLiteral("-i"), x.display(), QStringLiteral("-f"), QStringLiteral("pulse"),
                  QStringLiteral("-i"), QStringLiteral("capture.monitor"), QStringLiteral("-t"),
                  QString::number(kTakeSeconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                  QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-crf"), QStringLiteral("23"),
                  QStringLiteral("-c:a"), QStringLiteral("aac"), theirs},
                 environment);
    const Alignment molvik = alignment(recorder, ours);
    const Alignment anchor = alignment(ffmpeg, theirs);
    printAlignment(name, "molvik", molvik);
    printAlignment(name, "ffmpeg", anchor);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TempFolder temp;
    std::printf("Recording a 1920 x 1080 screen with three windows open for %d s each (x264 veryfast, quality 23)%s\n\n",
                kSeconds,
                QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() ? ", no window manager" : ", openbox");
    scene("still", QStringLiteral("still"), temp);
    scene("moving", QStringLiteral("moving"), temp);
    std::printf("Goals: 30 fps held; CPU ratio at most 0.5 still and 1.0 moving; peak memory under 300 MB.\n\n");
    std::printf("A/V offset: a beep played as a 1280 x 720 screen flashes white, Molvik's recorder and ffmpeg\n"
                "(x11grab + pulse) recording the same take\n\n");
    alignmentTake("playing", true, temp);
    alignmentTake("silence", false, temp);
    std::printf("\nGoal: Molvik's beeps within the frame of their flash (0 ms outside), never further out than "
                "ffmpeg's.\n");
    return 0;
}
