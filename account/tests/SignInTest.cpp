/*
 * Checks the sign-in from its random values to the stored token. The first tests give
 * SignInAttempt page and callback addresses and compare the verdicts. The SignInTest cases then
 * run whole sign-ins of a QuenvarlinID against a fake service, browser and keyring: a start
 * request, the page, its callback, an exchange request, and the token written to the keyring. Each
 * failure case breaks one link of that chain and expects its message, no account and an empty
 * keyring. The last test drives BrowserWebAuthentication alone, through delivery, both ways of
 * cancelling and a page that does not open.
 */
#include "account/QuenvarlinID.h"
#include "account/QuenvarlinLibrary.h"
#include "account/SignIn.h"
#include "platform/linux/BrowserWebAuthentication.h"

#include "account/tests/AccountFixture.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace molvik;
using Outcome = WebAuthentication::Result::Outcome;

namespace {

// The attempts made from this service send nothing; it supplies what a page is checked against.
// Its host has to agree with the one goodPage() spells out, or even the untouched page would be
// refused.
const QuenvarlinService kService = QuenvarlinService::loopbackForTests(1, test::FakeAccountService::kIdHost);

// Verifier and state are fixed and of the same length as random ones, 43 characters, so a case can
// find them in an address and swap them for a wrong value of equal length.
SignInAttempt attempt()
{
    return SignInAttempt{QuenvarlinApp::vennaro(kService), QStringLiteral("v").repeated(43), QStringLiteral("s").repeated(43)};
}

QUrl goodPage(const SignInAttempt& a)
{
    return QUrl(QStringLiteral("https://id.quenvarlin.test/authorize?response_type=code&redirect_uri=trelvack%3A%2F%2Fsignin") +
                QStringLiteral("&state=") + a.state + QStringLiteral("&code_challenge_method=S256&code_challenge=") +
                a.challenge());
}

} // namespace

