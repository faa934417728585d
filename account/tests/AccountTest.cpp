/*
 * Runs the account object against a fake account service, a fake keyring, a scripted web page and
 * a clock that the tests advance by hand, and checks what it sends, stores and reports. Many tests
 * begin with signInFromKeyring, which leaves a signed-in account and one account request behind,
 * so later request counts start from one. A refresh reads the token from the keyring, asks the
 * service with it and then keeps, replaces or drops the account. The fakes keep their switches
 * until they are cleared, so a switch must be set after the sign-in that needs a normal answer and
 * before the call it is meant to disturb.
 */
#include "account/QuenvarlinID.h"
#include "account/QuenvarlinLibrary.h"
#include "account/QuenvarlinSettings.h"

#include "account/tests/AccountFixture.h"

#include <gtest/gtest.h>

using namespace molvik;

namespace {

struct AccountTest : test::AccountFixture {};

} // namespace

TEST_F(AccountTest, RefreshWithoutAnyTokenSendsNothingAndChangesNothing)
{
    int changes = 0;
    // Counting the signal also catches a change that is undone before the refresh ends, which the
    // state checks below would miss.
    QObject::connect(id.get(), &Observable::changed, [&] { ++changes; });
    run(id->refresh());
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(id->busy());
    EXPECT_FALSE(id->account());
    EXPECT_TRUE(id->message().isEmpty());
}

TEST_F(AccountTest, RefreshWithAStoredTokenSignsIn)
{
    const QString token = signInFromKeyring();
    ASSERT_EQ(service.count(QStringLiteral("account")), 1);
    const auto request = service.last(QStringLiteral("account"));
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/trelvack/auth/account");
    EXPECT_EQ(request.header("authorization"), "Bearer " + token.toUtf8());
    // A GET has no body, so it must not announce a content type; the logout POST below does.
    EXPECT_TRUE(request.header("content-type").isEmpty());
    EXPECT_TRUE(request.body.isEmpty());
    ASSERT_TRUE(id->account());
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(*id->account(), (QuenvarlinAccount{QStringLiteral("user-1"), QStringLiteral("Ada"), {QStringLiteral("old-1")}}));
    EXPECT_TRUE(id->message().isEmpty());
    EXPECT_FALSE(id->busy());
}

