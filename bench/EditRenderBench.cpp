// The edit render of a 60 s 1920 × 1080 clip, each run in a process of its
// own pinned to eight cores, beside the equivalent ffmpeg graph in the same
// run; then a 240 s render's peak memory.
//   edit-render-bench            the whole comparison
//   edit-render-bench --render SOURCE TO [PRESENTER]   one render (a child)

#include "edit/FrameArt.h"
#include "edit/MovieEditor.h"
#include "edit/Score.h"
#include "testsupport/media/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <sys/resource.h>

using namespace molvik;
using molvik::test::Child;

namespace {

// The ffmpeg graph's drawtext opens this file by its path. Where the font is not installed there,
// the graph's runs end with an error and are printed as FAILED.
constexpr const char* kFont = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf";

struct Run {
    double wall = 0;
    double cpu = 0;
    double peakMegabytes = 0;
    int status = 0;
};

// taskset replaces itself with the program, so the usage read at the end is the program's own. The
// clock starts before the child does, so starting up counts as wall time.
Run measure(const QString& program, const QStringList& arguments)
{
    QElapsedTimer clock;
    clock.start();
    Child child(QStringLiteral("taskset"), QStringList{"-c", "0-7", program} + arguments, {}, false);
    ::rusage usage{};
    Run run;
    run.status = child.wait(&usage);
    run.wall = double(clock.nsecsElapsed()) / 1e9;
    // User and system time are summed over all threads, so on eight cores this can reach about
    // eight times the wall time.
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
              + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in kilobytes: 512000 becomes 500 MB.
    run.peakMegabytes = double(usage.ru_maxrss) / 1024;
    return run;
}

bool ffmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    // -1 waits without a limit; the default of 30 s could give up on a long encode.
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        std::fprintf(stderr, "ffmpeg: %s\n", process.readAllStandardError().constData());
    return process.exitCode() == 0;
}

// The names carry the length, as in clip60.mov and presenter60.mov, and main builds the same names
// again. The clip has a tone for sound, the presenter only a picture.
bool makeClips(const QString& folder, int seconds)
{
    const QString length = QString::number(seconds);
    return ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=" + length, "-f", "lavfi", "-i",
                   "sine=f=440:r=48000:d=" + length, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                   "-c:a", "aac", "-f", "mov", folder + "/clip" + length + ".mov"})
           && ffmpeg({"-f", "lavfi", "-i", "testsrc=s=640x480:r=30:d=" + length, "-c:v", "libx264", "-preset",
                      "veryfast", "-pix_fmt", "yuv420p", "-f", "mov", folder + "/presenter" + length + ".mov"});
}

// Three equal scenes: 60 s gives 0–20, 20–40 and 40–60. The titles and scene lengths are written
// out again in ffmpegGraph, so a change here needs the same change there.
EditPlan tourPlan(int seconds)
{
    const double third = seconds / 3.0;
    return EditPlan{QStringLiteral("A tour of the new editor"), QStringLiteral("Thanks for watching"),
                    {EditSegment{0, third, QStringLiteral("Setting up")},
                     EditSegment{third, 2 * third, QStringLiteral("Editing scenes")},
                     EditSegment{2 * third, double(seconds), QStringLiteral("Sharing the movie")}}};
}

