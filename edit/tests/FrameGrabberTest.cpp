#include "edit/tests/MediaFixtures.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/MediaError.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"

#include <QImage>

#include <algorithm>

#include <gtest/gtest.h>

namespace molvik {
namespace {

TEST(FrameGrabber, TakesTheFirstPictureWithinToleranceElseTheOneShowing)
{
    test::TempFolder folder;
    const QString path = folder.file("clip.mp4");
    // B pictures and a key picture every two seconds.
    ASSERT_TRUE(test::makeClip(path, 3, {"-g", "60", "-bf", "3"}));
    FrameGrabber grabber(path);
    EXPECT_EQ(grabber.outputSize(), QSize(128, 96));
    struct Step {
        double at;
        double before, after;
        double shown;
    };
    const Step steps[] = {
        {1.0, 0, 0, 1.0},
        {1.51, 0, 0, 1.5},     // the one showing at 1.51
        {2.0, 0.1, 0.1, 1.9},  // the first within [1.9, 2.1]
        {2.52, 0.01, 0.01, 2.5}, // none within: the one showing
        {0.5, 0.1, 0.1, 0.4},  // back again
        {10, 0.2, 0.2, 89 / 30.0}, // past the end: the last
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        grabber.setTolerance(s.before, s.after);
        const VideoFrame frame = grabber.frame(s.at);
        EXPECT_NEAR(frame.seconds, s.shown, 0.001);
        EXPECT_EQ(frame.image.size(), QSize(128, 96));
    }
}

// Told the requests to come, a grabber leaves out pictures none of them
// takes (those outside every window, and within a window clear of the one
// before, those after the first): the same pictures as one told nothing,
// with windows apart, overlapping, and of no width at all, and with
// requests closer than a picture, each taking the one after the last.
TEST(FrameGrabber, ExpectedRequestsGetTheSamePictures)
{
    test::TempFolder folder;
    const QString path = folder.file("clip.mp4");
    ASSERT_TRUE(test::makeClip(path, 3,
                               {"-c:v", "libx264", "-preset", "veryfast", "-g", "90", "-bf", "3", "-pix_fmt", "yuv420p"}));
    std::vector<double> times;
    for (double t = 0.05; t < 3; t += 0.29)
        times.push_back(t);
    times.insert(times.end(), {1.5, 1.51, 1.52, 1.53});
    std::sort(times.begin(), times.end());
    for (const double tolerance : {0.05, 0.2, 0.0}) {
        SCOPED_TRACE(tolerance);
        FrameGrabber plain(path);
        FrameGrabber told(path);
        plain.setTolerance(tolerance, tolerance);
        told.setTolerance(tolerance, tolerance);
        told.expect(times);
        for (const double t : times) {
            const VideoFrame a = plain.frame(t);
            const VideoFrame b = told.frame(t);
            EXPECT_EQ(a.seconds, b.seconds) << t;
            EXPECT_EQ(a.image, b.image) << t;
        }
    }
}

// Side by side from each key picture, the same pictures as one grabber
// asked in turn: over key pictures every second and B pictures, over one
// key picture only, and over a fragmented movie, whose index is empty.
TEST(FrameGrabber, RunsBetweenKeyPicturesGetTheSamePicturesSideBySide)
{
    test::TempFolder folder;
    const QString keyed = folder.file("keyed.mp4");
    const QString single = folder.file("single.mp4");
    const QString fragmented = folder.file("fragmented.mp4");
    ASSERT_TRUE(test::makeClip(keyed, 6, {"-g", "30", "-bf", "3"}));
    ASSERT_TRUE(test::makeClip(single, 3, {"-g", "300"}));
    ASSERT_TRUE(test::makeClip(fragmented, 3, {"-g", "30", "-movflags", "frag_keyframe+empty_moov"}));
    const std::pair<QString, int> cases[] = {{keyed, 3}, {keyed, 8}, {single, 4}, {fragmented, 4}};
    for (const auto& [path, threads] : cases) {
        SCOPED_TRACE(path.toStdString() + " on " + std::to_string(threads));
        std::vector<double> times;
        for (int i = 0; i < 12; ++i)
            times.push_back((i + 0.5) * (path == keyed ? 6 : 3) / 12.0);
        // Windows overlapping across a key picture, two requests one picture
        // serves, and one past the end.
        times.insert(times.end(), {1.95, 2.02});
        std::sort(times.begin(), times.end());
        times.push_back(times.back() + 0.01);
        times.push_back(99);
        FrameGrabber one(path, QSize(64, 64));
        one.setTolerance(0.1, 0.1);
        one.expect(times);
        const std::optional<std::vector<VideoFrame>> together =
            FrameGrabber::frames(path, QSize(64, 64), times, 0.1, 0.1, threads, {});
        ASSERT_TRUE(together);
        ASSERT_EQ(together->size(), times.size());
        for (size_t i = 0; i < times.size(); ++i) {
            const VideoFrame alone = one.frame(times[i]);
            EXPECT_EQ((*together)[i].seconds, alone.seconds) << times[i];
            EXPECT_EQ((*together)[i].image, alone.image) << times[i];
        }
    }

    // Cancelled: nothing comes back; a file that cannot be read throws.
    EXPECT_FALSE(FrameGrabber::frames(keyed, QSize(64, 64), {0.5, 2.5, 4.5}, 0.1, 0.1, 4, [] { return true; }));
    EXPECT_THROW(FrameGrabber::frames(folder.file("none.mp4"), QSize(64, 64), {0.5}, 0.1, 0.1, 4, {}), MediaError);
}

// Where the red quarter of a picture lies: 0 top left, 1 top right,
// 2 bottom right, 3 bottom left.
int redCorner(const QImage& image)
{
    const QPoint corners[] = {{image.width() / 4, image.height() / 4},
                              {3 * image.width() / 4, image.height() / 4},
                              {3 * image.width() / 4, 3 * image.height() / 4},
                              {image.width() / 4, 3 * image.height() / 4}};
    for (int i = 0; i < 4; ++i)
        if (qRed(image.pixel(corners[i])) > 200 && qGreen(image.pixel(corners[i])) < 60)
            return i;
    return -1;
}

TEST(FrameGrabber, TurnsPicturesUprightAsThePlayerShowsThem)
{
    test::TempFolder folder;
    const QString stored = folder.file("stored.mp4");
    // Red in the top left quarter of a 320 × 240 picture.
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "color=c=black:size=320x240:duration=1", "-vf",
                                 "drawbox=x=0:y=0:w=160:h=120:color=red:t=fill", "-c:v", "libx264", "-preset",
                                 "ultrafast", "-pix_fmt", "yuv420p", stored}));
    for (const int degrees : {90, 180, 270}) {
        SCOPED_TRACE(degrees);
        const QString path = folder.file(QStringLiteral("turned%1.mp4").arg(degrees));
        ASSERT_TRUE(test::rotated(stored, path, degrees));
        // What the ffmpeg command shows, turned by its own reading.
        const QString shown = folder.file(QStringLiteral("shown%1.png").arg(degrees));
        ASSERT_TRUE(test::runFfmpeg({"-i", path, "-frames:v", "1", shown}));
        const QImage expected(shown);
        ASSERT_FALSE(expected.isNull());

        FrameGrabber grabber(path);
        const QImage image = grabber.frame(0.5).image;
        const QSize upright = degrees == 180 ? QSize(128, 96) : QSize(96, 128);
        EXPECT_EQ(image.size(), upright);
        EXPECT_EQ(redCorner(image), redCorner(expected));
        EXPECT_NE(redCorner(image), -1);
    }
}

} // namespace
} // namespace molvik
