// Recordings and screenshots of a real X server (a private Xvfb showing a
// test pattern) with a private sound server playing a tone.
#include "capture/CaptureEngine.h"
#include "capture/CaptureRecovery.h"
#include "capture/tests/FakeStream.h"
#include "platform/linux/X11ScreenSource.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"
#include "testsupport/media/Services.h"
#include "testsupport/media/TestPattern.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

using namespace molvik;
using namespace molvik::test;

namespace {

QStringList recorderEnvironment(const XvfbServer& x, const SoundServer* sound)
{
    QStringList environment{QStringLiteral("DISPLAY=") + x.display()};
    if (sound)
        environment << QStringLiteral("PULSE_SERVER=") + sound->address();
    return environment;
}

// Records a take with sound in the recorder's own process; the lines it
// printed, and its exit status in status.
QStringList recordWithSound(const QString& movie, int seconds, const XvfbServer& x, const SoundServer& sound,
                            int& status)
{
    Child recorder(QStringLiteral(MOLVIK_RECORDER), {movie, QString::number(seconds), QStringLiteral("--sound")},
                   recorderEnvironment(x, &sound));
    QStringList lines;
    for (QString line = recorder.readLine(30000); !line.isEmpty(); line = recorder.readLine(30000))
        lines << line;
    status = recorder.wait();
    return lines;
}

} // namespace

TEST(LiveCapture, FiveSecondsOfAMovingScreenWithSound)
{
    XvfbServer x(QSize(1280, 720));
    SoundServer sound;
    TestPatternWindow pattern(x.display(), QStringLiteral("moving"));
    sound.startTone(440);
    TempFolder temp;
    const QString movie = temp.file(QStringLiteral("take.mp4"));
    int status = -1;
    const QStringList lines = recordWithSound(movie, 5, x, sound, status);
    ASSERT_EQ(status, 0) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("saved")));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("first frame"); }));

    const std::optional<MovieFacts> facts = readMovie(movie, true);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->indexFirst);
    EXPECT_FALSE(facts->fragmented);
    ASSERT_TRUE(facts->video);
    EXPECT_EQ(facts->video->codec, "h264");
    EXPECT_EQ(facts->video->size, QSize(1280, 720));
    // Paced at 30 a second. A busy machine drops pictures rather than the
    // pace (at twice its cores' load, a recorder keeps 18 or so), so only a
    // recorder that stalls falls under a third of it; the rate an idle
    // machine holds is the benchmark's.
    EXPECT_LE(facts->video->framesPerSecond(), 30.5);
    EXPECT_GE(facts->video->framesPerSecond(), 10);
    EXPECT_NEAR(facts->video->seconds, 5, 0.5);
    ASSERT_TRUE(facts->sound);
    EXPECT_EQ(facts->sound->codec, "aac");
    EXPECT_NEAR(facts->sound->seconds, 5, 0.5);
    EXPECT_GT(facts->sound->level, 0.1) << "the tone was recorded";
    EXPECT_NEAR(facts->seconds, 5, 0.5);
}

TEST(LiveCapture, AKilledRecorderLeavesThePlayableSecondsBeforeTheKillAndTheNextStartFinishesThem)
{
    XvfbServer x(QSize(640, 480));
    TestPatternWindow pattern(x.display(), QStringLiteral("moving"));
    TempFolder temp;
    // Named as the recorder names movies in Captures.
    const QString movie = temp.file(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".mp4");
    Child recorder(QStringLiteral(MOLVIK_RECORDER), {movie}, recorderEnvironment(x, nullptr));
    QString line;
    do
        line = recorder.readLine(30000);
    while (!line.isEmpty() && line != QLatin1String("recording"));
    ASSERT_EQ(line, "recording");
    // Killed four seconds into the movie.
    do
        line = recorder.readLine(30000);
    while (!line.isEmpty() && line != QLatin1String("second 4"));
    ASSERT_EQ(line, "second 4");
    recorder.kill(SIGKILL);
    EXPECT_EQ(recorder.wait(), -1);

    const std::optional<MovieFacts> killed = readMovie(movie);
    ASSERT_TRUE(killed) << "the movie opens";
    EXPECT_TRUE(killed->fragmented);
    ASSERT_TRUE(killed->video);
    EXPECT_EQ(killed->video->codec, "h264");
    EXPECT_EQ(decodingErrors(movie), "");
    EXPECT_NEAR(killed->video->seconds, 4, 1.5);
    // Paced at 30 a second; under a third of it only when the recorder
    // stalls (see above).
    EXPECT_LE(killed->video->framesPerSecond(), 30.5);
    EXPECT_GE(killed->video->framesPerSecond(), 10);

    // The next start finds it unknown to the index and finishes it as an
    // ordinary movie with every picture it had.
    const CaptureRecovery found = CaptureRecovery::survey(temp.path(), [](const QString&) { return false; });
    ASSERT_EQ(found.movies(), QStringList{movie});
    const std::atomic_bool never{false};
    EXPECT_EQ(found.finishNow(never), QStringList{movie});
    const std::optional<MovieFacts> finished = readMovie(movie);
    ASSERT_TRUE(finished && finished->video);
    EXPECT_TRUE(finished->indexFirst);
    EXPECT_FALSE(finished->fragmented);
    EXPECT_EQ(finished->video->frames, killed->video->frames);
    EXPECT_NEAR(finished->video->seconds, killed->video->seconds, 0.04);
    EXPECT_EQ(decodingErrors(movie), "");
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(movie).fileName()});
}

