/*
 * Tests the one shared account object of the process and the rule that only it hands out the
 * session token, and only while an account is loaded. The fixture installs it over a fake keyring,
 * browser sign-in, account service and clock before each case and resets it afterwards. Most cases
 * change the keyring item directly, as another program could, and then ask for the token again. A
 * second keyring whose reads can be held back checks that an old answer arriving late does not
 * replace a newer session.
 */
#include "account/QuenvarlinID.h"
#include "account/SharedIdentity.h"
#include "testsupport/FakePlatform.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/FakeWebAuthentication.h"
#include "testsupport/ManualClock.h"

#include "account/tests/FakeAccountService.h"

#include <QCoroSignal>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// A keyring over the session bus: a read answers what the item held when it
// was asked, but only when the test lets it.
class SlowSecretStore final : public SecretStore {
    Q_OBJECT
public:
    test::FakeSecretStore inner;
    // Looked at after the inner read has already taken its answer, so a held read keeps what the
    // item held when asked, even if it changes meanwhile.
    bool holdReads = false;

    QCoro::Task<ReadResult> read(SecretItem item) override
    {
        const ReadResult answer = co_await inner.read(std::move(item));
        // Waits for the next emission of the signal, so one release() lets go of every read
        // waiting at that moment and none begun later.
        if (holdReads)
            co_await qCoro(this, &SlowSecretStore::released);
        co_return answer;
    }
    QCoro::Task<Status> write(SecretItem item, QByteArray data) override
    {
        // Writes and removals are not held, so a sign-out and a new sign-in can finish while an
        // old read is still waiting.
        co_return co_await inner.write(std::move(item), std::move(data));
    }
    QCoro::Task<Status> remove(SecretItem item) override { co_return co_await inner.remove(std::move(item)); }
    bool persistent() const override { return true; }
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

// Turns a refusal into none and checks on the way that it carries the same message whatever its
// cause. An exception of another type passes through and fails the test.
std::optional<QString> tokenOf(const QuenvarlinID& id)
{
    try {
        return id.token();
    } catch (const MolvikSessionError& error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Sign in with Quenvarlin to continue."));
        return std::nullopt;
    }
}

template <typename Store> struct SharedFixture : ::testing::Test {
    test::ManualClock clock;
    Store secrets;
    test::FakeWebAuthentication web;
    test::FakeAccountService service;

    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        // Refused when backends are installed already, so each case depends on the reset in the
        // previous one's TearDown.
        ASSERT_TRUE(QuenvarlinID::installShared(clock, secrets, web, service.service()));
    }
    // The shared object was given the fixture's own members, so it is reset here, while they still
    // exist.
    void TearDown() override { QuenvarlinID::resetSharedForTests(); }

    QuenvarlinID& id() { return QuenvarlinID::shared(); }
    // Builds a SessionKey only to learn the item's names, so tests can reach the same item as the
    // account object.
    SecretItem item() { return SessionKey(id().app(), secrets).query(); }

    static void run(QCoro::Task<> task) { test::runToEnd(std::move(task)); }
};

struct SharedIdentityTest : SharedFixture<test::FakeSecretStore> {
    // A session left in the keyring, confirmed by the launch's refresh.
    QString signInFromKeyring()
    {
        // The token is issued by the fake service, so the refresh can confirm it and load the
        // account; the item must be in place before that refresh.
        const QString token = service.issueToken();
        secrets.put(item(), token.toUtf8());
        run(id().refresh());
        EXPECT_TRUE(id().account());
        return token;
    }
};

} // namespace

TEST_F(SharedIdentityTest, TheSharedObjectIsMadeOnceOverThisApplication)
{
    QuenvarlinID& first = QuenvarlinID::shared();
    EXPECT_EQ(&first, &QuenvarlinID::shared());
    EXPECT_TRUE(first.isShared());
    EXPECT_EQ(first.app(), QuenvarlinApp::vennaro());
    EXPECT_FALSE(first.account());
    // The backends are given once.
    test::ManualClock otherClock;
    // A second install is refused and reported with false.
    EXPECT_FALSE(QuenvarlinID::installShared(otherClock, secrets, web, service.service()));
}

