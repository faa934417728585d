/*
 * Checks the captions and sharing controls a clip shows in each state, using a Library whose two
 * sharing sites are fakes. SetUp writes an index of four clips, registers the two links with their
 * sites and signs in; the tests then take the library through uploads, failures and cancellations.
 * For each clip, line() joins clipCaption and shareControlsLook into one string, so a change in
 * either shows up in the same expectation. Held transfers advance when a test calls progress() or
 * release() on the fake, so the order of steps within a test matters.
 */
#include "library/LibraryLooks.h"
#include "library/tests/LibraryFixture.h"

using namespace molvik;
using namespace molvik::test;
using Look = ShareControlsLook;

namespace {

// Fixed ids let the tests find a clip again after the index has been encoded, written and read
// back.
const QUuid kLocal = QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-00000000000a}"));
const QUuid kSite = QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-00000000000b}"));
const QUuid kMovie = QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-00000000000c}"));
const QUuid kShot = QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-00000000000d}"));

struct LooksTest : LibraryFixture {
    void SetUp() override
    {
        // The same strings key the fakes' link tables below, so the index and the sites agree on
        // each link.
        const QString local32(32, QLatin1Char('a'));
        const QString site32(32, QLatin1Char('b'));
        const std::vector<Clip> clips{
            {kLocal, "Local one", "L.mp4", {}, Share{Library::kLocalSite, local32, {}, 1, {}}, {}},
            {kSite, "Site zero", "S.mp4", {}, Share{kMakerSite, site32, QStringLiteral("user-1"), 0, {}}, {}},
            {kMovie, "Plain", "M.MOV", {}, {}, {}},
            {kShot, "Shot", "P.png", {}, {}, {}},
        };
        for (const Clip& c : clips)
            capture(c.filename);
        temp.write("Molvik/library.json", encodeIndex(clips));
        local->links[local32] = clips[0].link.value();
        maker->links[site32] = clips[1].link.value();
        open();
        // Site zero's link is owned by user-1, so the clip counts as shown once this account is
        // applied.
        library->apply(account("user-1"));
    }

    QStringList labels(const Look& look) const
    {
        QStringList out;
        for (const Look::Button& b : look.buttons)
            out << b.label + "/" + b.symbol;
        return out;
    }
    // One line per clip: caption | state | buttons.
    QString line(const QUuid& id) const
    {
        const Look look = shareControlsLook(*library, clip(id), QLocale(QLocale::English));
        // Indexed by the numeric value of Look::State, so the names must stay in the enum's order
        // and cover each of its values.
        static const char* states[] = {"transferring", "queued", "busy", "linked", "notLinked"};
        // Stays empty for busy, linked and notLinked, which is why those rows have two spaces
        // before the second bar.
        QString detail;
        if (look.state == Look::State::transferring)
            detail = look.title + " " + look.percent + " (" + look.barTitle + ")";
        if (look.state == Look::State::queued)
            detail = look.queued;
        return clipCaption(*library, clip(id)) + " | " + states[int(look.state)] + " " + detail + " | " +
               labels(look).join(", ");
    }
};

} // namespace

TEST_F(LooksTest, AtRestEachClipShowsItsLinkOrWhereItIs)
{
    // Sharing on this computer.
    const std::pair<QUuid, QString> rows[] = {
        {kLocal, "Local preview · 1 view | linked  | Open local preview/safari, Copy preview link/link"},
        {kSite, "Shared · 0 views | linked  | Open player/safari, Copy link/link"},
        {kMovie, "Saved on this computer | notLinked  | Create local preview/display"},
        {kShot, "Saved on this computer | notLinked  | Copy image/doc.on.doc, Create local preview/display"},
    };
    for (const auto& [id, expected] : rows)
        EXPECT_EQ(line(id), expected);

    // On the maker's site, a local preview offers the upload in its place.
    library->configure(false, false);
    EXPECT_EQ(line(kLocal), "Local preview · 1 view | linked  | Open local preview/safari, Upload & copy link/icloud.and.arrow.up");
    EXPECT_EQ(shareControlsLook(*library, clip(kLocal)).buttons[1].tooltip,
              "Replace this local preview with a Quenvarlin link anyone can open.");
    EXPECT_EQ(line(kSite), "Shared · 0 views | linked  | Open player/safari, Copy link/link");
    EXPECT_EQ(line(kMovie), "Saved on this computer | notLinked  | Upload & copy link/link");
}

