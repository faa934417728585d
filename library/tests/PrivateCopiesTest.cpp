/*
 * Checks how a user's private cloud copies are listed, saved, restored and deleted, on three
 * levels: the sentences shown, the model that runs the transfers, and the sheet with its buttons.
 * Model tests start an action, pump events until nothing runs, then look at the message, the
 * listing and the temporary folder. One loopback service stands for the account and another for
 * the stored files; tests make them refuse, hang or change user by setting their fields, which
 * stay set until changed again. The model belongs to one account, so a sign-out or a change of
 * user affects transfers already under way.
 */
#include "account/QuenvarlinID.h"
#include "account/SessionKey.h"
#include "account/AccountSheet.h"
#include "library/PrivateCopies.h"
#include "library/PrivateLibrary.h"
#include "library/tests/LibraryFixture.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/FakeWebAuthentication.h"

#include "account/tests/FakeAccountService.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>

using namespace molvik;
using namespace molvik::test;
using Failure = QuenvarlinLibrary::Failure;
using Kind = QuenvarlinLibrary::Failure::Kind;
using Action = PrivateCopies::Action;

namespace {

// A signed-in account over the fake account service, its cloud library on
// another loopback service, and a library with one movie.
struct CopiesTest : LibraryFixture {
    FakeSecretStore secrets;
    FakeWebAuthentication web;
    FakeAccountService service;
    FakeCloudService cloud;
    std::unique_ptr<QuenvarlinID> id;
    std::unique_ptr<PrivateCopies> copies;
    Clip movie;

    void SetUp() override
    {
        // The order matters: signIn() needs the id, and the library must be open before a clip is
        // added or its temporary folder asked for.
        ASSERT_TRUE(service.listen());
        ASSERT_TRUE(cloud.listen());
        id = std::make_unique<QuenvarlinID>(QuenvarlinApp::vennaro(service.service()), clock, secrets, web);
        signIn();
        open();
        movie = addClip("Demo", "Demo.mp4");
        QDir().mkpath(library->temporaryFolder());
    }
    // The model is built on the library and the account, so it goes first, while both still exist.
    // Some tests end with a call still held.
    void TearDown() override { copies.reset(); }

    // Signs in without the web step: a token issued by the service is stored where the session key
    // looks, and refresh() turns it into an account. It can be called again after a sign-out.
    void signIn()
    {
        secrets.put(SessionKey(id->app(), secrets).query(), service.issueToken().toUtf8());
        runToEnd(id->refresh());
        ASSERT_TRUE(id->account());
    }
    // Builds a model for the account signed in at this moment, so signIn() must come first. The
    // owner stays fixed: after a change of account the model is no longer current. Without a clip
    // there is nothing to save, only copies to list, restore or delete.
    PrivateCopies& make(std::optional<Clip> clip = {})
    {
        copies = std::make_unique<PrivateCopies>(
            *library, clip, *id, *CloudOwner::make(id->app(), id->account()), [this] {
                // Built inside a callback, so the client is made when the model asks for it, not
                // here.
                return QuenvarlinLibrary(CloudTransport::make(clock, true), cloud.libraryUrl(),
                                         FakeCloudService::kToken, [] { return true; });
            });
        return *copies;
    }
    void settle() { ASSERT_TRUE(pumpUntil([&] { return !copies->running(); })); }
    // Only for actions that can end by themselves. Tests that hold the cloud call start() directly
    // and decide when to pump.
    void run(Action action, bool refresh = false)
    {
        copies->start(std::move(action), refresh);
        settle();
    }
    // Needs a listing, as inventory() is dereferenced without a check.
    QStringList titles(const PrivateCopies& c) const
    {
        QStringList out;
        for (const auto& item : c.inventory()->items)
            out << item.title;
        return out;
    }
    int temporaryFiles() const { return int(QDir(library->temporaryFolder()).entryList(QDir::Files).size()); }
    // An item the service holds ("Clip"), under the title the list shows.
    QuenvarlinLibrary::Item stored(const QByteArray& content, const QString& title,
                                   const QString& type = QStringLiteral("video/mp4"))
    {
        // With -1 as third argument the item is complete; the tests that pass 0 or 1 get an
        // unfinished one.
        QuenvarlinLibrary::Item item = cloud.addItem(content.size(), content, -1, type);
        // Only the returned copy is renamed. A fresh listing still says "Clip", which tells it
        // from this copy, while a restore takes its title from the item it is given.
        item.title = title;
        return item;
    }
};

} // namespace

