/*
 * Checks the pieces a movie render is built from, one at a time: the compositor that answers frame
 * requests, the audio mix with its volume ramps, and the private working folder. The compositor
 * test builds instructions for a plan with one segment and sends single requests through a helper
 * that returns the picture or the error's sentence. The mix test feeds constant sample sources, so
 * one output value tells which pieces are sounding and how loudly. The folder tests work in a
 * temporary directory and look at names, permissions and what remains once the folder object has
 * gone.
 */
#include "edit/FrameCompositor.h"
#include "edit/RenderAudio.h"
#include "edit/RenderFolder.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>
#include <unistd.h>

using namespace molvik;
using molvik::test::TempFolder;

namespace {

// Describes one two-second scene behind a title card. The screen is track 1; with a camera, track
// 2 and the camera transform are added together, so the instruction asks for a presenter frame
// just in that case.
RenderInstruction instructionOf(bool camera)
{
    const EditPlan plan{QStringLiteral("A short tour"), QString(), {EditSegment{0, 2, QString()}}};
    const EditTimeline timeline(plan, EditStyle::tour);
    const FrameArt art{QSizeF(640, 360), EditStyle::tour};
    FrameInstruction::Art images;
    images.background = art.backdrop();
    images.decoration = art.decoration();
    images.opening = art.title(plan.title);
    // One entry for the one segment, without a picture because the segment's title is empty.
    images.tags.push_back(std::nullopt);
    std::optional<DisplayMatrix> cameraTransform;
    if (camera)
        cameraTransform = DisplayMatrix{};
    return RenderInstruction(MediaTimeRange{MediaTime{0}, timeline.length()}, 1,
                             camera ? std::optional<int>(2) : std::nullopt,
                             FrameInstruction(timeline, art, std::move(images), DisplayMatrix{}, cameraTransform,
                                              PresenterLayout::beside));
}

// Asks for track 1 just as the plain instruction does, so a refusal comes from its type and not
// from its tracks.
class OtherInstruction : public CompositionInstruction {
public:
    MediaTimeRange timeRange() const override { return {}; }
    std::vector<int> requiredSourceTrackIDs() const override { return {1}; }
};

struct Asked {
    QString issue;
    std::optional<QImage> picture;
};

// Runs one request through a new compositor and reads the answer as soon as startRequest returns,
// so it relies on the answer being given within that call. An empty buffer size plays a failed
// allocation: newPixelBuffer then returns a null image. An exception other than an EditIssue is
// not caught here and fails the calling test.
Asked ask(const CompositionInstruction* instruction, double t, const QImage* screen, const QImage* camera,
          QSize buffer = QSize(640, 360))
{
    CompositionRequest request;
    request.instruction = instruction;
    request.time = MediaTime::fromSeconds(t);
    request.sourceFrame = [&](int track) { return track == 1 ? screen : track == 2 ? camera : nullptr; };
    request.newPixelBuffer = [&] {
        return buffer.isEmpty() ? QImage() : QImage(buffer, QImage::Format_ARGB32_Premultiplied);
    };
    FrameCompositor().startRequest(request);
    Asked asked{QString(), request.picture};
    if (request.error) {
        try {
            std::rethrow_exception(request.error);
        } catch (const EditIssue& issue) {
            asked.issue = *issue.errorDescription;
        }
    }
    EXPECT_NE(request.picture.has_value(), bool(request.error)) << "finished exactly once";
    return asked;
}

// A track whose every sample is its level.
class Level final : public TrackSamples {
public:
    explicit Level(float level) : m_level(level) {}
    void read(int64_t at, int frames, float* left, float* right) override
    {
        // The constant samples can't show which source frames were asked for, so the reads are
        // logged.
        reads.push_back({at, frames});
        std::fill_n(left, frames, m_level);
        // The right channel is the negative of the left, so swapped or merged channels would show
        // in the sums.
        std::fill_n(right, frames, -m_level);
    }
    std::vector<std::pair<int64_t, int>> reads;

private:
    float m_level;
};

} // namespace

