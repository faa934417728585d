/*
 * Exports a short movie from generated tracks and checks both the file and the way the export read
 * its tracks. movieOf lays out a title card, one scene and an end card, and the RenderMedia
 * callbacks supply plain-coloured pictures and a tone in place of decoders. Those tracks note what
 * they were asked for and when they were destroyed, which shows frame timing, stopping and
 * failures from the outside. The movie must outlive the export, as the job points into it.
 */
#include "edit/RenderExport.h"
#include "platform/media/VideoDecoder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace molvik;
using molvik::test::TempFolder;

namespace {

// A track of one colour; it notes every time it is asked for, and may act
// (stop the export, fail) when asked for its nth picture.
class SolidFrames final : public TrackFrames {
public:
    // Keeps a reference to the caller's list, which must outlive the track. Nothing locks it, so
    // tracks read on different threads need a list each.
    SolidFrames(QSize size, std::vector<MediaTime>& asked, QColor colour = QColor(255, 0, 0)) : m_asked(asked)
    {
        auto picture = std::make_shared<QImage>(size, QImage::Format_RGB32);
        picture->fill(colour);
        m_picture = std::move(picture);
    }
    ~SolidFrames() override
    {
        if (m_gone)
            *m_gone = true;
    }
    // Counts from 1 over the list given to the constructor. The request is noted before act runs,
    // so a tenth request whose act throws still leaves ten entries.
    void onNth(size_t nth, std::function<void()> act)
    {
        m_nth = nth;
        m_act = std::move(act);
    }
    void noteGone(bool& gone) { m_gone = &gone; }
    std::shared_ptr<const QImage> frameAt(MediaTime at) override
    {
        m_asked.push_back(at);
        if (m_act && m_asked.size() == m_nth)
            m_act();
        return m_picture;
    }

private:
    std::vector<MediaTime>& m_asked;
    std::shared_ptr<const QImage> m_picture;
    size_t m_nth = 0;
    std::function<void()> m_act;
    bool* m_gone = nullptr;
};

class Tone final : public TrackSamples {
public:
    // Each sample is worked out from its absolute position, not from a running phase, so the tone
    // has no jump where one block ends and the next begins, however the export sizes them.
    void read(int64_t at, int frames, float* left, float* right) override
    {
        for (int i = 0; i < frames; ++i)
            left[i] = right[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(at + i) / kRenderRate));
    }
};

struct Movie {
    Composition composition;
    std::optional<RenderInstruction> instruction;
};

// A title card, one scene of the source's first 1.5 s, an end card; with a
// presenter, the same 1.5 s of the camera beside the screen.
Movie movieOf(bool sound, bool presenter = false)
{
    const EditPlan plan{QStringLiteral("Export"), QStringLiteral("Done"), {EditSegment{0, 1.5, QStringLiteral("One")}}};
    const EditTimeline timeline(plan, EditStyle::launch);
    const MediaTime sceneStart = timeline.scenes().front().start;
    Movie movie;
    CompositionTrack& screen = movie.composition.addTrack(CompositionTrack::Kind::video, "screen", 0);
    // 900 units are the 1.5 s of the scene, so a second has 600 units and a frame at 30 a second
    // takes 20.
    screen.insert(MediaTimeRange{MediaTime{0}, MediaTime{900}}, sceneStart);
    // Copied at once, so nothing depends on the reference after more tracks are added.
    const int screenID = screen.id;
    std::optional<int> cameraID;
    if (presenter) {
        CompositionTrack& camera = movie.composition.addTrack(CompositionTrack::Kind::video, "camera", 0);
        camera.insert(MediaTimeRange{MediaTime{0}, MediaTime{900}}, sceneStart);
        cameraID = camera.id;
    }
    if (sound) {
        CompositionTrack& voice = movie.composition.addTrack(CompositionTrack::Kind::audio, "screen", 0);
        voice.insert(MediaTimeRange{MediaTime{0}, MediaTime{900}}, sceneStart);
        movie.composition.mix.push_back(AudioMixInput{voice.id, {}});
    }
    const FrameArt art{QSizeF(640, 360), EditStyle::launch};
    FrameInstruction::Art images;
    images.background = art.backdrop();
    images.decoration = art.decoration();
    images.opening = art.title(plan.title);
    images.ending = art.title(plan.outro);
    images.tags.push_back(art.tag(plan.segments.front().label, 0));
    const std::optional<DisplayMatrix> cameraTurn = presenter ? std::optional<DisplayMatrix>(DisplayMatrix{}) : std::nullopt;
    movie.instruction.emplace(MediaTimeRange{MediaTime{0}, timeline.length()}, screenID, cameraID,
                              FrameInstruction(timeline, art, std::move(images), DisplayMatrix{}, cameraTurn,
                                               PresenterLayout::beside));
    return movie;
}

