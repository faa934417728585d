/*
 * Writes made-up camera pictures into presenter movies and reads the files back with FFmpeg,
 * comparing them with the length of a screen movie. Some tests drive PresenterWriter directly,
 * giving each picture's time since the screen's first frame; others go through PresenterCapture,
 * which works that time out from camera and screen times, and one of them runs it inside a
 * RecordingSession on fake streams. Track times are in ticks of 1/60000 s. PresenterCapture must
 * be flushed or frozen before its writer is examined. Hidden ".presenter-" files are the sign of
 * an unfinished movie, so the tests look for leftovers.
 */
#include "capture/CameraFeed.h"
#include "capture/PresenterCapture.h"
#include "capture/RecordingSession.h"
#include "capture/tests/FakeStream.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace molvik;
using namespace molvik::test;
using std::chrono::milliseconds;

namespace {

// What the presenter movie's file says of itself.
struct Presenter {
    QString codec;
    // Counts all video tracks, while the codec, scale and ticks come from the first one only.
    int videoTracks = 0;
    int64_t trackScale = 0;
    // The first video track's duration, in units of 1/trackScale s.
    int64_t ticks = 0;
    uint32_t movieScale = 0;
};

// The movie header's time scale, read from the file's "mvhd" box.
uint32_t movieTimeScale(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf("mvhd");
    if (at < 0 || at + 20 > bytes.size())
        return 0;
    // Version and flags, then creation and modification times of 4 or 8 bytes.
    const qsizetype scale = at + 4 + 4 + (bytes[at + 4] == 1 ? 16 : 8);
    // The box stores the number with its highest byte first: 00 00 EA 60 gives 60000. Without the
    // cast to uint8_t, a byte such as EA could be a negative char and spoil the higher bits.
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | uint8_t(bytes[scale + i]);
    return value;
}

std::optional<Presenter> readPresenter(const QString& path)
{
    AVFormatContext* format = nullptr;
    // On failure FFmpeg frees the context itself and leaves the pointer null, so there is nothing
    // to close.
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    Presenter facts;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        if (++facts.videoTracks == 1) {
            facts.codec = QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id));
            // A time base of 1/60000 s gives a scale of 60000.
            facts.trackScale = stream->time_base.den / stream->time_base.num;
            facts.ticks = stream->duration;
        }
    }
    avformat_close_input(&format);
    // FFmpeg's stream time base tells only the track's scale; the movie's own scale is read from
    // the file's bytes.
    facts.movieScale = movieTimeScale(path);
    return facts;
}

// Makes a 64 by 48 picture whose content depends on n, so neighbouring frames differ: n = 1 gives
// the colour (37, 90, 244). The time matters to PresenterCapture; tests of the writer alone leave
// it at zero and pass the time separately.
CameraFrame picture(int n, Duration time = {}, CameraFrame::Format layout = CameraFrame::Format::bgrx)
{
    if (layout == CameraFrame::Format::bgrx) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(qRgb((n * 37) % 256, 90, 255 - (n * 11) % 256));
        return CameraFrame::fromImage(image, time);
    }
    // 4:2:0 with interleaved U and V, as most cameras deliver it.
    auto bytes = std::make_shared<QByteArray>(64 * 48 * 3 / 2, char(n * 7));
    CameraFrame frame;
    frame.format = CameraFrame::Format::nv12;
    frame.size = QSize(64, 48);
    // Brightness takes 64 * 48 = 3072 bytes and the interleaved U and V, at half the rows, 1536
    // more, so the second plane starts at byte 3072. Its rows are 64 bytes too: 32 pairs of two.
    frame.planes = {reinterpret_cast<const uchar*>(bytes->constData()),
                    reinterpret_cast<const uchar*>(bytes->constData()) + 64 * 48, nullptr};
    frame.strides = {64, 64, 0};
    frame.time = time;
    // The planes point into this array, so the frame has to hold on to it.
    frame.keep = bytes;
    return frame;
}

// Frames every 1/30 s from first to last (in seconds after the screen's first).
void appendFrames(PresenterWriter& writer, double first, double last,
                  CameraFrame::Format layout = CameraFrame::Format::bgrx)
{
    // The small allowance keeps a last frame that summed rounding errors put just past the end.
    // From 0.3 to 9.95 this gives 290 frames, the last at about 9.933 s; with first greater than
    // last it gives none.
    int n = 0;
    for (double t = first; t <= last + 1e-9; t += 1.0 / 30, ++n)
        writer.append(picture(n, {}, layout), std::chrono::nanoseconds(int64_t(t * 1e9)));
}

// Finishes the movie and returns the failure's message, or an empty string when finish() did not
// throw.
QString failureOf(PresenterWriter& writer, MovieLength length)
{
    try {
        writer.finish(length);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Names beginning with a dot are listed only with QDir::Hidden; the filter keeps those containing
// ".presenter-".
QStringList hiddenFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).filter(".presenter-");
}

} // namespace

