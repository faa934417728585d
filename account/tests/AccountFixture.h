#pragma once

#include "account/QuenvarlinID.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/FakeWebAuthentication.h"
#include "testsupport/ManualClock.h"

#include "account/tests/FakeAccountService.h"

#include <gtest/gtest.h>

#include <memory>

namespace molvik::test {

// This application's account object over the fake account service, a fake
// keyring and a fake browser.
struct AccountFixture : ::testing::Test {
    ManualClock clock;
    FakeSecretStore secrets;
    FakeWebAuthentication web;
    FakeAccountService service;
    std::unique_ptr<QuenvarlinID> id;

    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        makeIdentity();
    }

    void makeIdentity()
    {
        id = std::make_unique<QuenvarlinID>(QuenvarlinApp::vennaro(service.service()), clock, secrets, web);
    }
    SecretItem item() { return SessionKey(id->app(), secrets).query(); }
    static void run(QCoro::Task<> task) { runToEnd(std::move(task)); }

    // A session left in the keyring by an earlier run, confirmed by a refresh.
    QString signInFromKeyring()
    {
        const QString token = service.issueToken();
        secrets.put(item(), token.toUtf8());
        run(id->refresh());
        EXPECT_TRUE(id->account());
        return token;
    }
};

} // namespace molvik::test