// The child's side of a measurement: its return value becomes the exit status that measure stores
// in Run.status.
int renderOne(const QStringList& arguments)
{
    RenderRequest request;
    request.source = QUrl::fromLocalFile(arguments.at(0));
    request.to = QUrl::fromLocalFile(arguments.at(1));
    if (arguments.size() > 2)
        request.presenter = QUrl::fromLocalFile(arguments.at(2));
    // Adding 0.5 before the cut to int rounds to the nearest second. A clip read as 59.98 s is
    // planned as 60, where plain truncation would plan 59.
    request.plan = tourPlan(int(MovieEditor::durationNow(request.source) + 0.5));
    request.style = EditStyle::tour;
    request.music = 0.5;
    request.sound = true;
    request.layout = PresenterLayout::beside;
    MovieEditor::RenderProgress progress({});
    const std::atomic<bool> running{false};
    try {
        MovieEditor::renderNow(request, progress, running);
    } catch (const EditIssue& issue) {
        std::fprintf(stderr, "%s\n", qPrintable(*issue.errorDescription));
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

// The same movie as an ffmpeg graph: the scenes scaled and faded in alpha
// over the same backdrop picture, the cards and tags drawn as text, the scenes' sound with
// the looped score; encoded as the export encodes (medium, quality 18, a
// look-ahead of five pictures), so the memory compared is like for like.
QStringList ffmpegGraph(const QString& clip, const QString& score, const QString& backdrop, const QString& presenter,
                        const QString& out)
{
    // The movie lasts 2.352 + 3 × 20 + 1.85 = 64.202 s. The 20 s scenes fit only the 60 s clip,
    // and main repeats the intro and ending for its own sums.
    const double intro = 2.352, ending = 1.85, scene = 20;
    const double length = intro + 3 * scene + ending;
    QString graph = QStringLiteral("[2:v]trim=0:%1,setpts=PTS-STARTPTS[back];").arg(length);
    QStringList scenes;
    for (int i = 0; i < 3; ++i) {
        // Each scene's timestamps restart at zero, so the fade out can begin at 19.58 for all
        // three. yuva420p adds the alpha plane that lets the backdrop show through the fades. The
        // -2 keeps the height even: 1772 wide gives 996.
        graph += QStringLiteral("[0:v]trim=%1:%2,setpts=PTS-STARTPTS,scale=1772:-2,format=yuva420p,"
                                "fade=t=in:d=0.42:alpha=1,fade=t=out:st=%3:d=0.42:alpha=1[s%4];")
                     .arg(i * scene)
                     .arg((i + 1) * scene)
                     .arg(scene - 0.42)
                     .arg(i);
        scenes << QStringLiteral("[s%1]").arg(i);
    }
    // The joined scenes are moved back by the intro, so the first appears at 2.352 s over the
    // backdrop.
    graph += scenes.join(QString()) + QStringLiteral("concat=n=3:v=1:a=0,setpts=PTS+%1/TB[scenes];").arg(intro);
    QString base = QStringLiteral("[back][scenes]overlay=(W-w)/2:(H-h)/2:eof_action=pass");
    // With eof_action=pass the backdrop goes on alone once the scenes end; by default overlay
    // would hold the last scene picture under the ending card.
    if (!presenter.isEmpty()) {
        // The presenter is enlarged until it covers 480 × 950, then cropped around its middle: 640
        // × 480 becomes about 1267 × 950 before the sides are cut. At 65 from the top, it leaves
        // 65 below as well.
        graph += QStringLiteral("[3:v]trim=0:%1,setpts=PTS+%2/TB,scale=480:950:force_original_aspect_ratio=increase,"
                                "crop=480:950[cam];")
                     .arg(3 * scene)
                     .arg(intro);
        graph += base + QStringLiteral("[mid];[mid][cam]overlay=1374:65:eof_action=pass");
    } else {
        graph += base;
    }
    // The leading comma hangs each text on the filter before it, so the graph must end without an
    // output label until [v] closes the chain. The quotes around the enable expression keep its
    // commas from splitting the filter, and the words themselves must hold no single quote.
    const auto text = [](const QString& words, int size, const QString& when, const QString& y) {
        return QStringLiteral(",drawtext=fontfile=%1:text='%2':fontsize=%3:fontcolor=white:x=(w-tw)/2:y=%4:"
                              "enable='%5'")
            .arg(QString::fromLatin1(kFont), words)
            .arg(size)
            .arg(y, when);
    };
    graph += text("A tour of the new editor", 96, QStringLiteral("lt(t,%1)").arg(intro), "(h-th)/2");
    graph += text("Thanks for watching", 96, QStringLiteral("gte(t,%1)").arg(intro + 3 * scene), "(h-th)/2");
    // Each tag shows from 0.34 s to 3.7 s into its scene, the first from 2.692 to 6.052 s of the
    // movie.
    for (int i = 0; i < 3; ++i)
        graph += text(QStringList{"Setting up", "Editing scenes", "Sharing the movie"}[i], 40,
                      QStringLiteral("between(t,%1,%2)").arg(intro + i * scene + 0.34).arg(intro + i * scene + 3.7),
                      "h-140");
    // The voice is delayed on both channels to start with the first scene. normalize=0 stops amix
    // from lowering its inputs, so the volumes 0.9 and 0.18 hold as written.
    graph += QStringLiteral("[v];[0:a]atrim=0:%1,aresample=48000,adelay=%2|%2,volume=0.9[voice];"
                            "[1:a]aresample=48000,atrim=0:%3,volume=0.18[music];"
                            "[voice][music]amix=inputs=2:duration=longest:normalize=0[a]")
                 .arg(3 * scene)
                 .arg(int(intro * 1000))
                 .arg(length);
    // The order of inputs fixes the numbers used in the graph: 0 the clip, 1 the score, 2 the
    // backdrop, 3 the presenter. Score and backdrop loop without end, so the trims in the graph
    // and -t are what stop them.
    QStringList arguments{"-i", clip, "-stream_loop", "-1", "-i", score, "-loop", "1", "-framerate", "30", "-i", backdrop};
    if (!presenter.isEmpty())
        arguments += {"-i", presenter};
    arguments += {"-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-t", QString::number(length), "-c:v",
                  "libx264", "-preset", "medium", "-crf", "18", "-x264-params", "rc-lookahead=5", "-pix_fmt", "yuv420p",
                  "-c:a", "aac", "-movflags",
                  "+faststart", out};
    return QStringList{"-nostdin", "-v", "error", "-y"} + arguments;
}

// Speed is movie seconds per wall second: 64.2 s rendered in 25.7 s prints as 2.50. A failed run
// still prints its figures, with the mark at the end.
void print(const char* what, const Run& run, double seconds)
{
    std::printf("%-34s %7.1f s wall (%.2f × real time)  %7.1f s CPU  %6.0f MB peak%s\n", what, run.wall,
                seconds / run.wall, run.cpu, run.peakMegabytes, run.status == 0 ? "" : "  FAILED");
}

} // namespace

// The program is both parent and child: measure starts it again with --render. Peak memory is kept
// per process and never falls, so renders sharing one process would hide each other's peaks.
int main(int argc, char** argv)
{
    // The cards are drawn with fonts, on no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() >= 3 && arguments.first() == "--render")
        return renderOne(arguments.mid(1));

    // The folder and all clips and movies in it are deleted when this goes out of scope, so it has
    // to outlive the last run.
    QTemporaryDir folder;
    const QString dir = folder.path();
    std::printf("making the clips…\n");
    if (!makeClips(dir, 60) || !makeClips(dir, 240))
        return 1;
    const QString score = dir + "/score.wav";
    // 64.2 is just short of the graph's 64.202 s; the looped input fills the rest.
    Score::write(QStringLiteral("tour"), 64.2, score);
    const QString backdrop = dir + "/backdrop.png";
    if (!FrameArt{QSizeF(1920, 1080), EditStyle::tour}.backdrop().convertToFormat(QImage::Format_RGB32).save(backdrop))
        return 1;
    const QString self = QCoreApplication::applicationFilePath();
    const double movie = 2.352 + 60 + 1.85;

    // measure returns only when its child has ended, so the runs follow one another and never
    // compete for the eight cores.
    const Run ours = measure(self, {"--render", dir + "/clip60.mov", dir + "/ours.mp4"});
    const Run theirs = measure("ffmpeg", ffmpegGraph(dir + "/clip60.mov", score, backdrop, {}, dir + "/ffmpeg.mp4"));
    const Run oursBeside =
        measure(self, {"--render", dir + "/clip60.mov", dir + "/ours-beside.mp4", dir + "/presenter60.mov"});
    const Run theirsBeside = measure(
        "ffmpeg", ffmpegGraph(dir + "/clip60.mov", score, backdrop, dir + "/presenter60.mov", dir + "/ffmpeg-beside.mp4"));
    const Run longer = measure(self, {"--render", dir + "/clip240.mov", dir + "/ours-240.mp4"});

    print("render, 60 s tour", ours, movie);
    print("ffmpeg graph, 60 s tour", theirs, movie);
    print("render, presenter beside", oursBeside, movie);
    print("ffmpeg graph, presenter beside", theirsBeside, movie);
    print("render, 240 s tour", longer, 2.352 + 240 + 1.85);
    // Ratios below 1 favour the render. The last figure is growth: 412 MB against 400 MB prints
    // +3.0 %.
    std::printf("CPU ratio %.2f (goal ≤ 1.0), beside %.2f (goal ≤ 0.8); beside %.2f × real time (goal ≥ 2.5); "
                "memory ratio %.2f (goal ≤ 1.0), beside %.2f; 240 s against 60 s memory %+.1f %% (goal within 5 %%)\n",
                ours.cpu / theirs.cpu, oursBeside.cpu / theirsBeside.cpu, movie / oursBeside.wall,
                ours.peakMegabytes / theirs.peakMegabytes,
                oursBeside.peakMegabytes / theirsBeside.peakMegabytes,
                100 * (longer.peakMegabytes / ours.peakMegabytes - 1));
    // Only a failed run makes the exit status nonzero; a missed goal is just printed.
    return ours.status || theirs.status || oursBeside.status || theirsBeside.status || longer.status;
}