TEST(PresenterWriter, ThePresenterMovieIsAsLongAsTheScreenMovie)
{
    struct Case {
        const char* name;
        double first, last;
        // A fraction of a second count: {10000001, 1000000} is 10.000001 s, or 600000.06 ticks,
        // which round up to 600001.
        MovieLength screen;
        int64_t ticks;
        CameraFrame::Format layout = CameraFrame::Format::bgrx;
    } cases[] = {
        // The last picture is held to the end.
        {"last frame 0.05 s before the end", 0.3, 9.95, {10, 1}, 600000},
        // The end is rounded up to the next tick.
        {"a length between ticks", 0.3, 9.95, {10000001, 1000000}, 600001},
        // Pictures after the end are left out.
        {"frames past the end", 0.1, 2.15, {2, 1}, 120000},
        {"the camera's own 4:2:0 pictures", 0.1, 2.9, {3, 1}, 180000, CameraFrame::Format::nv12},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that no file of an earlier one is found.
        TempFolder temp;
        const QString destination = temp.file(QStringLiteral("presenter.mov"));
        PresenterWriter writer(destination);
        appendFrames(writer, c.first, c.last, c.layout);
        EXPECT_EQ(failureOf(writer, c.screen), QString()) << c.name;
        const std::optional<Presenter> facts = readPresenter(destination);
        // The facts are dereferenced below, so a file that cannot be read ends the test here.
        ASSERT_TRUE(facts) << c.name;
        EXPECT_EQ(facts->codec, "h264") << c.name;
        EXPECT_EQ(facts->videoTracks, 1) << c.name;
        EXPECT_EQ(facts->trackScale, 60000) << c.name;
        EXPECT_EQ(facts->movieScale, 60000u) << c.name;
        EXPECT_EQ(facts->ticks, c.ticks) << c.name;
        EXPECT_TRUE(hiddenFiles(temp.path()).isEmpty()) << c.name;
    }
}

TEST(PresenterWriter, FramesAreStampedFromTheFirstAndLateOrRepeatedOnesDropped)
{
    TempFolder temp;
    PresenterWriter writer(temp.file(QStringLiteral("p.mov")));
    // A picture from before the screen's first frame is dropped, so there is no last time yet.
    writer.append(picture(0), -milliseconds(20));
    EXPECT_FALSE(writer.lastTime());
    writer.append(picture(1), milliseconds(300));
    // The first picture kept is put at 0 although it came at 300 ms, so the movie has a picture
    // from its start.
    EXPECT_EQ(writer.lastTime(), 0);
    writer.append(picture(2), milliseconds(333));
    // Later pictures keep their time since the screen's first frame, not since the first picture:
    // 333 ms * 60 ticks = 19980.
    EXPECT_EQ(writer.lastTime(), 19980);
    writer.append(picture(3), milliseconds(333));
    writer.append(picture(4), milliseconds(200));
    EXPECT_EQ(writer.lastTime(), 19980);
    // Dropping pictures, as with the repeated 333 ms and the late 200 ms above, is no failure.
    EXPECT_FALSE(writer.failed());
}

TEST(PresenterWriter, FailuresLeaveNoMovieAndNoPartialFile)
{
    struct Case {
        const char* name;
        double first, last;
        MovieLength screen;
        QString failure;
    } cases[] = {
        {"the camera started late", 0.8, 9.9, {10, 1}, PresenterWriter::kNotInSync},
        {"the camera stopped early", 0.1, 9.2, {10, 1}, PresenterWriter::kCameraStopped},
        {"no frames", 1, 0, {10, 1}, PresenterWriter::kNoFrames},
        {"no length", 0.1, 2, {0, 1}, PresenterWriter::kNoFrames},
    };
    // A first picture at 0.8 s or a last one 0.8 s before the end is refused, while the cases that
    // succeed start at 0.3 s or earlier. A screen movie of zero length reports no frames even
    // though pictures were given.
    for (const Case& c : cases) {
        TempFolder temp;
        const QString destination = temp.file(QStringLiteral("presenter.mov"));
        PresenterWriter writer(destination);
        appendFrames(writer, c.first, c.last);
        EXPECT_EQ(failureOf(writer, c.screen), c.failure) << c.name;
        EXPECT_FALSE(QFile::exists(destination)) << c.name;
        EXPECT_TRUE(hiddenFiles(temp.path()).isEmpty()) << c.name;
    }

    TempFolder temp;
    PresenterWriter abandoned(temp.file(QStringLiteral("presenter.mov")));
    appendFrames(abandoned, 0.1, 2);
    // Shows that the hidden file exists during writing, without which the check after cancel()
    // would prove nothing.
    EXPECT_EQ(hiddenFiles(temp.path()).size(), 1);
    abandoned.cancel();
    EXPECT_TRUE(hiddenFiles(temp.path()).isEmpty());
    EXPECT_FALSE(QFile::exists(temp.file(QStringLiteral("presenter.mov"))));
}