TEST_F(SharedIdentityTest, HandsOutTheKeyringTokenOnlyOnceTheAccountIsLoaded)
{
    const QString token = service.issueToken();
    secrets.put(item(), token.toUtf8());
    // Counted before the call, to show that the refusal comes without a single keyring read.
    const int readsBefore = secrets.reads;
    // Right after launch: the item exists but no account record is loaded,
    // and the keyring is not even asked.
    EXPECT_EQ(tokenOf(id()), std::nullopt);
    EXPECT_EQ(secrets.reads, readsBefore);

    run(id().refresh());
    ASSERT_TRUE(id().account());
    EXPECT_EQ(tokenOf(id()), token);
}

TEST_F(SharedIdentityTest, AnotherAccountObjectNeverHandsOutATokenEvenSignedIn)
{
    signInFromKeyring();
    // Same application, keyring and service as the shared object, and signed in by its own
    // refresh. Not being the shared one is then the only reason left for the refusal.
    QuenvarlinID other(QuenvarlinApp::vennaro(service.service()), clock, secrets, web);
    run(other.refresh());
    ASSERT_TRUE(other.account());
    EXPECT_FALSE(other.isShared());
    EXPECT_EQ(tokenOf(other), std::nullopt);
    EXPECT_TRUE(tokenOf(id()));
}

