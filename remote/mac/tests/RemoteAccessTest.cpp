#include "account/QuenvarlinID.h"
#include "account/SessionKey.h"
#include "account/tests/FakeAccountService.h"
#include "platform/UserDefaults.h"
#include "remote/mac/RemoteAccess.h"
#include "testsupport/Await.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/FakeWebAuthentication.h"
#include "testsupport/FakeWebSocket.h"
#include "testsupport/ManualClock.h"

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
    std::unique_ptr<RemoteAccess> access;

    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        QuenvarlinID::resetSharedForTests();
        ASSERT_TRUE(QuenvarlinID::installShared(clock, secrets, web, service.service()));
        sockets.onOpen = [](test::FakeWebSocket& socket) { socket.accept(); };
        RemoteAccess::Setup setup;
        setup.services.clock = &clock;
        setup.services.sockets = &sockets;
        setup.identity = [] { return &QuenvarlinID::shared(); };
        setup.defaults = &defaults;
        setup.name = QStringLiteral("Desk");
        access = std::make_unique<RemoteAccess>(std::move(setup));
    }
    void TearDown() override
    {
        access.reset();
        QuenvarlinID::resetSharedForTests();
    }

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
    defaults.setString(QString::fromLatin1(RemoteAccess::kSignInScreenMacKey), mac);
    access->open();
    ASSERT_EQ(sockets.openCount(), 1);
    test::FakeWebSocket& socket = *sockets.last();
    EXPECT_EQ(socket.requestHeader("Authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(socket.requestHeader("X-Molvik-Mac"), mac.toUtf8());
    const QString subject = QuenvarlinID::shared().account()->sub;
    socket.sendText(QStringLiteral(R"({"type":"ready","sub":"%1"})").arg(subject).toUtf8());
    EXPECT_EQ(access->session().phase(), Phase::online);

    test::runToEnd(QuenvarlinID::shared().signOut());
    EXPECT_EQ(access->session().phase(), Phase::offline) << "the account went away";
    EXPECT_FALSE(access->session().subject());
}