TEST(PrivateCopyTexts, EachFailureHasItsSentence)
{
    // The generic parameter keeps each error's own type inside the exception pointer, and that
    // type decides the sentence.
    const auto text = [](auto error) { return privateCopyFailureText(std::make_exception_ptr(error)); };
    const QString unfinished = "Couldn’t finish the transfer. Refresh and try again.";
    const QString access = "Check your account access and try again.";
    const QString busy = "Cloud storage is temporarily unavailable. Try again later.";
    const QString changed = "The cloud library changed. Check the current copies before retrying.";
    // The statuses group by what the user can do: 400 and 415 concern the file type, 401 and 403
    // the account, 404 and 409 a stale listing, 429 and 503 a wait. A 500 falls through to the
    // general sentence.
    const std::pair<Failure, QString> failures[] = {
        {Failure(Kind::SessionChanged), access},
        {Failure(Kind::SourceChanged), "The original changed. Reopen the capture to try again."},
        {Failure(Kind::InvalidResponse), unfinished},
        {Failure(Kind::Incomplete), unfinished},
        {Failure::http(400), "Use an MP4, MOV, PNG or JPEG capture."},
        {Failure::http(415), "Use an MP4, MOV, PNG or JPEG capture."},
        {Failure::http(401), access},
        {Failure::http(403), access},
        {Failure::http(404), changed},
        {Failure::http(409), changed},
        {Failure::http(413), "Check your file size and available cloud space. Each file can be up to 2 GiB."},
        {Failure::http(429), busy},
        {Failure::http(503), busy},
        {Failure::http(500), unfinished},
    };
    for (const auto& [failure, sentence] : failures)
        EXPECT_EQ(text(failure), sentence) << failure.status();
    // Anything else, whatever it says of itself.
    EXPECT_EQ(text(TrelvackError("The local library is unavailable.")), unfinished);
    // A cancellation has no sentence of its own here. In the model, stop() shows kStopped instead.
    EXPECT_EQ(text(CloudCancelled()), unfinished);
}

TEST(PrivateCopyTexts, TheUsageBarCountsReservationsInDecimalUnitsAndNeverOverflows)
{
    using Inventory = QuenvarlinLibrary::Inventory;
    // A fixed locale keeps the number format independent of the machine.
    const QLocale english(QLocale::English);
    const auto inventory = [](qint64 used, qint64 reserved, qint64 quota) {
        Inventory i;
        i.usedBytes = used;
        i.reservedBytes = reserved;
        i.quotaBytes = quota;
        return i;
    };
    // The bar counts used plus reserved bytes, while the text names the used ones alone: 250 KB +
    // 250 KB of 1 MB fills half under "250 KB of 1 MB used". 900 + 200 of 1000 would be 1.1 and is
    // held at 1. A quota of 0 gives 0 instead of a division by zero.
    const std::pair<Inventory, CloudUsage> rows[] = {
        {inventory(1500000, 0, 5000000000), {"1.5 MB of 5 GB used", 0.0003, ""}},
        {inventory(0, 0, 0), {"Zero bytes of Zero bytes used", 0, ""}},
        {inventory(1, 0, 1), {"1 byte of 1 byte used", 1, ""}},
        {inventory(900, 200, 1000),
         {"900 bytes of 1 KB used", 1,
          "200 bytes reserved. To resume, reopen the original capture within 24 hours of the last upload progress."}},
        {inventory(250000, 250000, 1000000), {"250 KB of 1 MB used", 0.5,
          "250 KB reserved. To resume, reopen the original capture within 24 hours of the last upload progress."}},
    };
    for (const auto& [in, expected] : rows) {
        const CloudUsage usage = cloudUsage(in, english);
        EXPECT_EQ(usage.used, expected.used);
        // Compared with a tolerance, as 1500000 / 5000000000 = 0.0003 has no exact binary form.
        EXPECT_NEAR(usage.fraction, expected.fraction, 1e-9) << expected.used.toStdString();
        EXPECT_EQ(usage.reserved, expected.reserved);
    }
    QuenvarlinLibrary::Item item;
    item.size = 2000000;
    EXPECT_EQ(cloudItemDetail(item, english), "2 MB · Incomplete");
    item.complete = true;
    EXPECT_EQ(cloudItemDetail(item, english), "2 MB");
}

