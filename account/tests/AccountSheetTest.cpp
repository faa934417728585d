/*
 * Checks what the account sheet shows for a given account and storage state, first through a plain
 * function of facts, then on a live widget. In the widget tests openSheet installs a loader that
 * parks each storage load in a PendingList, so a test decides when loads finish and in which
 * order. The loads vector keeps them in the order they began, so its size also tells how many the
 * sheet has started. Account changes come from the fake service and reach the sheet through
 * refresh or its buttons.
 */
#include "account/AccountSheet.h"
#include "account/QuenvarlinID.h"
#include "platform/Look.h"

#include "account/tests/AccountFixture.h"

#include <QCoroSignal>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace molvik;
using Storage = AccountSheetLook::Storage;

namespace {

// Fixed, because the expected texts depend on the decimal separator and the unit names.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

QuenvarlinAccount account(const QString& sub, std::optional<QString> name = QStringLiteral("Ada"))
{
    return QuenvarlinAccount{sub, std::move(name), {}};
}

// The sheet shows figures just when owner equals the signed-in subject, so tests choose it
// separately from the numbers.
AccountSheetFacts::Storage figures(const QString& owner, qint64 used, qint64 reserved, qint64 quota)
{
    return AccountSheetFacts::Storage{owner, used, reserved, quota};
}

} // namespace