// The job holds pointers into the movie, so the movie must stay in place until the export is over.
// The size is the one movieOf drew its cards for.
ExportJob jobOf(const Movie& movie, const QString& output)
{
    ExportJob job;
    job.composition = &movie.composition;
    job.instruction = &*movie.instruction;
    job.size = QSize(640, 360);
    job.screenDrawn = QSize(320, 180);
    job.presenterDrawn = QSize(160, 320);
    job.output = output;
    return job;
}

// The exported picture at a time, as the file plays.
QImage pictureAt(const QString& path, double seconds)
{
    // Decodes from the start and keeps the last picture that begins at or before the time. At 30 a
    // second, 0.75 s gives the one from 0.733 s, as the next begins at 0.767 s. The small margin
    // keeps rounding from losing a picture that begins exactly then. A file without pictures gives
    // a null image.
    VideoDecoder decoder(path);
    std::optional<VideoFrame> shown;
    while (std::optional<VideoFrame> next = decoder.next()) {
        if (shown && next->seconds > seconds + 1e-6)
            break;
        shown = std::move(next);
    }
    return shown ? shown->image : QImage();
}

} // namespace

TEST(RenderExport, WritesTheWholeMovieAndDecodesNothingUnderTheCards)
{
    TempFolder temp;
    const QString output = temp.write("export.mp4", "");
    const Movie movie = movieOf(true);
    std::vector<MediaTime> asked;
    RenderMedia media;
    media.video = [&](const CompositionTrack&, QSize drawn) { return std::make_unique<SolidFrames>(drawn, asked); };
    media.audio = [](const CompositionTrack&) { return std::make_unique<Tone>(); };
    std::atomic<double> fraction{0};
    ExportJob job;
    job.composition = &movie.composition;
    job.instruction = &*movie.instruction;
    job.size = QSize(640, 360);
    job.screenDrawn = QSize(320, 180);
    job.output = output;
    job.fraction = &fraction;
    exportMovie(job, media);

    const auto& timeline = movie.instruction->frames().timeline();
    const MediaTime scene = timeline.scenes().front().start;
    ASSERT_FALSE(asked.empty());
    // Only scene frames were asked for, each at its place in the source.
    EXPECT_EQ(asked.size(), 45u);
    for (const MediaTime at : asked) {
        EXPECT_GE(at.value, 0);
        EXPECT_LT(at.value, 900);
    }
    // Frames fall on multiples of 20 units, and the first one asked for is the first at or after
    // the scene's start. A start of 1210 would give (20 - 10) % 20 = 10. The outer % 20 turns 20
    // into 0 when the scene starts on a frame. Either way 900 / 20 = 45 frames fall inside.
    EXPECT_EQ(asked.front(), MediaTime{(20 - scene.value % 20) % 20});
    EXPECT_EQ(fraction.load(), 1.0);

    const auto facts = test::readMovie(output, true);
    ASSERT_TRUE(facts && facts->video && facts->sound);
    EXPECT_EQ(facts->video->size, QSize(640, 360));
    // Every frame of the timeline plays: the last one too, which a picture
    // without a length would leave outside the file's edit list.
    EXPECT_EQ(facts->video->frames, std::llround(std::ceil(timeline.length().seconds() * 30 - 1e-9)));
    // Half a frame of tolerance, about 0.017 s, is too little to hide a whole missing one.
    EXPECT_NEAR(facts->video->seconds, timeline.length().seconds(), 0.5 / 30);
    EXPECT_NEAR(facts->video->framesPerSecond(), 30, 0.5);
    EXPECT_EQ(facts->sound->rate, 48000);
    EXPECT_EQ(facts->sound->channels, 2);
    EXPECT_GT(facts->sound->level, 0.05);
    EXPECT_TRUE(facts->indexFirst);
    EXPECT_EQ(test::decodingErrors(output), QString());
}

