/*
 * Checks how the tracks and volume ramps of an edited movie are laid out, without decoding any
 * media. An EditTimeline places the title card, scenes and end card; the add functions ask a probe
 * what each file holds, then append pieces and ramps to a Composition. The probe here answers from
 * a table, so a test can state a file's start, length and tracks freely. Only the soundtrack is
 * really written, into a temporary folder. Times are compared in whole units, 600 to the second.
 */
#include "edit/Composition.h"

#include "testsupport/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>

using namespace molvik;
using molvik::test::TempFolder;

namespace {

// 600 units make a second, so u(900) is 1.5 s and a scene starting at 0.2 s begins 120 units into
// its source.
MediaTime u(int64_t units)
{
    return MediaTime{units};
}

// Start and duration are in units. Tests often use a start other than zero to prove that a track's
// own offset is added to the source times.
ProbedTrack trackOf(int64_t start, int64_t duration)
{
    return ProbedTrack{{u(start), u(duration)}, DisplayMatrix{}, QSizeF(1920, 1080)};
}

// Files by path, as a test says they are.
struct FakeProbe {
    std::map<QString, ProbedFile> files;
    MediaProbe probe() const
    {
        // Looks the path up in `files` at the time of the call, so later changes to the table
        // count, and the FakeProbe must outlive the function.
        return [this](const QString& path) {
            const auto it = files.find(path);
            if (it == files.end())
                throw EditIssue(QStringLiteral("no such file"));
            return it->second;
        };
    }
};

const QString kSource = QStringLiteral("/clips/source.mov");
const QString kPresenter = QStringLiteral("/clips/presenter.mov");

// Gives the sentence a step fails with, or an empty string when it succeeds. Only EditIssue is
// caught, so any other exception still fails the test; the issue must carry a description, as it
// is read unchecked.
QString issueOf(const std::function<void()>& step)
{
    try {
        step();
        return {};
    } catch (const EditIssue& issue) {
        return *issue.errorDescription;
    }
}

} // namespace

TEST(Composition, ScreenVideoFillsTheCardsFromTheSourceStart)
{
    // A 1.5 s source under a 2.616 s title card (30 characters, tour).
    FakeProbe files;
    // The track begins at 60, so source positions below are 60 plus the offset into the video.
    files.files[kSource] = ProbedFile{{trackOf(60, 900)}, {}};
    const EditTimeline timeline(EditPlan{QString(30, 'T'), QString(20, 'E'), {{0.2, 1.0, {}}, {1.0, 2.5, {}}}},
                                EditStyle::tour);
    Composition composition;
    const ScreenVideo screen = addScreenVideo(composition, kSource, timeline, files.probe());
    EXPECT_EQ(screen.range, (MediaTimeRange{u(60), u(900)}));
    const auto& pieces = composition.track(screen.track)->pieces;
    // Two pieces for the title card, one for each scene and two for the end card.
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0], (CompositionPiece{u(0), u(900), u(60)}));
    // The card lasts 2.616 s, or 1570 units: the whole source of 900 and then its first 670 again.
    EXPECT_EQ(pieces[1], (CompositionPiece{u(900), u(670), u(60)}));
    EXPECT_EQ(timeline.scenes()[0].start, u(1570));
    // The scene from 0.2 s to 1.0 s starts 120 units into the track and lasts 480. The next one
    // wants 900 units from offset 600, but only 300 are left before the track's end at 960.
    EXPECT_EQ(pieces[2], (CompositionPiece{u(1570), u(480), u(60 + 120)}));
    // The second scene runs past the source's end and is cut there.
    EXPECT_EQ(pieces[3], (CompositionPiece{u(2050), u(960 - 660), u(60 + 600)}));
    // The 1.85 s end card: the source's opening again, repeated.
    EXPECT_EQ(pieces[4], (CompositionPiece{timeline.scenes()[1].end(), u(900), u(60)}));
    // The card's 1110 units are 900 and 210. It starts at the scene's planned end, 600 units after
    // the shortened piece stops, so a short source doesn't move what follows.
    EXPECT_EQ(pieces[5], (CompositionPiece{timeline.scenes()[1].end() + u(900), u(210), u(60)}));
    ASSERT_EQ(composition.tracks.size(), 1u);

    FakeProbe silent;
    silent.files[kSource] = ProbedFile{{}, {trackOf(0, 600)}};
    EXPECT_EQ(issueOf([&] { addScreenVideo(composition, kSource, timeline, silent.probe()); }),
              QStringLiteral("Couldn’t read this video."));
}