TEST(AccountSheetLook, FollowsTheAccountAndTheStorageState)
{
    struct Case {
        const char* name;
        AccountSheetFacts facts;
        AccountSheetLook expected;
    };
    AccountSheetFacts signedOut;
    AccountSheetFacts signingIn;
    signingIn.busy = true;
    signingIn.authorizing = true;
    AccountSheetFacts failed;
    failed.message = QStringLiteral("Could not connect to the server.");
    AccountSheetFacts memoryOnly;
    memoryOnly.keptInMemory = true;

    AccountSheetFacts loading;
    loading.account = account(QStringLiteral("a"));
    AccountSheetFacts noName = loading;
    // No name at all, in contrast to the empty name below: the sheet falls back to "Signed in" for
    // the first and shows an empty label for the second.
    noName.account->name.reset();
    AccountSheetFacts emptyName = loading;
    emptyName.account->name = QString();
    AccountSheetFacts shown = loading;
    shown.inventory = figures(QStringLiteral("a"), 0, 0, 5000000000);
    AccountSheetFacts reserved = loading;
    // 1500 bytes round up to "2 KB", and a single reserved byte is enough to fill the reserved
    // text.
    reserved.inventory = figures(QStringLiteral("a"), 1500, 1, 1000000);
    AccountSheetFacts otherOwner = loading;
    // The figures belong to "b" while "a" is signed in, so they count as not loaded and the sheet
    // shows progress.
    otherOwner.inventory = figures(QStringLiteral("b"), 1, 1, 1);
    AccountSheetFacts storageFailed = loading;
    storageFailed.storageError = true;
    AccountSheetFacts otherOwnerFailed = otherOwner;
    // An error outranks foreign figures: the sheet offers a retry instead of progress.
    otherOwnerFailed.storageError = true;
    AccountSheetFacts busySignedIn = shown;
    busySignedIn.busy = true;

    // Starts from a default look, so a case states just what differs from the signed-out sheet.
    const auto look = [](auto&& edit) {
        AccountSheetLook l;
        edit(l);
        return l;
    };
    const auto signedInAs = [](const QString& label, Storage storage) {
        AccountSheetLook l;
        l.signedIn = true;
        l.accountLabel = label;
        l.storage = storage;
        return l;
    };
    const Case cases[] = {
        {"signed out", signedOut, AccountSheetLook{}},
        {"signing in", signingIn, look([](AccountSheetLook& l) {
             l.identityEnabled = false;
             l.progress = true;
             // Cancel comes with authorizing, not with busy alone: the busy signed-in case below
             // shows progress without it.
             l.cancel = true;
         })},
        {"failed sign-in", failed, look([](AccountSheetLook& l) { l.message = QStringLiteral("Could not connect to the server."); })},
        {"no keyring", memoryOnly, look([](AccountSheetLook& l) { l.keyringNotice = AccountSheet::kKeyringNotice; })},
        {"loading", loading, signedInAs(QStringLiteral("Ada"), Storage::progress)},
        {"no name", noName, signedInAs(QStringLiteral("Signed in"), Storage::progress)},
        {"empty name", emptyName, signedInAs(QString(), Storage::progress)},
        {"shown, none reserved", shown, [&] {
             auto l = signedInAs(QStringLiteral("Ada"), Storage::figures);
             // Nothing is reserved here, so the reserved text stays empty instead of reading "Zero
             // bytes".
             l.used = QStringLiteral("Zero bytes / 5 GB");
             return l;
         }()},
        {"shown, one reserved", reserved, [&] {
             auto l = signedInAs(QStringLiteral("Ada"), Storage::figures);
             l.used = QStringLiteral("2 KB / 1 MB");
             l.reserved = QStringLiteral("1 byte");
             return l;
         }()},
        {"figures of another subject", otherOwner, signedInAs(QStringLiteral("Ada"), Storage::progress)},
        {"failed", storageFailed, signedInAs(QStringLiteral("Ada"), Storage::retry)},
        {"failed, figures of another subject", otherOwnerFailed, signedInAs(QStringLiteral("Ada"), Storage::retry)},
        {"busy keeps the storage section", busySignedIn, [&] {
             auto l = signedInAs(QStringLiteral("Ada"), Storage::figures);
             l.used = QStringLiteral("Zero bytes / 5 GB");
             l.identityEnabled = false;
             l.progress = true;
             return l;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AccountSheetLook got = accountSheetLook(c.facts, kEnglish);
        EXPECT_EQ(got, c.expected) << got.used.toStdString() << " | " << got.reserved.toStdString();
    }
}

TEST(AccountSheetLook, FormatsByteCountsAsFileSizes)
{
    // Units step by 1000, not 1024. KB values are whole, MB has one decimal and GB up to two, with
    // trailing zeros dropped: 1240000 gives "1.2 MB" and 10737418240 gives "10.74 GB". 999999
    // would round to 1000 KB and so moves up to "1 MB", while 999499 stays at "999 KB".
    const std::pair<qint64, const char*> cases[] = {
        {0, "Zero bytes"},        {1, "1 byte"},          {999, "999 bytes"},
        {1000, "1 KB"},           {1499, "1 KB"},         {999499, "999 KB"},
        {999999, "1 MB"},         {1240000, "1.2 MB"},    {5000000000, "5 GB"},
        {10737418240, "10.74 GB"}, {2500000000000, "2.5 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatByteCount(bytes, kEnglish), QString::fromUtf8(text)) << bytes;
}

namespace {

// One storage load the test answers by hand.
class PendingList : public QObject {
    Q_OBJECT
public:
    // The subject signed in when the load began, which shows for whom the sheet asked.
    QString owner;
    // Stays empty until answer fills it; waitFor takes an empty one as a failed load.
    std::optional<QuenvarlinLibrary::Inventory> inventory;
    // Recorded when the load resumes, not when the sheet cancels, so it has meaning only after
    // answer or fail.
    bool cancelled = false;
    void answer(qint64 used, qint64 reserved = 0, qint64 quota = 1000000000)
    {
        QuenvarlinLibrary::Inventory i;
        i.usedBytes = used;
        i.reservedBytes = reserved;
        i.quotaBytes = quota;
        inventory = i;
        // Despite its name, fail just wakes the waiting load. With the inventory set beforehand,
        // the load ends in success.
        fail();
    }
    // The waiting load resumes on the next turn of the event loop.
    void fail()
    {
        Q_EMIT answered();
        QCoreApplication::processEvents();
    }

Q_SIGNALS:
    void answered();
};

struct ListFailed : std::exception {};

QCoro::Task<QuenvarlinLibrary::Inventory> waitFor(std::shared_ptr<PendingList> pending, CancelToken cancel)
{
    // A QCoro task runs at once up to its first wait, so the load is already listening when the
    // loader returns and a later signal is not missed. The shared pointer in this frame keeps the
    // sender alive meanwhile.
    co_await qCoro(pending.get(), &PendingList::answered);
    // Noted before the throw, so a failed load reports its cancellation too.
    pending->cancelled = cancel.cancelled();
    if (!pending->inventory)
        throw ListFailed();
    co_return *pending->inventory;
}

struct AccountSheetTest : test::AccountFixture {
    std::unique_ptr<AccountSheet> sheet;
    std::vector<std::shared_ptr<PendingList>> loads;

    void SetUp() override
    {
        // The sheet is given no locale by these tests, so the default is set before it is created;
        // texts such as "2 MB / 5 GB" then hold on any machine.
        QLocale::setDefault(kEnglish);
        AccountFixture::SetUp();
    }
    void TearDown() override
    {
        // The sheet goes first, so the loads woken below end without one. Loads answered earlier
        // have nobody waiting on the signal, and emitting it again does nothing for them.
        sheet.reset();
        // Lets the loads left waiting end.
        for (auto& load : loads)
            load->fail();
    }

    void openSheet()
    {
        sheet = std::make_unique<AccountSheet>(*id);
        // Activation starts a refresh. The tests trigger it through setPhaseActive, so the state
        // of the real application must not add refreshes of its own.
        sheet->setFollowsApplicationState(false);
        sheet->setInventoryLoader([this](QuenvarlinID& identity, CancelToken cancel) {
            auto pending = std::make_shared<PendingList>();
            // Read while the loader is called, since the account may have changed by the time the
            // load is answered.
            pending->owner = identity.account() ? identity.account()->sub : QString();
            loads.push_back(pending);
            return waitFor(pending, std::move(cancel));
        });
        sheet->resize(430, 420);
        sheet->show();
    }

    Storage storage() const { return sheet->look().storage; }
};

} // namespace

TEST_F(AccountSheetTest, LoadsTheFiguresOfTheSignedInSubject)
{
    signInFromKeyring();
    openSheet();
    // An assertion that stops the test, because the lines below index loads[0].
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]->owner, QStringLiteral("user-1"));
    EXPECT_EQ(storage(), Storage::progress);
    // Asks about visibility relative to the sheet, so the answer does not depend on the window
    // being on screen.
    EXPECT_TRUE(sheet->storageProgress()->isVisibleTo(sheet.get()));

    loads[0]->answer(2000000, 0, 5000000000);
    EXPECT_EQ(storage(), Storage::figures);
    EXPECT_EQ(sheet->usedLabel()->text(), QStringLiteral("2 MB / 5 GB"));
    // Zero reserved bytes hide the label altogether.
    EXPECT_FALSE(sheet->reservedLabel()->isVisibleTo(sheet.get()));
    EXPECT_EQ(sheet->accountLabel()->text(), QStringLiteral("Ada"));
    // The name comes from the service; as plain text, markup in it is shown literally instead of
    // being rendered.
    EXPECT_EQ(sheet->accountLabel()->textFormat(), Qt::PlainText);
}

TEST_F(AccountSheetTest, ASwitchOfSubjectDropsTheEarlierFiguresAndTheirLateAnswer)
{
    signInFromKeyring();
    openSheet();
    loads[0]->answer(1000);
    ASSERT_EQ(storage(), Storage::figures);

    // Another device changed the account: the next check returns another subject.
    service.subject = QStringLiteral("user-2");
    run(id->refresh());
    EXPECT_EQ(storage(), Storage::progress) << "figures of user-1 disappear at once";
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1]->owner, QStringLiteral("user-2"));

    // Back to user-1 while user-2's load waits; then both answer late.
    service.subject = QStringLiteral("user-1");
    run(id->refresh());
    // Returning to user-1 does not bring the first figures back: a third load starts.
    ASSERT_EQ(loads.size(), 3u);
    // The older load answers first. Its 222000 bytes belong to user-2, so the sheet must stay at
    // progress until loads[2] delivers.
    loads[1]->answer(222000);
    EXPECT_TRUE(loads[1]->cancelled);
    EXPECT_EQ(storage(), Storage::progress) << "the answer for user-2 is dropped";
    loads[2]->answer(333000);
    // The quota is the default of answer, 1000000000 bytes, shown as "1 GB".
    EXPECT_EQ(sheet->usedLabel()->text(), QStringLiteral("333 KB / 1 GB"));
}

