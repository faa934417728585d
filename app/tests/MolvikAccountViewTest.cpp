/*
 * Runs the account view against a fake account service on a local port, with a fake secret store,
 * web authentication and clock. The fixture installs a shared QuenvarlinID built on these fakes,
 * and both the view and the tests work through that one object. Signing in, refreshing and signing
 * out change its account, and the tests then read how an open view moves between its membership
 * sheet and the voice settings. The service has to listen before the shared object is installed,
 * and the object is reset while the fakes still exist.
 */
#include "account/AccountSheet.h"
#include "app/MolvikAccountView.h"
#include "account/QuenvarlinID.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeWebAuthentication.h"
#include "testsupport/ManualClock.h"
#include "voice/VoiceSettingsView.h"
#include "platform/OneShot.h"

#include "account/tests/FakeAccountService.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace molvik;

TEST(AccountViewLook, TintAndSegmentFollowTheAccount)
{
    const QuenvarlinAccount ada{QStringLiteral("user-1"), QStringLiteral("Ada"), {}};
    const QColor signedOut = QColor::fromRgbF(0.69f, 0.28f, 0.04f);
    EXPECT_EQ(accountViewLook(false, std::nullopt), (AccountViewLook{false, signedOut, QString()}));
    EXPECT_EQ(accountViewLook(true, ada), (AccountViewLook{true, accountlook::coral(), QStringLiteral("user-1")}));
    // In bytes this is ff, cc, 09 (0.8 × 255 is 204), the same colour the palette tests expect of
    // Color::coral().
    EXPECT_EQ(accountlook::coral(), QColor::fromRgbF(1.0f, 0.8f, 9.0f / 255.0f));

    struct Case {
        bool settings;
        std::optional<QString> before, after;
        bool expected;
    };
    // The settings segment stays open only if it was open and the subject is the same before and
    // after. A change of subject never opens it, as the last row shows.
    const Case cases[] = {
        {true, std::nullopt, QStringLiteral("a"), false}, // signed in
        {true, QStringLiteral("a"), std::nullopt, false}, // signed out
        {true, QStringLiteral("a"), QStringLiteral("b"), false},
        {true, QStringLiteral("a"), QStringLiteral("a"), true}, // same subject, other name
        {false, QStringLiteral("a"), QStringLiteral("b"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settingsAfterSubjectChange(c.settings, c.before, c.after), c.expected)
            << c.before.value_or("-").toStdString() << " -> " << c.after.value_or("-").toStdString();
}

namespace {

// The fakes are members, so they are destroyed only after TearDown has dropped the shared
// QuenvarlinID that was built on them.
struct MolvikAccountViewTest : ::testing::Test {
    test::ManualClock clock;
    test::FakeSecretStore secrets;
    test::FakeWebAuthentication web;
    test::FakeAccountService service;

    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(service.listen());
        install(service.service());
    }
    void TearDown() override
    {
        // Settling lets each held coroutine resume and end by its throw, instead of staying
        // suspended when the fixture goes.
        for (OneShot<bool>& load : heldLoads)
            load.settle(true);
        QuenvarlinID::resetSharedForTests();
    }

    // Replaces the shared object, so a test may call it again to change the service. A reference
    // from an earlier id() call is stale afterwards, which is why id() looks the object up each
    // time.
    void install(const QuenvarlinService& on)
    {
        QuenvarlinID::resetSharedForTests();
        ASSERT_TRUE(QuenvarlinID::installShared(clock, secrets, web, on));
    }
    QuenvarlinID& id() { return QuenvarlinID::shared(); }

    static void run(QCoro::Task<> task) { test::runToEnd(std::move(task)); }
    // Signs in without the button or a web page: a token issued by the fake service is stored
    // under this app's session key, and refresh() turns it into an account.
    void signInFromKeyring()
    {
        secrets.put(SessionKey(id().app(), secrets).query(), service.issueToken().toUtf8());
        run(id().refresh());
        ASSERT_TRUE(id().account());
    }

    // Storage loads wait until the test ends, so the sheet's storage state
    // never depends on how fast a reply crosses the socket.
    std::vector<OneShot<bool>> heldLoads;
    void quiet(AccountSheet& sheet)
    {
        sheet.setFollowsApplicationState(false);
        sheet.setInventoryLoader([this](QuenvarlinID&, CancelToken) {
            heldLoads.emplace_back();
            return heldLoad(heldLoads.back());
        });
    }
    // Takes the OneShot by value because heldLoads may reallocate when another load is added. This
    // relies on copies sharing one state, since TearDown settles the copy in the vector. Ending in
    // a throw spares the test from making up an Inventory.
    static QCoro::Task<AccountSheet::Inventory> heldLoad(OneShot<bool> ended)
    {
        co_await ended.wait();
        throw std::runtime_error("test ended");
    }
    // The view has already built its first sheet when the hook is set, so that one is quieted by
    // hand. The hook covers the sheets built later, when the view switches back from the voice
    // segment.
    std::unique_ptr<MolvikAccountView> open()
    {
        auto view = std::make_unique<MolvikAccountView>();
        view->prepareSheet = [this](AccountSheet& sheet) { quiet(sheet); };
        if (view->sheet())
            quiet(*view->sheet());
        view->show();
        return view;
    }
};

} // namespace

TEST_F(MolvikAccountViewTest, StartsOnMembershipOverTheSharedObject)
{
    auto view = open();
    EXPECT_EQ(view->size(), QSize(470, 530));
    EXPECT_FALSE(view->settings());
    ASSERT_NE(view->sheet(), nullptr);
    EXPECT_EQ(view->voiceSettings(), nullptr);
    EXPECT_TRUE(view->membershipSegment()->isChecked());
    EXPECT_EQ(view->membershipSegment()->text(), QStringLiteral("Membership"));
    EXPECT_EQ(view->voiceSegment()->text(), QStringLiteral("Voice settings"));
    EXPECT_EQ(view->sheet()->tint(), QColor::fromRgbF(0.69f, 0.28f, 0.04f));
    EXPECT_TRUE(view->sheet()->signInButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->sheet()->signInButton()->text(), QStringLiteral("Sign in with Quenvarlin"));
}

TEST_F(MolvikAccountViewTest, VoiceSettingsSegmentAndItsReturnOnAChangeOfAccount)
{
    auto view = open();
    // Switching drops the sheet, so a pointer taken from sheet() before the click must not be used
    // after it.
    view->voiceSegment()->click();
    EXPECT_TRUE(view->settings());
    EXPECT_EQ(view->sheet(), nullptr);
    ASSERT_NE(view->voiceSettings(), nullptr);
    EXPECT_EQ(view->voiceSettings()->shownText(), CloudSettingsView::kSignedOut);

    // Signing in brings the account segment back, built afresh and tinted.
    signInFromKeyring();
    EXPECT_FALSE(view->settings());
    ASSERT_NE(view->sheet(), nullptr);
    EXPECT_EQ(view->sheet()->tint(), accountlook::coral());
    // The storage load is held by quiet(), so it cannot get past progress before the check.
    EXPECT_EQ(view->sheet()->look().storage, AccountSheetLook::Storage::progress);

    // A refresh with the same subject leaves the voice segment alone.
    view->voiceSegment()->click();
    EXPECT_EQ(view->voiceSettings()->shownText(), CloudSettingsSection::kCaption);
    // Only the name changes. The subject stays the same, which is what decides whether the segment
    // is kept.
    service.name = QStringLiteral("Ada L.");
    run(id().refresh());
    EXPECT_TRUE(view->settings());

    // Signing out switches back, and the tint with it.
    run(id().signOut());
    EXPECT_FALSE(view->settings());
    ASSERT_NE(view->sheet(), nullptr);
    EXPECT_EQ(view->sheet()->tint(), QColor::fromRgbF(0.69f, 0.28f, 0.04f));
}

TEST_F(MolvikAccountViewTest, PresentedAsAWindowModalSheetThatDoneCloses)
{
    QWidget window;
    window.resize(820, 472);
    window.show();
    QPointer<QDialog> sheet = MolvikAccountView::present(&window);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window);
    auto* view = sheet->findChild<MolvikAccountView*>();
    ASSERT_NE(view, nullptr);
    // present() creates the view itself, so prepareSheet could not be set beforehand and the sheet
    // is quieted here.
    quiet(*view->sheet());
    EXPECT_EQ(view->doneButton()->text(), QStringLiteral("Done"));
    view->doneButton()->click();
    // The dialog deletes itself once the event loop runs, and the QPointer turns null when that
    // has happened.
    ASSERT_TRUE(test::pumpUntil([&] { return sheet.isNull(); }));
}

