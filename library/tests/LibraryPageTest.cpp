/*
 * Drives the library page through its widgets, with clicks, menu actions and dialogs, and checks
 * what the page shows as well as what reaches the library and the fakes. SetUp lays down the index
 * and the captures, and show() builds the page over that library, so a test that swaps the library
 * must drop the page first. The host's callbacks record into the fixture's lists, while `studio`
 * tells the page that the flags behind them have changed. Revoking, trashing and sharing may end
 * later than the click that began them, so the tests pump events until the library is done before
 * they check the result.
 */
#include "library/LibraryPage.h"
#include "library/MediaView.h"
#include "library/ShareControls.h"
#include "library/tests/LibraryFixture.h"
#include "testsupport/FakeMoviePlayers.h"
#include "testsupport/FakeFileManager.h"
#include "testsupport/ScreenWords.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QLabel>
#include <QMenu>
#include <QTest>

using namespace molvik;
using namespace molvik::test;

namespace {

const QString kLinkId(32, QLatin1Char('c'));

// Encodes a 40 by 30 picture in one colour, so a test can check both the size and a pixel of what
// comes out at the other end.
QByteArray png(QColor color)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A library holding a shared movie, a screenshot, a movie whose file is
// gone and an unshared movie in upper-case MOV, on a page with fake
// players and file manager.
struct LibraryPageTest : LibraryFixture {
    FakeFileManager files;
    FakeMoviePlayers movies;
    // The host's callbacks read these two flags each time they are called. A test changes one and
    // then emits studio.changed() to make the page ask again.
    bool notesTool = true;
    bool notesOpen = false;
    // One entry for each setEditing call, in order: {true, false} means the workshop was opened
    // and closed again.
    QList<bool> editing;
    QList<QString> notesFor;
    Observable studio;
    std::unique_ptr<LibraryPage> page;

    void SetUp() override
    {
        // The ids are new in each run, so the tests find these clips by title or by position. The
        // order here is the order of the rows.
        const std::vector<Clip> clips{
            {QUuid::createUuid(), "Talk", "Talk.mp4", {}, Share{Library::kLocalSite, kLinkId, {}, 3, {}}, {}},
            {QUuid::createUuid(), "Shot", "Shot.png", {}, {}, {}},
            {QUuid::createUuid(), "Gone", "Gone.mp4", {}, {}, {}},
            {QUuid::createUuid(), "Clip", "Clip.MOV", {}, {}, {}},
        };
        // Gone.mp4 gets no file, which is what makes its media unavailable. Shot needs real image
        // bytes because the page decodes it; the movies go to fake players.
        capture("Talk.mp4");
        capture("Shot.png", png(Qt::red));
        capture("Clip.MOV");
        temp.write("Molvik/library.json", encodeIndex(clips));
        local->links[kLinkId] = clips[0].link.value();
        // Built here rather than through open(), so that the library gets this fixture's file
        // manager, players and clipboard.
        Library::Setup s = setup();
        s.files = &files;
        s.movies = &movies;
        s.clipboard = &clipboard;
        library = std::make_unique<Library>(s);
        // Signed out. Talk is listed all the same, because a link on the local site needs no
        // account.
        library->apply(std::nullopt);
    }
    // The page was built on references to the library and to `studio`, so it has to go while both
    // exist.
    void TearDown() override { page.reset(); }