TEST_F(AccountSheetTest, OnlyAChangedRecordReloadsTheFigures)
{
    signInFromKeyring();
    openSheet();
    loads[0]->answer(1000);
    run(id->refresh());
    // Counts loads, not refreshes: the refresh did run, but it brought the same record.
    EXPECT_EQ(loads.size(), 1u) << "an identical record";
    EXPECT_EQ(storage(), Storage::figures);

    service.name = QStringLiteral("Ada L.");
    run(id->refresh());
    // The subject is unchanged here; a new name alone makes the record differ and starts a load.
    EXPECT_EQ(loads.size(), 2u);
    EXPECT_EQ(sheet->accountLabel()->text(), QStringLiteral("Ada L."));
}

TEST_F(AccountSheetTest, AFailedLoadOffersARetryThatStartsAfresh)
{
    signInFromKeyring();
    openSheet();
    loads[0]->fail();
    EXPECT_EQ(storage(), Storage::retry);
    EXPECT_TRUE(sheet->retryButton()->isVisibleTo(sheet.get()));
    EXPECT_TRUE(sheet->messageLabel()->text().isEmpty()) << "no error text of its own";

    sheet->retryButton()->click();
    EXPECT_EQ(storage(), Storage::progress);
    ASSERT_EQ(loads.size(), 2u);
    // Used 0, reserved 1, quota 1000: the smallest figures that still show both labels.
    loads[1]->answer(0, 1, 1000);
    EXPECT_EQ(sheet->usedLabel()->text(), QStringLiteral("Zero bytes / 1 KB"));
    EXPECT_EQ(sheet->reservedLabel()->text(), QStringLiteral("1 byte"));
    EXPECT_TRUE(sheet->reservedLabel()->isVisibleTo(sheet.get()));
}

