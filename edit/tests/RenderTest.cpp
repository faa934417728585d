/*
 * Renders whole movies from small generated clips and inspects the files that come out, or the
 * traces a failure leaves. The fixture makes a red source clip with a tone and hands out requests
 * that the tests then adjust. Most tests call renderNow through a helper that turns the outcome
 * into text, with empty text for success; the progress test awaits the render task instead, on a
 * clock it moves by hand. Finished movies are checked by their stream facts and by the colour of
 * single decoded pixels.
 */
#include "edit/MovieEditor.h"
#include "edit/RenderFolder.h"
#include "platform/Cancel.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"
#include "edit/tests/MediaFixtures.h"
#include "testsupport/media/MovieFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <system_error>

using namespace molvik;
using molvik::test::TempFolder;

namespace {

// A solid picture of one colour, with a tone when given.
bool solidClip(const QString& path, const QString& colour, QSize size, double seconds, double tone = 0)
{
    const QString length = QString::number(seconds);
    QStringList arguments{"-f", "lavfi", "-i",
                          QStringLiteral("color=c=%1:s=%2x%3:r=30:d=%4")
                              .arg(colour)
                              .arg(size.width())
                              .arg(size.height())
                              .arg(length)};
    // The tone is a second input, so it has to be added before the output options below. Without
    // it the clip has no sound track.
    if (tone > 0)
        arguments += {"-f", "lavfi", "-i", QStringLiteral("sine=f=%1:r=44100:d=%2").arg(tone).arg(length), "-c:a",
                      "aac"};
    arguments += {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    // The container is named outright, so it doesn't depend on the file's extension.
    arguments += {"-f", "mov", path};
    return test::runFfmpeg(arguments);
}

// The picture at a time of a movie as 8-bit RGB.
QImage pictureAt(const QString& path, double seconds, QSize size)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-ss", QString::number(seconds), "-i", path,
                                             "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    process.waitForFinished(60000);
    const QByteArray bytes = process.readAllStandardOutput();
    // A full picture has exactly three bytes a pixel, 6220800 for 1920 by 1080. A failed decode or
    // a movie of another size gives a null image, which expectColour reports.
    if (bytes.size() != size.width() * size.height() * 3)
        return {};
    // The rows are passed as tightly packed, since QImage would otherwise expect them aligned to
    // four bytes. The image only borrows the process output, so it is copied before that goes out
    // of scope.
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), size.width(), size.height(), size.width() * 3,
                  QImage::Format_RGB888)
        .copy();
}

// Allows 24 levels a channel for what the conversion to YUV and the lossy encoding change. A null
// picture ends this helper but not the test that called it.
void expectColour(const QImage& picture, QPointF at, QColor wanted, const char* what)
{
    ASSERT_FALSE(picture.isNull()) << what;
    const QColor got = picture.pixelColor(int(at.x()), int(at.y()));
    EXPECT_NEAR(got.red(), wanted.red(), 24) << what;
    EXPECT_NEAR(got.green(), wanted.green(), 24) << what;
    EXPECT_NEAR(got.blue(), wanted.blue(), 24) << what;
}

