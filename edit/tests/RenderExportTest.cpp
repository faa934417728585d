#include "edit/RenderExport.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace molvik;
using molvik::test::TempFolder;

namespace {

// A screen of one colour; it notes every time it is asked for.
class SolidFrames final : public TrackFrames {
public:
    SolidFrames(QSize size, std::vector<MediaTime>& asked) : m_asked(asked)
    {
        auto picture = std::make_shared<QImage>(size, QImage::Format_RGB32);
        picture->fill(QColor(255, 0, 0));
        m_picture = std::move(picture);
    }
    std::shared_ptr<const QImage> frameAt(MediaTime at) override
    {
        m_asked.push_back(at);
        return m_picture;
    }

private:
    std::vector<MediaTime>& m_asked;
    std::shared_ptr<const QImage> m_picture;
};

class Tone final : public TrackSamples {
public:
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

// A title card, one scene of the source's first 1.5 s, an end card.
Movie movieOf(bool sound)
{
    const EditPlan plan{QStringLiteral("Export"), QStringLiteral("Done"), {EditSegment{0, 1.5, QStringLiteral("One")}}};
    const EditTimeline timeline(plan, EditStyle::launch);
    Movie movie;
    CompositionTrack& screen = movie.composition.addTrack(CompositionTrack::Kind::video, "screen", 0);
    screen.insert(MediaTimeRange{MediaTime{0}, MediaTime{900}}, timeline.scenes().front().start);
    const int screenID = screen.id;
    if (sound) {
        CompositionTrack& voice = movie.composition.addTrack(CompositionTrack::Kind::audio, "screen", 0);
        voice.insert(MediaTimeRange{MediaTime{0}, MediaTime{900}}, timeline.scenes().front().start);
        movie.composition.mix.push_back(AudioMixInput{voice.id, {}});
    }
    const FrameArt art{QSizeF(640, 360), EditStyle::launch};
    FrameInstruction::Art images;
    images.background = art.backdrop();
    images.decoration = art.decoration();
    images.opening = art.title(plan.title);
    images.ending = art.title(plan.outro);
    images.tags.push_back(art.tag(plan.segments.front().label, 0));
    movie.instruction.emplace(MediaTimeRange{MediaTime{0}, timeline.length()}, screenID, std::nullopt,
                              FrameInstruction(timeline, art, std::move(images), DisplayMatrix{}, std::nullopt,
                                               PresenterLayout::beside));
    return movie;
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
    EXPECT_EQ(asked.front(), MediaTime{(20 - scene.value % 20) % 20});
    EXPECT_EQ(fraction.load(), 1.0);

    const auto facts = test::readMovie(output, true);
    ASSERT_TRUE(facts && facts->video && facts->sound);
    EXPECT_EQ(facts->video->size, QSize(640, 360));
    // Every frame of the timeline plays: the last one too, which a picture
    // without a length would leave outside the file's edit list.
    EXPECT_EQ(facts->video->frames, std::llround(std::ceil(timeline.length().seconds() * 30 - 1e-9)));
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
    media.video = [](const CompositionTrack&, QSize) -> std::unique_ptr<TrackFrames> { return nullptr; };
    try {
        exportMovie(job, media);
        FAIL() << "exported without a screen";
    } catch (const EditIssue& issue) {
        EXPECT_EQ(*issue.errorDescription, QStringLiteral("The movie has an unreadable video frame."));
    }
}