TEST(Composition, PresenterMustCoverTheCut)
{
    // The last scene ends at 10 s, so the presenter needs 6000 units, although the scenes together
    // last only 6 s.
    const EditTimeline timeline(EditPlan{{}, {}, {{2, 5, {}}, {7, 10, {}}}}, EditStyle::tour);
    const QUrl url = QUrl::fromLocalFile(kPresenter);
    struct Case {
        int64_t duration;
        QString issue;
    };
    const QString shorter = QStringLiteral(
        "The presenter video is shorter than the cut. Trim the last scene or choose a longer file.");
    // The duration decides, not the end time: with a start of 30, the track of 5994 ends at 6024
    // and is still refused.
    for (const Case& c : {Case{6000, {}}, Case{5994, shorter}, Case{7000, {}}}) {
        FakeProbe files;
        files.files[kPresenter] = ProbedFile{{trackOf(30, c.duration)}, {}};
        Composition composition;
        EXPECT_EQ(issueOf([&] { addPresenterVideo(composition, url, timeline, files.probe()); }), c.issue) << c.duration;
    }
    // 10.0001 s is 6000.06 units, and an overrun that small must not refuse a presenter of 6000.
    const EditTimeline barely(EditPlan{{}, {}, {{2, 10.0001, {}}}}, EditStyle::tour);
    FakeProbe exact;
    exact.files[kPresenter] = ProbedFile{{trackOf(30, 6000)}, {}};
    Composition composition;
    EXPECT_EQ(issueOf([&] { addPresenterVideo(composition, url, barely, exact.probe()); }), QString());

    // Pieces start at the segment's second of the presenter, cut at its end.
    FakeProbe files;
    files.files[kPresenter] = ProbedFile{{trackOf(30, 6000)}, {}};
    Composition built;
    const auto presenter = addPresenterVideo(built, url, timeline, files.probe());
    const auto& pieces = built.track(presenter.track)->pieces;
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], (CompositionPiece{u(0), u(1800), u(30 + 1200)}));
    // The second scene starts at 7 s, which is 4200 units, and follows the first at 1800 because
    // there is no title card.
    EXPECT_EQ(pieces[1], (CompositionPiece{u(1800), u(1800), u(30 + 4200)}));

    EXPECT_EQ(issueOf([&] { addPresenterVideo(built, QUrl(QStringLiteral("https://example.com/p.mov")), timeline,
                                              files.probe()); }),
              QStringLiteral("Choose a local presenter file."));
    files.files[kPresenter] = ProbedFile{{}, {trackOf(0, 6000)}};
    EXPECT_EQ(issueOf([&] { addPresenterVideo(built, url, timeline, files.probe()); }),
              QStringLiteral("This presenter file has no video track."));
}