TEST_F(CopiesTest, AListingFillsTheInventoryAndOnlyOneOperationRunsAtATime)
{
    stored("first copy, twelve+", "First");
    PrivateCopies& c = make(movie);
    EXPECT_EQ(c.source()->title, "Demo");
    c.start(Action::load(), false);
    EXPECT_TRUE(c.running());
    EXPECT_EQ(c.status(), PrivateCopies::kChecking);
    // The token names the running operation. If the second start() were obeyed, it would change.
    const auto token = c.operation();
    // The argument is evaluated before the call, so the service gains this item although the
    // delete is ignored. That is why the listing below has two entries.
    c.start(Action::remove(cloud.addItem(20)), false); // ignored
    EXPECT_EQ(c.operation(), token);
    settle();
    EXPECT_EQ(titles(c), (QStringList{"Clip", "Clip"}));
    EXPECT_FALSE(c.message());
    // The status keeps its last text after the end; running() tells whether work goes on.
    EXPECT_EQ(c.status(), PrivateCopies::kChecking);
    EXPECT_FALSE(c.operation());
    EXPECT_FALSE(c.fraction());

    // A capture the library no longer shows offers nothing to save.
    library->remove(movie, true);
    // Removal goes on after remove() returns. The source is looked up again on each call, so the
    // same model then has none.
    ASSERT_TRUE(pumpUntil([&] { return !library->busy(); }));
    EXPECT_FALSE(c.source());
}

TEST_F(CopiesTest, ASaveThenAFailedListingKeepsBothSentences)
{
    PrivateCopies& c = make(movie);
    // The hook runs before the reply is chosen, so the status set here applies to the very request
    // it sees. A GET before the first PUT passes, which lets the save itself succeed.
    cloud.onRequest = [&](const LoopbackHttpServer::Request& r) {
        // The listing after the save is refused.
        if (r.method == "GET" && !cloud.requests().empty() &&
            std::any_of(cloud.requests().begin(), cloud.requests().end(), [](const auto& q) { return q.method == "PUT"; }))
            cloud.status = 503;
    };
    run(Action::upload(*c.source()));
    // The save did succeed, so its sentence stays and the listing's failure is added after it.
    EXPECT_EQ(c.message(), "Saved to your private library. Cloud storage is temporarily unavailable. Try again later.");
    EXPECT_FALSE(c.inventory());
    EXPECT_FALSE(c.uploading());
    EXPECT_EQ(c.status(), PrivateCopies::kChecking);
    EXPECT_EQ(temporaryFiles(), 0);
}

TEST_F(CopiesTest, ARefusedCopyListsAgainOrAsksTheAccountFirst)
{
    PrivateCopies& c = make();
    const auto item = stored("a copy of twelve bytes", "Old");

    // A delete answered 409: the fresh listing replaces the old one.
    cloud.onRequest = [&](const LoopbackHttpServer::Request& r) {
        // Only the delete is refused; the reset lets the listing that follows succeed.
        if (r.method == "DELETE")
            cloud.status = 409;
        else
            cloud.status.reset();
    };
    run(Action::remove(item));
    EXPECT_EQ(c.message(), "The cloud library changed. Check the current copies before retrying.");
    ASSERT_TRUE(c.inventory());
    // "Clip" instead of "Old" shows that the title comes from the service. The refused delete left
    // the copy there.
    EXPECT_EQ(titles(c), QStringList{"Clip"});

    // A 404 whose fresh listing fails too: the second failure's sentence.
    cloud.onRequest = [&](const LoopbackHttpServer::Request& r) { cloud.status = r.method == "DELETE" ? 404 : 503; };
    run(Action::remove(item));
    EXPECT_EQ(c.message(), "Cloud storage is temporarily unavailable. Try again later.");
    // A listing that fails also drops the earlier one, so no outdated copies stay on show.
    EXPECT_FALSE(c.inventory());

    // A 401 reads the account again; still the owner, so the sentence shows.
    cloud.onRequest = {};
    cloud.status = 401;
    // The count so far includes the sign-in, so only the difference says what the refused listing
    // caused.
    const int reads = service.count("account");
    run(Action::load());
    EXPECT_EQ(service.count("account"), reads + 1);
    EXPECT_EQ(c.message(), "Check your account access and try again.");

    // The reading ends the session: no sentence at all.
    service.validTokens.clear();
    run(Action::load());
    EXPECT_FALSE(id->account());
    EXPECT_FALSE(c.message());
    EXPECT_FALSE(c.running());
}

