/*
 * Runs the scene search on generated clips, on a narrated sample when the build has one, and on
 * input it must refuse. The asynchronous search goes through a small coroutine that turns
 * exceptions into text, while the blocking one is called directly with its own cancel check. A
 * last test feeds hundreds of damaged movies to the duration measurement and the frame grabber,
 * which may fail only with their known error types.
 */
#include "edit/EditPlan.h"
#include "edit/MovieEditor.h"
#include "edit/SceneFinder.h"
#include "edit/tests/MediaFixtures.h"
#include "platform/Cancel.h"
#include "platform/media/FrameGrabber.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"

#include <QCoroTask>
#include <QFile>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cmath>
#include <random>

namespace molvik {
namespace {

// The scenes, or what the task threw as text (waiting for a task that
// throws would never end).
struct Settled {
    std::vector<EditSegment> scenes;
    QString error;
};
// Cancellation gets a fixed word and other exceptions their own text. On an error the scenes stay
// empty.
QCoro::Task<Settled> settle(QCoro::Task<std::vector<EditSegment>> task)
{
    Settled settled;
    try {
        settled.scenes = co_await std::move(task);
    } catch (const EditCancelled&) {
        settled.error = QStringLiteral("cancelled");
    } catch (const std::exception& error) {
        settled.error = QString::fromUtf8(error.what());
    }
    co_return settled;
}

TEST(SceneFinder, CutsAMinuteAtItsOneHardCut)
{
    test::TempFolder folder;
    const QString path = folder.file("cut.mp4");
    // A moving picture for 30 s, then another one.
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=30", "-f", "lavfi",
                                 "-i", "mandelbrot=size=320x180:rate=30,trim=duration=30", "-filter_complex",
                                 "[0][1]concat=n=2:v=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                 "yuv420p", path}));
    // The mandelbrot source has no end of its own, so it is trimmed to make the whole 60 s. The
    // comparison is exact: the cut must be at 30 and the two scenes must meet there without a gap.
    const Settled settled = QCoro::waitFor(settle(SceneFinder::cuts(QUrl::fromLocalFile(path), 60, CancelToken())));
    EXPECT_EQ(settled.error, QString());
    EXPECT_EQ(settled.scenes, (std::vector<EditSegment>{{0, 30, {}}, {30, 60, {}}}));
}

TEST(SceneFinder, FindsTheNarratedSamplesFourScenes)
{
#ifndef MOLVIK_SAMPLE_MOVIE
    GTEST_SKIP() << "this build carries no narrated sample";
#else
    const QUrl sample = QUrl::fromLocalFile(QStringLiteral(MOLVIK_SAMPLE_MOVIE));
    const double duration = QCoro::waitFor(MovieEditor::duration(sample));
    EXPECT_NEAR(duration, 24, 0.05);
    const Settled settled = QCoro::waitFor(settle(SceneFinder::cuts(sample, duration, CancelToken())));
    EXPECT_EQ(settled.error, QString());
    // Checked before the loop reads by index. The starts expected are 6, 12 and 18 s, each within
    // a tenth of a second.
    ASSERT_EQ(settled.scenes.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_NEAR(settled.scenes[i].start, 6.0 * double(i), 0.1);
#endif
}

TEST(SceneFinder, RefusesBadInputReadingNothingAndStopsWhenCancelled)
{
    test::TempFolder folder;
    const QString path = folder.file("clip.mp4");
    ASSERT_TRUE(test::makeClip(path, 2));
    const QUrl url = QUrl::fromLocalFile(path);
    // Too short, too long, not a number, and not a local file. The last entry names a missing file
    // with a length of 0.99 s and must still get the bad input error, which shows that the length
    // is checked before opening.
    const std::pair<QUrl, double> bad[] = {{url, 0.5},
                                           {url, 7200.5},
                                           {url, std::nan("")},
                                           {QUrl("https://example.com/clip.mp4"), 10},
                                           // Never opened: no file at all is as good as any.
                                           {QUrl::fromLocalFile(folder.file("none.mp4")), 0.99}};
    for (const auto& [where, seconds] : bad)
        EXPECT_EQ(test::failure([&] { SceneFinder::cutsNow(where, seconds, {}); }), SceneFinder::kBadInput) << seconds;

    // The same missing file with an acceptable length now reaches the opening and fails there.
    EXPECT_EQ(test::failure([&] { SceneFinder::cutsNow(QUrl::fromLocalFile(folder.file("none.mp4")), 2, {}); }),
              QString::fromUtf8(MediaInput::kCannotOpen));

    // Asked before every picture: cancelled after three, no scenes.
    int asked = 0;
    // The check answers false three times and true on the fourth. A count of exactly four shows
    // that it isn't asked again after saying yes.
    EXPECT_EQ(test::failure([&] { SceneFinder::cutsNow(url, 2, [&] { return ++asked > 3; }); }), "cancelled");
    EXPECT_EQ(asked, 4);

    CancelSource source;
    const CancelToken token = source.token();
    // Cancelled before the search is started, so the task must end without scenes.
    source.cancel();
    const Settled settled = QCoro::waitFor(settle(SceneFinder::cuts(url, 2, token)));
    EXPECT_EQ(settled.error, "cancelled");
    EXPECT_TRUE(settled.scenes.empty());
}

// Damaged copies of a small movie go through measuring and grabbing without
// harm: each ends in a result or an error, never a crash or a leak (the
// sanitizer build runs this).
TEST(DamagedMovies, AreMeasuredAndGrabbedOrRefused)
{
    test::TempFolder folder;
    const QString plain = folder.file("plain.mp4");
    const QString fragmented = folder.file("fragmented.mp4");
    const QStringList sound{"-f", "lavfi", "-i", "sine=duration=1.2", "-c:a", "aac", "-shortest"};
    // With faststart the index is at the front of the file, within reach of the flips limited to
    // the first 4 KB. The second movie spreads its headers over fragments, and a keyframe at least
    // every 12 frames gives it several.
    ASSERT_TRUE(test::makeClip(plain, 1.2, sound + QStringList{"-movflags", "+faststart", "-g", "12"}, "64x48"));
    ASSERT_TRUE(test::makeClip(fragmented, 1.2, sound + QStringList{"-movflags", "frag_keyframe+empty_moov", "-g", "12"},
                               "64x48"));
    av_log_set_level(AV_LOG_QUIET);
    // A fixed seed makes the same damage on every run, so a failure can be repeated.
    std::mt19937 random(20240601);
    const QString damaged = folder.file("damaged.mp4");
    int survived = 0;
    for (const QString& original : {plain, fragmented}) {
        QFile file(original);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        for (int round = 0; round < 250; ++round) {
            QByteArray copy = bytes;
            if (round % 4 == 0) {
                // One round in four cuts the file short, to any length from nothing to one byte
                // less than the whole.
                copy.truncate(qsizetype(random() % uint32_t(bytes.size())));
            } else {
                // Every other round only in the first 4 KB, where the index
                // and the first fragment's headers are.
                const uint32_t span = round % 2 ? uint32_t(std::min<qsizetype>(copy.size(), 4096)) : uint32_t(copy.size());
                // Between 1 and 16 single bits are flipped, at places that may repeat.
                const int flips = 1 + int(random() % 16);
                for (int i = 0; i < flips; ++i)
                    copy[qsizetype(random() % span)] ^= char(1 << (random() % 8));
            }
            QFile out(damaged);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(copy);
            out.close();
            // Only the expected error types are caught; another exception escapes and fails the
            // test.
            try {
                MovieEditor::durationNow(QUrl::fromLocalFile(damaged));
            } catch (const EditIssue&) {
            } catch (const MediaError&) {
            }
            try {
                FrameGrabber grabber(damaged);
                grabber.setTolerance(0.1, 0.1);
                // The last time lies before the one ahead of it, so the grabber has to go
                // backwards as well.
                for (const double t : {0.2, 0.9, 0.5})
                    grabber.frame(t);
                // Counts a copy only when all three frames came without an error, out of 500
                // copies in total.
                ++survived;
            } catch (const MediaError&) {
            }
        }
    }
    // The log level belongs to the whole process, so errors are let through again for later tests.
    av_log_set_level(AV_LOG_ERROR);
    // Many damaged copies still give pictures: the loop reached the decoders.
    EXPECT_GT(survived, 60);
}

} // namespace
} // namespace molvik