TEST(Composition, OriginalSoundFadesEachPieceAndPrefersThePresenter)
{
    const EditTimeline timeline(EditPlan{QStringLiteral("Title"), {}, {{1, 4, {}}, {6, 6.04, {}}}}, EditStyle::tour);
    FakeProbe files;
    files.files[kSource] = ProbedFile{{trackOf(0, 6000)}, {trackOf(0, 6000), trackOf(0, 6000)}};
    Composition composition;
    // Returns how many sound tracks were added, here both of the source's.
    const int n = addOriginalSound(composition, kSource, MediaTimeRange{u(0), u(6000)}, std::nullopt, 0.5, timeline,
                                   files.probe());
    ASSERT_EQ(n, 2);
    ASSERT_EQ(composition.mix.size(), 2u);
    // Two tracks share the 0.9 by the square root of their number, which gives 0.636 each. With
    // one track and a fifth argument of 0, the level below is 1.0.
    const float level = 0.9f / std::sqrt(2.0f);
    EXPECT_NEAR(level, 0.636, 0.001);
    const auto& first = composition.mix[0];
    const MediaTime s0 = timeline.scenes()[0].start;
    ASSERT_EQ(first.ramps.size(), 4u);
    EXPECT_EQ(first.ramps[0], (VolumeRamp{0, level, {s0, u(10)}}));
    // The fade out ends exactly with the piece: 3 s are 1800 units, so it starts at 1790.
    EXPECT_EQ(first.ramps[1], (VolumeRamp{level, 0, {s0 + u(1800) - u(10), u(10)}}));
    // The second scene lasts 0.04 s: the fade is 0.3 of it.
    const MediaTime s1 = timeline.scenes()[1].start;
    // 0.04 s are 24 units, and 0.3 of that is 7.2, rounded to 7. Two full fades of 10 would nearly
    // fill the scene.
    EXPECT_EQ(first.ramps[2], (VolumeRamp{0, level, {s1, u(7)}}));
    EXPECT_EQ(first.ramps[3], (VolumeRamp{level, 0, {s1 + u(24) - u(7), u(7)}}));
    const auto& second = composition.track(first.track)->pieces;
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].sourceStart, u(3600));
    EXPECT_EQ(composition.mix[1].track, composition.tracks[1].id);

    // A presenter with sound replaces the source's own, from its own start.
    FakeProbe both = files;
    both.files[kPresenter] = ProbedFile{{trackOf(90, 6000)}, {trackOf(90, 6000)}};
    Composition fromPresenter;
    EXPECT_EQ(addOriginalSound(fromPresenter, kSource, MediaTimeRange{u(0), u(6000)}, kPresenter, 0, timeline,
                               both.probe()),
              1);
    EXPECT_EQ(fromPresenter.tracks[0].file, kPresenter);
    // The presenter's sound starts at 90, and the first scene 600 units into it.
    EXPECT_EQ(fromPresenter.tracks[0].pieces[0].sourceStart, u(90 + 600));
    EXPECT_EQ(fromPresenter.mix[0].ramps[0].to, 1.0f);

    // A silent presenter leaves the source's sound; a silent source adds nothing.
    both.files[kPresenter].audio.clear();
    Composition fromSource;
    EXPECT_EQ(addOriginalSound(fromSource, kSource, MediaTimeRange{u(0), u(6000)}, kPresenter, 0, timeline,
                               both.probe()),
              2);
    EXPECT_EQ(fromSource.tracks[0].file, kSource);
    FakeProbe mute;
    mute.files[kSource] = ProbedFile{{trackOf(0, 6000)}, {}};
    Composition none;
    EXPECT_EQ(addOriginalSound(none, kSource, MediaTimeRange{u(0), u(6000)}, std::nullopt, 0.5, timeline, mute.probe()),
              0);
    EXPECT_TRUE(none.tracks.empty());
}