TEST_F(CopiesTest, ARestoreAddsANewClipAndLeavesNoTemporaryFile)
{
    PrivateCopies& c = make();
    const QByteArray bytes = "the movie bytes, more than twelve";
    run(Action::restore(stored(bytes, "Back")));
    EXPECT_EQ(c.message(), "Added a new local copy to your library.");
    // The restored clip goes to the front, before the fixture's "Demo", under the title of the
    // item passed in.
    EXPECT_EQ(library->clips().front().title, "Back");
    EXPECT_EQ(TempFolder::read(library->fileOf(library->clips().front())), bytes);
    EXPECT_EQ(c.status(), "Downloading…"); // no listing follows
    EXPECT_EQ(temporaryFiles(), 0);

    // The library refuses the file: nothing added, nothing left behind.
    const size_t before = library->clips().size();
    run(Action::restore(stored(bytes, "Gif", "image/gif")));
    EXPECT_EQ(c.message(), "Couldn’t finish the transfer. Refresh and try again.");
    EXPECT_EQ(library->clips().size(), before);
    EXPECT_EQ(temporaryFiles(), 0);

    // Not complete: refused before anything is fetched.
    auto unfinished = cloud.addItem(5000000, {}, 0);
    run(Action::restore(unfinished));
    EXPECT_EQ(c.message(), "Couldn’t finish the transfer. Refresh and try again.");
}

TEST_F(CopiesTest, AStoppedDownloadStaysStoppedAndANewListingIsNotDisturbed)
{
    PrivateCopies& c = make(movie);
    // Requests arrive but wait for a reply, which leaves the download stuck half-way until the
    // test moves on.
    cloud.hold = true;
    c.start(Action::restore(stored("bytes of a movie on the cloud", "Held")), false);
    ASSERT_TRUE(pumpUntil([&] { return cloud.requests().size() == 1; }));
    const auto old = c.operation();
    // stop() takes effect at once: the message and running() change before any event is pumped.
    c.stop();
    EXPECT_EQ(c.message(), PrivateCopies::kStopped);
    EXPECT_FALSE(c.running());

    // A listing at once; the old task winds down without touching it.
    cloud.hold = false;
    c.start(Action::load(), false);
    const auto fresh = c.operation();
    // Each start gets a token of its own, so the stopped download and this listing can be told
    // apart.
    EXPECT_NE(fresh, old);
    settle();
    // The new start also cleared the kStopped message, and the old task didn't bring it back.
    EXPECT_FALSE(c.message());
    EXPECT_TRUE(c.inventory());
    EXPECT_EQ(temporaryFiles(), 0);

    // Cancelling a running save lists again at once.
    cloud.hold = true;
    c.start(Action::upload(*c.source()), false);
    // The download and the listing made two requests, so a third belongs to the save.
    ASSERT_TRUE(pumpUntil([&] { return cloud.requests().size() > 2; }));
    // Unlike stop(), which only ends the work, cancel() on a save goes straight on to a listing,
    // so running() stays true and no message appears.
    c.cancel();
    EXPECT_TRUE(c.running());
    EXPECT_EQ(c.status(), PrivateCopies::kChecking);
    EXPECT_FALSE(c.message());
    EXPECT_FALSE(c.uploading());
}

TEST_F(CopiesTest, AnAccountChangeDuringATransferEndsItWithoutAWord)
{
    PrivateCopies& c = make(movie);
    run(Action::load());
    ASSERT_TRUE(c.inventory());
    const size_t listed = c.inventory()->items.size();

    // Signing out while a download waits: it ends quietly once the call gives up.
    cloud.hold = true;
    c.start(Action::restore(stored("a movie to download again", "Away")), false);
    // The first request was the listing, the second is the download now held.
    ASSERT_TRUE(pumpUntil([&] { return cloud.requests().size() == 2; }));
    runToEnd(id->signOut());
    EXPECT_FALSE(c.current());
    EXPECT_TRUE(c.running()); // the call is still out
    // The call's own 90-second time-out, as written.
    clock.advance(std::chrono::seconds(90) - std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.running());
    clock.advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_FALSE(c.message());
    // The held item was added after the listing, so a new listing would hold one more. The old one
    // is still on show.
    EXPECT_EQ(c.inventory()->items.size(), listed);
    EXPECT_EQ(temporaryFiles(), 0);
    c.start(Action::load(), false); // not the owner: refused
    EXPECT_FALSE(c.running());

    // Another account while a save runs: stopped at once.
    cloud.hold = false;
    // The same user comes back, so the model's owner matches again and it can be used further.
    signIn();
    ASSERT_TRUE(c.current());
    cloud.hold = true;
    c.start(Action::upload(*c.source()), false);
    ASSERT_TRUE(c.uploading());
    service.subject = "user-2";
    runToEnd(id->refresh());
    ASSERT_EQ(id->account()->sub, "user-2");
    // No pumping beyond the refresh is needed: another account ends the save right away and with a
    // message, whereas the sign-out above left the download to time out in silence.
    EXPECT_FALSE(c.running());
    EXPECT_EQ(c.message(), PrivateCopies::kStopped);

    // A refresh that finds another account lists nothing.
    service.subject = "user-1";
    runToEnd(id->refresh());
    cloud.hold = false;
    const int lists = int(cloud.requests().size());
    // Changes the user while the refresh is under way, so the model starts as the owner and finds
    // out only from the answer.
    service.onRequest = [&](const FakeAccountService::Request&) { service.subject = "user-3"; };
    run(Action::load(), true);
    // The owner is checked again between the refresh and the listing, so the cloud sees no request
    // at all.
    EXPECT_EQ(int(cloud.requests().size()), lists);
    EXPECT_FALSE(c.message());
}