TEST_F(LooksTest, ARunningTransferOutranksTheQueueWhichOutranksAFailure)
{
    // The first argument chooses local previews, the second automatic sharing; with both false the
    // uploads below go to the maker's site.
    library->configure(false, false);
    maker->failure = "Nope.";
    library->upload(clip(kMovie), false);
    library->upload(clip(kLocal), false);
    ASSERT_TRUE(pumpUntil([&] { return library->failures().size() == 2 && !library->busy(); }));
    EXPECT_EQ(line(kMovie), "Link failed · Saved on this computer | notLinked  | Retry upload/arrow.clockwise");
    // The failed replacement leaves the old preview in place, so the state stays linked and the
    // retry takes the upload button's position.
    EXPECT_EQ(line(kLocal), "Link failed · Saved on this computer | linked  | Open local preview/safari, Retry upload/icloud.and.arrow.up");

    maker->failure.reset();
    maker->hold = true;
    library->upload(clip(kMovie), false);
    library->upload(clip(kShot), false);
    library->upload(clip(kLocal), false);
    // At 0.999 the two texts round differently: the caption cuts 99.9 down to 99%, while the
    // controls already read 100%. The title changes to "Creating link…" at 1.0.
    maker->progress(0.999);
    EXPECT_EQ(line(kMovie), "Uploading · 99% | transferring Uploading 100% (Uploading) | ");
    // The running job isn't counted: two clips wait, so this one is 1 of 2.
    EXPECT_EQ(line(kShot), "Upload queued | queued Queued · 1 of 2 | Cancel/");
    EXPECT_EQ(line(kLocal), "Upload queued | queued Queued · 2 of 2 | Cancel/");
    maker->progress(1.0);
    EXPECT_EQ(line(kMovie), "Uploading · 100% | transferring Creating link… 100% (Uploading) | ");

    // Cancelling a waiting upload shows the clip's state behind it.
    library->cancelQueued(kShot);
    EXPECT_EQ(line(kShot), "Saved on this computer | notLinked  | Copy image/doc.on.doc, Upload & copy link/link");
    // Ends kMovie's upload. The wait that follows makes sure kLocal's job has begun before the
    // second release.
    maker->release();
    ASSERT_TRUE(pumpUntil([&] { return library->active() && library->active()->id == kLocal; }));
    maker->release();
    ASSERT_TRUE(pumpUntil([&] { return !library->busy(); }));
    EXPECT_EQ(line(kLocal), "Shared · 0 views | linked  | Open player/safari, Copy link/link");

    // The library at work on a clip for something else: the busy state.
    library->setBusy(kShot);
    EXPECT_EQ(line(kShot), "Saved on this computer | busy  | ");
}

TEST_F(LooksTest, LocalPreviewsReadAsPreviewsWhileTheyAreMade)
{
    // No configure() call here, so the site is still the local one and both jobs go to this fake.
    local->hold = true;
    library->upload(clip(kMovie), false);
    library->upload(clip(kShot), false);
    local->progress(0.42);
    EXPECT_EQ(line(kMovie), "Creating preview · 42% | transferring Creating preview 42% (Creating preview) | ");
    EXPECT_EQ(line(kShot), "Preview queued | queued Queued · 1 of 1 | Cancel/");
    // Set while kMovie's job is held, so that job ends with it. Waiting for active() as well shows
    // that the queue went on to kShot.
    local->failure = "No player.";
    local->release();
    ASSERT_TRUE(pumpUntil([&] { return library->failures().count(kMovie) && library->active(); }));
    EXPECT_EQ(line(kMovie), "Link failed · Saved on this computer | notLinked  | Retry preview/arrow.clockwise");
    local->release();
}

TEST_F(LibraryFixture, ACaptionCountsViewsInTheSingularOnlyForOne)
{
    EXPECT_EQ(viewCount(0), "0 views");
    EXPECT_EQ(viewCount(1), "1 view");
    EXPECT_EQ(viewCount(2), "2 views");
    open();
    const QString take = capture("Take.mp4");
    // The second path is a presenter take, so the caption names two angles instead of where the
    // file is.
    library->add(capture("Talk.mp4"), "Talk", false, take);
    EXPECT_EQ(clipCaption(*library, library->clips().front()), "Two angles · Edit video");
}
