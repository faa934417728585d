/*
 * Checks the settings client against a fake service over real loopback HTTP. Each case sets the
 * fake's stored document or one of its switches, runs a read or save to its end on the event loop,
 * and compares the snapshot or failure that came out. Many also look at the recorded requests, to
 * prove what was sent or that nothing was. Time comes from a manual clock, and a flag in the
 * fixture plays the session that the client asks about through a callback.
 */
#include "account/QuenvarlinSettings.h"
#include "account/tests/FakeCloudService.h"
#include "platform/Json.h"
#include "testsupport/ManualClock.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;
using Snapshot = QuenvarlinSettings::Snapshot;
using Failure = QuenvarlinSettings::Failure;
using Kind = QuenvarlinSettings::Failure::Kind;

namespace {

// Taken from the client, so the cases at the limit and one byte above it follow any change to it.
constexpr qint64 kMax = QuenvarlinSettings::kMaxDocument;

struct SettingsSyncTest : ::testing::Test {
    ManualClock clock;
    FakeCloudService service;
    bool signedIn = true;
    // Optional because the client needs the service's address, which is asked for only once the
    // server listens in SetUp.
    std::optional<QuenvarlinSettings> client;

    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        // The callback captures the fixture and looks at signedIn each time it is called, so a
        // test can end the session even while a request is under way.
        client.emplace(CloudTransport::make(clock, /*allowLoopback=*/true), service.syncUrl(),
                       FakeCloudService::kToken, [this] { return signedIn; });
    }

    // Gives none both for success and for an error of another type. Either one then fails the
    // comparison with the expected Failure.
    std::optional<Failure> failureOf(QCoro::Task<Snapshot> task) { return run(std::move(task)).failure<Failure>(); }
};

} // namespace

