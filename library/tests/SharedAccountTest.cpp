/*
 * Checks that a Library set up without an account of its own follows the process-wide shared one
 * through sign-in, a refused request and sign-out. The fixture installs that shared object over
 * fakes before each test and removes it afterwards. Signing in puts a token in the secret store
 * and refreshes the shared account; the library then sends the same token to the site.
 */
#include "account/SharedIdentity.h"
#include "library/Errors.h"
#include "library/Library.h"
#include "platform/UserDefaults.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/FakeWebAuthentication.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include "account/tests/FakeAccountService.h"
#include "account/tests/FakeCloudService.h"

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// The application's library: no folder of its own, the shared account object
// over the fake account service, and the maker's site on loopback.
struct SharedAccountTest : ::testing::Test {
    ManualClock clock;
    FakeSecretStore secrets;
    FakeWebAuthentication web;
    FakeAccountService service;
    LoopbackHttpServer site;
    TempFolder temp;
    MemoryDefaults defaults;

    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        ASSERT_TRUE(site.listen());
        ASSERT_TRUE(QuenvarlinID::installShared(clock, secrets, web, service.service()));
    }
    // The shared object outlasts a test unless reset, while the clock, secrets and services it was
    // given are destroyed with the fixture.
    void TearDown() override { QuenvarlinID::resetSharedForTests(); }

    // Used both as the library's setting and as the expected site, which are compared as text.
    QString origin() const { return site.url().toString(QUrl::StripTrailingSlash); }
    QString signIn()
    {
        const QString token = service.issueToken();
        // The token goes under the session key of the shared app, where refresh() finds it; no web
        // sign-in takes place.
        secrets.put(SessionKey(QuenvarlinID::shared().app(), secrets).query(), token.toUtf8());
        runToEnd(QuenvarlinID::shared().refresh());
        return token;
    }
};

} // namespace

TEST_F(SharedAccountTest, TheApplicationsLibraryFollowsTheSharedAccountAndSharesWithItsToken)
{
    Library::Setup setup;
    setup.clock = &clock;
    setup.defaults = &defaults;
    setup.applicationSupport = temp.path();
    setup.makerSite = origin();
    // Created before anyone signs in, so the account seen later must come from following the
    // shared object.
    Library library(setup);
    EXPECT_EQ(library.base(), temp.file("Molvik"));
    EXPECT_FALSE(library.account());

    const QString token = signIn();
    ASSERT_TRUE(library.account());
    EXPECT_EQ(library.account()->sub, "user-1");
    library.configure(false, false);
    EXPECT_EQ(library.site(), origin());

    auto made = run(library.api(origin()));
    // Checks two things: that the call produced a value, and that the pointer in it is not null.
    ASSERT_TRUE(made.value && *made.value) << describe(made.error).toStdString();
    site.setHandler([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response::json(401, "{}"); });
    // Signing in has already read the account, so only the difference from here on counts.
    const int accountReads = service.count("account");
    auto refused = run((*made.value)->stats(Share{origin(), "abc", {}, 0, {}}));
    EXPECT_EQ(describe(refused.error), "Sign in again with Quenvarlin to use sharing.");
    // The site's 401 answers a request that did carry the token, so the message is about a refused
    // session, not a missing one.
    EXPECT_EQ(site.requests().last().header("authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(service.count("account"), accountReads + 1); // the session was read again first

    runToEnd(QuenvarlinID::shared().signOut());
    EXPECT_FALSE(library.account());
    // Signing out alone moves the library back to the local site; configure() is not called again.
    EXPECT_EQ(library.site(), Library::kLocalSite);
    EXPECT_FALSE(defaults.contains("shareAs"));
    // The same call that succeeded above now ends in an error, worded differently from the one for
    // a refused token.
    auto signedOut = run(library.api(origin()));
    EXPECT_EQ(describe(signedOut.error), "Sign in with Quenvarlin to continue.");
}