TEST(RenderExport, StopsAtTheNextFrameAndADrawingFailurePassesOn)
{
    TempFolder temp;
    const Movie movie = movieOf(false);
    std::vector<MediaTime> asked;
    RenderMedia media;
    media.video = [&](const CompositionTrack&, QSize drawn) { return std::make_unique<SolidFrames>(drawn, asked); };
    ExportJob job;
    job.composition = &movie.composition;
    job.instruction = &*movie.instruction;
    job.size = QSize(640, 360);
    job.screenDrawn = QSize(320, 180);
    job.output = temp.write("export.mp4", "");
    const std::atomic<bool> stop{true};
    job.stop = &stop;
    EXPECT_THROW(exportMovie(job, media), EditCancelled);

    // The scene has no picture: the compositor's sentence ends the export.
    job.stop = nullptr;
    // With stop cleared just above, the export gets past the cancel check and reaches a scene
    // whose track is null.
    media.video = [](const CompositionTrack&, QSize) -> std::unique_ptr<TrackFrames> { return nullptr; };
    try {
        exportMovie(job, media);
        FAIL() << "exported without a screen";
    } catch (const EditIssue& issue) {
        EXPECT_EQ(*issue.errorDescription, QStringLiteral("The movie has an unreadable video frame."));
    }
}

TEST(RenderExport, APresenterBesideIsDrawnFromBothTracksFrameForFrame)
{
    TempFolder temp;
    const Movie movie = movieOf(true, true);
    std::vector<MediaTime> screenAsked;
    std::vector<MediaTime> cameraAsked;
    RenderMedia media;
    // The file name tells the tracks apart. Each gets its own list, because the two are read on
    // different threads.
    media.video = [&](const CompositionTrack& track, QSize drawn) {
        const bool camera = track.file == QLatin1String("camera");
        return std::make_unique<SolidFrames>(drawn, camera ? cameraAsked : screenAsked,
                                             camera ? QColor(0, 255, 0) : QColor(255, 0, 0));
    };
    media.audio = [](const CompositionTrack&) { return std::make_unique<Tone>(); };
    const ExportJob job = jobOf(movie, temp.write("export.mp4", ""));
    exportMovie(job, media);

    // Each track read on its own thread, in order, for every scene frame.
    EXPECT_EQ(screenAsked.size(), 45u);
    EXPECT_EQ(cameraAsked, screenAsked);
    EXPECT_TRUE(std::is_sorted(screenAsked.begin(), screenAsked.end()));

    const auto& timeline = movie.instruction->frames().timeline();
    const auto facts = test::readMovie(job.output, true);
    ASSERT_TRUE(facts && facts->video && facts->sound);
    // A part of a frame at the end still gets a picture: 5.01 s would be 150.3 frames, so 151.
    // Taking off 1e-9 first keeps a whole number that was rounded slightly up from gaining an
    // extra frame.
    EXPECT_EQ(facts->video->frames, std::llround(std::ceil(timeline.length().seconds() * 30 - 1e-9)));
    EXPECT_NEAR(facts->video->seconds, timeline.length().seconds(), 0.5 / 30);
    EXPECT_GT(facts->sound->level, 0.05);

    // Mid-scene: the screen on the left, the presenter on the right.
    const QImage scene = pictureAt(job.output, timeline.scenes().front().start.seconds() + 0.75);
    ASSERT_EQ(scene.size(), QSize(640, 360));
    // The points are x = 232 and x = 538 at half the height, one on each side of the picture. The
    // limits of 200 and 60 leave room for what lossy encoding and colour conversion do to pure red
    // and green.
    const QColor screen = scene.pixelColor(int((0.034 + 0.33) * 640), 180);
    const QColor presenter = scene.pixelColor(int((0.716 + 0.125) * 640), 180);
    EXPECT_GT(screen.red(), 200);
    EXPECT_LT(screen.green(), 60);
    EXPECT_GT(presenter.green(), 200);
    EXPECT_LT(presenter.red(), 60);
}