TEST_F(SettingsSyncTest, ReadsTheStoredDocument)
{
    service.revision = 7;
    service.document = QByteArray("{\"style\":\"plain\"}");
    auto out = run(client->read());
    ASSERT_TRUE(out.value);
    EXPECT_EQ(*out.value, (Snapshot{7, QByteArray("{\"style\":\"plain\"}")}));
    // Ends the test if the count is wrong, because the next line takes the first request by index.
    ASSERT_EQ(service.requests().size(), 1);
    const auto& r = service.requests()[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/apps/test/sync");
    EXPECT_EQ(r.header("authorization"), "Bearer " + FakeCloudService::kToken.toUtf8());
    EXPECT_TRUE(r.header("content-type").isEmpty());
    EXPECT_TRUE(r.body.isEmpty());
}

TEST_F(SettingsSyncTest, DecodesSnapshotsStrictly)
{
    struct Case {
        const char* body;
        std::optional<Snapshot> expected; // none: a decoding error
    };
    // A missing or null payload means no document, while "" is an empty one. Base64 must use the
    // standard alphabet with full padding: "//8=" gives the bytes ff ff, but "__8=", the same
    // bytes in the URL alphabet, is refused, and so are "aGk" without its padding and a string
    // with a line break inside.
    const Case cases[] = {
        {R"({"revision":3})", Snapshot{3, std::nullopt}},
        {R"({"revision":3,"payload":null})", Snapshot{3, std::nullopt}},
        {R"({"revision":0,"payload":""})", Snapshot{0, QByteArray()}},
        {R"({"revision":2,"payload":"aGk="})", Snapshot{2, QByteArray("hi")}},
        {R"({"payload":"aGk="})", std::nullopt},
        {R"({"revision":"2"})", std::nullopt},
        {R"({"revision":2.5})", std::nullopt},
        {R"({"revision":2,"payload":"a*k="})", std::nullopt},
        {R"({"revision":2,"payload":"aGk"})", std::nullopt},
        {R"({"revision":2,"payload":"__8="})", std::nullopt},
        {R"({"revision":2,"payload":"aG\nk="})", std::nullopt},
        {R"({"revision":2,"payload":"a=k="})", std::nullopt},
        {R"({"revision":2,"payload":"//8="})", Snapshot{2, QByteArray("\xff\xff", 2)}},
        {R"({"revision":2,"payload":5})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const Case& c : cases) {
        service.body = QByteArray(c.body);
        auto out = run(client->read());
        if (c.expected) {
            ASSERT_TRUE(out.value) << c.body;
            EXPECT_EQ(*out.value, *c.expected) << c.body;
        } else {
            // Answers of the wrong shape surface as a DecodeError. Those that decode but break a
            // limit are a Failure of kind InvalidResponse, tested further down.
            EXPECT_TRUE(out.failure<json::DecodeError>()) << c.body;
        }
    }
}

TEST_F(SettingsSyncTest, SavesAgainstTheKnownRevision)
{
    service.revision = 4;
    // Bytes whose Base64 is full of slashes.
    const QByteArray document("\xff\xff\xff\xfe", 4);
    auto out = run(client->save(document, 4));
    ASSERT_TRUE(out.value);
    // A successful save moves the revision on by one. Here it goes from 4 to 5, and clearing
    // against 5 gives 6, so the last save, which names 5 again, is stale.
    EXPECT_EQ(*out.value, (Snapshot{5, document}));
    EXPECT_EQ(service.document, document);
    const auto& r = service.requests().last();
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, "/api/apps/test/sync");
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The three ff bytes encode to "////" and the final fe to "/g==". JSON also allows a slash to
    // be written as "\/", which the next line rules out.
    EXPECT_TRUE(r.body.contains("\"////"));
    EXPECT_FALSE(r.body.contains("\\/"));
    EXPECT_FALSE(r.body.contains('\n'));
    EXPECT_EQ(QJsonDocument::fromJson(r.body).object(), (QJsonObject{{"revision", 4}, {"payload", "/////g=="}}));

    // No document clears it, and says so with null.
    auto cleared = run(client->save(std::nullopt, 5));
    ASSERT_TRUE(cleared.value);
    EXPECT_EQ(*cleared.value, (Snapshot{6, std::nullopt}));
    const QJsonObject write = QJsonDocument::fromJson(service.requests().last().body).object();
    ASSERT_TRUE(write.contains("payload"));
    EXPECT_TRUE(write.value("payload").isNull());

    // A stale revision is a conflict.
    EXPECT_EQ(failureOf(client->save(QByteArray("x"), 5)), Failure(Kind::Conflict));
}

TEST_F(SettingsSyncTest, RefusesBeforeSendingWhatTheServiceMayNotGet)
{
    EXPECT_TRUE(run(client->save(QByteArray(kMax, 'a'), 0)).value) << "64 KiB is accepted";
    const qsizetype sent = service.requests().size();
    // The largest accepted document took exactly one request. The refusals below must leave the
    // count there.
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(failureOf(client->save(QByteArray(kMax + 1, 'a'), 1)), Failure(Kind::TooLarge));
    // Breaks both rules at once. The answer InvalidResponse shows that the negative revision is
    // judged before the size.
    EXPECT_EQ(failureOf(client->save(QByteArray(kMax + 1, 'a'), -1)), Failure(Kind::InvalidResponse));
    EXPECT_EQ(failureOf(client->save(std::nullopt, -1)), Failure(Kind::InvalidResponse));
    EXPECT_EQ(service.requests().size(), sent);
}

TEST_F(SettingsSyncTest, MapsStatusesAndRefusesRedirects)
{
    struct Case {
        int status;
        Failure expected;
    };
    // Only 200 counts as success: 201 and 204 are failures too. 409 becomes Conflict for a read as
    // well as for a save.
    const Case cases[] = {{201, Failure::http(201)}, {204, Failure::http(204)}, {401, Failure::http(401)},
                          {404, Failure::http(404)}, {409, Failure(Kind::Conflict)}, {500, Failure::http(500)}};
    for (const Case& c : cases) {
        service.status = c.status;
        EXPECT_EQ(failureOf(client->read()), c.expected) << c.status;
        EXPECT_EQ(failureOf(client->save(QByteArray("x"), 0)), c.expected) << c.status;
    }
    // The status switch applies to every request while set, so it is cleared before the redirect
    // is tried.
    service.status.reset();
    service.redirectTo = service.syncUrl().toEncoded() + "/elsewhere";
    EXPECT_EQ(failureOf(client->read()), Failure::http(302));
    // Six statuses with a read and a save each make 12 requests, and the redirected read is the
    // 13th. Following it would have made a 14th.
    EXPECT_EQ(service.requests().size(), 13) << "the redirect was not followed";
}

TEST_F(SettingsSyncTest, RefusesAnswersOutsideTheLimits)
{
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> tamper;
    };
    // Both edits leave well-formed JSON with fields of the right type, so the client has to check
    // the values themselves.
    const Case cases[] = {
        {"negative revision", [](QJsonObject& o) { o.insert("revision", -1); }},
        {"document over 64 KiB",
         [](QJsonObject& o) { o.insert("payload", QString::fromLatin1(QByteArray(kMax + 1, 'a').toBase64())); }},
    };
    for (const Case& c : cases) {
        service.tamper = c.tamper;
        EXPECT_EQ(failureOf(client->read()), Failure(Kind::InvalidResponse)) << c.name;
    }
    service.tamper = {};
    // Valid JSON with a valid revision, so only its length can be at fault. The largest document
    // takes about 85 KiB as Base64, well below these 300 KiB.
    service.body = "{\"revision\":1,\"pad\":\"" + QByteArray(300 * 1024, 'x') + "\"}";
    EXPECT_EQ(failureOf(client->read()), Failure(Kind::InvalidResponse)) << "an answer too large to read";
}

TEST_F(SettingsSyncTest, TimesOutAfterTwentySecondsOfVirtualTime)
{
    service.hold = true;
    // The helper waits for the request to arrive, moves the clock by 19 s and expects no end yet,
    // then adds the last second.
    expectTimeOut(client->read(), service, clock, 20s);
}

TEST_F(SettingsSyncTest, AnEndedSessionSendsNothingAndDropsLateAnswers)
{
    signedIn = false;
    EXPECT_EQ(failureOf(client->read()), Failure(Kind::SessionChanged));
    EXPECT_EQ(failureOf(client->save(QByteArray("x"), 0)), Failure(Kind::SessionChanged));
    EXPECT_TRUE(service.requests().isEmpty());

    signedIn = true;
    // Ends the session once the request has reached the service, after the client's check before
    // sending. The answer is then on its way and must be dropped.
    service.onRequest = [this](const LoopbackHttpServer::Request&) { signedIn = false; };
    EXPECT_EQ(failureOf(client->read()), Failure(Kind::SessionChanged));
    // The hook is still set and ends the session again during the save. The 409 would otherwise be
    // a Conflict, so this shows that the ended session takes precedence.
    signedIn = true;
    service.status = 409;
    EXPECT_EQ(failureOf(client->save(QByteArray("x"), 0)), Failure(Kind::SessionChanged));

    // This client's callback always reports a live session, so unlike above the refusal cannot
    // come from there.
    QuenvarlinSettings empty(CloudTransport::make(clock, true), service.syncUrl(), QString(), [] { return true; });
    const qsizetype sent = service.requests().size();
    EXPECT_EQ(run(empty.read()).failure<Failure>(), Failure(Kind::SessionChanged));
    EXPECT_EQ(service.requests().size(), sent);
}