TEST(PresenterCapture, CameraFramesCountFromTheScreensFirstFrameUntilTheFreeze)
{
    TempFolder temp;
    PresenterCapture capture(temp.file(QStringLiteral("p.mov")));
    // No screen frame has come yet, so there is nothing to count from and this picture is dropped,
    // even though its time equals that of the screen's first frame.
    capture.cameraFrame(picture(0, std::chrono::seconds(10)));
    capture.screenFrame(std::chrono::seconds(10));
    // A later screen frame must not move the starting point: the 24000 ticks below are 0.4 s
    // counted from 10 s.
    capture.screenFrame(std::chrono::seconds(11));
    capture.cameraFrame(picture(1, std::chrono::seconds(10) - milliseconds(50)));
    capture.flush();
    EXPECT_FALSE(capture.writer().lastTime());
    capture.cameraFrame(picture(2, std::chrono::seconds(10) + milliseconds(300)));
    capture.flush();
    capture.cameraFrame(picture(3, std::chrono::seconds(10) + milliseconds(400)));
    // The 400 ms picture was not flushed, yet freeze() must still let it in; the one given
    // afterwards is ignored.
    capture.freeze();
    EXPECT_EQ(capture.writer().lastTime(), 24000);
    capture.cameraFrame(picture(4, std::chrono::seconds(10) + milliseconds(500)));
    capture.flush();
    EXPECT_EQ(capture.writer().lastTime(), 24000);
}

TEST(PresenterCapture, ARecordingWritesThePresenterMovieOrSaysWhyNot)
{
    enum class Run { whole, noCamera, interrupted };
    for (const Run run : {Run::whole, Run::noCamera, Run::interrupted}) {
        ManualClock clock;
        TempFolder temp;
        StreamScript script;
        script.writesMovie = true;
        RecordingSession session(clock, fakeStreams(script));
        const QString presenter = temp.file(QStringLiteral("P.mov"));
        // Set before start(), so that the session has it when the first screen frame arrives.
        session.presenter = std::make_shared<PresenterCapture>(presenter);
        PresenterCapture* capture = session.presenter.get();
        int interruptions = 0;
        auto started = launch(session.start(CaptureSource{}, temp.file(QStringLiteral("X.mp4")), false,
                                            [&](std::exception_ptr) { ++interruptions; }));
        ASSERT_TRUE(started->done && !started->error);
        // The fake stream's first frame is at 7 s; its movie lasts 1 s.
        for (int n = 0; run != Run::noCamera && n < 29; ++n) {
            // Offsets are whole milliseconds: 20, 53 and so on up to 20 + 933 = 953 for n = 28,
            // which is 47 ms before the screen movie's end.
            capture->cameraFrame(picture(n, std::chrono::seconds(7) + milliseconds(20 + n * 1000 / 30)));
            capture->flush();
        }
        // The movie ended without being asked to: the presenter movie is
        // given up, the screen movie kept.
        if (run == Run::interrupted) {
            script.events.didFinishRecording();
            ASSERT_EQ(interruptions, 1);
        }
        auto finished = launch(session.finish());
        ASSERT_TRUE(pumpUntil([&] { return finished->done; }));
        // A missing presenter movie does not make finish() fail; presenterIssue() tells of it, and
        // the screen movie is there in all three runs.
        EXPECT_FALSE(finished->error);
        EXPECT_TRUE(QFile::exists(temp.file(QStringLiteral("X.mp4"))));
        EXPECT_TRUE(hiddenFiles(temp.path()).isEmpty());
        switch (run) {
        case Run::whole: {
            EXPECT_EQ(session.presenterIssue(), std::nullopt);
            const std::optional<Presenter> facts = readPresenter(presenter);
            ASSERT_TRUE(facts);
            EXPECT_EQ(facts->ticks, 60000);
            break;
        }
        case Run::noCamera:
            EXPECT_EQ(session.presenterIssue(), PresenterWriter::kNoFrames);
            EXPECT_FALSE(QFile::exists(presenter));
            break;
        case Run::interrupted:
            // No issue is given here, although no presenter movie is left: the interruption was
            // already reported through the callback passed to start().
            EXPECT_EQ(session.presenterIssue(), std::nullopt);
            EXPECT_FALSE(QFile::exists(presenter));
            break;
        }
    }
}

TEST(PresenterCapture, ACameraThatTakesNoMoreOutputsCannotSaveAPresenterMovie)
{
    TempFolder temp;
    CameraSession camera;
    camera.outputLimit = 0;
    try {
        PresenterCapture capture(camera, temp.file(QStringLiteral("p.mov")));
        // Reached only if the constructor did not throw, which fails the test.
        FAIL() << "made";
    } catch (const CaptureProblem& problem) {
        EXPECT_EQ(problem.message(), PresenterCapture::kNoOutput);
    }
    camera.outputLimit = 8;
    {
        PresenterCapture capture(camera, temp.file(QStringLiteral("p.mov")));
        EXPECT_EQ(camera.outputCount(), 1);
    }
    // The inner block has ended the capture's life, and its destructor must have taken its output
    // off the camera again.
    EXPECT_EQ(camera.outputCount(), 0);
}
