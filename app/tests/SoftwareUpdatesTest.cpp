/*
 * Tests the way from a build's feed settings to an offered update: whether the settings permit
 * updates, when an updater is created, how a signed feed is judged against the running version,
 * and how a FeedUpdater fetches it over TLS and reports in its window. Signer builds the feeds for
 * both the plain evaluation tests and the network tests. The network tests share a fixture whose
 * manual clock and in-memory defaults decide when an automatic check is due, and whose loopback
 * server records the requests. A check ends in the event loop, so they pump it until checking() is
 * false before reading the outcome.
 */
#include "app/SoftwareUpdates.h"
#include "app/updates/FeedUpdater.h"
#include "app/updates/UpdateWindow.h"
#include "testsupport/EventLoop.h"
#include "testsupport/LoopbackHttpServer.h"
#include "testsupport/LoopbackTls.h"
#include "testsupport/ManualClock.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSslKey>

#include <gtest/gtest.h>
#include <sodium.h>

using namespace molvik;
using test::LoopbackHttpServer;

namespace {

// Base64 of 32 bytes is 44 characters, so the cases below can split it at 20 and still have key
// text on both sides.
const QString kKey32 = QString::fromLatin1(QByteArray(32, '\x07').toBase64());

// An invalid QVariant leaves its key out of the map, so passing {} means "missing", while a value
// such as 42 means "present but of the wrong type".
QVariantMap info(const QVariant& feed, const QVariant& key)
{
    QVariantMap map;
    if (feed.isValid())
        map.insert(SoftwareUpdates::feedKey, feed);
    if (key.isValid())
        map.insert(SoftwareUpdates::publicKeyKey, key);
    return map;
}

TEST(SoftwareUpdates, ConfiguredOnlyWithAnHttpsFeedAndAThirtyTwoByteKey)
{
    const QString feed = QStringLiteral("https://updates.example.org/feed.json");
    struct Case {
        const char* name;
        SoftwareUpdates::Info info;
        bool configured;
    };
    // The 31 and 33 byte keys sit on either side of the one accepted length. The line break and
    // space cases still hold a full 32 byte key: a decoder that skips foreign characters, as
    // QByteArray::fromBase64 does by default, would accept them, so these cases hold the check to
    // strict decoding.
    const Case cases[] = {
        {"no dictionary", std::nullopt, false},
        {"empty", QVariantMap{}, false},
        {"no feed", info({}, kKey32), false},
        {"feed not a string", info(42, kKey32), false},
        {"plain http", info(QStringLiteral("http://updates.example.org/feed.json"), kKey32), false},
        {"scheme in capitals still https", info(QStringLiteral("HTTPS://updates.example.org/f"), kKey32), true},
        {"not a URL", info(QStringLiteral("https://exa mple.org/%zz"), kKey32), false},
        {"no key", info(feed, {}), false},
        {"31 bytes", info(feed, QString::fromLatin1(QByteArray(31, 'k').toBase64())), false},
        {"33 bytes", info(feed, QString::fromLatin1(QByteArray(33, 'k').toBase64())), false},
        {"line break", info(feed, kKey32.left(20) + QLatin1Char('\n') + kKey32.mid(20)), false},
        {"space", info(feed, kKey32.left(20) + QLatin1Char(' ') + kKey32.mid(20)), false},
        {"32 bytes", info(feed, kKey32), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SoftwareUpdates::configured(c.info), c.configured) << c.name;
}

TEST(SoftwareUpdates, ABuildWithoutAFeedOffersNoUpdates)
{
    EXPECT_FALSE(SoftwareUpdates::configured(SoftwareUpdates::buildInfo()));
}

// Counts into an int that the test owns, because the updater itself is handed over as a
// unique_ptr. The int must outlive the SoftwareUpdates object, so the test declares it first.
struct CountingUpdater : SoftwareUpdater {
    int* checks;
    explicit CountingUpdater(int* c) : checks(c) {}
    void checkForUpdates() override { ++*checks; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
};

TEST(SoftwareUpdates, StartsOnceWhenEnabledAndConfiguredAndChecksOnlyOnceStarted)
{
    int created = 0;
    int checks = 0;
    QByteArray givenKey;
    SoftwareUpdates updates(info(QStringLiteral("https://updates.example.org/feed.json"), kKey32),
                            [&](const QUrl&, const QByteArray& key) {
                                ++created;
                                givenKey = key;
                                return std::make_unique<CountingUpdater>(&checks);
                            });
    // Constructing the object is enough for shared() to return it; start() has not run yet.
    EXPECT_EQ(SoftwareUpdates::shared(), &updates);
    // Asking before start() must be harmless and must not be saved up: checks is still 1, not 2,
    // after the single check at the end.
    updates.check();
    EXPECT_EQ(checks, 0);

    // A disabled start creates nothing, yet it does not use up the one start: the enabled call
    // below on the same object still creates the updater.
    updates.start(false);
    EXPECT_EQ(created, 0);
    EXPECT_FALSE(updates.available());

    int announced = 0;
    QObject::connect(&updates, &Observable::changed, [&] { ++announced; });
    updates.start(true);
    // The repeated call must neither create a second updater nor announce a second change, so both
    // counters stay at 1.
    updates.start(true);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(updates.available());
    // The factory is given the decoded 32 bytes, not the Base64 text from the settings.
    EXPECT_EQ(givenKey, QByteArray(32, '\x07'));
    updates.check();
    EXPECT_EQ(checks, 1);
}

TEST(SoftwareUpdates, UnconfiguredNeverCreatesTheUpdater)
{
    int created = 0;
    SoftwareUpdates updates(info(QStringLiteral("http://updates.example.org/feed.json"), kKey32),
                            [&](const QUrl&, const QByteArray&) {
                                ++created;
                                // The factory returns null here, so available() would probably be
                                // false even if it were called; the created counter is what shows
                                // that the plain http feed stops start() before the factory.
                                return std::unique_ptr<SoftwareUpdater>();
                            });
    updates.start(true);
    EXPECT_EQ(created, 0);
    EXPECT_FALSE(updates.available());
    EXPECT_EQ(updates.controller(), nullptr);
}

// A signing key of the test's own and a feed built from entries it signs.
struct Signer {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    Signer()
    {
        // sodium_init() returns 0 the first time and 1 when the library is already set up, which
        // happens as soon as a second Signer is made, so both count as success. It has to come
        // before the key pair is generated.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
    }
    QByteArray key() const { return QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey); }

    // Signs the compact JSON bytes and sends those same bytes as Base64, so a reader can verify
    // exactly what was signed without having to write the JSON out again in the same form.
    QJsonObject entry(const QString& version, const QString& page = QStringLiteral("https://example.org/get"),
                      bool tamper = false) const
    {
        const QByteArray body = QJsonDocument(QJsonObject{{"version", version},
                                                          {"notes", QStringLiteral("Notes of %1").arg(version)},
                                                          {"page", page}})
                                    .toJson(QJsonDocument::Compact);
        // Sized up front because crypto_sign_detached() writes crypto_sign_BYTES bytes straight
        // into the buffer. The length has one fixed value, hence the null length argument.
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(body.constData()), body.size(), secretKey);
        // Flipping one bit keeps the signature's length and its Base64 form valid, so the entry
        // can be turned down by verification alone and not by an earlier format check.
        if (tamper)
            signature[0] = char(signature[0] ^ 1);
        return QJsonObject{{"entry", QString::fromLatin1(body.toBase64())},
                           {"signature", QString::fromLatin1(signature.toBase64())}};
    }
    // The signatures belong to the entries and the object around them is unsigned, so one feed can
    // mix good, tampered and foreign entries.
    static QByteArray feed(const QJsonArray& entries)
    {
        return QJsonDocument(QJsonObject{{"updates", entries}}).toJson();
    }
};

TEST(UpdateFeed, OffersTheNewestSignedEntryAboveTheRunningVersion)
{
    const Signer signer;
    const QVersionNumber running(1, 2, 0);
    struct Case {
        const char* name;
        QJsonArray entries;
        UpdateCheck::Outcome outcome;
        QString version;
    };
    // Versions compare segment by segment as numbers: 1.10 beats 1.3 because 10 is above 3, where
    // a text comparison would choose 1.3. A tampered 2.0 is passed over for a sound 1.4, but when
    // the tampered entry stands alone the check fails instead of claiming to be up to date. An
    // entry that is properly signed but unusable, through its page or its version, counts as no
    // offer and not as a failure.
    const Case cases[] = {
        {"newer signed", {signer.entry("1.3.0")}, UpdateCheck::Outcome::newer, "1.3.0"},
        {"newest of several", {signer.entry("1.2.5"), signer.entry("1.10"), signer.entry("1.3")},
         UpdateCheck::Outcome::newer, "1.10"},
        {"newest unsigned, next signed", {signer.entry("2.0", "https://example.org/get", true), signer.entry("1.4")},
         UpdateCheck::Outcome::newer, "1.4"},
        {"older and same", {signer.entry("1.1.9"), signer.entry("1.2.0")}, UpdateCheck::Outcome::upToDate, {}},
        {"no entries", {}, UpdateCheck::Outcome::upToDate, {}},
        {"newer with a bad signature", {signer.entry("1.3", "https://example.org/get", true)},
         UpdateCheck::Outcome::failed, {}},
        {"page not https", {signer.entry("1.3", "http://example.org/get")}, UpdateCheck::Outcome::upToDate, {}},
        {"version with letters", {signer.entry("1.3beta")}, UpdateCheck::Outcome::upToDate, {}},
    };
    for (const Case& c : cases) {
        const UpdateCheck check = evaluateFeed(Signer::feed(c.entries), signer.key(), running);
        EXPECT_EQ(check.outcome, c.outcome) << c.name;
        EXPECT_EQ(check.version, c.version) << c.name;
    }
    const UpdateCheck newer = evaluateFeed(Signer::feed({signer.entry("1.3.0")}), signer.key(), running);
    EXPECT_EQ(newer.notes, "Notes of 1.3.0");
    EXPECT_EQ(newer.page, QUrl("https://example.org/get"));

    // Signed with another key is no signature at all.
    const Signer other;
    // This entry is intact and its signature is genuine, but it was made with a different secret
    // key than the one matching signer.key().
    EXPECT_EQ(evaluateFeed(Signer::feed({other.entry("1.3")}), signer.key(), running).message,
              "The update feed carries no valid signature.");
    // Each input breaks at a different depth: text that is not JSON, JSON whose root is an array,
    // and a root object whose "updates" is not an array.
    for (const QByteArray& malformed : {QByteArray("not json"), QByteArray("[]"), QByteArray("{\"updates\":{}}")})
        EXPECT_EQ(evaluateFeed(malformed, signer.key(), running).message, "The update feed is not in the expected form.")
            << malformed.constData();
}

QSslConfiguration serverTls()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(QByteArray(loopbackCertificatePem)));
    // QSslKey has to be told the algorithm, so this must change along with the test key if that
    // ever stops being an elliptic curve key.
    tls.setPrivateKey(QSslKey(QByteArray(loopbackKeyPem), QSsl::Ec));
    return tls;
}