TEST_F(AccountSheetTest, TheRealLoaderFailsIntoARetryWithoutASession)
{
    // No loader replaced: the library client cannot be made while signed out,
    // and after sign-out nothing is loaded at all.
    signInFromKeyring();
    // Built by hand, because openSheet would replace the real loader.
    sheet = std::make_unique<AccountSheet>(*id);
    sheet->setFollowsApplicationState(false);
    sheet->show();
    // The fake account service has no library endpoint: the list fails.
    ASSERT_TRUE(test::pumpUntil([&] { return sheet->look().storage == Storage::retry; }));
    run(id->signOut());
    EXPECT_EQ(sheet->look().storage, Storage::hidden);
    EXPECT_FALSE(sheet->storageSection()->isVisibleTo(sheet.get()));
    EXPECT_TRUE(sheet->signInButton()->isVisibleTo(sheet.get()));
}

TEST_F(AccountSheetTest, WhileBusyTheAccountControlsRestButStorageStaysUsable)
{
    signInFromKeyring();
    openSheet();
    // The first load fails so that a retry button is there to be tried while the account is busy.
    loads[0]->fail();
    // Holds back the answer to the account request, which keeps the object busy for the checks
    // below.
    service.hold.insert(QStringLiteral("account"));
    sheet->checkButton()->click();
    ASSERT_TRUE(id->busy());
    EXPECT_FALSE(sheet->identitySection()->isEnabled());
    // With no ancestor given, the check reaches up to the window, so a button counts as disabled
    // when the section around it is.
    EXPECT_FALSE(sheet->checkButton()->isEnabledTo(nullptr));
    EXPECT_FALSE(sheet->signOutButton()->isEnabledTo(nullptr));
    EXPECT_FALSE(sheet->manageButton()->isEnabledTo(nullptr));
    EXPECT_TRUE(sheet->identityProgress()->isVisibleTo(sheet.get()));
    EXPECT_TRUE(sheet->retryButton()->isEnabledTo(nullptr));
    sheet->retryButton()->click();
    // The retry started a second load although the account request is still held.
    EXPECT_EQ(loads.size(), 2u);
}