namespace {

// A picture of the movie at a time (seconds; negative: from its end).
QImage frameOf(const QString& movie, double at, const TempFolder& temp)
{
    const QString picture = temp.file(QStringLiteral("frame%1.png").arg(at));
    Child ffmpeg(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  at < 0 ? QStringLiteral("-sseof") : QStringLiteral("-ss"), QString::number(at), QStringLiteral("-i"),
                  movie, QStringLiteral("-frames:v"), QStringLiteral("1"), picture});
    ffmpeg.wait();
    return QImage(picture);
}

// The share of a rectangle's pixels far from the known pattern (the movie
// is compressed: near is within 48 of each channel).
double offPattern(const QImage& image, const QRect& rect)
{
    int off = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb got = image.pixel(x, y);
            const QRgb want = knownPixel(x, y, image.width(), image.height());
            off += std::abs(qRed(got) - qRed(want)) > 48 || std::abs(qGreen(got) - qGreen(want)) > 48 ||
                   std::abs(qBlue(got) - qBlue(want)) > 48;
        }
    }
    return double(off) / double(rect.width() * rect.height());
}

} // namespace

TEST(LiveCapture, TheRecordingControlsOnScreenAreLeftOutOfTheMovie)
{
    struct Case {
        const char* name;
        QStringList server;
        bool hidden;
    };
    const Case cases[] = {{"with Composite", {}, true},
                          {"without Composite", {QStringLiteral("-extension"), QStringLiteral("Composite")}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XvfbServer x(QSize(1280, 720), c.server);
        TestPatternWindow pattern(x.display(), QStringLiteral("known"));
        TempFolder temp;
        const QString movie = temp.file(QStringLiteral("take.mp4"));
        Child recorder(QStringLiteral(MOLVIK_RECORDER), {movie, QStringLiteral("2"), QStringLiteral("--controls")},
                       recorderEnvironment(x, nullptr) << QStringLiteral("QT_QPA_PLATFORM=xcb"));
        QRect controls;
        for (QString line = recorder.readLine(30000); !line.isEmpty(); line = recorder.readLine(30000)) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() == 5 && parts[0] == QLatin1String("controls"))
                controls = QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
        }
        ASSERT_EQ(recorder.wait(), 0);
        ASSERT_FALSE(controls.isEmpty());
        // Inside its rounded corners, all within the stripes.
        const QRect inside = controls.adjusted(16, 16, -16, -16) & QRect(0, 0, 1280, 540);
        ASSERT_FALSE(inside.isEmpty());
        for (double at : {0.0, -0.2}) {
            const QImage frame = frameOf(movie, at, temp);
            ASSERT_EQ(frame.size(), QSize(1280, 720)) << at;
            if (c.hidden)
                EXPECT_LT(offPattern(frame, inside), 0.02) << "the pattern, not the controls, at " << at;
            else
                EXPECT_GT(offPattern(frame, inside), 0.5) << "the controls show at " << at;
            EXPECT_LT(offPattern(frame, QRect(0, 100, 1280, 400)), 0.02) << at;
        }
    }
}