TEST(Composition, MusicRepeatsAndDucksUnderTheScenes)
{
    TempFolder work;
    const QString score = work.path() + QStringLiteral("/score.wav");
    const EditTimeline timeline(EditPlan{QString(30, 'T'), QString(20, 'E'), {{0, 20, {}}, {30, 40, {}}}},
                                EditStyle::launch);
    FakeProbe files;
    // Stands in for the real length of the file that addMusic writes, so the number of repeats
    // doesn't depend on the score.
    files.files[score] = ProbedFile{{}, {trackOf(0, 9600)}}; // 16 s
    struct Case {
        double music;
        int original;
        float e;
        float u;
    };
    // Music at 1.0 plays at 0.65 over the cards, while 0.5 stays as it is. Any original sound
    // lowers the scenes to 0.36 of the card level: 0.65 becomes 0.234 and 0.5 becomes 0.18. With
    // no original sound the level stays the same throughout.
    for (const Case c : {Case{1.0, 1, 0.65f, 0.234f}, Case{0.5, 2, 0.5f, 0.18f}, Case{0.5, 0, 0.5f, 0.5f}}) {
        Composition composition;
        addMusic(composition, c.music, c.original, work.path(), timeline, files.probe(), {});
        EXPECT_TRUE(QFile::exists(score));
        const auto& ramps = composition.mix.at(0).ramps;
        ASSERT_EQ(ramps.size(), 4u);
        const MediaTime length = timeline.length();
        EXPECT_EQ(ramps[0], (VolumeRamp{0, c.e, {u(0), u(84)}}));
        EXPECT_FLOAT_EQ(ramps[1].to, c.u);
        // 228 units are 0.38 s, so the music is fully lowered just as the first scene begins.
        EXPECT_EQ(ramps[1].range, (MediaTimeRange{MediaTime::fromSeconds(timeline.intro() - 0.38), u(228)}));
        // The rise waits for the last scene's end; the music does not come up between scenes.
        EXPECT_EQ(ramps[2], (VolumeRamp{c.u, c.e, {timeline.scenes()[1].end(), u(150)}}));
        EXPECT_EQ(ramps[3], (VolumeRamp{c.e, 0, {length - u(480), u(480)}}));
        // The 16 s loop repeats to the movie's end.
        const auto& pieces = composition.tracks.at(0).pieces;
        // Each piece has to start where the one before ended, with no gap or overlap, and the last
        // is cut so that the sum is the movie's length.
        MediaTime covered{0};
        for (const auto& piece : pieces) {
            EXPECT_EQ(piece.at, covered);
            EXPECT_EQ(piece.sourceStart, u(0));
            covered += piece.duration;
        }
        EXPECT_EQ(covered, length);
    }

    // Without cards the music fades in and out at the scene level, no steps.
    const EditTimeline bare(EditPlan{{}, {}, {{0, 1.5, {}}}}, EditStyle::tour);
    Composition composition;
    addMusic(composition, 0.5, 1, work.path(), bare, files.probe(), {});
    const auto& ramps = composition.mix.at(0).ramps;
    ASSERT_EQ(ramps.size(), 2u);
    EXPECT_EQ(ramps[0], (VolumeRamp{0, 0.18f, {u(0), u(84)}}));
    // The closing fade is 480 units in the long movies above, but here 0.32 of 900, which is 288,
    // so it can't take up most of a short movie.
    EXPECT_EQ(ramps[1], (VolumeRamp{0.18f, 0, {u(900 - 288), u(288)}})); // 0.32 of a 1.5 s movie

    // The last argument is asked whether to stop; answering true ends the work with EditCancelled
    // instead of an EditIssue.
    EXPECT_THROW(addMusic(composition, 0.5, 0, work.path(), bare, files.probe(), [] { return true; }), EditCancelled);
    files.files[score] = ProbedFile{};
    EXPECT_EQ(issueOf([&] { addMusic(composition, 0.5, 0, work.path(), bare, files.probe(), {}); }),
              QStringLiteral("Couldn’t add the soundtrack."));
    // A track of no length could never fill the movie by repeating, so it is refused with a
    // sentence of its own.
    files.files[score] = ProbedFile{{}, {trackOf(0, 0)}};
    EXPECT_EQ(issueOf([&] { addMusic(composition, 0.5, 0, work.path(), bare, files.probe(), {}); }),
              QStringLiteral("Couldn’t read the soundtrack."));
}