// Includes hidden entries, so a leftover ".edit-" folder would be seen, and sorts by name so that
// two listings can be compared directly.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// How a render failed: an EditIssue's sentence, "cancelled", "errno N", or
// empty when it did not.
QString failureOf(const RenderRequest& request, const std::atomic<bool>& stop,
                  std::function<void(double)> report = {})
{
    MovieEditor::RenderProgress progress(std::move(report));
    try {
        MovieEditor::renderNow(request, progress, stop);
        return {};
    } catch (const EditIssue& issue) {
        return *issue.errorDescription;
    } catch (const EditCancelled&) {
        return QStringLiteral("cancelled");
    } catch (const std::system_error& error) {
        // Has to come before the std::exception handler, which would also catch a system_error and
        // lose its number.
        return QStringLiteral("errno %1").arg(error.code().value());
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// Keeps the exception for the caller, whose loop watches only the flag. The clock, flag and
// failure are held by reference and must outlive the task; the request is taken by value so that
// it lives in the coroutine.
QCoro::Task<> renderTask(RenderRequest request, Clock& clock, CancelToken token, bool& finished,
                         std::exception_ptr& failure)
{
    try {
        co_await MovieEditor::render(std::move(request), clock, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // Set after success and failure alike, or the waiting loop would never end.
    finished = true;
}

class Render : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = temp.file("source.mov");
        ASSERT_TRUE(solidClip(source, "red", QSize(1280, 720), 4, 440));
    }

    // A plan with one segment from the start and neither title nor closing text, so the movie is
    // the scene alone. The source is read at the time of the call, which lets a test change it
    // first.
    RenderRequest requestTo(const QString& name, double seconds = 1) const
    {
        RenderRequest request;
        request.source = QUrl::fromLocalFile(source);
        request.to = QUrl::fromLocalFile(temp.file(name));
        request.plan = EditPlan{QString(), QString(), {EditSegment{0, seconds, QString()}}};
        request.style = EditStyle::launch;
        return request;
    }

    TempFolder temp;
    QString source;
    // The stop flag for renders that are meant to run to their end; it stays false.
    const std::atomic<bool> running{false};
};

} // namespace

TEST_F(Render, AFullMovieHasItsCardsScenesPresenterAndSound)
{
    const QString presenter = temp.file("presenter.mov");
    ASSERT_TRUE(solidClip(presenter, "lime", QSize(640, 480), 4));
    RenderRequest request = requestTo("movie.mp4");
    // 1.4 s title card, two scenes of 1 s, 1.35 s end card: 4.75 s.
    request.plan = EditPlan{QStringLiteral("Render"), QStringLiteral("Thanks"),
                            {EditSegment{0, 1, QStringLiteral("Open")}, EditSegment{2, 3, QStringLiteral("Close")}}};
    // Music is mixed with the source's own 440 Hz tone. The presenter clip was made without one.
    request.music = 0.5;
    request.sound = true;
    request.presenter = QUrl::fromLocalFile(presenter);
    request.layout = PresenterLayout::beside;
    ASSERT_EQ(failureOf(request, running), QString());

    const QString movie = temp.file("movie.mp4");
    const auto facts = test::readMovie(movie, true);
    ASSERT_TRUE(facts);
    ASSERT_TRUE(facts->video);
    EXPECT_EQ(facts->video->codec, QStringLiteral("h264"));
    EXPECT_EQ(facts->video->size, QSize(1920, 1080));
    EXPECT_NEAR(facts->video->framesPerSecond(), 30, 0.5);
    // One frame of tolerance at 30 frames a second.
    EXPECT_NEAR(facts->video->seconds, 4.75, 1.0 / 30);
    ASSERT_TRUE(facts->sound);
    EXPECT_EQ(facts->sound->codec, QStringLiteral("aac"));
    EXPECT_EQ(facts->sound->rate, 48000);
    EXPECT_GT(facts->sound->level, 0.01);
    EXPECT_TRUE(facts->indexFirst);
    EXPECT_EQ(test::decodingErrors(movie), QString());
    // The working folder beside the destination must be gone once the movie is in place.
    EXPECT_EQ(entriesOf(temp.path()).filter(".edit-"), QStringList());

    // Inside the first scene, side by side: the screen on the left, the
    // presenter on the right; the title card shows neither.
    const QImage scene = pictureAt(movie, 1.4 + 0.6, QSize(1920, 1080));
    // The time is 2.0 s, inside the first scene, which runs from 1.4 s to 2.4 s. The two points
    // are about x 699 for the screen and x 1615 for the presenter, both at half height.
    expectColour(scene, QPointF(0.034 * 1920 + 0.33 * 1920, 540), QColor(255, 0, 0), "screen");
    expectColour(scene, QPointF(0.716 * 1920 + 0.125 * 1920, 540), QColor(0, 255, 0), "presenter");
    const QImage title = pictureAt(movie, 0.7, QSize(1920, 1080));
    ASSERT_FALSE(title.isNull());
    // Halfway through the card, at x 768, a place where the screen would be red if it were drawn.
    const QColor card = title.pixelColor(0.4 * 1920, 540);
    EXPECT_FALSE(card.red() > 200 && card.green() < 60) << "no screen under the title card";
}

TEST_F(Render, TheRenderSizeFollowsTheSourcesOrientation)
{
    // Portrait sources give a portrait movie; a square one counts as landscape. The turned clip
    // begins as 640 by 360 and is portrait only after its quarter turn.
    const struct {
        const char* name;
        QSize size;
        int turn;
        QSize rendered;
    } cases[] = {
        {"portrait", QSize(360, 640), 0, QSize(1080, 1920)},
        {"turned", QSize(640, 360), 90, QSize(1080, 1920)},
        {"square", QSize(480, 480), 0, QSize(1920, 1080)},
    };
    for (const auto& c : cases) {
        // Changes the fixture's source, which requestTo picks up below.
        source = temp.file(QString::fromLatin1(c.name) + ".mov");
        ASSERT_TRUE(solidClip(source, "red", c.size, 1.2));
        if (c.turn) {
            const QString straight = source;
            source = temp.file(QString::fromLatin1(c.name) + "-turned.mov");
            ASSERT_TRUE(test::rotated(straight, source, c.turn));
        }
        const QString name = QString::fromLatin1(c.name) + ".mp4";
        ASSERT_EQ(failureOf(requestTo(name), running), QString()) << c.name;
        const auto facts = test::readMovie(temp.file(name));
        ASSERT_TRUE(facts && facts->video) << c.name;
        EXPECT_EQ(facts->video->size, c.rendered) << c.name;
        EXPECT_FALSE(facts->sound) << c.name << ": no music, no sound, no presenter";
        // The upright picture fills the middle.
        const QPointF middle(c.rendered.width() / 2, c.rendered.height() / 2);
        // Without a title card the scene runs from the start, so 0.5 s is in its middle.
        expectColour(pictureAt(temp.file(name), 0.5, c.rendered), middle, QColor(255, 0, 0), c.name);
    }
}

TEST_F(Render, AFailedRenderLeavesNothingBehind)
{
    QDir(temp.path()).mkdir("folder");
    temp.write("taken.mp4", "mine");
    // Taken after the folder and the file are made, so later listings show only what a render
    // added or removed.
    const QStringList before = entriesOf(temp.path());
    const QString newDestination = QStringLiteral("Choose a new destination for your edited movie.");
    EXPECT_EQ(failureOf(requestTo("taken.mp4"), running), newDestination);
    EXPECT_EQ(failureOf(requestTo("folder"), running), newDestination);
    RenderRequest web = requestTo("new.mp4");
    web.to = QUrl(QStringLiteral("https://example.com/new.mp4"));
    EXPECT_EQ(failureOf(web, running), newDestination);
    EXPECT_EQ(failureOf(requestTo("missing/new.mp4"), running), QStringLiteral("errno %1").arg(ENOENT));
    RenderRequest broken = requestTo("new.mp4");
    // The source is 4 s long, so a segment ending at 9 s can't be cut from it. Only the fact of a
    // failure is checked, not its wording.
    broken.plan.segments.front().end = 9;
    EXPECT_NE(failureOf(broken, running), QString());
    EXPECT_EQ(entriesOf(temp.path()), before);

    // Cancelled as the export starts.
    std::atomic<bool> stop{false};
    RenderRequest music = requestTo("new.mp4");
    music.music = 0.4;
    // The first progress report sets the flag while the render is under way, so the render has to
    // notice it and clear up what it had begun.
    EXPECT_EQ(failureOf(music, stop, [&](double) { stop = true; }), QStringLiteral("cancelled"));
    EXPECT_EQ(entriesOf(temp.path()), before);

    // A file that appears at the destination meanwhile is kept.
    const QString late = temp.file("late.mp4");
    // Runs at the first small share, when the check for a free destination has already passed.
    // That is why the failure is EEXIST and not the sentence about a new destination: the finished
    // movie must not replace a file that came in between.
    const auto appear = [&](double done) {
        if (done < 0.05 && !QFileInfo::exists(late))
            temp.write("late.mp4", "theirs");
    };
    EXPECT_EQ(failureOf(requestTo("late.mp4"), running, appear), QStringLiteral("errno %1").arg(EEXIST));
    EXPECT_EQ(TempFolder::read(late), QByteArray("theirs"));
    // The listing is sorted by name, so the added entry has to be sorted into place.
    QStringList after = before + QStringList{"late.mp4"};
    after.sort();
    EXPECT_EQ(entriesOf(temp.path()), after);
}

TEST_F(Render, ProgressStartsAtThreePercentAndEndsAtOne)
{
    test::ManualClock clock;
    std::mutex mutex;
    std::vector<double> seen;
    RenderRequest request = requestTo("movie.mp4", 3);
    // Virtual time races ahead of the export, so the same share comes many
    // times; only changes are kept.
    request.progress = [&](double done) {
        // Guards the list, as reports may come from a thread other than the one running the test.
        // The test takes the lock itself only after its loop, so a report never waits on it.
        std::lock_guard lock(mutex);
        if (seen.empty() || seen.back() != done)
            seen.push_back(done);
    };
    CancelSource cancel;
    bool finished = false;
    std::exception_ptr failure;
    auto task = renderTask(request, clock, cancel.token(), finished, failure);
    // Virtual time runs on while the export works on its threads.
    while (!finished) {
        clock.advance(200ms);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_FALSE(failure);
    std::lock_guard lock(mutex);
    // The first share, the last, and at least one between them.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0.03);
    EXPECT_EQ(seen.back(), 1.0);
    // The first and last entries are left out, because 1.0 may appear only at the end; everything
    // between stays from 0.03 to 0.99.
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_GE(seen[i], 0.03);
        EXPECT_LE(seen[i], 0.99);
    }
}