TEST_F(SharedIdentityTest, RefusesWhateverTheKeyringHoldsUnlessItIsAWholeToken)
{
    const QString token = signInFromKeyring();
    struct Case {
        const char* name;
        std::optional<QByteArray> stored; // none: the item was deleted elsewhere
        bool failReads = false;
    };
    // Several literals are split before "en" because a hex escape takes in every hex digit that
    // follows: "\xa0en" would read the e as part of the number. The last case stores a whole
    // token, so only the failing read can cause its refusal.
    const Case cases[] = {
        {"deleted by another program", std::nullopt},
        {"empty", QByteArray()},
        {"leading space", " " + token.toUtf8()},
        {"trailing space", token.toUtf8() + " "},
        {"final newline", token.toUtf8() + "\n"},
        {"inner tab", "tok\ten"},
        {"no-break space", "tok\xc2\xa0" "en"},
        {"line separator", "tok\xe2\x80\xa8" "en"},
        {"control character", "tok\x01" "en"},
        {"not UTF-8", "tok\xff\xfe"},
        {"keyring fails", token.toUtf8(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        secrets.failReads = c.failReads;
        if (c.stored)
            secrets.put(item(), *c.stored);
        else
            run([](test::FakeSecretStore& s, SecretItem i) -> QCoro::Task<> { co_await s.remove(i); }(secrets, item()));
        // The refusal concerns this call only. The account stays loaded and no message appears, so
        // one bad read does not sign the user out.
        EXPECT_EQ(tokenOf(id()), std::nullopt);
        // The account object itself is untouched.
        EXPECT_TRUE(id().account());
        EXPECT_TRUE(id().message().isEmpty());
    }
    // The last case left reads failing, which would hide the result of the next check.
    secrets.failReads = false;
    secrets.put(item(), "tøken-ü");
    EXPECT_EQ(tokenOf(id()), QStringLiteral("tøken-ü")) << "non-ASCII text is returned unchanged";
}

TEST_F(SharedIdentityTest, ReadsTheKeyringOnEveryCall)
{
    signInFromKeyring();
    const int before = secrets.reads;
    const auto first = tokenOf(id());
    secrets.put(item(), "replaced-token");
    EXPECT_EQ(tokenOf(id()), QStringLiteral("replaced-token"));
    EXPECT_TRUE(first);
    // One read for each of the two calls. An answer from memory would have missed the replacement
    // made between them.
    EXPECT_EQ(secrets.reads, before + 2);
}

TEST_F(SharedIdentityTest, AKeyringReadThatNeverAnswersHoldsUpNoLaterOne)
{
    const QString token = signInFromKeyring();
    secrets.holdReads = true;
    EXPECT_EQ(tokenOf(id()), token) << "the item as last seen";
    // Later reads answer at once, while the one begun above stays open. Two more tokens follow, to
    // show that it blocks neither the next call nor the one after.
    secrets.holdReads = false;
    for (const char* next : {"replaced-token", "third-token"}) {
        secrets.put(item(), next);
        EXPECT_EQ(tokenOf(id()), QString::fromLatin1(next));
    }
}

TEST_F(SharedIdentityTest, SigningOutOrAnEmptySubjectEndsTheTokens)
{
    signInFromKeyring();
    run(id().signOut());
    EXPECT_EQ(tokenOf(id()), std::nullopt);

    // Set before the sign-in because the account record is loaded during it. The account does load
    // this time, so the missing token is due to the subject and not to a missing account.
    service.subject = QString();
    signInFromKeyring();
    ASSERT_TRUE(id().account());
    EXPECT_TRUE(id().account()->sub.isEmpty());
    EXPECT_EQ(tokenOf(id()), std::nullopt);
}

TEST_F(SharedIdentityTest, InstallsFromThePlatform)
{
    // SetUp has already installed the fakes one by one, and a second install is refused until this
    // reset.
    QuenvarlinID::resetSharedForTests();
    test::FakePlatform platform;
    ASSERT_TRUE(QuenvarlinID::installShared(platform.platform()));
    EXPECT_TRUE(QuenvarlinID::sharedInstalled());
    EXPECT_TRUE(QuenvarlinID::shared().isShared());
    // The platform's hand-off reaches only a waiting sign-in of its scheme.
    const Platform ports = platform.platform();
    const QString callback = QStringLiteral("trelvack://signin?code=x");
    // No sign-in is waiting yet, so even a callback with the right scheme is turned away.
    EXPECT_FALSE(ports.deliverSignIn(callback));
    std::optional<WebAuthentication::Result> result;
    // A QCoro task runs at once up to its first wait, so the sign-in is already waiting when the
    // next lines deliver callbacks to it.
    auto waiting = [](WebAuthentication& web, std::optional<WebAuthentication::Result>& out) -> QCoro::Task<> {
        out = co_await web.start(QUrl(QStringLiteral("https://id.quenvarlin.test/authorize")), QStringLiteral("trelvack"));
    }(*ports.webAuth, result);
    EXPECT_FALSE(ports.deliverSignIn(QStringLiteral("other://signin?code=x")));
    // The scheme has to match exactly, including case. The two refused deliveries leave the
    // sign-in waiting, so the right callback still reaches it.
    EXPECT_FALSE(ports.deliverSignIn(QStringLiteral("TRELVACK://signin?code=x")));
    EXPECT_TRUE(ports.deliverSignIn(callback));
    ASSERT_TRUE(test::pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->callback, callback);
}

namespace {
struct SlowKeyringTest : SharedFixture<SlowSecretStore> {};
} // namespace

TEST_F(SlowKeyringTest, AnEarlierReadNeverUndoesALaterSignIn)
{
    // Signed in with token A from the keyring.
    const QString first = service.issueToken();
    secrets.inner.put(item(), first.toUtf8());
    run(id().refresh());
    ASSERT_TRUE(id().account());

    // The keyring is slow now: the call answers what this object last saw and
    // asks again in the background.
    secrets.holdReads = true;
    // Starts a background read that takes token A now and then waits. This is the late answer the
    // rest of the case is about.
    EXPECT_EQ(tokenOf(id()), first);

    // Meanwhile the user signs out and in again, which stores token B.
    run(id().signOut());
    // Stands in for the browser: approves the page at the fake service and returns the callback
    // address. It must be set before signIn() opens the page.
    web.setScript([this](const QUrl& page, const QString&) { return web.callback(service.approve(page)); });
    run(id().signIn());
    ASSERT_TRUE(id().account());
    const std::optional<QByteArray> stored = secrets.inner.get(item());
    ASSERT_TRUE(stored);
    const QString second = QString::fromUtf8(*stored);
    // If both tokens were equal, the final check could not tell a restored A from B.
    ASSERT_NE(second, first);

    // The read begun before then answers A: it must not bring A back.
    secrets.release();
    // Lets the freed read and whatever it queued run through, so that a late A would have had its
    // chance to do harm before the check.
    QCoreApplication::processEvents();
    // Reads are still held here, so the answer is what the object last saw and not a fresh look at
    // the keyring, which would hide a mistake.
    EXPECT_EQ(tokenOf(id()), second);
    secrets.holdReads = false;
    // The check above began another held read; this lets it end before the fixture is taken down.
    secrets.release();
}

#include "SharedIdentityTest.moc"
