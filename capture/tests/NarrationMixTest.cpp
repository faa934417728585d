/*
 * Checks how a narration is laid over a movie, from the arithmetic up to the finished file. The
 * plan cases work on frame counts alone and need no media. The fixture cases make a real movie and
 * voice file, run NarrationMux::merge or the whole NarrationTake::finishNow on them, then decode
 * the output and measure each tone's level. The movie's sound is 440 Hz and the narration 1000 Hz,
 * so the two can be told apart after mixing. Failing cases also check that the inputs are still
 * there and no working file stays behind.
 */
#include "capture/AudioFile.h"
#include "capture/CaptureProblem.h"
#include "capture/NarrationMux.h"
#include "capture/NarrationTake.h"
#include "capture/VoiceIsolation.h"
#include "capture/tests/MediaFiles.h"
#include "testsupport/FakeVoiceEffect.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <sys/stat.h>

using namespace molvik;

namespace {

constexpr long long kRate = NarrationMux::kRate;

// Rounds to the nearest frame, since a product such as 0.3 s times the rate may fall just below a
// whole number and truncation would lose a frame.
long long secs(double s)
{
    return std::llround(s * kRate);
}

// Lists the folder with its dot files, so a working file left behind shows up, and sorts the names
// so that comparisons do not depend on the listing order.
std::vector<QString> hidden(const QString& folder)
{
    std::vector<QString> names;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Where each piece goes and how loud, in frames at 48 kHz.
TEST(NarrationMixPlan, PlacesTheNarrationAndTheMovieSoundAtTheirShares)
{
    using Parts = std::vector<NarrationMux::Part>;
    // A part is written as track, from, length, start, volume. Track -1 is the narration and 0
    // upwards are the movie's sound tracks. A sound span is a start and a length on the movie's
    // timeline.
    struct Case {
        const char* name;
        double movie;
        std::vector<NarrationMux::Span> sound;
        double narration;
        double offset;
        Parts parts;
        long long origin;
    };
    const std::vector<NarrationMux::Span> one{{0, secs(10)}};
    // The narration gets 0.68 and the movie's tracks split 0.32, so two tracks get 0.16 each and
    // the shares add up to 1. A narration begun 1.5 s early is read from 1.5 s on and placed at 0.
    // A track from 8 s lasting 5 s keeps 2 s of a 10 s movie. The narration's from counts within
    // the narration, but a track's from is movie time and equals its start. The origin is the
    // earliest start among the parts.
    const Case cases[] = {
        {"starts 2 s in", 10, one, 3, 2.0, {{-1, 0, secs(3), secs(2), 0.68f}, {0, 0, secs(10), 0, 0.32f}}, 0},
        {"began 1.5 s before", 10, one, 3, -1.5,
         {{-1, secs(1.5), secs(1.5), 0, 0.68f}, {0, 0, secs(10), 0, 0.32f}}, 0},
        {"cut at the movie's end", 10, one, 30, 4.0,
         {{-1, 0, secs(6), secs(4), 0.68f}, {0, 0, secs(10), 0, 0.32f}}, 0},
        {"alone at full volume", 10, {}, 3, 2.0, {{-1, 0, secs(3), secs(2), 1.0f}}, secs(2)},
        {"two tracks share the rest", 10, {{0, secs(10)}, {0, secs(10)}}, 3, 0,
         {{-1, 0, secs(3), 0, 0.68f}, {0, 0, secs(10), 0, 0.16f}, {1, 0, secs(10), 0, 0.16f}}, 0},
        {"only the stretch inside the movie", 10, {{secs(-1), secs(4)}, {secs(8), secs(5)}}, 3, 0,
         {{-1, 0, secs(3), 0, 0.68f}, {0, 0, secs(3), 0, 0.16f}, {1, secs(8), secs(2), secs(8), 0.16f}}, 0},
        {"a track wholly outside is left out", 10, {{secs(10), secs(2)}}, 3, 1.0,
         {{-1, 0, secs(3), secs(1), 1.0f}}, secs(1)},
        {"movie sound starting later sets no origin", 10, {{secs(5), secs(5)}}, 3, 1.0,
         {{-1, 0, secs(3), secs(1), 0.68f}, {0, secs(5), secs(5), secs(5), 0.32f}}, secs(1)},
        {"narration later than the movie sound", 10, {{secs(0.5), secs(9)}}, 3, 2.0,
         {{-1, 0, secs(3), secs(2), 0.68f}, {0, secs(0.5), secs(9), secs(0.5), 0.32f}}, secs(0.5)},
    };
    for (const Case& c : cases) {
        NarrationMux::Timeline timeline;
        timeline.movie = secs(c.movie);
        timeline.video = secs(c.movie);
        timeline.narration = {0, secs(c.narration)};
        timeline.movieSound = c.sound;
        const NarrationMux::Plan plan = NarrationMux::plan(timeline, c.offset);
        // Must stop here on a mismatch, because the loop below indexes both lists by the expected
        // count.
        ASSERT_EQ(plan.parts.size(), c.parts.size()) << c.name;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const auto& got = plan.parts[i];
            const auto& want = c.parts[i];
            EXPECT_EQ(got.track, want.track) << c.name << " part " << i;
            EXPECT_EQ(got.from, want.from) << c.name << " part " << i;
            EXPECT_EQ(got.length, want.length) << c.name << " part " << i;
            EXPECT_EQ(got.start, want.start) << c.name << " part " << i;
            EXPECT_FLOAT_EQ(got.volume, want.volume) << c.name << " part " << i;
        }
        EXPECT_EQ(plan.origin, c.origin) << c.name;
        // The mix may not outlast the movie: a 30 s narration placed at 4 s is cut to 6 s and ends
        // at 10 s.
        EXPECT_LE(plan.origin + plan.length(), secs(c.movie)) << c.name;
    }
}

TEST(NarrationMixPlan, RefusesPiecesThatDoNotMeet)
{
    struct Case {
        const char* name;
        std::optional<double> movie;
        double video;
        double narration;
        double offset;
        QString error;
    };
    // The edges are exclusive. A narration starting at 10 s in a 10 s movie, or a 3 s one starting
    // at -3 s, touches the movie without sharing a frame. At -2.9999 s about five frames still
    // reach in, and that is enough. An infinite or NaN offset is refused as invalid, not as a
    // missing overlap.
    const Case cases[] = {
        {"offset NaN", 10, 10, 3, std::nan(""), NarrationMux::kInvalid},
        {"offset infinite", 10, 10, 3, INFINITY, NarrationMux::kInvalid},
        {"offset at the movie's end", 10, 10, 3, 10.0, NarrationMux::kNoOverlap},
        {"offset past it", 10, 10, 3, 12.0, NarrationMux::kNoOverlap},
        {"narration wholly before", 10, 10, 3, -3.0, NarrationMux::kNoOverlap},
        {"movie without length", std::nullopt, 10, 3, 0, NarrationMux::kNoOverlap},
        {"empty movie", 0, 10, 3, 0, NarrationMux::kNoOverlap},
        {"empty video", 10, 0, 3, 0, NarrationMux::kNoOverlap},
        {"empty narration", 10, 10, 0, 0.5, NarrationMux::kTooShort},
        {"just meets", 10, 10, 3, -2.9999, QString()},
    };
    for (const Case& c : cases) {
        NarrationMux::Timeline timeline;
        // Without a value the timeline keeps the length it was constructed with, which stands for
        // a movie of unknown length.
        if (c.movie)
            timeline.movie = secs(*c.movie);
        timeline.video = secs(c.video);
        timeline.narration = {0, secs(c.narration)};
        // The plan itself is thrown away; only the exception's text counts, and an empty text
        // means the plan was accepted.
        EXPECT_EQ(test::errorText([&] { NarrationMux::plan(timeline, c.offset); }), c.error) << c.name;
    }
}

namespace {

// A 3 s movie with a 440 Hz sound track, and a narration of 1000 Hz.
struct MixFixture : ::testing::Test {
    // Comes first because the paths below are built from it.
    test::TempFolder folder;
    QString movie = folder.file("X.mp4");
    QString voice = folder.file("X.voice.caf");
    QString output = folder.file("out.mp4");
    std::atomic_bool stop{false};