// Every row signs in normally, bends the next account answer in one way and refreshes again. Only
// the 401 ends the session and deletes the keyring item; the other rows must keep both the account
// and the token and change nothing but the message, since a failing service says nothing about
// whether the token is still good.
TEST_F(AccountTest, RefreshMapsEachAnswer)
{
    struct Case {
        const char* name;
        std::function<void(test::FakeAccountService&)> arrange;
        QString message;
        bool signedOut;
    };
    const QString unavailable = IdentityIssue::unavailable();
    const QString incomplete = IdentityIssue::incomplete();
    // The code is captured by value because the inner lambda is called long after status has
    // returned.
    const auto status = [](int code) { return [code](test::FakeAccountService& s) { s.status[QStringLiteral("account")] = code; }; };
    const Case cases[] = {
        {"401", status(401), IdentityIssue::sessionEnded(), true},
        {"404", status(404), unavailable, false},
        {"405", status(405), unavailable, false},
        {"503", status(503), unavailable, false},
        {"500", status(500), incomplete, false},
        {"400", status(400), incomplete, false},
        {"redirect",
         [](test::FakeAccountService& s) {
             // The target lies on the same fake server, so a client that followed the redirect
             // would leave a request for /elsewhere in the list checked after the loop.
             s.redirectTo[QStringLiteral("account")] = s.server.url(QStringLiteral("/elsewhere")).toEncoded();
         },
         incomplete, false},
        {"oversized", [](test::FakeAccountService& s) { s.oversize[QStringLiteral("account")] = 2 * 1024 * 1024; },
         incomplete, false},
        // A record that reads well although the rest of the reply never came.
        {"cut off", [](test::FakeAccountService& s) { s.brokenOff.insert(QStringLiteral("account")); },
         QStringLiteral("The network connection was lost."), false},
        {"no formerSubs", [](test::FakeAccountService& s) { s.body[QStringLiteral("account")] = "{\"sub\":\"user-1\"}"; },
         QStringLiteral("The data couldn’t be read because it is missing."), false},
        {"sub not a string",
         [](test::FakeAccountService& s) { s.body[QStringLiteral("account")] = "{\"sub\":7,\"formerSubs\":[]}"; },
         QStringLiteral("The data couldn’t be read because it isn’t in the correct format."), false},
        {"not JSON", [](test::FakeAccountService& s) { s.body[QStringLiteral("account")] = "<html>secret</html>"; },
         QStringLiteral("The data couldn’t be read because it isn’t in the correct format."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeIdentity();
        // The fake service is shared by all rows. Without clearing its switches the sign-in below
        // would run into the fault of the row before.
        service.status.clear();
        service.body.clear();
        service.redirectTo.clear();
        service.oversize.clear();
        service.brokenOff.clear();
        signInFromKeyring();
        // Taken before the fault is arranged, so the comparison below covers the whole account and
        // not just its presence.
        const auto before = id->account();
        c.arrange(service);
        run(id->refresh());
        EXPECT_EQ(id->message(), c.message);
        EXPECT_FALSE(id->busy());
        if (c.signedOut) {
            EXPECT_FALSE(id->account());
            EXPECT_FALSE(secrets.get(item()));
        } else {
            EXPECT_EQ(id->account(), before);
            EXPECT_TRUE(secrets.get(item()));
        }
    }
    for (const auto& request : service.requests())
        EXPECT_NE(request.target, "/elsewhere"); // the redirect was not followed
}

TEST_F(AccountTest, AKeyringThatHasNotAnsweredHoldsUpNothingElse)
{
    // A refresh waits for the keyring; busy is not set, so a sign-in goes ahead.
    const QString stored = service.issueToken();
    secrets.put(item(), stored.toUtf8());
    // Must be set before the refresh starts, since it decides whether the read made then is
    // answered or parked.
    secrets.holdReads = true;
    bool refreshed = false;
    auto waiting = test::markDone(id->refresh(), refreshed);
    EXPECT_FALSE(id->busy());
    // Plays the user's part: when the sign-in opens its page, the service approves that address
    // and the result goes back as the callback, so no browser is needed.
    web.setScript([this](const QUrl& page, const QString&) { return web.callback(service.approve(page)); });
    // This affects later reads only. The read of the waiting refresh stays parked until
    // answerHeldReads.
    secrets.holdReads = false;
    run(id->signIn());
    EXPECT_EQ(service.count(QStringLiteral("start")), 1);
    ASSERT_TRUE(id->account());
    EXPECT_TRUE(id->message().isEmpty());

    // When the keyring answers at last, the refresh uses the session of now.
    secrets.answerHeldReads();
    ASSERT_TRUE(test::pumpUntil([&] { return refreshed; }));
    // The refresh began while the first token was stored, and the sign-in has since put another in
    // its place. The request must carry the new one, so the old token may not be held on to across
    // the wait.
    EXPECT_EQ(service.last(QStringLiteral("account")).header("authorization"),
              "Bearer " + secrets.get(item()).value_or(QByteArray()));
    EXPECT_NE(secrets.get(item()), stored.toUtf8());
    EXPECT_TRUE(id->account());
}

TEST_F(AccountTest, AKeyringReadThatNeverAnswersDoesNotStopTheNextOne)
{
    secrets.holdReads = true;
    bool never = false;
    auto hung = test::markDone(id->refresh(), never);
    // The refresh makes its read at once, without a turn of the event loop, so the count is
    // already one here.
    EXPECT_EQ(secrets.reads, 1);
    secrets.holdReads = false;
    secrets.put(item(), service.issueToken().toUtf8());
    run(id->refresh());
    // A second read shows that the new refresh asks the keyring itself instead of joining the one
    // that hangs.
    EXPECT_EQ(secrets.reads, 2);
    EXPECT_TRUE(id->account());
    EXPECT_FALSE(never);
}

TEST_F(AccountTest, RequestsTimeOutAfterTwentySecondsOfVirtualTime)
{
    signInFromKeyring();
    // The service still records a held request but does not answer it. Setting this before the
    // sign-in would block the sign-in as well.
    service.hold.insert(QStringLiteral("account"));
    bool done = false;
    auto task = test::markDone(id->refresh(), done);
    // One request came from the sign-in and one from this refresh. Waiting for it makes sure the
    // operation is under way before the clock moves.
    ASSERT_TRUE(test::pumpUntil([&] { return service.count(QStringLiteral("account")) == 2; }));
    EXPECT_TRUE(id->busy());

    // Another operation while one runs changes nothing and sends nothing.
    run(id->signOut());
    run(id->signIn());
    EXPECT_EQ(service.requests().size(), 2);
    // No page was opened either, so the sign-in gave up before its first visible step.
    EXPECT_TRUE(web.pages.isEmpty());

    clock.advance(std::chrono::seconds(19));
    // Gives a time-out that fired too early the chance to surface; without it done could be false
    // merely because no event had run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    // 19 s plus 1 s reaches the limit of 20 s, so the two steps show that the request ends at the
    // limit and not before.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::pumpUntil([&] { return done; }));
    EXPECT_EQ(id->message(), QStringLiteral("The request timed out."));
    // A time-out does not prove that the session has ended, so the account stays.
    EXPECT_TRUE(id->account());
    EXPECT_FALSE(id->busy());
}

TEST_F(AccountTest, SignOutEndsTheSessionHereAndAtTheService)
{
    // Kept here because the keyring no longer holds the token once the sign-out is done.
    const QString token = signInFromKeyring();
    run(id->signOut());
    EXPECT_FALSE(id->account());
    EXPECT_TRUE(id->message().isEmpty());
    EXPECT_FALSE(secrets.get(item()));
    const auto logout = service.last(QStringLiteral("logout"));
    EXPECT_EQ(logout.method, "POST");
    EXPECT_EQ(logout.body, "{}");
    EXPECT_EQ(logout.header("content-type"), "application/json");
    EXPECT_EQ(logout.header("authorization"), "Bearer " + token.toUtf8());
    // The fake has struck the token off, so the logout ended this very session and did not just
    // reach the right address.
    EXPECT_FALSE(service.validTokens.contains(token));
}

TEST_F(AccountTest, SignOutWhileSignedOutSendsNothing)
{
    run(id->signOut());
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_FALSE(id->account());
    EXPECT_FALSE(id->busy());
    EXPECT_TRUE(id->message().isEmpty());
}

TEST_F(AccountTest, SignOutWhoseLogoutTimesOutStillSignsOut)
{
    signInFromKeyring();
    service.hold.insert(QStringLiteral("logout"));
    bool done = false;
    auto task = test::markDone(id->signOut(), done);
    ASSERT_TRUE(test::pumpUntil([&] { return service.count(QStringLiteral("logout")) == 1; }));
    // The account is already gone while the logout still waits for its answer; the local sign-out
    // does not depend on the service.
    EXPECT_FALSE(id->account());
    clock.advance(std::chrono::seconds(20));
    ASSERT_TRUE(test::pumpUntil([&] { return done; }));
    // The message admits that only this side is known to be signed out, since the service never
    // confirmed it.
    EXPECT_EQ(id->message(), IdentityIssue::signedOutLocally());
    EXPECT_FALSE(id->account());
}

TEST_F(AccountTest, SignOutWhoseLogoutIsCutOffStillSaysSo)
{
    signInFromKeyring();
    service.brokenOff.insert(QStringLiteral("logout"));
    run(id->signOut());
    // The logout is sent once and not repeated after the broken reply.
    EXPECT_EQ(service.count(QStringLiteral("logout")), 1);
    EXPECT_EQ(id->message(), IdentityIssue::signedOutLocally());
    EXPECT_FALSE(id->account());
}

// The keyring item is removed before the service is told. If that fails, the sign-out stops there:
// a logout sent anyway would leave a dead token in the keyring that the next refresh would try to
// use.
TEST_F(AccountTest, SignOutThatCannotRemoveTheKeyringItemStaysSignedIn)
{
    signInFromKeyring();
    secrets.failRemoves = true;
    run(id->signOut());
    EXPECT_EQ(id->message(), IdentityIssue::cannotRemove());
    EXPECT_TRUE(id->account());
    EXPECT_EQ(service.count(QStringLiteral("logout")), 0);
}

TEST_F(AccountTest, ClientsNeedAConfirmedSession)
{
    // A stored token alone is not enough. Both clients are refused until a refresh has had the
    // token confirmed by the service.
    secrets.put(item(), service.issueToken().toUtf8());
    EXPECT_THROW(id->library(), IdentityIssue);
    try {
        id->settings();
        // Reached only when settings does not throw; without it the test would pass silently in
        // that case.
        ADD_FAILURE();
    } catch (const IdentityIssue& issue) {
        EXPECT_EQ(issue.errorDescription(), IdentityIssue::noSettings());
    }
    run(id->refresh());
    const QuenvarlinLibrary library = id->library();
    EXPECT_EQ(library.base(), service.server.url(QStringLiteral("/api/trelvack/library")));
    EXPECT_EQ(library.token(), QString::fromUtf8(*secrets.get(item())));
    const QuenvarlinSettings settings = id->settings();
    EXPECT_EQ(settings.endpoint(), service.server.url(QStringLiteral("/api/trelvack/sync")));
}

TEST_F(AccountTest, SessionCheckFollowsTheSignedInSession)
{
    signInFromKeyring();
    // The check is bound to the account and token of this moment and can be asked again at any
    // later time.
    const SessionCheck check = id->sessionCheck();
    run(id->refresh());
    EXPECT_TRUE(check()) << "the same account with the same token";

    // Another device switches the account while the request is on its way.
    service.onRequest = [&](const test::FakeAccountService::Request&) { service.subject = QStringLiteral("user-2"); };
    run(id->refresh());
    ASSERT_TRUE(id->account());
    EXPECT_EQ(id->account()->sub, QStringLiteral("user-2"));
    EXPECT_FALSE(check()) << "another account";
    service.onRequest = {};

    const SessionCheck second = id->sessionCheck();
    service.status[QStringLiteral("account")] = 401;
    run(id->refresh());
    EXPECT_FALSE(second()) << "after a 401";

    service.status.clear();
    // The comma operator finishes the sign-in before sessionCheck is called, so the check belongs
    // to the new session.
    const SessionCheck third = (signInFromKeyring(), id->sessionCheck());
    EXPECT_TRUE(third());
    run(id->signOut());
    EXPECT_FALSE(third()) << "after sign-out";

    const SessionCheck fourth = (signInFromKeyring(), id->sessionCheck());
    // The check outlives the account object, so it must answer false without reaching into what
    // has been destroyed.
    id.reset();
    EXPECT_FALSE(fourth()) << "after the account object is gone";
}

TEST_F(AccountTest, AccountStreamStartsWithTheCurrentValue)
{
    QList<std::optional<QString>> seen;
    QObject context;
    id->subscribeAccount(&context, [&](const std::optional<QuenvarlinAccount>& account) {
        seen.append(account ? std::optional<QString>(account->sub) : std::nullopt);
    });
    signInFromKeyring();
    run(id->signOut());
    // The first entry comes from subscribing, the second from the sign-in and the third from the
    // sign-out. An exact list also rules out repeated values in between.
    EXPECT_EQ(seen, (QList<std::optional<QString>>{std::nullopt, QStringLiteral("user-1"), std::nullopt}));
}

TEST_F(AccountTest, TellsWhenTheSessionLastsOnlyUntilExit)
{
    EXPECT_FALSE(id->sessionKeptInMemory());
    int changes = 0;
    QObject::connect(id.get(), &Observable::changed, [&] { ++changes; });
    secrets.setPersistent(false);
    EXPECT_TRUE(id->sessionKeptInMemory());
    EXPECT_EQ(changes, 1);
}

TEST_F(AccountTest, GoingAwayDuringARequestEndsItQuietly)
{
    signInFromKeyring();
    service.hold.insert(QStringLiteral("account"));
    auto task = id->refresh();
    ASSERT_TRUE(test::pumpUntil([&] { return service.count(QStringLiteral("account")) == 2; }));
    // The task handle outlives the object here. The pending request must be ended with it, or the
    // task would never become ready.
    id.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(task.isReady());
}

TEST(QuenvarlinAccount, OwnsItsCurrentAndFormerSubjects)
{
    const QuenvarlinAccount account{QStringLiteral("sub-a"), std::nullopt, {QStringLiteral("old-b"), QStringLiteral("old-c")}};
    EXPECT_TRUE(account.owns(QStringLiteral("sub-a")));
    EXPECT_TRUE(account.owns(QStringLiteral("old-b")));
    EXPECT_TRUE(account.owns(QStringLiteral("old-c")));
    EXPECT_FALSE(account.owns(std::nullopt));
    // Subjects are compared exactly, including upper and lower case.
    EXPECT_FALSE(account.owns(QStringLiteral("SUB-A")));
    // An empty subject belongs to nobody, just like an absent one.
    EXPECT_FALSE(account.owns(QString()));
}