TEST(RenderExport, AStopOrAFailureMidwayEndsEveryReadingThread)
{
    TempFolder temp;
    const Movie movie = movieOf(true, true);
    struct Reading {
        std::vector<MediaTime> screen;
        std::vector<MediaTime> camera;
        bool screenGone = false;
        bool cameraGone = false;
    };
    // The camera acts on its tenth picture.
    const auto mediaFor = [](Reading& reading, std::function<void()> act) {
        RenderMedia media;
        // The callback is returned and runs later, so act is copied into it. The reading stays a
        // reference, because the test looks at it after the export.
        media.video = [&reading, act](const CompositionTrack& track, QSize drawn) {
            const bool camera = track.file == QLatin1String("camera");
            auto frames = std::make_unique<SolidFrames>(drawn, camera ? reading.camera : reading.screen);
            frames->noteGone(camera ? reading.cameraGone : reading.screenGone);
            if (camera)
                frames->onNth(10, act);
            return frames;
        };
        media.audio = [](const CompositionTrack&) { return std::make_unique<Tone>(); };
        return media;
    };

    std::atomic<bool> stop{false};
    ExportJob job = jobOf(movie, temp.write("stopped.mp4", ""));
    job.stop = &stop;
    Reading stopped;
    EXPECT_THROW(exportMovie(job, mediaFor(stopped, [&] { stop = true; })), EditCancelled);
    // Both threads were done with their tracks before the export returned,
    // the screen's no more than a few pictures ahead.
    EXPECT_TRUE(stopped.screenGone && stopped.cameraGone);
    // The act sets stop during the tenth request, so an eleventh would mean the camera's thread
    // had read on after the stop.
    EXPECT_EQ(stopped.camera.size(), 10u);
    // The screen's thread is not held at ten, but it may not run far ahead of the camera either.
    // Without a bound it could have read all 45 pictures by now.
    EXPECT_LE(stopped.screen.size(), 10u + 4u);

    // A track that cannot be read ends the export with its own sentence.
    job.stop = nullptr;
    job.output = temp.write("failed.mp4", "");
    Reading failed;
    try {
        // The error is thrown inside frameAt, on the camera's reading thread. It has to be carried
        // over to the thread that called exportMovie with its type kept, or the catch below would
        // not see it.
        exportMovie(job, mediaFor(failed, [] { throw MediaError("Can’t decode the camera."); }));
        FAIL() << "exported past an unreadable camera";
    } catch (const MediaError& error) {
        EXPECT_STREQ(error.what(), "Can’t decode the camera.");
    }
    // A failure must clean up as a stop does: both tracks are destroyed before the error comes
    // out, so no thread still uses the lists in failed.
    EXPECT_TRUE(failed.screenGone && failed.cameraGone);
    EXPECT_EQ(failed.camera.size(), 10u);
    EXPECT_LE(failed.screen.size(), 10u + 4u);
}