    // A failed ASSERT here keeps the test body from running on files that were never made.
    void SetUp() override
    {
        ASSERT_TRUE(test::makeMovie(movie, 3.0, {440}));
        // The voice lasts 1.5 s, so at an offset of 1.0 it is heard from 1.0 to 2.5 s of the 3 s
        // movie.
        ASSERT_TRUE(test::writeSound(voice, test::tone(1000, 0.5, 1.5, kRate), kRate));
    }
};

} // namespace

TEST_F(MixFixture, CopiesTheVideoAndMixesTheSoundsAtTheirShares)
{
    NarrationMux::merge(movie, voice, 1.0, output, stop);

    const test::Packets before = test::packetsOf(movie, "video");
    const test::Packets after = test::packetsOf(output, "video");
    ASSERT_FALSE(before.data.empty());
    // Equal bytes packet by packet show that the video was copied and not encoded again.
    EXPECT_EQ(after.data, before.data);
    EXPECT_EQ(after.pts.size(), before.pts.size());
    // The two files may count time in different units, so the stamps are compared in seconds. The
    // double bound keeps the index valid even if the sizes differ.
    for (size_t i = 0; i < before.pts.size() && i < after.pts.size(); ++i)
        ASSERT_NEAR(double(after.pts[i]) * after.timeBase, double(before.pts[i]) * before.timeBase, 1e-6) << i;
    EXPECT_EQ(test::packetsOf(output, "audio").streams, 1);
    EXPECT_TRUE(test::indexFirst(output));

    const test::Decoded mixed = test::decodeSound(output);
    ASSERT_EQ(mixed.rate, kRate);
    // One AAC block is 1024 / 48000, about 0.021 s, so the tolerance allows a shift of one block
    // but not of two.
    EXPECT_NEAR(mixed.start, 0.0, 0.03);
    EXPECT_LE(mixed.start + mixed.seconds(), mixed.movieSeconds + 0.03);
    // Before the narration: only the movie's sound, at its share.
    EXPECT_NEAR(test::toneLevel(mixed.samples, kRate, 440, 0.2, 0.9), 0.32 * 0.5, 0.02);
    // The windows stop 0.1 s short of the narration's edges at 1.0 and 2.5 s, so a block that
    // holds both states does not blur the level.
    EXPECT_LT(test::toneLevel(mixed.samples, kRate, 1000, 0.2, 0.9), 0.01);
    // With it: both.
    EXPECT_NEAR(test::toneLevel(mixed.samples, kRate, 1000, 1.1, 2.4), 0.68 * 0.5, 0.02);
    // Still 0.16, as before the narration began: the movie's share is the same for the whole mix
    // and does not rise where nobody speaks.
    EXPECT_NEAR(test::toneLevel(mixed.samples, kRate, 440, 1.1, 2.4), 0.32 * 0.5, 0.02);
    // After it ended.
    EXPECT_LT(test::toneLevel(mixed.samples, kRate, 1000, 2.6, 2.95), 0.01);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_TRUE(hidden(folder.path()) == (std::vector<QString>{"X.mp4", "X.voice.caf", "out.mp4"}));
}

TEST_F(MixFixture, ANarrationAloneIsHeardFromItsOffsetAtFullVolume)
{
    const QString silent = folder.file("silent.mp4");
    ASSERT_TRUE(test::makeMovie(silent, 3.0, {}));
    NarrationMux::merge(silent, voice, 0.5, output, stop);
    const test::Decoded mixed = test::decodeSound(output);
    // With no movie sound the track begins where the narration does, so the window in the next
    // check counts from 0.5 s of movie time.
    EXPECT_NEAR(mixed.start, 0.5, 0.03);
    EXPECT_NEAR(test::toneLevel(mixed.samples, kRate, 1000, 0.1, 1.4), 0.5, 0.03);

    // Begun before the movie: its first 1.2 s are gone.
    const QString early = folder.file("early.mp4");
    NarrationMux::merge(silent, voice, -1.2, early, stop);
    const test::Decoded cut = test::decodeSound(early);
    EXPECT_NEAR(cut.start, 0.0, 0.03);
    // 1.5 s of voice less the 1.2 s before the movie leaves 0.3 s.
    EXPECT_NEAR(cut.seconds(), 0.3, 0.03);
}

TEST_F(MixFixture, FailsWithoutTouchingAnythingOrLeavingAnything)
{
    folder.write("taken.mp4", "theirs");
    const QString notSound = folder.write("notes.caf", "not a sound");
    struct Case {
        const char* name;
        QString movie;
        QString voice;
        double offset;
        QString output;
        QString error;
    };
    const QString none = folder.file("none.mp4");
    // Each row breaks one condition of merge. errno 17 is EEXIST on Linux, a bare file name is not
    // accepted as a local path, 3.5 s lies past the 3 s movie, and the voice file passed as the
    // movie has sound but no video.
    const Case cases[] = {
        {"output exists", movie, voice, 1.0, folder.file("taken.mp4"), "errno 17"},
        {"not local", movie, "X.voice.caf", 1.0, none, NarrationMux::kInvalid},
        {"offset NaN", movie, voice, std::nan(""), none, NarrationMux::kInvalid},
        {"no overlap", movie, voice, 3.5, none, NarrationMux::kNoOverlap},
        {"movie has no video", voice, voice, 0.0, none, NarrationMux::kMissingTrack},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::errorText([&] { NarrationMux::merge(c.movie, c.voice, c.offset, c.output, stop); }), c.error)
            << c.name;
    }
    // The text for unreadable sound is left open; it only has to be a failure.
    EXPECT_FALSE(test::errorText([&] { NarrationMux::merge(movie, notSound, 1.0, none, stop); }).isEmpty());
    // Raised before merge is called, so even a merge that has not begun its work must notice it.
    stop = true;
    EXPECT_EQ(test::errorText([&] { NarrationMux::merge(movie, voice, 1.0, none, stop); }), "cancelled");