TEST(FrameCompositor, AnswersEachRequestWithAPictureOrItsSentence)
{
    const RenderInstruction plain = instructionOf(false);
    const RenderInstruction withCamera = instructionOf(true);
    const OtherInstruction other;
    QImage screen(320, 180, QImage::Format_RGB32);
    screen.fill(Qt::red);
    // Half a second falls on the title card. The scene time comes from the timeline, one second
    // into the two-second scene, so it holds whatever the card's length.
    const double card = 0.5;
    const double scene = plain.frames().timeline().scenes().front().start.seconds() + 1;

    EXPECT_EQ(plain.requiredSourceTrackIDs(), std::vector<int>{1});
    EXPECT_EQ(withCamera.requiredSourceTrackIDs(), (std::vector<int>{1, 2}));

    const QString allocate = QStringLiteral("Couldn’t allocate a video frame.");
    // Four causes share one sentence: a foreign instruction type, no instruction, no buffer, and a
    // 320 by 180 buffer where the art is 640 by 360.
    EXPECT_EQ(ask(&other, card, &screen, nullptr).issue, allocate);
    EXPECT_EQ(ask(nullptr, card, &screen, nullptr).issue, allocate);
    EXPECT_EQ(ask(&plain, card, &screen, nullptr, QSize()).issue, allocate);
    EXPECT_EQ(ask(&plain, card, &screen, nullptr, QSize(320, 180)).issue, allocate);

    // The title card needs no frame at all.
    const Asked title = ask(&plain, card, nullptr, nullptr);
    ASSERT_TRUE(title.picture);
    EXPECT_EQ(title.picture->size(), QSize(640, 360));
    EXPECT_EQ(ask(&plain, scene, nullptr, nullptr).issue, QStringLiteral("The movie has an unreadable video frame."));
    EXPECT_EQ(ask(&withCamera, scene, &screen, nullptr).issue,
              QStringLiteral("A presenter frame is missing. Check that both recordings cover the entire cut."));

    const Asked drawn = ask(&plain, scene, &screen, nullptr);
    ASSERT_TRUE(drawn.picture);
    // The centre of the 640 by 360 picture, which the red screen image covers in this layout
    // without a camera.
    const QColor middle = drawn.picture->pixelColor(320, 180);
    EXPECT_GT(middle.red(), 240);
    EXPECT_LT(middle.green(), 15);
}

TEST(RenderAudio, VolumeFollowsTheRampsAndHoldsBetweenThem)
{
    // Times count 600 units to the second: the first ramp goes from 0 to 0.5 between 1 s and 2 s,
    // the second from 0.5 to 0.2 between 4 s and 4.5 s. At 4.25 s the second is half done, so the
    // volume is 0.35. Before the first ramp the volume is 1, although that ramp begins at 0.
    const std::vector<VolumeRamp> ramps{{0, 0.5f, {MediaTime{600}, MediaTime{600}}},
                                        {0.5f, 0.2f, {MediaTime{2400}, MediaTime{300}}}};
    const struct {
        double seconds;
        float volume;
    } cases[] = {{0, 1.0f}, {0.99, 1.0f}, {1, 0}, {1.5, 0.25f}, {2, 0.5f}, {3.9, 0.5f}, {4.25, 0.35f}, {4.5, 0.2f},
                 {60, 0.2f}};
    for (const auto& c : cases)
        EXPECT_NEAR(volumeAt(ramps, c.seconds), c.volume, 1e-6) << c.seconds;
    EXPECT_EQ(volumeAt({}, 3), 1.0f);
}