TEST(SignInAttempt, RandomValuesAndChallenge)
{
    // 43 characters are what 32 bytes give in base64url without padding: 256 bits at 6 bits a
    // character make 42.67, rounded up.
    const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const SignInAttempt a = SignInAttempt::make(QuenvarlinApp::vennaro());
        EXPECT_TRUE(alphabet.match(a.verifier).hasMatch()) << a.verifier.toStdString();
        EXPECT_TRUE(alphabet.match(a.state).hasMatch()) << a.state.toStdString();
        EXPECT_TRUE(alphabet.match(a.challenge()).hasMatch());
        seen.insert(a.verifier);
        seen.insert(a.state);
    }
    // 50 rounds add two values each. A set drops duplicates, so a repeated value, or a state equal
    // to some verifier, would leave fewer than 100.
    EXPECT_EQ(seen.size(), 100) << "no two attempts share a verifier or a state";
    // The S256 example of the PKCE standard.
    EXPECT_EQ(SignInAttempt::challengeOf(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(SignInAttempt, ChecksTheSignInPage)
{
    const SignInAttempt a = attempt();
    const QString good = goodPage(a).toString(QUrl::FullyEncoded);
    // Works on a copy, as replace() edits the string in place and every case starts from the same
    // good page. A text that is not found leaves the page good, which makes a refused case fail
    // rather than pass for nothing.
    const auto with = [&](const QString& from, const QString& to) { return QString(good).replace(from, to); };
    struct Case {
        const char* name;
        QString page;
        bool accepted;
    };
    // QUrl lowers scheme and host while parsing, so the two cases in capitals can be refused only
    // by a check of the text as written. Port 443 is the https default, yet spelling it out is
    // refused too. Unknown items and a missing path are let through, but a second state is not,
    // even with the right value.
    const Case cases[] = {
        {"as asked", good, true},
        {"extra items", good + QStringLiteral("&client_id=x&prompt=login"), true},
        {"explicit port", with(QStringLiteral("test/"), QStringLiteral("test:443/")), false},
        {"user", with(QStringLiteral("https://"), QStringLiteral("https://eve@")), false},
        {"password", with(QStringLiteral("https://"), QStringLiteral("https://eve:pw@")), false},
        {"fragment", good + QStringLiteral("#x"), false},
        {"plain http", with(QStringLiteral("https://"), QStringLiteral("http://")), false},
        {"scheme in capitals", with(QStringLiteral("https://"), QStringLiteral("HTTPS://")), false},
        {"host in capitals", with(QStringLiteral("id.quenvarlin"), QStringLiteral("ID.quenvarlin")), false},
        {"no path", with(QStringLiteral("/authorize"), QString()), true},
        {"other host", with(QStringLiteral("id.quenvarlin.test"), QStringLiteral("evil.test")), false},
        {"sub-host", with(QStringLiteral("id.quenvarlin.test"), QStringLiteral("id.quenvarlin.test.evil.test")), false},
        {"second state", good + QStringLiteral("&state=") + a.state, false},
        {"method plain", with(QStringLiteral("S256"), QStringLiteral("plain")), false},
        {"method lower case", with(QStringLiteral("S256"), QStringLiteral("s256")), false},
        {"response token", with(QStringLiteral("response_type=code"), QStringLiteral("response_type=token")), false},
        {"no response type", with(QStringLiteral("response_type=code&"), QString()), false},
        {"other redirect", with(QStringLiteral("trelvack%3A%2F%2Fsignin"), QStringLiteral("trelvack%3A%2F%2Fother")), false},
        {"other state", with(a.state, QStringLiteral("t").repeated(43)), false},
        {"other challenge", with(a.challenge(), QStringLiteral("c").repeated(43)), false},
        {"relative", QStringLiteral("/authorize?response_type=code"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(a.accepts(c.page), c.accepted) << c.name;
        if (!c.accepted) {
            try {
                // accepts() and validate() have to agree: for each refused page this call must
                // throw, and reaching the next line is the failure.
                a.validate(c.page);
                ADD_FAILURE() << c.name;
            } catch (const IdentityIssue& issue) {
                EXPECT_EQ(issue.errorDescription(), IdentityIssue::badPage());
            }
        }
    }
}

TEST(SignInAttempt, ChecksTheCallback)
{
    const SignInAttempt a = attempt();
    const QString s = a.state;
    struct Case {
        const char* name;
        QString callback;
        QString code; // empty: refused
    };
    // The code comes back decoded, a%2Fb as a/b. That address is joined with + because arg() would
    // take the %2 in it for a place marker. In the case of two states arg() fills both %1 with the
    // right value, so it is the repetition that gets refused.
    const Case cases[] = {
        {"plain", QStringLiteral("trelvack://signin?code=abc&state=") + s, QStringLiteral("abc")},
        {"path slash", QStringLiteral("trelvack://signin/?state=%1&code=abc").arg(s), QStringLiteral("abc")},
        {"encoded code", QStringLiteral("trelvack://signin?code=a%2Fb&state=") + s, QStringLiteral("a/b")},
        {"other scheme", QStringLiteral("ai.quenvarlin.vennaro://signin?code=abc&state=") + s, {}},
        {"scheme in capitals", QStringLiteral("TRELVACK://signin?code=abc&state=") + s, {}},
        {"host in capitals", QStringLiteral("trelvack://SignIn?code=abc&state=") + s, {}},
        {"longer host", QStringLiteral("trelvack://signins?code=abc&state=") + s, {}},
        {"other host", QStringLiteral("trelvack://login?code=abc&state=") + s, {}},
        {"other path", QStringLiteral("trelvack://signin/x?code=abc&state=") + s, {}},
        {"port", QStringLiteral("trelvack://signin:1?code=abc&state=") + s, {}},
        {"user", QStringLiteral("trelvack://u@signin?code=abc&state=") + s, {}},
        {"fragment", QStringLiteral("trelvack://signin?code=abc&state=%1#f").arg(s), {}},
        {"other state", QStringLiteral("trelvack://signin?code=abc&state=x"), {}},
        {"no state", QStringLiteral("trelvack://signin?code=abc"), {}},
        {"two states", QStringLiteral("trelvack://signin?code=abc&state=%1&state=%1").arg(s), {}},
        {"two codes", QStringLiteral("trelvack://signin?code=abc&code=abd&state=") + s, {}},
        {"empty code", QStringLiteral("trelvack://signin?code=&state=") + s, {}},
        {"no code", QStringLiteral("trelvack://signin?state=") + s, {}},
        {"error beside a code", QStringLiteral("trelvack://signin?code=abc&error=denied&state=") + s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const QString code = a.code(c.callback);
            // A refused case has an empty expected code, so a code that comes back fails here. An
            // accepted case that throws fails in the handler, where the expected code must be
            // empty.
            EXPECT_EQ(code, c.code);
        } catch (const IdentityIssue& issue) {
            EXPECT_TRUE(c.code.isEmpty());
            EXPECT_EQ(issue.errorDescription(), IdentityIssue::badCallback());
        }
    }
}

namespace {

// By default the fake browser approves the page as soon as it is shown, so a sign-in runs through
// without waiting. Tests that need the page to stay open replace the script with an empty one.
struct SignInTest : test::AccountFixture {
    void SetUp() override
    {
        AccountFixture::SetUp();
        // The user signs in on whatever page the service sent.
        web.setScript([this](const QUrl& page, const QString&) { return web.callback(service.approve(page)); });
    }
    // What has to hold after any sign-in that did not finish: no account, not busy, nothing left
    // in the keyring, and library() throwing instead of giving out a client.
    void expectSignedOut()
    {
        EXPECT_FALSE(id->account());
        EXPECT_FALSE(id->busy());
        EXPECT_FALSE(secrets.get(item()));
        EXPECT_THROW(id->library(), IdentityIssue);
    }
};

} // namespace

TEST_F(SignInTest, SignsInWithTheExchangeReply)
{
    run(id->signIn());
    ASSERT_TRUE(id->account());
    EXPECT_EQ(id->account()->sub, QStringLiteral("user-1"));
    EXPECT_EQ(id->account()->formerSubs, QStringList{QStringLiteral("old-1")});
    EXPECT_TRUE(id->message().isEmpty());
    EXPECT_FALSE(id->busy());
    ASSERT_TRUE(secrets.get(item()));
    // The stored bytes are compared with the tokens the service itself counts as valid, so the
    // test needs no fixed token value.
    EXPECT_TRUE(service.validTokens.contains(QString::fromUtf8(*secrets.get(item()))));
    EXPECT_EQ(web.schemes, QStringList{QStringLiteral("trelvack")});

    // ASSERT rather than EXPECT, as the two requests are read by index below.
    ASSERT_EQ(service.requests().size(), 2) << "no account request follows";
    const auto start = service.requests()[0];
    EXPECT_EQ(start.target, "/api/trelvack/auth/start");
    EXPECT_EQ(start.header("content-type"), "application/json");
    EXPECT_TRUE(start.header("authorization").isEmpty());
    const auto exchange = service.requests()[1];
    EXPECT_EQ(exchange.target, "/api/trelvack/auth/exchange");
    EXPECT_TRUE(exchange.header("authorization").isEmpty());
    const QJsonObject body = QJsonDocument::fromJson(exchange.body).object();
    EXPECT_EQ(body.value(QStringLiteral("redirect")).toString(), QStringLiteral("trelvack://signin"));
    // keys() returns the names sorted, so the list is in alphabetical order. Comparing all of them
    // also shows that nothing beyond these four fields is sent.
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("code"), QStringLiteral("redirect"), QStringLiteral("state"),
                                        QStringLiteral("verifier")}));
    EXPECT_NO_THROW(id->library());

    // Signed in: a second sign-in changes nothing and sends nothing.
    run(id->signIn());
    EXPECT_EQ(service.requests().size(), 2);
    EXPECT_EQ(web.pages.size(), 1);
}

TEST_F(SignInTest, MapsEachFailure)
{
    using Service = test::FakeAccountService;
    // One way to fail: arrange changes the fakes before the sign-in, message is what the user is
    // told, and pageShown says whether the browser was reached before things went wrong.
    struct Case {
        const char* name;
        std::function<void(Service&, test::FakeWebAuthentication&, test::FakeSecretStore&)> arrange;
        QString message;
        bool pageShown;
    };
    const auto on = [](const char* word, int status) {
        return [word, status](Service& s, test::FakeWebAuthentication&, test::FakeSecretStore&) {
            s.status[QString::fromLatin1(word)] = status;
        };
    };
    // The result is captured by value twice, since the script keeps it after arrange has returned.
    const auto browser = [](WebAuthentication::Result result) {
        return [result](Service&, test::FakeWebAuthentication& w, test::FakeSecretStore&) {
            w.setScript([result](const QUrl&, const QString&) { return result; });
        };
    };
    const auto exchangeBody = [](QByteArray body) {
        return [body](Service& s, test::FakeWebAuthentication&, test::FakeSecretStore&) {
            s.body[QStringLiteral("exchange")] = body;
        };
    };
    const QString unavailable = IdentityIssue::unavailable();
    const QString incomplete = IdentityIssue::incomplete();
    const QString missing = QStringLiteral("The data couldn’t be read because it is missing.");
    // The cases follow the order of a sign-in. Up to the page check nothing may be shown, so a
    // page on a foreign host has to be refused before it opens. At the start request 404, 405 and
    // 503 mean unavailable, while 401 and 500 give the general message. A user who cancels gets no
    // message at all.
    const Case cases[] = {
        {"start 404", on("start", 404), unavailable, false},
        {"start 405", on("start", 405), unavailable, false},
        {"start 503", on("start", 503), unavailable, false},
        {"start 401", on("start", 401), incomplete, false},
        {"start 500", on("start", 500), incomplete, false},
        {"start redirect",
         [](Service& s, auto&, auto&) { s.redirectTo[QStringLiteral("start")] = "https://id.quenvarlin.test/x"; },
         incomplete, false},
        {"start without url", [](Service& s, auto&, auto&) { s.body[QStringLiteral("start")] = "{}"; }, missing, false},
        {"page on another host",
         [](Service& s, auto&, auto&) {
             s.tamperPage = [](QString page) { return page.replace(QStringLiteral("id.quenvarlin.test"), QStringLiteral("evil.test")); };
         },
         IdentityIssue::badPage(), false},
        {"page not opened", browser({Outcome::NotStarted, {}, {}}), IdentityIssue::pageNotOpened(), true},
        {"browser error", browser({Outcome::Failed, {}, QStringLiteral("The browser went away.")}),
         QStringLiteral("The browser went away."), true},
        {"interrupted", browser({Outcome::Interrupted, {}, {}}), IdentityIssue::interrupted(), true},
        {"user cancelled", browser({Outcome::Cancelled, {}, {}}), QString(), true},
        {"callback with error",
         [](Service& s, test::FakeWebAuthentication& w, auto&) {
             w.setScript([&s](const QUrl& page, const QString&) {
                 QUrl url = s.approve(page);
                 // Code and state stay valid here; the added error alone has to make the callback
                 // fail.
                 url.setQuery(url.query() + QStringLiteral("&error=denied"));
                 return test::FakeWebAuthentication::callback(url);
             });
         },
         IdentityIssue::badCallback(), true},
        {"exchange 401", on("exchange", 401), incomplete, true},
        {"exchange 503", on("exchange", 503), unavailable, true},
        {"exchange without sub", exchangeBody("{\"token\":\"t\",\"formerSubs\":[]}"), missing, true},
        {"exchange without formerSubs", exchangeBody("{\"token\":\"t\",\"sub\":\"u\"}"), missing, true},
        {"exchange without token", exchangeBody("{\"sub\":\"u\",\"formerSubs\":[]}"), missing, true},
        {"exchange with empty sub", exchangeBody("{\"token\":\"t\",\"sub\":\"\",\"formerSubs\":[]}"),
         IdentityIssue::invalidSignIn(), true},
        {"exchange with empty token", exchangeBody("{\"token\":\"\",\"sub\":\"u\",\"formerSubs\":[]}"),
         IdentityIssue::invalidSignIn(), true},
        {"keyring refuses", [](auto&, auto&, test::FakeSecretStore& k) { k.failWrites = true; },
         IdentityIssue::cannotStore(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own service, browser and keyring, so nothing set by one reaches the
        // next. The identity is declared after them because it refers to them and must be
        // destroyed first.
        Service fresh;
        ASSERT_TRUE(fresh.listen());
        test::FakeWebAuthentication browserDouble;
        browserDouble.setScript([&](const QUrl& page, const QString&) { return browserDouble.callback(fresh.approve(page)); });
        test::FakeSecretStore keyring;
        QuenvarlinID identity(QuenvarlinApp::vennaro(fresh.service()), clock, keyring, browserDouble);
        // After the default script above, so that a case can replace it.
        c.arrange(fresh, browserDouble, keyring);
        run(identity.signIn());
        EXPECT_EQ(identity.message(), c.message);
        EXPECT_FALSE(identity.busy());
        EXPECT_FALSE(identity.account());
        EXPECT_EQ(keyring.count(), 0);
        EXPECT_EQ(!browserDouble.pages.isEmpty(), c.pageShown);
    }
}

TEST_F(SignInTest, CancellingTheWaitingPageEndsQuietly)
{
    // With an empty script the page stays open and the sign-in waits on it until something ends
    // it.
    web.setScript({});
    bool done = false;
    auto task = test::markDone(id->signIn(), done);
    ASSERT_TRUE(test::pumpUntil([&] { return id->authorizing(); }));
    EXPECT_TRUE(id->busy());
    run(id->refresh()); // refused while busy
    id->cancelSignIn();
    ASSERT_TRUE(test::pumpUntil([&] { return done; }));
    EXPECT_TRUE(id->message().isEmpty());
    EXPECT_FALSE(id->authorizing());
    expectSignedOut();
    EXPECT_EQ(service.count(QStringLiteral("exchange")), 0);
}

TEST_F(SignInTest, AStartThatNeverAnswersTimesOut)
{
    service.hold.insert(QStringLiteral("start"));
    bool done = false;
    auto task = test::markDone(id->signIn(), done);
    // The clock may move only once the request has arrived. Advanced earlier, it could pass before
    // the timeout is set, and nothing would then end the wait.
    ASSERT_TRUE(test::pumpUntil([&] { return service.count(QStringLiteral("start")) == 1; }));
    clock.advance(std::chrono::seconds(20));
    ASSERT_TRUE(test::pumpUntil([&] { return done; }));
    EXPECT_EQ(id->message(), QStringLiteral("The request timed out."));
    expectSignedOut();
    EXPECT_TRUE(web.pages.isEmpty());
}

TEST_F(SignInTest, GoingAwayWhileThePageWaitsEndsQuietly)
{
    web.setScript({});
    auto task = id->signIn();
    ASSERT_TRUE(test::pumpUntil([&] { return id->authorizing(); }));
    id.reset();
    // Checked without running the event loop again: destroying the identity has to finish its
    // waiting task on the spot.
    EXPECT_TRUE(task.isReady());
    EXPECT_FALSE(web.waiting());
}

namespace {
// Runs up to its first wait inside the call, as QCoro tasks start at once, so the test can look at
// the opened page right after it. The browser and the result are held by reference and must
// outlive the task.
QCoro::Task<> collect(WebAuthentication& web, std::optional<WebAuthentication::Result>& out, CancelToken token)
{
    out = co_await web.start(QUrl(QStringLiteral("https://id.quenvarlin.test/authorize")), QStringLiteral("trelvack"),
                             token);
}
} // namespace

TEST(BrowserWebAuthentication, TakesOnlyTheCallbackOfTheWaitingSignIn)
{
    QList<QUrl> opened;
    bool opens = true;
    BrowserWebAuthentication browser([&](const QUrl& url) {
        opened.append(url);
        return opens;
    });
    const QString callback = QStringLiteral("trelvack://signin?code=c&state=s");
    EXPECT_FALSE(browser.deliver(callback)) << "nothing waits";

    std::optional<WebAuthentication::Result> result;
    auto first = collect(browser, result, {});
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(browser.waiting());
    // Deliveries that do not match leave the sign-in waiting, so the right callback can still
    // arrive after them.
    EXPECT_FALSE(browser.deliver(QStringLiteral("molvik://remote"))) << "another scheme";
    EXPECT_FALSE(browser.deliver(QStringLiteral("TRELVACK://signin?code=c&state=s"))) << "the scheme as written";
    EXPECT_FALSE(result);
    EXPECT_TRUE(browser.deliver(callback));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::Callback);
    EXPECT_EQ(result->callback, callback);
    EXPECT_FALSE(browser.deliver(callback)) << "taken once";

    result.reset();
    auto second = collect(browser, result, {});
    browser.cancel();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::Cancelled);

    result.reset();
    // The second way to cancel: through the caller's own token instead of the browser's cancel().
    // Both have to end in the same outcome, with the result set by the time the call returns.
    CancelSource owner;
    auto third = collect(browser, result, owner.token());
    owner.cancel();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::Cancelled);

    result.reset();
    // From here on the opener reports failure. The task has to finish at once with NotStarted and
    // leave nothing waiting for a callback.
    opens = false;
    auto fourth = collect(browser, result, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::NotStarted);
    EXPECT_FALSE(browser.waiting());
}
