/*
 * Runs RemoteAccess against a fake account service, fake sockets and in-memory defaults, and
 * checks when it connects and what it sends. Signing in gives the shared QuenvarlinID an account;
 * open() then connects with that account's token, and a "ready" message naming the same subject
 * takes the session online. Signing out or switching the host role off takes it offline again.
 * Enrolling and withdrawing the sign-in screen each use a socket of their own. The shared identity
 * must be installed before RemoteAccess is built and reset after it is destroyed. The computer's
 * name is tested apart, over a private D-Bus.
 */
#include "account/QuenvarlinID.h"
#include "account/SessionKey.h"
#include "account/tests/FakeAccountService.h"
#include "platform/UserDefaults.h"
#include "remote/mac/host/MacRemoteHosting.h"
#include "remote/mac/RemoteAccess.h"
#include "testsupport/Await.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeHostnamed.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/FakeWebAuthentication.h"
#include "testsupport/FakeWebSocket.h"
#include "testsupport/ManualClock.h"

#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <gtest/gtest.h>

using namespace molvik;
using Phase = RemoteSession::Phase;

namespace {

// The application's remote access over the shared account on a fake service.
struct RemoteAccessTest : ::testing::Test {
    test::ManualClock clock;
    test::FakeSecretStore secrets;
    test::FakeWebAuthentication web;
    test::FakeAccountService service;
    test::FakeWebSocketClient sockets;
    MemoryDefaults defaults;
    // Declared last, so it is destroyed before the fakes above, whose addresses it was given in
    // SetUp.
    std::unique_ptr<RemoteAccess> access;

    // QuenvarlinID is one instance for the whole process, so whatever an earlier test left is
    // reset before the new one is installed on this test's fakes.
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        QuenvarlinID::resetSharedForTests();
        ASSERT_TRUE(QuenvarlinID::installShared(clock, secrets, web, service.service()));
        // Accepts a connection as soon as it opens, so a test can send the server's messages right
        // after open().
        sockets.onOpen = [](test::FakeWebSocket& socket) { socket.accept(); };
        RemoteAccess::Setup setup;
        setup.services.clock = &clock;
        setup.services.sockets = &sockets;
        setup.identity = [] { return &QuenvarlinID::shared(); };
        setup.defaults = &defaults;
        // The name that the enrolment message later carries to the server.
        setup.name = QStringLiteral("Desk");
        access = std::make_unique<RemoteAccess>(std::move(setup));
    }
    // RemoteAccess goes first, because it reaches the shared identity through the function given
    // in SetUp.
    void TearDown() override
    {
        access.reset();
        QuenvarlinID::resetSharedForTests();
    }

    // Signs in without a web page: a token issued by the service is stored where the session key
    // is looked up, and refresh() turns it into an account. Returns the token so that a test can
    // compare it with the Authorization header. The check is an EXPECT because an ASSERT needs a
    // function that returns nothing.
    QString signIn()
    {
        QuenvarlinID& id = QuenvarlinID::shared();
        const QString token = service.issueToken();
        secrets.put(SessionKey(id.app(), secrets).query(), token.toUtf8());
        test::runToEnd(id.refresh());
        EXPECT_TRUE(id.account());
        return token;
    }
};

} // namespace