TEST(RenderAudio, PiecesAreReadFromTheirSourceAndSummedWithTheirVolumes)
{
    CompositionTrack music;
    music.id = 1;
    // Half a second from 0.25 s of the file at 1 s, then again from the start.
    music.pieces = {{MediaTime{600}, MediaTime{300}, MediaTime{150}}, {MediaTime{900}, MediaTime{300}, MediaTime{0}}};
    CompositionTrack voice;
    voice.id = 2;
    voice.pieces = {{MediaTime{0}, MediaTime{720}, MediaTime{0}}};
    auto musicSamples = std::make_unique<Level>(0.5f);
    // The mix takes ownership of the samples, so this pointer is good only while the mix lives.
    Level* musicReads = musicSamples.get();
    std::vector<AudioMix::Input> inputs;
    inputs.push_back({&music, {}, std::move(musicSamples)});
    // A ramp of no length at time 0, from 0.5 to 0.5, holds the voice at half volume throughout:
    // 0.25 becomes 0.125.
    inputs.push_back({&voice, {{0.5f, 0.5f, {MediaTime{0}, MediaTime{0}}}}, std::make_unique<Level>(0.25f)});
    AudioMix mix(std::move(inputs));

    // One block from 0.9 s to 1.6 s of the output.
    const int64_t from = 43200;
    // At 48000 frames a second the block covers frames 43200 to 76800. The voice ends inside it at
    // 1.2 s, and the music changes piece inside it at 1.5 s.
    const int frames = 33600;
    std::vector<float> left(static_cast<size_t>(frames));
    std::vector<float> right(static_cast<size_t>(frames));
    mix.mix(from, frames, left.data(), right.data());
    EXPECT_FLOAT_EQ(left[0], 0.125f);             // 0.9 s: the voice alone, at half
    EXPECT_FLOAT_EQ(left[4800], 0.625f);          // 1.0 s: the music joins
    EXPECT_FLOAT_EQ(right[4800], -0.625f);
    EXPECT_FLOAT_EQ(left[size_t(frames - 1)], 0.5f); // past the voice's end
    ASSERT_EQ(musicReads->reads.size(), 2u);
    // One unit is 80 frames, so the first piece is read from source frame 12000 for its whole half
    // second. The second starts at output frame 72000, which leaves 4800 frames of the block.
    EXPECT_EQ(musicReads->reads[0], (std::pair<int64_t, int>{150 * kFramesPerUnit, 24000}));
    EXPECT_EQ(musicReads->reads[1], (std::pair<int64_t, int>{0, 4800}));
}

TEST(RenderFolder, IsPrivateExclusiveAndRemovesOnlyItsOwnNames)
{
    TempFolder temp;
    const QString destination = temp.file("movie.mp4");
    QString path;
    {
        RenderFolder folder(destination);
        path = folder.path();
        EXPECT_EQ(QFileInfo(path).dir().absolutePath(), QFileInfo(temp.path()).absoluteFilePath());
        const QString name = QFileInfo(path).fileName();
        EXPECT_TRUE(name.startsWith(".edit-"));
        // Six characters of prefix, then a UUID written without braces.
        EXPECT_EQ(name.size(), 6 + 36);
        EXPECT_FALSE(QUuid::fromString(name.mid(6)).isNull());
        EXPECT_EQ(TempFolder::mode(path), 0700u);
        folder.create(RenderFolder::kExport);
        EXPECT_EQ(TempFolder::mode(folder.file(RenderFolder::kExport)), 0600u);
        EXPECT_THROW(folder.create(RenderFolder::kExport), std::system_error);
        // Written by the test and not through create, yet it must go too: a file left inside would
        // keep the folder from being removed.
        temp.write(QFileInfo(path).fileName() + "/" + RenderFolder::kScore, "music");
    }
    EXPECT_FALSE(QFileInfo::exists(path));

    // The path swapped for a link to another folder: that folder's files stay.
    const QString elsewhere = temp.write("elsewhere/export.mp4", "keep");
    {
        RenderFolder folder(destination);
        path = folder.path();
        ASSERT_TRUE(QDir().rename(path, temp.file("moved")));
        ASSERT_EQ(::symlink(QFile::encodeName(temp.file("elsewhere")).constData(), QFile::encodeName(path).constData()),
                  0);
        // The linked folder already holds an export.mp4, and create refuses an existing file, so
        // this call passes only if it works on the folder first made and not on whatever the path
        // now names.
        folder.create(RenderFolder::kExport);
    }
    EXPECT_EQ(TempFolder::read(elsewhere), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo::exists(temp.file("moved/export.mp4")));
}

TEST(RenderFolder, AMissingParentFailsAndMakesNothing)
{
    TempFolder temp;
    try {
        RenderFolder folder(temp.file("missing/movie.mp4"));
        FAIL() << "made " << folder.path().toStdString();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    // Hidden entries are listed as well, because the working folder's name starts with a dot.
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}