    EXPECT_EQ(test::TempFolder::read(folder.file("taken.mp4")), "theirs");
    EXPECT_TRUE(hidden(folder.path()) == (std::vector<QString>{"X.mp4", "X.voice.caf", "notes.caf", "taken.mp4"}));
}

TEST_F(MixFixture, TheTakesFinishReplacesTheMovieOrLeavesBothFiles)
{
    // Kept as bytes so that every case can start from the same recording and failures can be
    // compared against it.
    const QByteArray recorded = test::TempFolder::read(movie);
    const auto effectLog = std::make_shared<test::FakeVoiceEffect::Log>();
    struct Case {
        const char* name;
        bool isolate;
        VoiceEffectFactory effect;
        double offset;
        QString notice;
        QString error;
    };
    // An empty factory means isolation cannot be had. Asking for it anyway is not an error: the
    // narration is mixed as recorded and the notice tells about it. An offset of 5.0 s lies past
    // the 3 s movie, which makes the mix fail.
    const Case cases[] = {
        {"as recorded", false, {}, 1.0, QString(), QString()},
        {"isolated", true, test::FakeVoiceEffect::factory({100, 1.0f, {}, false, -1}, effectLog), 1.0, QString(),
         QString()},
        {"no isolation here", true, {}, 1.0, NarrationTake::kIsolationUnavailable, QString()},
        {"mix fails", false, {}, 5.0, QString(), NarrationMux::kNoOverlap},
    };
    for (const Case& c : cases) {
        // A new folder for each case, since a successful finish replaces the movie and removes the
        // voice file.
        test::TempFolder here;
        const QString clip = here.write("X.mp4", recorded);
        const QString raw = NarrationTake::rawFor(clip);
        ASSERT_TRUE(test::writeSound(raw, test::tone(1000, 0.5, 1.5, kRate), kRate));
        std::atomic_bool never{false};
        QString notice;
        const QString error = test::errorText(
            [&] { notice = NarrationTake::finishNow(clip, raw, {c.offset, {}}, c.isolate, c.effect, never); });
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(notice, c.notice) << c.name;
        if (c.error.isEmpty()) {
            EXPECT_TRUE(hidden(here.path()) == std::vector<QString>{"X.mp4"}) << c.name;
            struct stat info {};
            // The mask takes in the set-id and sticky bits as well, so nothing but owner read and
            // write may be set.
            ASSERT_EQ(::stat(QFile::encodeName(clip).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0600u) << c.name << ": as private as every other capture";
            EXPECT_NEAR(test::toneLevel(test::decodeSound(clip).samples, kRate, 1000, 1.1, 2.4), 0.68 * 0.5, 0.03)
                << c.name;
        } else {
            // After a failure both recordings must remain, the movie byte for byte, so that
            // nothing the user recorded is lost.
            EXPECT_TRUE(hidden(here.path()) == (std::vector<QString>{"X.mp4", "X.voice.caf"})) << c.name;
            EXPECT_EQ(test::TempFolder::read(clip), recorded) << c.name;
        }
    }
    // Shows that the isolated case really went through the effect; its output alone would look the
    // same without it.
    EXPECT_FALSE(effectLog->blocks.empty());

    // A notice of the take's own comes first.
    test::TempFolder here;
    const QString clip = here.write("X.mp4", recorded);
    ASSERT_TRUE(test::writeSound(NarrationTake::rawFor(clip), test::tone(1000, 0.5, 1.5, kRate), kRate));
    std::atomic_bool never{false};
    EXPECT_EQ(NarrationTake::finishNow(clip, NarrationTake::rawFor(clip), {1.0, "Cut short."}, true, {}, never),
              "Cut short. " + NarrationTake::kIsolationUnavailable);
}

TEST_F(MixFixture, ACancelDuringIsolationFailsAsACancelNotAsANotice)
{
    // The effect cancels the pass from inside its first block.
    std::atomic_bool cancel{false};
    // A local class cannot capture the flag, so it is handed over as a pointer. The flag is
    // declared before the effect's factory and outlives each effect made from it.
    struct Cancelling final : VoiceEffect {
        std::atomic_bool* flag;
        explicit Cancelling(std::atomic_bool* f) : flag(f) {}
        bool prepare(double, int, int) override { return true; }
        std::optional<double> latency() const override { return 0.0; }
        bool process(const float* const*, float* const* out, int frames) override
        {
            std::fill_n(out[0], frames, 0.0f);
            *flag = true;
            // Reports success, so the failure below can come only from the raised flag and not
            // from the effect.
            return true;
        }
    };
    const VoiceEffectFactory effect = [&cancel]() -> std::unique_ptr<VoiceEffect> {
        return std::make_unique<Cancelling>(&cancel);
    };
    // Were the cancel treated like an effect that does not work, finishNow would go on with the
    // plain narration and return a notice.
    EXPECT_EQ(test::errorText([&] { NarrationTake::finishNow(movie, voice, {1.0, {}}, true, effect, cancel); }),
              "cancelled");
    EXPECT_TRUE(hidden(folder.path()) == (std::vector<QString>{"X.mp4", "X.voice.caf"}));
}
