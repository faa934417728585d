// The scene finder on a 60 s 1920 × 1080 30 fps clip beside the ffmpeg
// command taking the same 160 stills one by one (seek, one picture, scaled
// to 128 wide), in the same run. Goal: the scene finder under 3 s.
#include "bench/ClipBench.h"
#include "edit/SceneFinder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

using namespace molvik;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir folder;
    // A clip of one's own may be named instead of making one.
    const QString clip = bench::clipFor(argc, argv, folder);
    if (clip.isEmpty())
        return 1;

    QElapsedTimer timer;
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    timer.start();
    const std::vector<EditSegment> scenes = SceneFinder::cutsNow(QUrl::fromLocalFile(clip), 60, {});
    const double finder = double(timer.nsecsElapsed()) / 1e9;
    const double finderCpu = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    std::printf("scene finder: %.2f s wall, %.2f s CPU (%zu scenes)\n", finder, finderCpu, scenes.size());

    const SceneFinder::Sampling sampling = SceneFinder::sampling(60);
    const QString still = folder.filePath("still.png");
    const double childrenBefore = bench::cpuSeconds(RUSAGE_CHILDREN);
    timer.restart();
    for (int i = 0; i < sampling.count; ++i) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-y", "-ss", QString::number((i + 0.5) * sampling.step),
                                "-i", clip, "-frames:v", "1", "-vf", "scale=128:-2", still});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
            return 1;
        }
    }
    const double anchor = double(timer.nsecsElapsed()) / 1e9;
    std::printf("ffmpeg, %d stills: %.2f s wall, %.2f s CPU\n", sampling.count, anchor,
                bench::cpuSeconds(RUSAGE_CHILDREN) - childrenBefore);
    std::printf("scene finder %.2f s beside ffmpeg %.2f s (%.3f ×); goal under 3 s: %s\n", finder, anchor,
                finder / anchor, finder < 3 ? "met" : "missed");
    return 0;
}
