// The hosted planner's 12 stills of a 60 s 1920 × 1080 clip, made in this
// process, beside the ffmpeg command taking the same stills one by one (seek,
// one picture, scaled to 512 wide, JPEG) in the same run. Goal: under 0.5 s.
#include "bench/ClipBench.h"
#include "edit/HostedPlanner.h"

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
    return 0;
}