// GoogleTest builds a new fixture for each TEST_F, so clock, defaults, key, server and opened
// pages start fresh in each test. Within one test they are shared by the updaters it creates.
class FeedUpdaterTest : public ::testing::Test {
protected:
    // The server must listen before updater() asks it for the feed's URL. EXPECT is used because
    // the ASSERT macros return from the function, which a constructor does not permit.
    FeedUpdaterTest() : server(serverTls()) { EXPECT_TRUE(server.listen()); }

    // Makes an updater for running version 1.2 that accepts the loopback certificate and records
    // pages in opened instead of showing them. The callback holds this, so the updater must not
    // outlive the fixture.
    std::unique_ptr<FeedUpdater> updater(bool showWindow = false)
    {
        FeedUpdaterOptions options;
        options.extraAuthorities = {QSslCertificate(QByteArray(loopbackCertificatePem))};
        options.openPage = [this](const QUrl& url) { opened.append(url); };
        options.showWindow = showWindow;
        return std::make_unique<FeedUpdater>(clock, defaults, server.url("/feed.json"), signer.key(),
                                             QVersionNumber(1, 2), options);
    }
    void serve(const LoopbackHttpServer::Response& response)
    {
        // The response is captured by copy, since the handler runs later, when the caller's object
        // may be gone. The handler ignores the request, so it answers the same for whatever path
        // is asked.
        server.setHandler([response](const LoopbackHttpServer::Request&) { return response; });
    }
    UpdateCheck checkNow(FeedUpdater& u)
    {
        u.checkForUpdates();
        EXPECT_TRUE(test::pumpUntil([&] { return !u.checking(); }));
        // If no check was recorded, a default UpdateCheck is returned, so the caller's
        // expectations fail instead of an empty optional being read.
        return u.lastCheck().value_or(UpdateCheck{});
    }

