#pragma once

// What the benchmarks over one 60 s test clip share.
#include "testsupport/media/MovieFacts.h"

#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace molvik::bench {

// CPU seconds of this process (RUSAGE_SELF) or its ended children.
inline double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The clip named on the command line, or a 60 s 1920 × 1080 30 fps testsrc2
// clip made in folder; empty when it cannot be made.
inline QString clipFor(int argc, char** argv, const QTemporaryDir& folder)
{
    if (argc > 1)
        return QString::fromLocal8Bit(argv[1]);
    const QString clip = folder.filePath(QStringLiteral("clip.mp4"));
    std::printf("making the clip…\n");
    if (!test::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60", "-c:v", "libx264",
                          "-preset", "veryfast", "-pix_fmt", "yuv420p", clip}))
        return {};
    return clip;
}

} // namespace molvik::bench
