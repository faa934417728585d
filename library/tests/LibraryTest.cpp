/*
 * Checks the Library without a page: which clips an account sees, which site new links go to, and
 * how uploads, removals, view counts and notices change the clips, the index on disk and the
 * fakes. Tests prepare an index or add clips, act, and compare the clips in memory with the index
 * decoded from disk. `local` and `maker` are the two fake sites; while one is held, its answers
 * wait for release(), so a test can act in the middle of a transfer. A Clip kept in a variable is
 * a snapshot, and upload() and remove() ignore one that no longer matches, so tests read the clip
 * again through clip(id).
 */
#include "library/tests/LibraryFixture.h"

#include <QDir>

#include <sys/stat.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// Carries no owner: a link on the local site is shown whether or not an account is signed in.
Share localLink(const QString& id) { return Share{Library::kLocalSite, id, std::nullopt, 0, std::nullopt}; }
// The owner decides whether the clip is shown. It has to match the signed-in account, and a link
// without an owner matches none.
Share makerLink(const QString& id, std::optional<QString> owner) { return Share{kMakerSite, id, owner, 0, std::nullopt}; }

// An index written by hand, as an earlier run would leave it.
QByteArray indexOf(const std::vector<Clip>& clips)
{
    return encodeIndex(clips);
}

// A task that is finished at once, for callbacks that must return one but have nothing to wait
// for.
QCoro::Task<> nothing()
{
    co_return;
}

// Makes an index entry alone; no file of that name is created. The creation time is the same for
// each clip, so it can't decide an order between them.
Clip stored(const QString& title, std::optional<Share> link = {})
{
    return Clip{QUuid::createUuid(), title, title + QStringLiteral(".mp4"),
                QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC), std::move(link), std::nullopt};
}

} // namespace

// --- Visibility, the account and the sharing settings ---

TEST_F(LibraryFixture, OnlyLocalLinksAndLinksTheAccountOwnsAreShown)
{
    const Clip plain = stored("Plain");
    const Clip preview = stored("Preview", localLink("p"));
    const Clip mine = stored("Mine", makerLink("m", QStringLiteral("user-1")));
    const Clip formerly = stored("Formerly", makerLink("f", QStringLiteral("old-1")));
    const Clip ownerless = stored("Ownerless", makerLink("o", std::nullopt));
    // The owner is right but the site is neither of the two known ones, so this clip stays hidden
    // even after user-1 signs in.
    const Clip elsewhere = stored("Elsewhere", Share{"https://old.example", "e", QStringLiteral("user-1"), 0, {}});
    // One slash more than the local site's address is enough to make it an unknown site.
    const Clip slashed = stored("Slashed", Share{Library::kLocalSite + "/", "s", {}, 0, {}});
    temp.write("Molvik/library.json", indexOf({mine, plain, preview, formerly, ownerless, elsewhere, slashed}));
    open();
    auto shown = [&] {
        QStringList out;
        for (const Clip& c : library->visibleClips())
            out << c.title;
        return out;
    };
    EXPECT_EQ(shown(), (QStringList{"Plain", "Preview"}));
    EXPECT_EQ(library->selected()->title, "Plain"); // no account yet: the first shown clip

    // The selection may name a hidden clip. selected() is then empty, but the id is kept, which is
    // why Mine is selected as soon as user-1 signs in below.
    library->setSelectedID(mine.id);
    EXPECT_FALSE(library->selected());
    // The list names former subjects of the same account. Formerly belongs to old-1 and so comes
    // into view, while Ownerless stays hidden.
    library->apply(account("user-1", {"old-1"}));
    EXPECT_EQ(shown(), (QStringList{"Mine", "Plain", "Preview", "Formerly"}));
    EXPECT_EQ(library->selected()->title, "Mine");
    // The former subject's link now names the current one, saved once.
    EXPECT_EQ(clip(formerly.id).link->owner, "user-1");
    const std::vector<Clip> onDisk = decodeIndex(TempFolder::read(index()));
    // Position 3 counts in the order the index was written, hidden clips included.
    EXPECT_EQ(onDisk[3].link->owner, "user-1");

    library->apply(std::nullopt);
    EXPECT_EQ(shown(), (QStringList{"Plain", "Preview"}));
    // Signing out hides Mine while it is selected, and the selection moves to the first shown clip
    // instead of staying empty.
    EXPECT_EQ(library->selected()->title, "Plain");
}

