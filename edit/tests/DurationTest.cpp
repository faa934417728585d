/*
 * Measures real movies, made with ffmpeg in a temporary folder, to check the length and tracks
 * read from them and the sentence given for a file that can't be used. Each case of the main test
 * makes one file, measures it with durationNow() and compares either the seconds or the sentence.
 * The other tests cover locations that can't be opened as a movie and the track details from
 * probeMedia().
 */
#include "edit/EditPlan.h"
#include "edit/MediaProbe.h"
#include "edit/MovieEditor.h"
#include "edit/tests/MediaFixtures.h"
#include "platform/media/MediaInput.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <functional>

namespace molvik {
namespace {

using test::makeClip;

// The sentence a measurement fails with, or empty.
const QStringList kTone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-c:a", "aac"};

struct Case {
    const char* name;
    // Writes the movie at `path` and may keep intermediate files in `folder`. Returning false
    // stops the test, since there would be nothing to measure.
    std::function<bool(const QString& path, const test::TempFolder& folder)> make;
    // Above zero it is the expected length; zero leaves the length unchecked, for cases that fail;
    // below zero asks only for a plausible range.
    double seconds = 0;   // expected, when no sentence
    QString sentence = {}; // expected failure
};

TEST(Duration, IsTheFirstVideoTracksOrAPlainSentence)
{
    test::TempFolder folder;
    const Case cases[] = {
        {"two seconds", [](const QString& p, auto&) { return makeClip(p, 2); }, 2.0},
        {"exactly one second", [](const QString& p, auto&) { return makeClip(p, 1); }, 1.0},
        {"0.9 s", [](const QString& p, auto&) { return makeClip(p, 0.9); }, 0, MovieEditor::kLength},
        {"audio longer than video",
         [](const QString& p, auto&) { return makeClip(p, 1.5, kTone); }, 1.5},
        {"rotated",
         [](const QString& p, const test::TempFolder& f) {
             // The turned movie is made from an upright one, and turning must leave the length at
             // 2 s.
             return makeClip(f.file("upright.mp4"), 2) && test::rotated(f.file("upright.mp4"), p, 90);
         },
         2.0},
        {"fragmented",
         [](const QString& p, auto&) { return makeClip(p, 3, {"-movflags", "frag_keyframe+empty_moov", "-g", "15"}); },
         3.0},
        {"fragmented, cut off mid-fragment",
         [](const QString& p, const test::TempFolder& f) {
             const QString whole = f.file("whole-fragmented.mp4");
             // Only the first 0.6 of the bytes are kept. Bytes don't map evenly to time, so the
             // case accepts a range instead of an exact length.
             return makeClip(whole, 4, {"-movflags", "frag_keyframe+empty_moov", "-g", "30", "-b:v", "400k"}) &&
                    test::truncate(whole, p, 0.6);
         },
         -1},
        {"no video track",
         [](const QString& p, auto&) {
             return test::runFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac", p});
         },
         0, MovieEditor::kNoVideo},
        {"refused codec",
         [](const QString& p, auto&) { return makeClip(p, 2, {"-c:v", "mpeg2video"}); }, 0,
         QString::fromUtf8(MediaInput::kCodec)},
        {"truncated before its index",
         [](const QString& p, const test::TempFolder& f) {
             const QString whole = f.file("whole.mp4");
             // ffmpeg puts an MP4's index after the media data unless told otherwise, so the first
             // half of the file holds none. The fragmented file above stays readable because its
             // fragments carry their own.
             return makeClip(whole, 2) && test::truncate(whole, p, 0.5);
         },
         0, QString::fromUtf8(MediaInput::kNotMovie)},
        {"not a QuickTime movie",
         [](const QString& p, auto&) { return makeClip(p + ".mkv", 2) && QFile::rename(p + ".mkv", p); }, 0,
         QString::fromUtf8(MediaInput::kNotMovie)},
        {"just over two hours",
         [](const QString& p, auto&) {
             // One second over the limit of 7200. Tiny black pictures at one a second keep so long
             // a movie quick to make.
             return test::runFfmpeg({"-f", "lavfi", "-i", "color=c=black:size=16x16:rate=1:duration=7201", "-c:v",
                                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", p});
         },
         0, MovieEditor::kLength},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The numbers follow the order of the cases. The check after the loop reads clip0.mp4 and
        // expects 2 s, so the two-second case has to stay first.
        const QString path = folder.file(QStringLiteral("clip%1.mp4").arg(n++));
        ASSERT_TRUE(c.make(path, folder));
        double seconds = 0;
        // `seconds` stays 0 when the measurement throws, and `said` stays empty when it doesn't.
        const QString said = test::failure([&] { seconds = MovieEditor::durationNow(QUrl::fromLocalFile(path)); });
        EXPECT_EQ(said, c.sentence);
        if (c.seconds > 0) {
            // The margin is slightly more than a thirtieth of a second, as a length falls on whole
            // frames.
            EXPECT_NEAR(seconds, c.seconds, 0.034);
        } else if (c.seconds < 0) {
            // The whole movie lasted 4 s, so the cut one must succeed with clearly less than that,
            // but more than 1 s.
            EXPECT_TRUE(said.isEmpty() && seconds > 1 && seconds < 3.5) << seconds;
        }
    }
    // The same off the main thread.
    EXPECT_NEAR(QCoro::waitFor(MovieEditor::duration(QUrl::fromLocalFile(folder.file("clip0.mp4")))), 2.0, 0.034);
}

TEST(Duration, RefusesWhatIsNoLocalFile)
{
    test::TempFolder folder;
    EXPECT_EQ(test::failure([] { MovieEditor::durationNow(QUrl("https://example.com/a.mp4")); }), MovieEditor::kNotLocal);
    EXPECT_EQ(test::failure([&] { MovieEditor::durationNow(QUrl::fromLocalFile(folder.file("missing.mp4"))); }),
              QString::fromUtf8(MediaInput::kCannotOpen));
    // A folder is a local path that exists, yet it gets the same sentence as a missing file.
    EXPECT_EQ(test::failure([&] { MovieEditor::durationNow(QUrl::fromLocalFile(folder.path())); }),
              QString::fromUtf8(MediaInput::kCannotOpen));
}

TEST(Probe, GivesTracksTransformAndSize)
{
    test::TempFolder folder;
    const QString path = folder.file("rotated.mov");
    // The tone lasts 3 s, and "-shortest" ends it with the 2 s of video.
    ASSERT_TRUE(makeClip(folder.file("upright.mov"), 2, kTone + QStringList{"-shortest"}, "320x240"));
    ASSERT_TRUE(test::rotated(folder.file("upright.mov"), path, 90));
    const ProbedFile file = probeMedia(path);
    ASSERT_EQ(file.video.size(), 1u);
    ASSERT_EQ(file.audio.size(), 1u);
    const ProbedTrack& video = file.video.front();
    EXPECT_EQ(video.range.start.value, 0);
    // 2 s at 600 units a second, give or take 2 units.
    EXPECT_NEAR(double(video.range.duration.value), 1200, 2);
    // The size is the stored one, before the turn: 320 × 240 and not 240 × 320. Whoever shows the
    // picture has to apply the transform.
    EXPECT_EQ(video.naturalSize, QSizeF(320, 240));
    // A quarter turn counter-clockwise, as the file's matrix says it.
    EXPECT_DOUBLE_EQ(video.transform.a, 0);
    EXPECT_DOUBLE_EQ(video.transform.b, -1);
    EXPECT_DOUBLE_EQ(video.transform.c, 1);
    EXPECT_DOUBLE_EQ(video.transform.d, 0);
    // Loosely bounded, as the sound need not end exactly with the video's 1200 units.
    EXPECT_GT(file.audio.front().range.duration.value, 1000);
}

} // namespace
} // namespace molvik