    LibraryPage& show()
    {
        LibraryPage::Host host;
        host.changes = &studio;
        host.notesTool = [this] { return notesTool; };
        host.notesOpen = [this] { return notesOpen; };
        host.setEditing = [this](bool on) { editing << on; };
        host.openNotes = [this](const Clip& clip) { notesFor << clip.title; };
        page = std::make_unique<LibraryPage>(*library, host);
        page->resize(768, 330);
        page->show();
        // Clicks and visibility checks need a window that is on screen. EXPECT is used because
        // ASSERT returns without a value, which a function returning a reference can't do.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return *page;
    }
    void select(const QString& title)
    {
        // Goes through the row's own click handling, unlike setSelectedID(). The events are then
        // processed so that the caller sees the page after it has followed the selection.
        QAbstractButton* row = page->row(title);
        ASSERT_TRUE(row) << title.toStdString();
        QTest::mouseClick(row, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QStringList menuItems() const
    {
        // Separators are left out, so the expected lists name actions alone and stay the same when
        // a separator moves.
        QStringList out;
        for (QAction* a : page->actionsMenu()->actions())
            if (!a->isSeparator())
                out << a->text();
        return out;
    }
    void trigger(const QString& item)
    {
        // Runs the first action whose text matches exactly, ellipsis included, without opening the
        // menu. If none matches, the failure is recorded and the test goes on.
        for (QAction* a : page->actionsMenu()->actions())
            if (a->text() == item)
                return a->trigger();
        ADD_FAILURE() << "no menu item " << item.toStdString();
    }
    static void press(QMessageBox* box, const QString& label)
    {
        // A dialog that didn't open arrives here as null, and the assertion then ends this helper,
        // not the calling test.
        ASSERT_TRUE(box);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == label)
                return b->click();
        ADD_FAILURE() << "no button " << label.toStdString();
    }
    // The newest player, or null if none was made. The QPointer turns null once the player is
    // deleted, which is how the tests see that it was let go.
    QPointer<FakeMoviePlayer> lastPlayer() const { return movies.made.empty() ? nullptr : movies.made.back(); }
};

} // namespace

TEST_F(LibraryPageTest, TheListShowsEveryCaptureWithItsCaptionAndTheFirstSelected)
{
    show();
    EXPECT_FALSE(page->showsEmpty());
    EXPECT_EQ(page->rowTitles(), (QStringList{"Talk", "Shot", "Gone", "Clip"}));
    EXPECT_EQ(page->rowCaptions(), (QStringList{"Local preview · 3 views", "Saved on this computer",
                                                "Saved on this computer", "Saved on this computer"}));
    EXPECT_EQ(page->countLabel()->text(), "4");
    ASSERT_TRUE(page->detail()->isVisible());
    EXPECT_EQ(page->viewsButton()->text(), "3 views");
    EXPECT_EQ(page->shareControls()->look().state, ShareControlsLook::State::linked);

    // A selection the library does not show: the list stands alone.
    library->setSelectedID(QUuid::createUuid());
    EXPECT_FALSE(page->detail()->isVisible());

    // Clips that are all hidden read as an empty library.
    std::vector<Clip> hidden{{QUuid::createUuid(), "Theirs", "T.mp4", {}, Share{kMakerSite, kLinkId, "other", 0, {}}, {}}};
    // The link belongs to "other" and nobody is signed in, so the one clip in this index is
    // hidden.
    temp.write("Molvik/library.json", encodeIndex(hidden));
    // The page refers to the library that open() is about to replace, so it has to go first.
    page.reset();
    open();
    show();
    EXPECT_TRUE(page->showsEmpty());
    ASSERT_TRUE(page->importButton()->isVisible());
    // Answers in place of the file dialog. The imported clip takes its title from the file name
    // without the extension and goes to the front of the list.
    library->openPanel = [this] { return std::optional<QString>(temp.write("Elsewhere/New clip.mp4", "new")); };
    QTest::mouseClick(page->importButton(), Qt::LeftButton);
    EXPECT_FALSE(page->showsEmpty());
    EXPECT_EQ(page->rowTitles().front(), "New clip");
}

TEST_F(LibraryPageTest, EachKindOfCaptureShowsItsMediaAndItsOwnControls)
{
    show();
    // The shared movie: a paused player, notes and editing, the link's copy.
    MediaView* media = page->media();
    ASSERT_EQ(media->shown(), MediaView::Shown::movie);
    const QPointer<FakeMoviePlayer> talk = lastPlayer();
    ASSERT_TRUE(talk);
    EXPECT_TRUE(talk->file.endsWith("/Captures/Talk.mp4"));
    EXPECT_FALSE(talk->playing());
    // The player must draw on the very surface the preview shows, or the movie would play unseen.
    EXPECT_EQ(talk->surface(), media->preview()->surface());
    ASSERT_TRUE(page->notesButton());
    QTest::mouseClick(page->notesButton(), Qt::LeftButton);
    EXPECT_EQ(notesFor, QStringList{"Talk"});
    QTest::mouseClick(page->copyLinkButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard.text(), "http://127.0.0.1:47831/molvik/" + kLinkId);
    QTest::mouseClick(page->shareControls()->button("Open local preview"), Qt::LeftButton);
    ASSERT_EQ(files.links.size(), 1u);
    EXPECT_EQ(files.links.front().toString(), "http://127.0.0.1:47831/molvik/" + kLinkId);
    // A linked clip offers revoking where an unlinked one offers renaming; compare Shot's menu
    // below.
    EXPECT_EQ(menuItems(), (QStringList{"Show in Folder", "Revoke link…", "Move to Trash…"}));
    trigger("Show in Folder");
    ASSERT_EQ(files.shown.size(), 1u);
    EXPECT_EQ(files.shown.front(), QList<QUrl>{QUrl::fromLocalFile(library->fileOf(library->clips().front()))});

    // The screenshot: the picture, no editing or notes, a copy of the image.
    select("Shot");
    EXPECT_FALSE(talk) << "the old clip's player goes with its view";
    ASSERT_EQ(page->media()->shown(), MediaView::Shown::image);
    // PNG keeps colours exactly and the picture is one flat colour, so a pixel inside it has to be
    // pure red.
    EXPECT_EQ(page->media()->image().pixelColor(5, 5), QColor(Qt::red));
    EXPECT_FALSE(page->editButton());
    EXPECT_FALSE(page->notesButton());
    EXPECT_EQ(menuItems(), (QStringList{"Show in Folder", "Rename…", "Move to Trash…"}));
    QTest::mouseClick(page->shareControls()->button("Copy image"), Qt::LeftButton);
    ASSERT_EQ(clipboard.images.size(), 1);
    EXPECT_EQ(clipboard.images.front().size(), QSize(40, 30));
    EXPECT_EQ(library->toast(), "Image copied");

    // The missing file, and one deleted while it shows.
    select("Gone");
    EXPECT_EQ(page->media()->shown(), MediaView::Shown::unavailable);
    select("Clip");
    EXPECT_EQ(page->media()->shown(), MediaView::Shown::movie);
    ASSERT_TRUE(page->editButton()); // MOV in capitals is a movie
    QFile::remove(library->fileOf(*library->selected()));
    // The file was deleted behind the library's back. The toast makes the library announce a
    // change, and on that the page notices that the file is missing.
    library->show("something changed");
    EXPECT_EQ(page->media()->shown(), MediaView::Shown::unavailable);

    // Without the notes tool there is no notes button, even for movies.
    notesTool = false;
    Q_EMIT studio.changed();
    EXPECT_FALSE(page->notesButton());
}

TEST_F(LibraryPageTest, AMoviePausesWhenTheClipIsOpenedElsewhereAndStopsWhenThePageGoes)
{
    show();
    const QPointer<FakeMoviePlayer> player = lastPlayer();
    // Playing first gives the pause a cause: if the player were idle, the check after the click
    // would pass without the page doing anything.
    player->play();
    QTest::mouseClick(page->editButton(), Qt::LeftButton);
    ASSERT_TRUE(page->workshopSheet());
    EXPECT_EQ(editing, QList<bool>{true});
    EXPECT_FALSE(player->playing());
    EXPECT_TRUE(page->editing());

    // Back from the workshop: still paused; nothing was added.
    page->workshopSheet()->reject();
    EXPECT_EQ(editing, (QList<bool>{true, false}));
    EXPECT_FALSE(page->editing());
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(library->clips().size(), 4u);

    // The meeting notes opening pause it too; leaving the page stops it.
    player->play();
    notesOpen = true;
    Q_EMIT studio.changed();
    EXPECT_FALSE(player->playing());
    player->play();
    // Read before the page goes, since the player is deleted with it and can't be asked
    // afterwards.
    const int pauses = player->pauses;
    page.reset();
    EXPECT_FALSE(player) << "gone with the page";
    EXPECT_GT(pauses, 0);
}

TEST_F(LibraryPageTest, AMoviesPlayerIsLetGoWhileThePageIsOffScreen)
{
    // A tray program runs all day: a closed window keeps no player (nor
    // the decoder and pictures behind it); the movie is opened again when
    // the page comes back.
    show();
    const QPointer<FakeMoviePlayer> first = lastPlayer();
    ASSERT_TRUE(first);
    first->play();
    page->hide();
    EXPECT_FALSE(first) << "gone while the page is off screen";
    EXPECT_FALSE(page->media()->player());

    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    // One player from the first show and one from the return. A third would mean the page opened
    // the movie more often than it was shown.
    ASSERT_EQ(movies.made.size(), 2u);
    const QPointer<FakeMoviePlayer> again = lastPlayer();
    ASSERT_TRUE(again);
    ASSERT_TRUE(library->selected());
    EXPECT_EQ(again->file, library->fileOf(*library->selected()));
    EXPECT_FALSE(again->playing()) << "never starts by itself";
    EXPECT_EQ(again->surface(), page->media()->preview()->surface());
}

TEST_F(LibraryPageTest, RenamingRevokingAndTrashingAskFirst)
{
    show();
    select("Clip");
    trigger("Rename…");
    ASSERT_TRUE(page->renameDialog());
    EXPECT_EQ(page->renameField()->text(), "Clip");
    EXPECT_EQ(page->renameField()->placeholderText(), "Title");
    // Rejecting the dialog must leave the title alone; the same rename is accepted a few lines
    // further on.
    page->renameDialog()->reject();
    EXPECT_EQ(library->selected()->title, "Clip");
    trigger("Rename…");
    page->renameField()->setText("Demo day");
    page->renameDialog()->accept();
    EXPECT_EQ(library->selected()->title, "Demo day");

    // Revoking keeps the original.
    select("Talk");
    trigger("Revoke link…");
    EXPECT_EQ(page->revokeDialog()->informativeText(), "Your original stays in the library.");
    press(page->revokeDialog(), "Revoke");
    // Revoking may end after the click returns, so the clip and the fake's link table are checked
    // once the library is idle.
    ASSERT_TRUE(pumpUntil([&] { return !library->busy(); }));
    EXPECT_FALSE(library->selected()->link);
    EXPECT_TRUE(local->links.empty());
    EXPECT_EQ(page->rowCaptions().front(), "Saved on this computer");

    // Cancel keeps the clip; the confirmation moves it to the Trash.
    trigger("Move to Trash…");
    EXPECT_EQ(page->trashDialog()->informativeText(), "Any shared link will stop working.");
    press(page->trashDialog(), "Cancel");
    EXPECT_EQ(library->clips().size(), 4u);
    trigger("Move to Trash…");
    press(page->trashDialog(), "Move to Trash");
    ASSERT_TRUE(pumpUntil([&] { return library->clips().size() == 3; }));
    EXPECT_EQ(trash.trashed.size(), 1);
    EXPECT_FALSE(page->rowTitles().contains("Talk"));
}

// A capture that arrives while a dialog is open becomes the selection; the
// dialog still acts on the clip it was opened for, or on nothing once that
// clip is gone.
TEST_F(LibraryPageTest, EachDialogActsOnTheClipItWasOpenedFor)
{
    show();
    select("Clip");
    trigger("Rename…");
    page->renameField()->setText("Demo day");
    // The new clip becomes the selection, so from here on the selected clip and the clip of the
    // open dialog differ.
    const Clip first = addClip("Arrived");
    ASSERT_EQ(library->selected()->title, "Arrived");
    page->renameDialog()->accept();
    EXPECT_EQ(titles(), (QStringList{"Arrived", "Talk", "Shot", "Gone", "Demo day"}));

    select("Talk");
    trigger("Revoke link…");
    addClip("Second");
    press(page->revokeDialog(), "Revoke");
    ASSERT_TRUE(pumpUntil([&] { return !library->busy(); }));
    // The single call carries Talk's link id although Second is selected by now.
    EXPECT_EQ(local->calls, QStringList{"revoke " + kLinkId});
    EXPECT_TRUE(local->links.empty());

    select("Shot");
    trigger("Move to Trash…");
    addClip("Third");
    press(page->trashDialog(), "Move to Trash");
    ASSERT_TRUE(pumpUntil([&] { return !library->busy(); }));
    EXPECT_EQ(trash.trashed, QStringList{library->files() + "/Shot.png"});
    EXPECT_EQ(titles(), (QStringList{"Third", "Second", "Arrived", "Talk", "Gone", "Demo day"}));

    // The clip goes while its dialogs are open: they do nothing.
    select("Arrived");
    trigger("Move to Trash…");
    // The box may be deleted when its clip goes. The QPointer then reads null and there is nothing
    // left to press, which is an accepted outcome too.
    QPointer<QMessageBox> trashing = page->trashDialog();
    library->remove(first, true);
    ASSERT_TRUE(pumpUntil([&] { return !library->busy(); }));
    // Shot from before and Arrived just now. Pressing the button in the leftover dialog must not
    // add a third.
    ASSERT_EQ(trash.trashed.size(), 2);
    if (trashing)
        press(trashing, "Move to Trash");
    QCoreApplication::processEvents();
    EXPECT_EQ(trash.trashed.size(), 2);
    EXPECT_EQ(titles(), (QStringList{"Third", "Second", "Talk", "Gone", "Demo day"}));
}

TEST_F(LibraryPageTest, WhileTheLibraryWorksOnAnyClipEditingAndTheMenuWait)
{
    show();
    // Keeps Clip's preview unfinished, so the page can be looked at while the library is busy.
    local->hold = true;
    select("Clip");
    QTest::mouseClick(page->shareControls()->button("Create local preview"), Qt::LeftButton);
    EXPECT_EQ(page->rowCaptions()[3], "Creating preview · 0%");
    select("Talk");
    // Nothing is being done to Talk itself, but the library works on one clip at a time for the
    // whole list, so Talk's controls wait as well.
    EXPECT_FALSE(page->editButton()->isEnabled());
    EXPECT_FALSE(page->actionsButton()->isEnabled());
    local->progress(0.5);
    EXPECT_EQ(page->rowCaptions()[3], "Creating preview · 50%");
    local->release();
    ASSERT_TRUE(pumpUntil([&] { return !library->busy(); }));
    EXPECT_TRUE(page->editButton()->isEnabled());
    EXPECT_TRUE(page->actionsButton()->isEnabled());
    EXPECT_EQ(page->rowCaptions()[3], "Local preview · 0 views");
}

TEST_F(LibraryPageTest, TheSampleOpensTheWorkshopOnlyWhenTheApplicationCarriesIt)
{
    show();
    // The library built in SetUp has no sample, so the page offers no button for it.
    EXPECT_FALSE(page->trialButton());
    page.reset();
    temp.write("res/NarratedTour.mp4", "sample");
    Library::Setup s = setup();
    // The button depends on the sample being found in this folder. Its bytes are no real movie,
    // which is enough because the players are fakes.
    s.resources = temp.file("res");
    s.movies = &movies;
    library = std::make_unique<Library>(s);
    show();
    ASSERT_TRUE(page->trialButton());
    QTest::mouseClick(page->trialButton(), Qt::LeftButton);
    ASSERT_TRUE(page->tryingAI());
    EXPECT_EQ(page->tryingAI()->title, LibraryPage::kTrialTitle);
    EXPECT_EQ(page->tryingAI()->filename, "NarratedTour.mp4");
    page->workshopSheet()->reject();
    EXPECT_FALSE(page->tryingAI());
    // The new library read the same four clips, so this count shows that trying the sample and
    // backing out adds none.
    EXPECT_EQ(library->clips().size(), 4u);
}

TEST_F(LibraryPageTest, EveryTextOfThePageUsesTheDesktopsWords)
{
    show();
    QStringList texts;
    // Each clip brings its own caption, controls and menu, so texts are collected for each one,
    // once with the trash dialog closed and once with it open.
    for (const QString& title : page->rowTitles()) {
        select(title);
        collectScreenTexts(texts);
        trigger("Move to Trash…");
        collectScreenTexts(texts);
        // Cancelled so that the clip stays and the remaining titles still have their rows.
        press(page->trashDialog(), "Cancel");
    }
    // These two known texts show that the collection really picked up the page. With nothing
    // collected, the last check would say little.
    EXPECT_TRUE(texts.contains("Show in Folder"));
    EXPECT_TRUE(texts.contains("Saved on this computer"));
    EXPECT_EQ(foreignTexts(texts), "");
}
