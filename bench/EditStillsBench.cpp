// The hosted planner's 12 stills of a 60 s 1920 × 1080 clip, made in this
// process, beside the ffmpeg command taking the same stills one by one (seek,
// one picture, scaled to 512 wide, JPEG) in the same run. Goal: under 0.5 s.
// Then the median drawing of the workshop's card preview. Goal: under 100 ms.
#include "bench/ClipBench.h"
#include "edit/CardArt.h"
#include "edit/HostedPlanner.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace molvik;

int main(int argc, char** argv)
{
    // The card's fonts need a GUI application; it needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir folder;
    // A clip of one's own may be named instead of making one.
    const QString clip = bench::clipFor(argc, argv, folder);
    if (clip.isEmpty())
        return 1;
    constexpr double kDuration = 60;
    const int count = EditAssistant::stillCount(kDuration, EditAssistant::kSourceStills);

    QElapsedTimer timer;
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    timer.start();
    const EditAssistant::Reel reel = EditAssistant::sampleNow(QUrl::fromLocalFile(clip), kDuration, count, {});
    const double ours = double(timer.nsecsElapsed()) / 1e9;
    std::printf("planner stills: %.2f s wall, %.2f s CPU (%zu stills)\n", ours, bench::cpuSeconds(RUSAGE_SELF) - cpuBefore,
                reel.frames.size());

    const QString still = folder.filePath("still.jpg");
    const double childrenBefore = bench::cpuSeconds(RUSAGE_CHILDREN);
    timer.restart();
    for (int i = 0; i < count; ++i) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-y", "-ss", QString::number((i + 0.5) * kDuration / count),
                                "-i", clip, "-frames:v", "1", "-vf", "scale=512:-2", "-q:v", "4", still});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
            return 1;
        }
    }
    const double anchor = double(timer.nsecsElapsed()) / 1e9;
    std::printf("ffmpeg, %d stills: %.2f s wall, %.2f s CPU\n", count, anchor,
                bench::cpuSeconds(RUSAGE_CHILDREN) - childrenBefore);
    std::printf("planner stills %.2f s beside ffmpeg %.2f s (%.3f ×); goal under 0.5 s: %s\n", ours, anchor,
                ours / anchor, ours < 0.5 ? "met" : "missed");

    // The card as the preview draws it once typing stops: the 0.86 s frame, scaled by 0.44.
    std::vector<double> drawings;
    const EditStyle styles[] = {EditStyle::tour, EditStyle::launch, EditStyle::lesson};
    for (int i = 0; i < 9; ++i) {
        timer.restart();
        const std::optional<QImage> card =
            cardart::card(styles[i % 3], QStringLiteral("Record a demo in one take %1").arg(i), false);
        drawings.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!card) {
            std::fprintf(stderr, "the card could not be drawn\n");
            return 1;
        }
    }
    std::nth_element(drawings.begin(), drawings.begin() + 4, drawings.end());
    const double median = drawings[4];
    std::printf("card preview drawing: median %.0f ms of 9; goal under 100 ms: %s\n", median,
                median < 100 ? "met" : "missed");
    return 0;
}