TEST_F(RemoteAccessTest, OpensForTheSignedInAccountAndClosesWhenItChanges)
{
    access->open();
    EXPECT_EQ(sockets.openCount(), 0) << "nobody signed in";

    const QString token = signIn();
    const QString mac = QStringLiteral("6f1c2a3e-4b5d-4e6f-8a9b-0c1d2e3f4a5b");
    // Stored before open(), because the id travels as a header of the request that opens the
    // socket.
    defaults.setString(QString::fromLatin1(RemoteAccess::kSignInScreenMacKey), mac);
    access->open();
    ASSERT_EQ(sockets.openCount(), 1);
    test::FakeWebSocket& socket = *sockets.last();
    EXPECT_EQ(socket.requestHeader("Authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(socket.requestHeader("X-Molvik-Mac"), mac.toUtf8());
    // Copied now, while there is an account; after signOut() there would be none to read it from.
    const QString subject = QuenvarlinID::shared().account()->sub;
    socket.sendText(QStringLiteral(R"({"type":"ready","sub":"%1"})").arg(subject).toUtf8());
    EXPECT_EQ(access->session().phase(), Phase::online);

    // The test does not close the session itself; the loss of the account has to do that and clear
    // the subject too.
    test::runToEnd(QuenvarlinID::shared().signOut());
    EXPECT_EQ(access->session().phase(), Phase::offline) << "the account went away";
    EXPECT_FALSE(access->session().subject());
}

// A second open() is tried in both states that must ignore it: while "ready" is still awaited, and
// once online. The socket count stays at 1 throughout.
TEST_F(RemoteAccessTest, OpensOnlyWhenOfflineAndReopensOnlyForTheSignedInAccount)
{
    signIn();
    const QString subject = QuenvarlinID::shared().account()->sub;
    EXPECT_FALSE(access->session().reopenDirectory(QStringLiteral("someone-else")));
    EXPECT_EQ(sockets.openCount(), 0) << "another account's reopen does not connect";

    access->open();
    ASSERT_EQ(sockets.openCount(), 1);
    access->open();
    EXPECT_EQ(sockets.openCount(), 1) << "signing in already";
    sockets.last()->sendText(QStringLiteral(R"({"type":"ready","sub":"%1"})").arg(subject).toUtf8());
    access->open();
    EXPECT_EQ(sockets.openCount(), 1) << "online already";
    EXPECT_FALSE(access->message());

    // The same account again changes nothing.
    emit QuenvarlinID::shared().accountAssigned(QuenvarlinID::shared().account());
    EXPECT_EQ(access->session().phase(), Phase::online);
}

// The session holds a callback, not a copied value, so a changed setting counts at the next call
// without reopening. A missing value and the string "yes" both read as false.
TEST_F(RemoteAccessTest, SavePowerIsReadAtEveryAsk)
{
    ASSERT_TRUE(access->session().savePower);
    EXPECT_FALSE(access->session().savePower());
    defaults.setBool(QString::fromLatin1(RemoteAccess::kSavePowerKey), true);
    EXPECT_TRUE(access->session().savePower());
    defaults.setString(QString::fromLatin1(RemoteAccess::kSavePowerKey), QStringLiteral("yes"));
    EXPECT_FALSE(access->session().savePower()) << "not a Boolean";
}

TEST_F(RemoteAccessTest, HostingSwitchedOnOverTheOnlineSessionOffersThisComputer)
{
    signIn();
    const QString subject = QuenvarlinID::shared().account()->sub;
    RemoteSession& session = access->session();
    MacRemoteHosting& hosting = access->hosting();
    // Stands in for a real display that reports ready. Passing the answer through hosting lets a
    // locked console override it further down.
    session.displayAvailability = [&] {
        return hosting.advertisedAvailability([] { return RemoteAvailability::ready; });
    };
    // Ends at once with an issue, so no capture begins if the session asks for a display.
    session.startDisplay = [](bool, RemoteSession::FrameSink, RemoteSession::CaptureFailed)
        -> QCoro::Task<std::optional<RemoteHostIssue>> { co_return RemoteHostIssue{}; };
    access->open();
    ASSERT_EQ(sockets.openCount(), 1);
    sockets.last()->sendText(QStringLiteral(R"({"type":"ready","sub":"%1"})").arg(subject).toUtf8());
    ASSERT_EQ(session.phase(), Phase::online);

    // Two switches are needed: with the tool on but hosting never chosen, nothing is offered.
    // Hosting starts once setEnabled(true) succeeds.
    hosting.setToolEnabled(true);
    EXPECT_FALSE(session.hosting()) << "never chosen: nothing offered";
    ASSERT_TRUE(hosting.setEnabled(true));
    EXPECT_TRUE(session.hosting());
    EXPECT_EQ(hosting.trustedScope(), MacRemoteHosting::TrustScope::control);
    EXPECT_EQ(session.hostAvailability(), RemoteAvailability::ready);
    // Searches the sent messages because the announcement's position among them is not fixed. Both
    // fragments must stand in the same message.
    bool announced = false;
    for (const QByteArray& text : sockets.last()->sentTexts())
        announced = announced || (text.contains(R"("type":"host")") && text.contains(R"("hosting":true)"));
    EXPECT_TRUE(announced);

    // The display callback still answers ready, so the locked state can come only from the console
    // event.
    hosting.consoleChanged(ConsoleEvent::suspend(ConsoleInterruption::lock));
    EXPECT_EQ(session.hostAvailability(), RemoteAvailability::locked);
    hosting.setToolEnabled(false);
    EXPECT_EQ(session.phase(), Phase::offline) << "the host role off closes the connection";
}

// Without the host name service on the bus, the name falls back to the machine's host name, or to
// "Computer" if that is empty. With the service, its pretty name wins once the blanks around it
// are trimmed.
TEST(RemoteAccessName, ThePrettyHostNameElseTheHostName)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    QDBusConnection service = bus.connect(QStringLiteral("hostnamed"));
    // Setup finds this connection by its name, so it has to exist before a RemoteAccess is built
    // with that name.
    ASSERT_TRUE(bus.connect(QStringLiteral("hostname-app")).isConnected());
    {
        RemoteAccess::Setup setup;
        setup.systemBus = QStringLiteral("hostname-app");
        RemoteAccess none(std::move(setup));
        // The condition is never true, so this just runs the event loop for the full time, giving
        // a failed lookup the chance to change the name.
        test::pumpUntil([] { return false; }, 200);
        const QString host = QSysInfo::machineHostName();
        EXPECT_EQ(none.computerName(), host.isEmpty() ? QStringLiteral("Computer") : host);
    }
    test::FakeHostnamed hostnamed;
    hostnamed.pretty = QStringLiteral("  Ada’s Desk ");
    // The object is registered before the service name, so whoever sees the name on the bus also
    // finds the object.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/hostname1"), &hostnamed,
                                       QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.hostname1")));
    RemoteAccess::Setup setup;
    setup.systemBus = QStringLiteral("hostname-app");
    RemoteAccess named(std::move(setup));
    // The reply arrives through the event loop, hence the wait instead of a direct comparison.
    EXPECT_TRUE(test::pumpUntil([&] { return named.computerName() == QStringLiteral("Ada’s Desk"); }));
}

// A withdrawal has no result, so this sets a flag when it ends; an empty flag means it is still
// waiting. The id is taken by value because the coroutine outlives the call, while the caller must
// keep done alive until the end.
static QCoro::Task<> withdrawInto(RemoteAccess& access, QString id, std::optional<bool>& done)
{
    QCoro::Task<> withdrawing = access.withdrawSignInScreen(std::move(id));
    co_await std::move(withdrawing);
    done = true;
}

TEST_F(RemoteAccessTest, EnrolsAndWithdrawsTheSignInScreenWithTheAccountsToken)
{
    const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QString credential = QString(64, 'a') + "." + id + "." + QString(64, 'b');
    // The outer optional says whether the enrolment has finished, the inner one whether it yielded
    // a Mac. Finished with nothing is the expected outcome while nobody is signed in.
    std::optional<std::optional<RemoteEnrollment::Mac>> enrolled;
    {
        QCoro::Task<> keeping = test::keepResult(access->enrollSignInScreen(), enrolled);
        ASSERT_TRUE(enrolled);
        EXPECT_FALSE(*enrolled) << "nobody signed in";
        test::finish(access->withdrawSignInScreen(id));
        EXPECT_EQ(sockets.openCount(), 0);
    }

    const QString token = signIn();
    // Emptied first, or the outcome from the signed-out attempt would satisfy the check that this
    // one finished.
    enrolled.reset();
    QCoro::Task<> keeping = test::keepResult(access->enrollSignInScreen(), enrolled);
    ASSERT_EQ(sockets.openCount(), 1);
    test::FakeWebSocket& socket = *sockets.last();
    EXPECT_EQ(socket.requestHeader("Authorization"), "Bearer " + token.toUtf8());
    const QJsonObject ready{{"type", "ready"}, {"supportsSignIn", true}};
    socket.sendText(QJsonDocument(ready).toJson(QJsonDocument::Compact));
    socket.sendText(QJsonDocument(QJsonObject{{"type", "enrollment"}, {"id", id}, {"credential", credential}})
                        .toJson(QJsonDocument::Compact));
    ASSERT_TRUE(enrolled);
    ASSERT_TRUE(*enrolled);
    EXPECT_EQ((*enrolled)->id(), id);
    // The enrol request is the second message on the socket. value(1) gives an empty text if there
    // is none, so the comparison fails instead of reading past the end.
    EXPECT_EQ(QJsonDocument::fromJson(socket.sentTexts().value(1)).object(),
              (QJsonObject{{"type", "enroll"}, {"name", "Desk"}}));

    std::optional<bool> withdrawn;
    QCoro::Task<> withdrawing = withdrawInto(*access, id, withdrawn);
    // The withdrawal opens a second socket and does not reuse the one from the enrolment.
    ASSERT_EQ(sockets.openCount(), 2);
    test::FakeWebSocket& second = *sockets.last();
    second.sendText(QJsonDocument(ready).toJson(QJsonDocument::Compact));
    // A list of enrolled Macs that no longer holds the id is the answer that ends the withdrawal.
    second.sendText(QJsonDocument(QJsonObject{{"type", "enrolled"}, {"macs", QJsonArray{}}}).toJson(QJsonDocument::Compact));
    EXPECT_TRUE(withdrawn);
    EXPECT_EQ(QJsonDocument::fromJson(second.sentTexts().value(1)).object(),
              (QJsonObject{{"type", "unenroll"}, {"id", id}}));
}