TEST_F(LibraryFixture, TheSiteAndAutomaticSharingFollowTheSettingsAndTheAccount)
{
    // shareAs and automaticAs hold the account a choice was made for. An empty optional leaves its
    // key out of the settings altogether.
    struct Case {
        const char* name;
        std::optional<QString> shareAs, automaticAs;
        std::optional<bool> automaticPreview;
        std::optional<QString> signedIn;
        QString site;
        bool quick;
    };
    // In the last two rows the stored online choice doesn't fit the present account. Links then go
    // to the local site, and quick() is false even though automaticPreview is true, so a choice
    // made for online sharing doesn't turn into automatic local previews.
    const Case cases[] = {
        {"nothing stored", {}, {}, {}, {}, Library::kLocalSite, false},
        {"automatic previews", {}, {}, true, "user-1", Library::kLocalSite, true},
        {"online for this account", "user-1", {}, false, "user-1", kMakerSite, false},
        {"online and automatic", "user-1", "user-1", false, "user-1", kMakerSite, true},
        {"online for another account", "user-2", "user-2", true, "user-1", Library::kLocalSite, false},
        {"online, signed out", "user-1", "user-1", true, {}, Library::kLocalSite, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared in each round, or a key set by an earlier row would still count in the next one.
        defaults.replaceAll({});
        if (c.shareAs)
            defaults.setString("shareAs", *c.shareAs);
        if (c.automaticAs)
            defaults.setString("automaticAs", *c.automaticAs);
        if (c.automaticPreview)
            defaults.setBool("automaticPreview", *c.automaticPreview);
        open();
        library->apply(c.signedIn ? std::optional(account(*c.signedIn)) : std::nullopt);
        EXPECT_EQ(library->site(), c.site);
        EXPECT_EQ(library->quick(), c.quick);
    }
}

TEST_F(LibraryFixture, ChoosingWhereLinksLiveWritesTheSettingsAndConfirms)
{
    open();
    // Without an account the online choice is refused by an exception before anything changes: no
    // setting is written and no toast appears.
    EXPECT_THROW(library->configure(false, true), TrelvackError);
    EXPECT_TRUE(defaults.all().isEmpty());
    EXPECT_FALSE(library->toast());

    library->apply(account("user-1"));
    library->configure(false, true);
    EXPECT_EQ(defaults.string("shareAs"), "user-1");
    EXPECT_EQ(defaults.string("automaticAs"), "user-1");
    // Choosing the site also writes this key as false, so going back to local previews later
    // doesn't bring automatic sharing with it.
    EXPECT_EQ(defaults.boolean("automaticPreview"), false);
    EXPECT_EQ(library->site(), kMakerSite);
    EXPECT_TRUE(library->quick());
    EXPECT_EQ(library->toast(), "Quenvarlin sharing enabled");

    library->configure(false, false);
    // Switching automatic sharing off removes the account's name from the settings; the site
    // choice in shareAs stays.
    EXPECT_FALSE(defaults.contains("automaticAs"));
    EXPECT_FALSE(library->quick());

    library->configure(true, false);
    EXPECT_FALSE(defaults.contains("shareAs"));
    EXPECT_EQ(library->site(), Library::kLocalSite);
    EXPECT_FALSE(library->quick());
    EXPECT_EQ(library->toast(), "Local previews enabled");
    library->configure(true, true);
    EXPECT_TRUE(library->quick());

    // Signing out forgets the online choice that named the departing account.
    library->apply(account("user-1"));
    library->configure(false, true);
    library->apply(std::nullopt);
    EXPECT_FALSE(defaults.contains("shareAs"));
    EXPECT_FALSE(defaults.contains("automaticAs"));
    library->apply(account("user-1"));
    EXPECT_EQ(library->site(), Library::kLocalSite);
    EXPECT_FALSE(library->quick()); // "automaticPreview" was set false by the online choice
}

TEST_F(LibraryFixture, ALinkIsCopiedAsItsAddressWithTheToastOfItsSite)
{
    open();
    library->copy(localLink("abc123"));
    EXPECT_EQ(clipboard.text(), "http://127.0.0.1:47831/molvik/abc123");
    EXPECT_EQ(library->toast(), "Preview link copied · Only on this computer");
    library->copy(makerLink("def456", QStringLiteral("u")));
    EXPECT_EQ(clipboard.text(), "https://share.example/molvik/def456");
    EXPECT_EQ(library->toast(), "Share link copied");
    // A hand-edited index may hold no address at all: nothing is copied.
    library->copy(Share{"not a site", "x", {}, 0, {}});
    // The two texts are from the copies above; the third call added none.
    EXPECT_EQ(clipboard.texts.size(), 2);
}

TEST_F(LibraryFixture, AToastStaysFourSecondsAfterTheLatestMessage)
{
    open();
    library->show("One");
    clock.advance(1s);
    library->show("Two");
    EXPECT_EQ(library->toast(), "Two");
    // Four seconds after "One" but three after "Two". The first message's time is up here, and it
    // must not take the second message away with it.
    clock.advance(3s);
    EXPECT_EQ(library->toast(), "Two");
    // The same text shown again starts its time afresh: it is still there after 3999 ms, and one
    // more millisecond ends it.
    library->show("Two");
    clock.advance(3999ms);
    EXPECT_EQ(library->toast(), "Two");
    clock.advance(1ms);
    EXPECT_FALSE(library->toast());

    // The four seconds count while the computer sleeps.
    library->show("Three");
    clock.advance(1s);
    // One second awake and 2999 ms asleep make 3999 ms, so the toast has a single millisecond
    // left.
    clock.sleepMachine(2999ms);
    EXPECT_EQ(library->toast(), "Three");
    clock.sleepMachine(1ms);
    EXPECT_FALSE(library->toast());
}

// --- Adding, importing and renaming ---

TEST_F(LibraryFixture, AddingRecordsTheFileAndItsPresenterTakeAndSharesOnlyWhenAsked)
{
    // Switches automatic sharing on, so that the missing upload further down is due to the
    // presenter take and not to the setting.
    defaults.setBool("automaticPreview", true);
    open();
    ASSERT_TRUE(library->quick());
    clock.setWallNow(QDateTime(QDate(2025, 6, 1), QTime(10, 0), Qt::UTC));

    // Adding with a take makes two clips. The recording comes first and is selected, and its
    // presenterID names the take behind it.
    library->add(capture("Screen.mp4"), "Talk", true, capture("Camera.mov"));
    ASSERT_EQ(titles(), (QStringList{"Talk", "Presenter · Talk"}));
    const Clip main = library->clips()[0], take = library->clips()[1];
    EXPECT_EQ(main.presenterID, take.id);
    EXPECT_EQ(main.created, take.created);
    EXPECT_EQ(main.filename, "Screen.mp4");
    EXPECT_EQ(library->selectedID(), main.id);
    EXPECT_EQ(library->presenter(main), base() + "/Captures/Camera.mov");
    EXPECT_TRUE(local->calls.isEmpty()); // never shared by itself with a take

    // The take's file doesn't exist, so the clip gets no presenter. It still isn't shared by
    // itself: being given a take is enough to hold the upload back.
    library->add(capture("Other.mp4"), "Missing take", true, base() + "/Captures/none.mov");
    EXPECT_FALSE(library->clips()[0].presenterID);
    EXPECT_TRUE(local->calls.isEmpty());

    // With no take the upload starts inside add(). The fake isn't held, so the link is already
    // stored when add() returns.
    library->add(capture("Auto.png"), "Auto", true);
    EXPECT_EQ(local->calls, QStringList{"upload Auto"});
    EXPECT_TRUE(library->clips()[0].link);

    library->configure(true, false);
    // The third argument permits sharing but doesn't force it: with automatic sharing off, the
    // count of calls stays at 1.
    library->add(capture("Manual.png"), "Manual", true);
    EXPECT_EQ(local->calls.size(), 1);

    // The file is recorded by name, never moved; twice makes two clips.
    library->add(temp.file("elsewhere/Outside.mp4"), "Outside", false);
    library->add(temp.file("elsewhere/Outside.mp4"), "Outside", false);
    EXPECT_EQ(library->clips()[0].filename, "Outside.mp4");
    EXPECT_NE(library->clips()[0].id, library->clips()[1].id);
    // A recovered take keeps the time it was recorded.
    const QDateTime recorded(QDate(2025, 5, 30), QTime(8, 0), Qt::UTC);
    library->add(capture("Recovered.mp4"), "Interrupted", false, std::nullopt, recorded);
    EXPECT_EQ(library->clips()[0].created, recorded);
    // Position 1 is the clip added just before, without a time of its own, so it got the clock's.
    EXPECT_EQ(library->clips()[1].created, clock.wallNow());
    EXPECT_EQ(decodeIndex(TempFolder::read(index())).size(), library->clips().size());
}

TEST_F(LibraryFixture, ThePresenterTakeIsFoundOnlyWhenItCanBeUsed)
{
    open();
    library->add(capture("S.mp4"), "Talk", false, capture("P.mov"));
    const Clip main = library->clips()[0];
    EXPECT_TRUE(library->presenter(main));

    struct Case {
        const char* name;
        std::function<void(Clip& take)> change;
    };
    // The last row plays a removed take by giving it a new id, so the main clip's presenterID
    // finds nothing.
    const Case cases[] = {
        {"its file missing", [&](Clip&) { QFile::remove(base() + "/Captures/P.mov"); }},
        {"not a movie", [](Clip& take) { take.filename = "P.png"; }},
        {"hidden by its link", [](Clip& take) { take.link = makerLink("x", QStringLiteral("someone")); }},
        {"removed", [](Clip& take) { take.id = QUuid::createUuid(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row deletes this file, so it is written again in each round.
        capture("P.mov");
        std::vector<Clip> clips = library->clips();
        c.change(clips[1]);
        temp.write("Molvik/library.json", indexOf(clips));
        // The library has to read the index anew, since the change was made on disk and not
        // through its methods.
        open();
        EXPECT_FALSE(library->presenter(library->clips()[0]));
    }
}

TEST_F(LibraryFixture, ImportingCopiesThePictureOrMovieUnderAFreshName)
{
    open();
    const QString chosen = temp.write("Desktop/Demo Clip.MOV", "movie bytes");
    library->openPanel = [&] { return std::optional<QString>(chosen); };
    library->importFile();
    ASSERT_EQ(titles(), QStringList{"Demo Clip"});
    const QString name = library->clips()[0].filename;
    // The stored name is a fresh UUID in capitals with the chosen file's extension in lower case:
    // "Demo Clip.MOV" ends in ".mov", while the title keeps "Demo Clip".
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.mov$").match(name).hasMatch());
    EXPECT_EQ(TempFolder::read(base() + "/Captures/" + name), "movie bytes");
    // Importing copies, so the file the user chose is still where it was.
    EXPECT_TRUE(QFileInfo::exists(chosen));

    // An empty answer means the dialog was closed without a choice, and nothing is added.
    library->openPanel = [] { return std::optional<QString>(); };
    library->importFile();
    EXPECT_EQ(library->clips().size(), 1u);

    // A chosen path with no file behind it ends in an issue that names the file, and the list of
    // clips stays as it was.
    library->openPanel = [&] { return std::optional<QString>(temp.file("Desktop/gone.png")); };
    library->importFile();
    EXPECT_EQ(library->issue(), "The file “gone.png” couldn’t be opened because there is no such file.");
    EXPECT_EQ(library->clips().size(), 1u);
}

TEST_F(LibraryFixture, RenamingTrimsAndShortensAndSparesSharedOrBusyClips)
{
    open();
    const Clip clip = addClip("Old");
    struct Case {
        QString title;
        QString expected;
    };
    // The rows run in order on one clip, so the blank title expects the title left by the row
    // before it. Longer titles are cut to 180 characters: 200 a's become 180, and "é" with 199 b's
    // becomes "é" with 179, so the accented letter counts as one.
    const Case cases[] = {
        {"  New title \n", "New title"},
        {" \n\t ", "New title"},
        {QString(200, QLatin1Char('a')), QString(180, QLatin1Char('a'))},
        {QStringLiteral("é") + QString(199, QLatin1Char('b')), QStringLiteral("é") + QString(179, QLatin1Char('b'))},
    };
    for (const Case& c : cases) {
        library->rename(library->clips()[0], c.title);
        EXPECT_EQ(library->clips()[0].title, c.expected);
    }
    EXPECT_EQ(decodeIndex(TempFolder::read(index()))[0].title, cases[3].expected);

    // Two renames are refused from here on, the first because the clip is busy and the second
    // because it has a link. The one comparison at the end covers both.
    library->setBusy(clip.id);
    library->rename(library->clips()[0], "While busy");
    library->setBusy(std::nullopt);
    library->upload(library->clips()[0], false);
    library->rename(library->clips()[0], "Shared");
    EXPECT_EQ(library->clips()[0].title, cases[3].expected);
}

TEST_F(LibraryFixture, ARestoredCloudCopyComesFirstOrChangesNothing)
{
    open();
    addClip("Existing");
    // Describes a finished picture in a single part. Its size of 20 matches the 20 bytes written
    // as the download below.
    QuenvarlinLibrary::Item item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.title = "From the cloud";
    item.type = "image/jpeg";
    item.size = 20;
    item.parts = 1;
    item.nextPart = 1;
    item.complete = true;
    clock.setWallNow(QDateTime(QDate(2026, 2, 3), QTime(4, 5), Qt::UTC));
    const QString download = temp.write("tmp/download", QByteArray(20, 'j'));
    // The mode is loosened first, so that finding 0600 afterwards proves the save set it and
    // didn't just keep what was there.
    ASSERT_EQ(::chmod(QFile::encodeName(index()).constData(), 0644), 0);
    library->restoreCloud(download, item);
    EXPECT_EQ(TempFolder::mode(index()) & 0777, 0600u);
    ASSERT_EQ(titles(), (QStringList{"From the cloud", "Existing"}));
    // The download has no extension; this one comes from the item's type, image/jpeg.
    EXPECT_TRUE(library->clips()[0].filename.endsWith(".jpeg"));
    EXPECT_EQ(library->clips()[0].created, clock.wallNow());
    EXPECT_EQ(library->selectedID(), library->clips()[0].id);
    EXPECT_FALSE(QFileInfo::exists(download));
    EXPECT_EQ(decodeIndex(TempFolder::read(index())).size(), 2u);

    // The index can't be written: the moved file goes again, nothing changes.
    const QString second = temp.write("tmp/second", QByteArray(20, 'k'));
    QFile::remove(index());
    // A folder with something in it now stands where the index belongs, so the save can't put a
    // file in its place.
    QDir().mkpath(index() + "/blocked");
    EXPECT_ANY_THROW(library->restoreCloud(second, item));
    EXPECT_EQ(library->clips().size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(second)); // moved, then taken back out
    // The two files belong to Existing and to the first restored clip. A third would be the second
    // download left behind.
    EXPECT_EQ(QDir(base() + "/Captures").entryList(QDir::Files).size(), 2);

    // An index that couldn't be opened: refused before the file is touched.
    QDir(index()).removeRecursively();
    temp.write("Molvik/library.json", "garbage");
    open();
    const QString third = temp.write("tmp/third", QByteArray(20, 'l'));
    // Written out instead of using a macro because the error's detail is checked as well.
    // ADD_FAILURE covers the case in which nothing is thrown.
    try {
        library->restoreCloud(third, item);
        ADD_FAILURE() << "restored";
    } catch (const TrelvackError& e) {
        EXPECT_EQ(e.detail(), "The local library is unavailable.");
    }
    // The refused download is still in its place, unlike the second one above, which had already
    // been moved when the save failed.
    EXPECT_TRUE(QFileInfo::exists(third));
}

// --- The upload queue ---

TEST_F(LibraryFixture, UploadsRunOneAtATimeInOrderAndStoreAndCopyTheirLinks)
{
    open();
    // Keeps A's upload running, so the following requests meet a busy library and have to wait or
    // be dropped.
    local->hold = true;
    const Clip a = addClip("A"), b = addClip("B"), c = addClip("C");
    // clip(id) fetches the current value for each request. A snapshot that no longer matches would
    // be ignored, as the end of this test shows.
    library->upload(clip(a.id), false);
    library->upload(clip(a.id), false); // already running
    library->upload(clip(b.id), false);
    library->upload(clip(b.id), false); // already waiting
    library->upload(clip(c.id), false);
    EXPECT_EQ(library->busy(), a.id);
    ASSERT_EQ(library->queue().size(), 2u);
    EXPECT_EQ(library->queue()[0].id, b.id);
    EXPECT_FALSE(library->queue()[0].owner); // local jobs carry no owner

    // Progress only rises, and only the running attempt's counts.
    local->progress(0.5);
    local->progress(0.3);
    EXPECT_EQ(library->progress(), 0.5);
    local->progress(0.8);
    EXPECT_EQ(library->progress(), 0.8);

    library->cancelQueued(c.id);
    // One release ends A and starts B in the same call, so busy() names B and the progress is back
    // at zero. C was cancelled and doesn't follow.
    local->release();
    EXPECT_EQ(library->busy(), b.id);
    EXPECT_EQ(library->progress(), 0.0);
    EXPECT_EQ(clipboard.text(), "http://127.0.0.1:47831/molvik/" + clip(a.id).link->id);
    local->release();
    EXPECT_FALSE(library->busy());
    EXPECT_FALSE(library->active());
    EXPECT_EQ(local->calls, (QStringList{"upload A", "upload B"}));
    EXPECT_FALSE(clip(c.id).link);
    // New clips go to the front, so the index holds C, B, A and position 1 is B.
    EXPECT_TRUE(decodeIndex(TempFolder::read(index()))[1].link); // B, saved

    // A clip changed since it was read, or already linked: nothing.
    Clip changed = clip(c.id);
    // The title differs from the stored one, so the request doesn't describe the clip as it is now
    // and is dropped. C itself could still be uploaded.
    changed.title = "Stale";
    library->upload(changed, false);
    library->upload(clip(a.id), false);
    EXPECT_EQ(local->calls.size(), 2);
    EXPECT_TRUE(library->queue().empty());
}

TEST_F(LibraryFixture, ALocalPreviewIsReplacedByASiteLinkByHandAndTheOldOneRevoked)
{
    open();
    const Clip clip0 = addClip("Demo");
    library->upload(clip0, false);
    // Copied out because the clip's link is replaced further down, and the old id is needed to
    // check the revoke.
    const Share preview = *clip(clip0.id).link;
    library->upload(clip(clip0.id), false); // local site current: a linked clip stays
    EXPECT_EQ(local->calls.size(), 1);

    library->apply(account("user-1"));
    library->configure(false, false);
    library->upload(clip(clip0.id), true); // automatic never replaces a link
    EXPECT_TRUE(maker->calls.isEmpty());
    maker->hold = true;
    library->upload(clip(clip0.id), false);
    ASSERT_TRUE(library->active());
    EXPECT_EQ(library->active()->owner, "user-1");
    // A view count of the old preview arriving meanwhile keeps its id: the new link is still stored.
    local->links[preview.id].views = 4;
    finish(library->refresh(false));
    EXPECT_EQ(clip(clip0.id).link->views, 4);
    maker->release();

    const Share now = *clip(clip0.id).link;
    EXPECT_EQ(now.site, kMakerSite);
    EXPECT_EQ(now.owner, "user-1");
    EXPECT_EQ(clipboard.text(), "https://share.example/molvik/" + now.id);
    EXPECT_EQ(library->toast(), "Share link copied");
    // Replacing the link also revokes the old preview at the local site, without a separate
    // request from the user.
    EXPECT_EQ(local->calls.last(), "revoke " + preview.id);
    EXPECT_FALSE(library->issue());
}

TEST_F(LibraryFixture, AnAutomaticUploadWhileAutomaticSharingIsOffIsRefused)
{
    open();
    const Clip c = addClip("Demo");
    // The second argument marks the upload as automatic. Nothing has switched automatic sharing
    // on, so the request ends in an issue and is neither queued nor started.
    library->upload(c, true);
    EXPECT_EQ(library->issue(), "Confirm your sharing access in Quenvarlin.");
    EXPECT_TRUE(library->queue().empty());
    EXPECT_TRUE(local->calls.isEmpty());
}

TEST_F(LibraryFixture, SigningOutStopsAnUploadToTheMakersSiteWithoutAMessage)
{
    open();
    library->apply(account("user-1"));
    library->configure(false, false);
    const Clip c = addClip("Demo");
    maker->hold = true;
    library->upload(c, false);
    ASSERT_EQ(library->busy(), c.id);
    // The upload is held at the site when the account goes, so what follows shows how a late
    // answer is treated.
    library->apply(std::nullopt);
    EXPECT_EQ(library->site(), Library::kLocalSite);
    // This site answered anyway: the finished upload is stored, but no longer copied.
    maker->release();
    EXPECT_FALSE(library->busy());
    // The clip is hidden from a signed-out user, but the link that now exists is kept with it
    // instead of being forgotten.
    EXPECT_EQ(clip(c.id).link->site, kMakerSite);
    EXPECT_TRUE(clipboard.texts.isEmpty());
    EXPECT_FALSE(library->issue());

    // Had it failed, nothing would be said either.
    library->apply(account("user-1"));
    library->configure(false, false);
    const Clip d = addClip("Other");
    maker->hold = true;
    maker->failure = "The request timed out.";
    library->upload(d, false);
    // Another account signing in counts like signing out: the failure of user-1's upload is
    // neither shown as an issue nor recorded for the clip.
    library->apply(account("user-2"));
    maker->release();
    EXPECT_FALSE(library->issue());
    EXPECT_TRUE(library->failures().empty());
}

TEST_F(LibraryFixture, AnAccountChangeStopsSiteUploadsButNotLocalOnes)
{
    open();
    library->apply(account("user-1"));
    // Named local0 because `local` is the fixture's fake site.
    const Clip local0 = addClip("Local");
    local->hold = true;
    library->upload(clip(local0.id), false);
    // A job for the local site carries no owner, so a change of account doesn't concern it and its
    // link is still stored.
    library->apply(std::nullopt);
    local->release();
    EXPECT_TRUE(clip(local0.id).link); // kept running

    // An automatic job and a manual one wait; automatic sharing goes off.
    library->configure(true, true);
    local->hold = true;
    const Clip running = addClip("Running"), automatic = addClip("Automatic"), manual = addClip("Manual");
    library->upload(clip(running.id), false);
    library->upload(clip(automatic.id), true);
    library->upload(clip(manual.id), false);
    // The automatic job leaves the queue. The running one goes on, and the one asked for by hand
    // keeps its place.
    library->configure(true, false);
    ASSERT_EQ(library->queue().size(), 1u);
    EXPECT_EQ(library->queue()[0].id, manual.id);
    // The first release ends Running and starts Manual, the second ends Manual.
    local->release();
    local->release();
    EXPECT_TRUE(clip(manual.id).link);
    EXPECT_FALSE(clip(automatic.id).link);
}



TEST_F(LibraryFixture, AFailedUploadSaysTheFileIsStillHere)
{
    open();
    const Clip c = addClip("Demo");
    local->failure = "The player is full.";
    library->upload(c, false);
    // The issue puts the clip's title in front of the site's error, whereas failures() keeps the
    // bare error under the clip's id.
    EXPECT_EQ(library->issue(), "“Demo” is saved on this computer. The player is full.");
    EXPECT_EQ(library->failures().at(c.id), "The player is full.");
    EXPECT_FALSE(library->busy());
    local->failure.reset();
    // Trying again is an ordinary upload of the same clip. Its success removes the recorded
    // failure.
    library->upload(clip(c.id), false);
    EXPECT_TRUE(library->failures().empty());
    EXPECT_TRUE(clip(c.id).link);
}

// --- Removal and the shared lock ---

TEST_F(LibraryFixture, RemovalRevokesFirstThenTrashesTheFileThenDropsTheClip)
{
    open();
    const Clip plain = addClip("Plain"), shared = addClip("Shared");
    library->upload(clip(shared.id), false);
    const Share link = *clip(shared.id).link;

    // With false the link is revoked and the clip stays. With true, as below, the file is trashed
    // and the clip dropped too.
    library->remove(clip(shared.id), false);
    EXPECT_EQ(local->calls.last(), "revoke " + link.id);
    EXPECT_FALSE(clip(shared.id).link);
    EXPECT_EQ(library->toast(), "Link revoked");
    EXPECT_TRUE(trash.trashed.isEmpty());

    library->remove(clip(plain.id), true);
    EXPECT_EQ(trash.trashed, QStringList{base() + "/Captures/Plain.mp4"});
    EXPECT_EQ(titles(), QStringList{"Shared"});
    // The removed clip no longer counts as the selection; it passes to the one that is left.
    EXPECT_EQ(library->selectedID(), shared.id);
    EXPECT_EQ(library->toast(), "Moved to Trash");
    EXPECT_EQ(decodeIndex(TempFolder::read(index())).size(), 1u);

    // Already missing: not an error.
    QFile::remove(base() + "/Captures/Shared.mp4");
    library->remove(clip(shared.id), true);
    EXPECT_TRUE(library->clips().empty());
    EXPECT_FALSE(library->selectedID());
    EXPECT_EQ(library->toast(), "Moved to Trash");
    EXPECT_FALSE(library->issue());
}

TEST_F(LibraryFixture, ARemovalThatFailsChangesOnlyWhatItGotTo)
{
    open();
    const Clip c = addClip("Demo");
    library->upload(c, false);
    // Revoking comes first, so a failure there leaves the link, the file and the clip as they
    // were. The lock is let go all the same.
    local->failure = "Could not connect to the server.";
    library->remove(clip(c.id), true);
    EXPECT_EQ(library->issue(), "Could not connect to the server.");
    EXPECT_TRUE(clip(c.id).link);
    EXPECT_TRUE(trash.trashed.isEmpty());
    EXPECT_FALSE(library->busy());

    local->failure.reset();
    // Now the revoke succeeds and the trash refuses. The link stays gone, in memory and on disk,
    // because the site has already dropped it, while the clip remains.
    trash.failure = "“Demo.mp4” couldn’t be moved to the Trash.";
    library->remove(clip(c.id), true);
    EXPECT_EQ(library->issue(), "“Demo.mp4” couldn’t be moved to the Trash.");
    EXPECT_FALSE(clip(c.id).link); // revoked and saved
    EXPECT_FALSE(decodeIndex(TempFolder::read(index()))[0].link);
    EXPECT_EQ(library->clips().size(), 1u);

    // A clip changed since it was read: nothing.
    Clip stale = clip(c.id);
    stale.title = "Stale";
    library->remove(stale, true);
    EXPECT_EQ(library->clips().size(), 1u);
}

TEST_F(LibraryFixture, UploadsAndRemovalsShareOneLock)
{
    open();
    const Clip a = addClip("A"), b = addClip("B");
    local->hold = true;
    library->upload(clip(a.id), false);
    // Unlike an upload, a removal asked for during other work isn't queued but dropped.
    library->remove(clip(b.id), true); // an upload runs: nothing
    EXPECT_TRUE(trash.trashed.isEmpty());
    local->release();

    // A removal holds the lock: an upload asked meanwhile waits for it.
    library->upload(clip(a.id), false); // linked: no job
    // The fake is still held, so the revoke stays unfinished and the removal keeps the lock.
    library->remove(clip(a.id), false);
    EXPECT_EQ(library->busy(), a.id);
    library->upload(clip(b.id), false);
    EXPECT_EQ(library->queue().size(), 1u);
    local->release(); // the revoke ends, then the waiting upload starts
    EXPECT_EQ(library->busy(), b.id);
    local->release();
    EXPECT_TRUE(clip(b.id).link);
    EXPECT_FALSE(clip(a.id).link);

    // The editing workshop holds it too, and starts what waits when it lets go.
    const Clip c = addClip("C");
    library->setBusy(c.id);
    library->upload(clip(c.id), false);
    EXPECT_TRUE(library->queue().empty()); // the busy clip itself is not queued
    // A lost its link above and can be uploaded again. It isn't the busy clip, so it may wait in
    // the queue.
    library->upload(clip(a.id), false);
    EXPECT_EQ(library->queue().size(), 1u);
    // The lock has to be free before startNext(), since one clip is worked on at a time.
    library->setBusy(std::nullopt);
    library->startNext();
    EXPECT_EQ(library->busy(), a.id);
    local->release();
}

// --- View counts and notices ---

TEST_F(LibraryFixture, AnAutomaticRefreshAsksEveryShownLinkInBatchesAndStoresOnlyRises)
{
    std::vector<Clip> clips;
    for (int i = 0; i < 250; ++i) {
        // The number is padded with zeros to 32 digits, so each clip has an id of its own and of
        // the same length.
        const QString id = QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0'));
        clips.push_back(stored(QStringLiteral("Clip %1").arg(i), localLink(id)));
        // Clip 7 alone has risen, from 0 to 2, so exactly one toast and one notice are expected
        // among the 250.
        local->links[id] = Share{Library::kLocalSite, id, {}, i == 7 ? 2 : 0, {}};
    }
    // The stored count is 5 and the site reports 1. Counts don't go down, so 5 has to survive the
    // refresh.
    clips[3].link->views = 5; // the player now says less
    local->links[clips[3].link->id].views = 1;
    clips.push_back(stored("Elsewhere", makerLink("m", QStringLiteral("user-1"))));
    temp.write("Molvik/library.json", encodeIndex(clips));
    open();
    finish(library->refresh(false));
    // The 250 local links are asked for in groups of at most 100: 100, 100 and 50.
    EXPECT_EQ(local->batches, (std::vector<int>{100, 100, 50}));
    EXPECT_TRUE(maker->batches.empty()); // hidden while signed out
    EXPECT_EQ(clip(clips[7].id).link->views, 2);
    EXPECT_EQ(clip(clips[3].id).link->views, 5);
    EXPECT_EQ(library->toast(), "Clip 7 · 2 views");
    ASSERT_EQ(notices.posted.size(), 1);
    EXPECT_EQ(notices.posted[0], (FakeNotifications::Notice{json::uuidUpper(clips[7].id), "New view", "Clip 7 · 2 views"}));
    EXPECT_EQ(decodeIndex(TempFolder::read(index()))[7].link->views, 2);

    // Nothing new: nothing stored, shown or posted; a refresh meanwhile does nothing.
    local->hold = true;
    Finished<Nothing> first;
    // The first refresh stays unfinished while the fake is held, and `running` keeps it alive. The
    // second one finds it under way and ends without asking anything.
    auto running = settle(library->refresh(false), first);
    finish(library->refresh(false));
    local->release();
    local->release();
    local->release();
    ASSERT_TRUE(pumpUntil([&] { return first.done; }));
    // Three batches from the refresh above and three from this one. More would mean the
    // overlapping call had asked too.
    EXPECT_EQ(local->batches.size(), 6u);
    EXPECT_EQ(notices.posted.size(), 1);
}

TEST_F(LibraryFixture, AnswersForLinksThatChangedOrWentOutOfSightMeanwhileAreIgnored)
{
    // Each clip starts at 0 views and each site reports 2, so a count that is still 0 at the end
    // means the answer was ignored.
    std::vector<Clip> clips{stored("Site", makerLink(QString(32, '1'), QStringLiteral("user-1"))),
                            stored("Fine", localLink(QString(32, '2'))), stored("Owner", localLink(QString(32, '3'))),
                            stored("Site mixed", localLink(QString(32, '4')))};
    for (const Clip& c : clips) {
        const auto& site = c.link->site == kMakerSite ? maker : local;
        site->links[c.link->id] = Share{c.link->site, c.link->id, {}, 2, {}};
    }
    // Alters two answers on their way back, giving one another owner and the other another site,
    // so neither matches the link that was asked about.
    local->tamper = [&](std::vector<Share>& answer) {
        for (Share& s : answer) {
            if (s.id == clips[2].link->id)
                s.owner = QStringLiteral("someone");
            if (s.id == clips[3].link->id)
                s.site = kMakerSite;
        }
    };
    temp.write("Molvik/library.json", encodeIndex(clips));
    open();
    library->apply(account("user-1"));
    local->hold = maker->hold = true;
    Finished<Nothing> out;
    auto running = settle(library->refresh(false), out);
    // Signed out while the answers are on their way: the site's clip is hidden now.
    library->apply(std::nullopt);
    // Both sites are released in each round, so the test doesn't depend on which of them the
    // refresh asks first.
    for (int i = 0; i < 2; ++i) {
        local->release();
        maker->release();
    }
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    // The answer was correct, but the clip had gone out of sight before it came, so the count
    // isn't stored.
    EXPECT_EQ(clip(clips[0].id).link->views, 0);
    EXPECT_EQ(clip(clips[1].id).link->views, 2);
    EXPECT_EQ(clip(clips[2].id).link->views, 0);
    EXPECT_EQ(clip(clips[3].id).link->views, 0);
    // The single notice is for Fine, the one clip whose answer still matched.
    EXPECT_EQ(notices.posted.size(), 1);
}

TEST_F(LibraryFixture, ARefreshByHandReportsOnTheSelectedClipOnly)
{
    std::vector<Clip> clips{stored("Selected", localLink(QString(32, 'a'))), stored("Other", localLink(QString(32, 'b')))};
    // Other's link isn't registered with the fake, as a refresh by hand is expected to ask about
    // the selected clip alone.
    local->links[clips[0].link->id] = Share{Library::kLocalSite, clips[0].link->id, {}, 0, {}};
    temp.write("Molvik/library.json", encodeIndex(clips));
    open();
    // With true the user asked for it, so the refresh reports even when the count hasn't changed.
    finish(library->refresh(true));
    EXPECT_EQ(library->toast(), "View count up to date");

    local->links[clips[0].link->id].views = 1;
    library->allowAlerts(false);
    finish(library->refresh(true));
    EXPECT_EQ(library->toast(), "Selected · 1 view");
    EXPECT_TRUE(notices.posted.isEmpty()); // notifications off: the toast only
    // The question is a single stats call for the selected link, not one of the batches an
    // automatic refresh sends.
    EXPECT_EQ(local->calls.last(), "stats " + clips[0].link->id);

    // A failure for the clip still selected is shown; for one the user left, dropped.
    local->failure = "Link unavailable.";
    finish(library->refresh(true));
    EXPECT_EQ(library->issue(), "Link unavailable.");
    // Cleared so that the last check can tell whether the second failure is reported.
    library->setIssue(std::nullopt);
    local->hold = true;
    Finished<Nothing> out;
    auto running = settle(library->refresh(true), out);
    // The failure is still set and its answer is held. With the selection moved on, the error
    // concerns a clip the user no longer looks at.
    library->setSelectedID(clips[1].id);
    local->release();
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    EXPECT_FALSE(library->issue());
}

TEST_F(LibraryFixture, SeveralRisesSaveOnceAndAreAnnouncedInClipOrder)
{
    std::vector<Clip> clips;
    for (const char* title : {"A", "B", "C"}) {
        // Each id is the title's letter in lower case, 32 times over, so the three links differ.
        clips.push_back(stored(title, localLink(QString(32, QChar(title[0]).toLower()))));
        local->links[clips.back().link->id] = Share{Library::kLocalSite, clips.back().link->id, {}, 3, {}};
    }
    temp.write("Molvik/library.json", encodeIndex(clips));
    open();
    QStringList order;
    int savesSeen = 0;
    // Takes the place of the notice and reads the index from disk at each call. It looks at C, the
    // last clip to be announced, so seeing its 3 views already during A's call proves that one
    // save covered all the rises.
    library->postView = [&](QUuid, QString text) {
        order << text;
        // Saved before the first announcement.
        if (decodeIndex(TempFolder::read(index()))[2].link->views == 3)
            ++savesSeen;
        return nothing();
    };
    finish(library->refresh(false));
    EXPECT_EQ(order, (QStringList{"A · 3 views", "B · 3 views", "C · 3 views"}));
    EXPECT_EQ(savesSeen, 3);
    // Each rise shows a toast of its own and the latest replaces the one before, so C's is the one
    // left standing.
    EXPECT_EQ(library->toast(), "C · 3 views");
}

TEST_F(LibraryFixture, ATappedNoticeSelectsItsClipOnlyWhileItIsShownAndShared)
{
    std::vector<Clip> clips{stored("Shared", localLink("s")), stored("Plain"),
                            stored("Hidden", makerLink("h", QStringLiteral("x")))};
    temp.write("Molvik/library.json", encodeIndex(clips));
    open();
    // Plain is selected first, so the refused taps can be seen to leave the selection alone.
    library->setSelectedID(clips[1].id);
    // Three reasons to refuse a tap: no link, a clip hidden from the present user, and an id that
    // belongs to no clip.
    EXPECT_FALSE(library->selectViewedClip(clips[1].id));
    EXPECT_FALSE(library->selectViewedClip(clips[2].id));
    EXPECT_FALSE(library->selectViewedClip(QUuid::createUuid()));
    EXPECT_EQ(library->selectedID(), clips[1].id);
    EXPECT_TRUE(library->selectViewedClip(clips[0].id));
    EXPECT_EQ(library->selectedID(), clips[0].id);
}

TEST_F(LibraryFixture, NoticesNeedTheNotificationServerToBeSwitchedOn)
{
    // A text where a Boolean belongs is treated as if nothing were stored, and without a stored
    // choice notices are on.
    defaults.setString("viewNotifications", "yes");
    open();
    EXPECT_TRUE(library->notifications()); // not a Boolean: on
    int needed = 0;
    library->onAlertsNeeded = [&] { ++needed; };
    library->allowAlerts(false);
    EXPECT_FALSE(library->notifications());
    EXPECT_EQ(defaults.boolean("viewNotifications"), false);

    // With no server running, switching on is refused: the callback is told once, and the stored
    // choice stays false.
    notices.serverRuns = false;
    library->allowAlerts(true);
    EXPECT_EQ(needed, 1);
    EXPECT_FALSE(library->notifications());
    EXPECT_EQ(defaults.boolean("viewNotifications"), false);

    notices.serverRuns = true;
    library->allowAlerts(true);
    EXPECT_TRUE(library->notifications());
    EXPECT_EQ(defaults.boolean("viewNotifications"), true);
    // Still 1, because the attempt that succeeded doesn't call onAlertsNeeded.
    EXPECT_EQ(needed, 1);
}

// --- The client for a site ---

TEST_F(LibraryFixture, OnlyTheKnownSitesGetAClient)
{
    Library::Setup s = setup();
    // Without the fixture's provider the library has to make its own clients, and that choice by
    // site is what is tested here.
    s.clientProvider = {};
    s.player.scripts = temp.file("nowhere");
    library = std::make_unique<Library>(s);
    // Runs api() to its end and turns the outcome into a text: the description of the error, or "a
    // client" if there was none.
    auto ask = [&](const QString& site) {
        Finished<std::shared_ptr<SharingClient>> out;
        auto running = settle(library->api(site), out);
        EXPECT_TRUE(pumpUntil([&] { return out.done; }));
        return out.error ? describe(out.error) : QStringLiteral("a client");
    };
    // A trailing slash, or localhost in place of the numeric address, already counts as another
    // site, even though it would lead to the same machine.
    EXPECT_EQ(ask(Library::kLocalSite + "/"), "This link is from an older server.");
    EXPECT_EQ(ask("http://localhost:47831"), "This link is from an older server.");
    // No account has been applied to this library, so the maker's site asks for one before it
    // gives out a client.
    EXPECT_EQ(ask(kMakerSite), "Sign in with Quenvarlin to continue.");
    EXPECT_EQ(ask(Library::kLocalSite), LocalPlayer::kNeedsNode);
}