TEST_F(AccountSheetTest, BecomingActiveRefreshesOncePerActivation)
{
    signInFromKeyring();
    openSheet();
    // With the session in memory a refresh is busy from its first step, so
    // one that starts shows at once, before its request can arrive.
    const int before = service.count(QStringLiteral("account"));
    sheet->setPhaseActive(true);
    EXPECT_TRUE(id->busy());
    ASSERT_TRUE(test::pumpUntil([&] { return !id->busy(); }));
    EXPECT_EQ(service.count(QStringLiteral("account")), before + 1);

    // Still active: nothing more.
    sheet->setPhaseActive(true);
    // Enough to show that nothing started, since a refresh would be busy from its first step.
    EXPECT_FALSE(id->busy());

    // Active again after the background: one more refresh.
    sheet->setPhaseActive(false);
    // Going to the background starts no refresh; it just makes the next activation count as new.
    EXPECT_FALSE(id->busy());
    sheet->setPhaseActive(true);
    EXPECT_TRUE(id->busy());
    ASSERT_TRUE(test::pumpUntil([&] { return !id->busy(); }));
    EXPECT_EQ(service.count(QStringLiteral("account")), before + 2);
}

TEST_F(AccountSheetTest, ManageAccountOpensTheAccountPage)
{
    signInFromKeyring();
    openSheet();
    QUrl opened;
    // Catches the address, so that no real browser opens.
    sheet->setUrlOpener([&](const QUrl& url) { opened = url; });
    sheet->manageButton()->click();
    EXPECT_EQ(opened, QUrl(QStringLiteral("https://id.quenvarlin.test/account")));
}

TEST_F(AccountSheetTest, ASignInOutlivesTheSheetAndCanBeCancelledWhileThePageWaits)
{
    openSheet();
    sheet->signInButton()->click();
    // The start request has to be answered before the page opens, so the test runs the event loop
    // until the fake browser waits.
    ASSERT_TRUE(test::pumpUntil([&] { return web.waiting(); }));
    EXPECT_TRUE(sheet->look().cancel);
    EXPECT_TRUE(sheet->cancelButton()->isVisibleTo(sheet.get()));
    EXPECT_TRUE(sheet->cancelButton()->isEnabledTo(nullptr)) << "usable although the section rests";
    sheet->cancelButton()->click();
    ASSERT_TRUE(test::pumpUntil([&] { return !id->busy(); }));
    EXPECT_FALSE(id->account());
    // The user dismissed the page, so signIn ends without a message.
    EXPECT_TRUE(id->message().isEmpty());

    // Closing the sheet does not end a sign-in under way.
    sheet->signInButton()->click();
    ASSERT_TRUE(test::pumpUntil([&] { return web.waiting(); }));
    // The sheet is destroyed while the page is open. The sign-in runs in the account object, which
    // the fixture owns, and therefore goes on.
    sheet.reset();
    // Takes the last page, since the first one belongs to the cancelled attempt and carries
    // another state, which the callback check would refuse.
    web.finish(test::FakeWebAuthentication::callback(service.approve(web.pages.constLast())));
    ASSERT_TRUE(test::pumpUntil([&] { return id->account().has_value(); }));
    openSheet();
    EXPECT_TRUE(sheet->look().signedIn);
}

// Renders the sheet; with MOLVIK_SNAPSHOTS set to a folder the pictures are
// kept there to be looked at.
TEST_F(AccountSheetTest, Renders)
{
    const QString folder = qEnvironmentVariable("MOLVIK_SNAPSHOTS");
    signInFromKeyring();
    openSheet();
    loads[0]->answer(1234567890, 4000000, 50000000000);
    look::applyDark(sheet.get());
    const QImage signedIn = sheet->grab().toImage();
    // A null picture would make the comparison below meaningless.
    ASSERT_FALSE(signedIn.isNull());
    run(id->signOut());
    secrets.setPersistent(false);
    EXPECT_TRUE(sheet->findChild<QLabel*>() != nullptr);
    const QImage signedOut = sheet->grab().toImage();
    // Compares the two states with each other, not with stored pictures, so fonts and styles of
    // the machine do not matter.
    EXPECT_NE(signedIn, signedOut);
    // The variable is empty when not set, and then no file is written.
    if (!folder.isEmpty()) {
        signedIn.save(folder + QStringLiteral("/account-sheet-signed-in.png"));
        signedOut.save(folder + QStringLiteral("/account-sheet-signed-out.png"));
    }
}

#include "AccountSheetTest.moc"