    test::ManualClock clock;
    MemoryDefaults defaults;
    Signer signer;
    LoopbackHttpServer server;
    QList<QUrl> opened;
};

TEST_F(FeedUpdaterTest, ChecksTheFeedOverHttpsAndShowsWhatItFound)
{
    serve(LoopbackHttpServer::Response::json(200, Signer::feed({signer.entry("1.3"), signer.entry("1.1")})));
    auto u = updater(true);
    const UpdateCheck check = checkNow(*u);
    EXPECT_EQ(check.outcome, UpdateCheck::Outcome::newer);
    ASSERT_NE(u->window(), nullptr);
    EXPECT_EQ(u->window()->headline(), "Molvik 1.3 is available. You have 1.2.");
    EXPECT_EQ(u->window()->detail(), "Notes of 1.3");
    // click() does nothing on a disabled button, so the page recorded below also shows that the
    // button was enabled.
    u->window()->downloadButton()->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.org/get")});
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, "/feed.json");
}

TEST_F(FeedUpdaterTest, SaysWhatWentWrongAndOffersNothing)
{
    struct Case {
        const char* name;
        LoopbackHttpServer::Response response;
        QString message;
    };
    // The oversized body is one byte over the limit and holds nothing but spaces. Parsed, it would
    // be reported as malformed, so its own message shows that size is judged first.
    const Case cases[] = {
        {"bad signature", LoopbackHttpServer::Response::json(200, Signer::feed({signer.entry("1.3", "https://e.org", true)})),
         "The update feed carries no valid signature."},
        {"oversized", LoopbackHttpServer::Response::json(200, QByteArray(FeedUpdater::maxFeedBytes + 1, ' ')),
         "The update feed is larger than an update feed can be."},
        {"malformed", LoopbackHttpServer::Response::json(200, "{\"updates\":"),
         "The update feed is not in the expected form."},
        {"redirect", LoopbackHttpServer::Response::redirect("https://elsewhere.example.org/feed.json"),
         "The update feed moved elsewhere; updates are not followed to another address."},
        {"server error", LoopbackHttpServer::Response::json(500, "{}"),
         "The update feed could not be read: the server answered 500."},
    };
    // One updater runs through the cases in turn, so each failure must also leave it able to check
    // again and replace the message in its window.
    auto u = updater(true);
    for (const Case& c : cases) {
        serve(c.response);
        const UpdateCheck check = checkNow(*u);
        EXPECT_EQ(check.outcome, UpdateCheck::Outcome::failed) << c.name;
        EXPECT_EQ(check.message, c.message) << c.name;
        EXPECT_EQ(u->window()->detail(), c.message) << c.name;
        // isVisibleTo() tells whether the button would show when the window does, so the result
        // does not depend on the window being on screen.
        EXPECT_FALSE(u->window()->downloadButton()->isVisibleTo(u->window())) << c.name;
    }
    // The redirect was the answer: nothing went to its address.
    EXPECT_EQ(server.requests().size(), std::size(cases));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(FeedUpdaterTest, OlderEntriesAreUpToDate)
{
    // The running version is 1.2, so this feed covers one older entry and one equal to it.
    serve(LoopbackHttpServer::Response::json(200, Signer::feed({signer.entry("1.1"), signer.entry("1.2")})));
    auto u = updater(true);
    EXPECT_EQ(checkNow(*u).outcome, UpdateCheck::Outcome::upToDate);
    EXPECT_EQ(u->window()->headline(), "Molvik is up to date.");
}

// The user asks while a check of its own is under way: that check answers,
// though alone it would have said nothing of an up-to-date feed.
TEST_F(FeedUpdaterTest, AskingDuringAnAutomaticCheckEndsInItsSentence)
{
    struct Case {
        const char* name;
        LoopbackHttpServer::Response response;
        QString headline;
    };
    const Case cases[] = {
        {"up to date", LoopbackHttpServer::Response::json(200, Signer::feed({signer.entry("1.1")})),
         "Molvik is up to date."},
        {"failed", LoopbackHttpServer::Response::json(500, "{}"), "The update check failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults and the clock carry over between cases. Without this, the first case's
        // check would count as just done and the second case's automatic check would not be due.
        defaults.remove(FeedUpdater::lastCheckKey);
        serve(c.response);
        const qsizetype before = server.requests().size();
        auto u = updater(true);
        u->setAutomaticallyChecksForUpdates(true);
        // Advancing by zero fires the timers already due without moving the time.
        clock.advance(std::chrono::seconds(0));
        // The automatic check must be under way before the user asks; otherwise the request count
        // below would be the same for a check the user started.
        ASSERT_TRUE(u->checking());
        u->checkForUpdates();
        EXPECT_EQ(u->window()->headline(), "Checking for updates…");
        ASSERT_TRUE(test::pumpUntil([&] { return !u->checking(); }));
        EXPECT_EQ(server.requests().size(), before + 1) << "the user's check joined the one under way";
        EXPECT_EQ(u->window()->headline(), c.headline);
        EXPECT_TRUE(u->window()->isVisible());
    }
}

TEST_F(FeedUpdaterTest, AnUntrustedCertificateIsAFailure)
{
    serve(LoopbackHttpServer::Response::json(200, Signer::feed({signer.entry("1.3")})));
    FeedUpdaterOptions options;
    // No extra authority is given, so the same server and a properly signed feed now fail at the
    // TLS handshake: a good signature does not make up for an untrusted connection.
    options.showWindow = false;
    FeedUpdater u(clock, defaults, server.url("/feed.json"), signer.key(), QVersionNumber(1, 2), options);
    const UpdateCheck check = checkNow(u);
    EXPECT_EQ(check.outcome, UpdateCheck::Outcome::failed);
    EXPECT_TRUE(check.message.startsWith("The update feed could not be read: ")) << check.message.toStdString();
}

TEST_F(FeedUpdaterTest, ChecksByItselfAtMostOnceADayWhenAllowed)
{
    serve(LoopbackHttpServer::Response::json(200, Signer::feed({})));
    // A check starts as its timer fires: the requests are counted once the
    // check the step started, if any, has ended.
    const auto requestsAfter = [this](FeedUpdater& u, std::chrono::minutes step) {
        // Returns the running total, not the requests of this step. The manual clock stands still
        // while the check is pumped, so the time a check takes does not shift the next one.
        clock.advance(step);
        EXPECT_TRUE(test::pumpUntil([&] { return !u.checking(); }));
        return server.requests().size();
    };
    auto u = updater();
    EXPECT_FALSE(u->automaticallyChecksForUpdates());
    EXPECT_EQ(requestsAfter(*u, std::chrono::hours(48)), 0);

    u->setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(defaults.boolean(FeedUpdater::automaticKey), true);
    // The first check is due at once because none has been recorded. After 23 hours the total is
    // still 1, and the next hour completes the 24 and makes it 2.
    EXPECT_EQ(requestsAfter(*u, std::chrono::minutes(0)), 1);
    EXPECT_EQ(requestsAfter(*u, std::chrono::hours(23)), 1);
    EXPECT_EQ(requestsAfter(*u, std::chrono::hours(1)), 2);

    // A new run remembers the last check.
    u.reset();
    // These 12 hours pass with no updater alive. The new one reads both the setting and the last
    // check from the defaults: 12 + 11 = 23 hours bring no request, and one more hour brings the
    // third.
    clock.advance(std::chrono::hours(12));
    auto again = updater();
    EXPECT_EQ(requestsAfter(*again, std::chrono::hours(11)), 2);
    EXPECT_EQ(requestsAfter(*again, std::chrono::hours(1)), 3);

    again->setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(requestsAfter(*again, std::chrono::hours(72)), 3);
}

} // namespace