TEST_F(CopiesTest, TheSheetListsTheOwnersCopiesAndClosesWhenTheAccountGoes)
{
    stored("a complete copy, long enough", "Clip");
    cloud.addItem(9000000, {}, 1); // an unfinished save
    CloudAccess access{id.get(), [this] {
                           return QuenvarlinLibrary(CloudTransport::make(clock, true), cloud.libraryUrl(),
                                                    FakeCloudService::kToken, [] { return true; });
                       }};
    QWidget window;
    window.show();
    CloudLibraryButton button(*library, movie, access, &window);
    button.click();
    // A guarded pointer turns null when the sheet is destroyed, which the last check waits for.
    QPointer<PrivateLibrary> sheet = button.sheet();
    ASSERT_TRUE(sheet);
    PrivateCopiesView* view = sheet->copies();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->model().status(), PrivateCopies::kChecking);
    // Both conditions are needed: before the listing ends there is no inventory, and the model
    // must also be idle before a delete can start.
    ASSERT_TRUE(pumpUntil([&] { return view->model().inventory() && !view->model().running(); }));
    ASSERT_TRUE(view->saveButton());
    QWidget* contents = view->content()->findChild<QWidget*>("cloudContents");
    ASSERT_TRUE(contents);
    QStringList buttons;
    for (QAbstractButton* b : contents->findChildren<QAbstractButton*>())
        buttons << b->accessibleName();
    // The unfinished copy can only be deleted.
    EXPECT_EQ(buttons, (QStringList{"Download a new local copy of Clip", "Delete cloud copy of Clip",
                                    "Delete cloud copy of Clip"}));
    QList<QLabel*> labels = contents->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text().endsWith(" · Incomplete"); }));

    // The trash button only asks; the alert deletes.
    contents->findChildren<QAbstractButton*>()[1]->click();
    // Index 1 is the delete button of the complete copy, as the list above shows. Nothing has been
    // deleted yet.
    ASSERT_TRUE(view->deleteDialog());
    EXPECT_TRUE(view->deleteDialog()->informativeText().startsWith("“Clip” will be removed"));
    // Found by its label, since the order of dialog buttons differs between platforms.
    for (QAbstractButton* b : view->deleteDialog()->buttons())
        if (b->text() == "Delete cloud copy")
            b->click();
    ASSERT_TRUE(pumpUntil([&] { return !view->model().running() && view->model().inventory(); }));
    EXPECT_EQ(view->messageLabel()->text(), "Cloud copy deleted.");
    EXPECT_EQ(view->messageLabel()->objectName(), "cloudStatus");
    // Of the two copies the unfinished one is left, after the listing that follows a delete.
    EXPECT_EQ(view->model().inventory()->items.size(), 1u);

    // Signing out closes the sheet.
    runToEnd(id->signOut());
    // The sheet goes away while events are pumped, not necessarily within signOut().
    ASSERT_TRUE(pumpUntil([&] { return !sheet; }));
}

TEST_F(CopiesTest, SignedOutTheSheetOffersTheAccountViewAndFillsOnSignIn)
{
    runToEnd(id->signOut());
    QWidget window;
    window.show();
    // No clip is passed, so the sheet is opened for the library as a whole, with nothing to save.
    CloudLibraryButton button(*library, std::nullopt, CloudAccess{id.get(), {}}, &window);
    EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    button.click();
    PrivateLibrary* sheet = button.sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->notice()->text(), PrivateLibrary::kSignedOut);
    ASSERT_TRUE(sheet->accountView());
    EXPECT_EQ(sheet->accountView()->tint(), accountlook::signedOutTint());
    signIn();
    // Signing in keeps the sheet open and fills it in place, so the pointer taken before is still
    // good. A sign-out, by contrast, closes a sheet that shows copies.
    ASSERT_TRUE(button.sheet());
    EXPECT_TRUE(sheet->copies());
    EXPECT_FALSE(sheet->copies()->saveButton()); // opened without a capture
}