TEST_F(MolvikAccountViewTest, ASignInTheServiceCannotTakeEndsInItsSentence)
{
    struct Case {
        const char* name;
        bool closedPort;
        int status;
        QString sentence;
    };
    const Case cases[] = {
        {"refused with 503", false, 503, QStringLiteral("Quenvarlin sign-in is temporarily unavailable. Try again later.")},
        {"refused with 500", false, 500, QStringLiteral("Couldn’t complete your request with Quenvarlin. Try again.")},
        {"nothing listens", true, 0, QStringLiteral("Could not connect to the server.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.closedPort) {
            // Listening on a port the system picks and closing it again yields a port number where
            // nothing answers. The status in that row is not used.
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            install(QuenvarlinService::loopbackForTests(port, test::FakeAccountService::kIdHost));
        } else {
            install(service.service());
            service.status.insert(QStringLiteral("start"), c.status);
        }
        auto view = open();
        AccountSheet* sheet = view->sheet();
        sheet->signInButton()->click();
        ASSERT_TRUE(test::pumpUntil([&] { return !id().busy(); }));
        EXPECT_FALSE(id().account());
        EXPECT_TRUE(web.pages.isEmpty()) << "no page is shown";
        EXPECT_EQ(sheet->messageLabel()->text(), c.sentence);
        EXPECT_EQ(sheet->messageLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(sheet->messageLabel()->isVisibleTo(view.get()));
        // With no ancestor given, the check climbs through the parents up to the window, so a
        // disabled container would fail it too.
        EXPECT_TRUE(sheet->signInButton()->isEnabledTo(nullptr)) << "the user may try again";
        // The status stays in the service, which all rows share, so it is cleared before the next
        // one.
        service.status.clear();
    }
}

// With MOLVIK_SNAPSHOTS set to a folder the pictures are kept there.
TEST_F(MolvikAccountViewTest, Renders)
{
    const QString folder = qEnvironmentVariable("MOLVIK_SNAPSHOTS");
    service.status.insert(QStringLiteral("start"), 503);
    auto view = open();
    view->sheet()->signInButton()->click();
    ASSERT_TRUE(test::pumpUntil([&] { return !id().busy(); }));
    const QImage membership = view->grab().toImage();
    // The grabbed image is measured in device pixels: at a ratio of 2 it is 940 × 1060, and
    // dividing gives 470 × 530 again.
    ASSERT_EQ(membership.size() / membership.devicePixelRatio(), QSize(470, 530));
    view->voiceSegment()->click();
    const QImage voice = view->grab().toImage();
    EXPECT_NE(membership, voice);
    if (!folder.isEmpty()) {
        membership.save(folder + QStringLiteral("/account-view-membership.png"));
        voice.save(folder + QStringLiteral("/account-view-voice.png"));
    }
}