struct LiveScreen : ::testing::Test {
    XvfbServer x{QSize(640, 480)};
    void SetUp() override { qputenv("DISPLAY", x.display().toLocal8Bit()); }
};

TEST_F(LiveScreen, AScreenshotHoldsTheScreenPixelForPixel)
{
    TestPatternWindow pattern(x.display(), QStringLiteral("known"));
    X11ScreenSource screen;
    ManualClock clock;
    CaptureEngine engine(clock);
    engine.setSystem({&screen, nullptr, nullptr, {}, {}});
    ASSERT_FALSE(launch(engine.refresh())->error);
    ASSERT_EQ(engine.displays().size(), 1u);
    EXPECT_EQ(engine.displays().front().pixels, QRect(0, 0, 640, 480));
    TempFolder temp;
    struct Case {
        std::optional<QRectF> region;
        QRect expected;
    };
    const Case cases[] = {{std::nullopt, QRect(0, 0, 640, 480)}, {QRectF(101, 350, 200, 60), QRect(101, 350, 200, 60)}};
    int n = 0;
    for (const Case& c : cases) {
        const QString path = temp.file(QStringLiteral("shot%1.png").arg(n++));
        auto taken = launch(engine.screenshot(engine.displays().front(), c.region, path));
        ASSERT_TRUE(pumpUntil([&] { return taken->done; }));
        ASSERT_EQ(taken->message(), "");
        const QImage image(path);
        ASSERT_EQ(image.size(), c.expected.size());
        int wrong = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                wrong += (image.pixel(x, y) | 0xff000000u) !=
                         knownPixel(c.expected.x() + x, c.expected.y() + y, 640, 480);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(LiveScreen, AnUnchangedScreenIsNotReadAgain)
{
    TestPatternWindow still(x.display(), QStringLiteral("still"));
    X11ScreenSource screen;
    const std::unique_ptr<ScreenGrabber> grabber = screen.grabber(QRect(0, 0, 640, 480), true, 0);
    EXPECT_TRUE(grabber->read().changed);
    EXPECT_FALSE(grabber->read().changed);
    EXPECT_FALSE(grabber->read().changed);
    TestPatternWindow moving(x.display(), QStringLiteral("moving"));
    EXPECT_TRUE(grabber->read().changed);
}

// A beep plays into the output at the moment the screen flashes white, and
// the finished movie has them together: for a take started while sound
// already plays, whose opening is that sound, and for one started in
// silence, whose output is idle between the beeps. A flash drawn between
// two pictures shows in the later one, so the beep may come before the
// flash by the span since the picture before it (a frame, or more where a
// busy machine dropped pictures), never after it; a few milliseconds are
// the servers' (up to 10 under the sanitizers on a busy machine), and on a
// machine loaded to twice its cores the drawing program may wake as much
// later again to draw its flash.
TEST(LiveCapture, TheSoundIsInStepWithThePicture)
{
    constexpr double kSlack = 0.010;
    constexpr double kLateFlash = 0.010;
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "started while sound plays" : "started in silence");
        XvfbServer x(QSize(640, 480));
        SoundServer sound;
        TestPatternWindow flash(x.display(), QStringLiteral("flash"),
                                playing ? QStringList{QStringLiteral("tone")} : QStringList{},
                                {QStringLiteral("PULSE_SERVER=") + sound.address()});
        TempFolder temp;
        const QString movie = temp.file(QStringLiteral("take.mp4"));
        int status = -1;
        const QStringList lines = recordWithSound(movie, 4, x, sound, status);
        ASSERT_EQ(status, 0) << lines.join('\n').toStdString();

        const std::optional<MovieFacts> facts = readMovie(movie);
        ASSERT_TRUE(facts && facts->video && facts->sound);
        const Marks marks = readMarks(movie);
        std::vector<double> spans;
        const std::vector<double> offsets = flashOffsets(marks, facts->seconds, 0.3, &spans);
        ASSERT_GE(offsets.size(), 2u) << "flashes inside the take";
        for (size_t i = 0; i < offsets.size(); ++i) {
            EXPECT_GE(offsets[i], -spans[i] - kSlack - kLateFlash)
                << "the beep comes before the picture before its flash, seconds";
            EXPECT_LE(offsets[i], kSlack) << "the beep comes after its flash, seconds";
        }
        if (playing) {
            EXPECT_GT(marks.opening, 0.03) << "the sound playing at the start is in the movie";
        }
    }
}
