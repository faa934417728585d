/*
 * Drives the vocabulary sync of VoicePreferences against a loopback endpoint, with fake account,
 * secret and sign-in services and a manual clock. A sync GETs the endpoint's envelope, merges it
 * with the local vocabulary, PUTs the result under the revision it read if the endpoint doesn't
 * hold it already, and then keeps the endpoint's answer both as the local vocabulary and as the
 * last synced one. The tests watch the order of requests, those two copies and the issue reported.
 * The shared identity must be installed before the preferences follow it, and is reset after they
 * are gone.
 */
#include "account/QuenvarlinID.h"
#include "account/SharedIdentity.h"
#include "account/tests/FakeAccountService.h"
#include "account/tests/FakeCloudService.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/FakeWebAuthentication.h"
#include "testsupport/LoopbackHttpServer.h"
#include "testsupport/ManualClock.h"
#include "voice/VoicePreferences.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;
using Case = VoiceProfileIssue::Case;
using Response = LoopbackHttpServer::Response;
using Request = LoopbackHttpServer::Request;

namespace {

const QString kPath = QStringLiteral("/api/trelvack/vocabulary");

// The vocabulary endpoint: a stored envelope whose revision a PUT must name;
// scripted answers replace the next ones.
struct FakeVocabulary {
    LoopbackHttpServer server;
    VocabularyEnvelope stored;
    QList<Response> script;
    // Holds the request with this index (0 is the first) unanswered.
    int holdAt = -1;

    FakeVocabulary()
    {
        // The handler keeps this pointer, so the object must stay where it was made, as it does as
        // a member of the fixture.
        server.setHandler([this](const Request& r) { return handle(r); });
    }

    Response handle(const Request& r)
    {
        // The request being handled is already in the list, so its index is the size less one. The
        // list grows for as long as the server lives, so a test that has already made requests
        // must add their number to holdAt. Holding comes first: a held request uses up no scripted
        // answer.
        if (server.requests().size() - 1 == holdAt) {
            Response held;
            held.hold = true;
            return held;
        }
        if (!script.isEmpty())
            return script.takeFirst();
        return answer(r);
    }

    Response answer(const Request& r)
    {
        // A request to a wrong path fails the sync instead of being answered as if it were right.
        if (r.target != kPath.toUtf8())
            return Response::json(404, "{}");
        if (r.method == "PUT") {
            const VocabularyEnvelope in = VocabularyEnvelope::decode(r.body);
            // A PUT must name the revision it was based on. From revision 0, a PUT naming 0 is
            // stored as 1; another one naming 0 then gets 409, so a writer can't wipe out a change
            // it hasn't read.
            if (in.revision != stored.revision)
                return Response::json(409, "{}");
            stored = {stored.revision + 1, in.profile};
        }
        return Response::json(200, stored.encoded());
    }

    // The answer to a held request, as the server would have given it.
    static QByteArray raw(int status, const QByteArray& body)
    {
        // A whole response, status line and headers included, to be written as it is. The content
        // length tells the client where the body ends without waiting for the connection to close.
        return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: application/json\r\n"
               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
};

VoiceProfile profileOf(QStringList terms, PhraseMap corrections = {})
{
    return VoiceProfile{std::move(terms), std::move(corrections), {}};
}

struct VocabularySyncTest : ::testing::Test {
    ManualClock clock;
    FakeSecretStore secrets;
    FakeWebAuthentication web;
    FakeAccountService account;
    FakeVocabulary endpoint;
    MemoryDefaults defaults;
    // Held by pointer so that stop and start can build new preferences over the same defaults
    // within one test.
    std::unique_ptr<VoicePreferences> prefs;
    QString token;

    void SetUp() override
    {
        // Both servers listen before start, which takes the services' addresses from them.
        ASSERT_TRUE(account.listen());
        ASSERT_TRUE(endpoint.server.listen());
        start();
    }
    void TearDown() override { stop(); }

    // Signed in as user-1 with preferences that follow the account.
    void start()
    {
        ASSERT_TRUE(QuenvarlinID::installShared(clock, secrets, web, account.service()));
        token = account.issueToken();
        // The token is stored where the session is looked up before refresh runs, so that the
        // refresh finds a session and ends with an account.
        secrets.put(SessionKey(id().app(), secrets).query(), token.toUtf8());
        runToEnd(id().refresh());
        ASSERT_TRUE(id().account());
        prefs = std::make_unique<VoicePreferences>(defaults);
        prefs->follow(id());
        // Following the identity has already made its account the active subject, with no call to
        // activate.
        ASSERT_EQ(prefs->subject(), QStringLiteral("user-1"));
        prefs->setVocabularyEndpoint(VocabularyEndpoint{endpoint.server.url(kPath), endpoint.server.url()});
    }
    void stop()
    {
        // The preferences follow the shared identity, so they go before it does.
        prefs.reset();
        QuenvarlinID::resetSharedForTests();
    }

    static QuenvarlinID& id() { return QuenvarlinID::shared(); }
    QString syncKey() const { return QStringLiteral("voiceSync.user-1"); }
    // What the last successful sync saved, or nothing if none has. The tests for failures use the
    // empty result to show that no base for a later merge was written.
    std::optional<VoiceProfile> lastSynced() const
    {
        const auto bytes = defaults.data(syncKey());
        return bytes ? VoiceProfile::decode(*bytes) : std::nullopt;
    }
    QList<QByteArray> methods() const
    {
        QList<QByteArray> out;
        for (const Request& r : endpoint.server.requests())
            out << r.method;
        return out;
    }
    // Gives nothing both for a sync that succeeded and for one that failed with another kind of
    // error, so comparing with a case checks the kind of failure too.
    static std::optional<Case> issueOf(const Finished<Nothing>& out)
    {
        const auto issue = out.failure<VoiceProfileIssue>();
        return issue ? std::optional<Case>(issue->issue()) : std::nullopt;
    }
};

} // namespace

TEST_F(VocabularySyncTest, FirstSyncUploadsTheLocalVocabularyAndKeepsTheEndpointsAnswer)
{
    prefs->replace(profileOf({QStringLiteral("Kestrel")}));
    const auto out = run(prefs->sync(false));
    ASSERT_TRUE(out.value);
    EXPECT_FALSE(prefs->syncing());
    ASSERT_EQ(methods(), (QList<QByteArray>{"GET", "PUT"}));
    const Request& put = endpoint.server.requests()[1];
    EXPECT_EQ(put.target, kPath.toUtf8());
    EXPECT_EQ(put.header("authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(put.header("content-type"), "application/json");
    // The upload names revision 0, which the GET returned for an endpoint nobody has written to;
    // the endpoint then stores it as 1.
    EXPECT_EQ(VocabularyEnvelope::decode(put.body), (VocabularyEnvelope{0, profileOf({QStringLiteral("Kestrel")})}));
    EXPECT_EQ(endpoint.stored.revision, 1);
    EXPECT_EQ(lastSynced(), profileOf({QStringLiteral("Kestrel")}));
    EXPECT_EQ(prefs->profile(), profileOf({QStringLiteral("Kestrel")}));
}

TEST_F(VocabularySyncTest, TheEndpointsAnswerNotTheMergeBecomesLocal)
{
    prefs->replace(profileOf({QStringLiteral("Kestrel")}));
    // The endpoint normalises what it stores.
    endpoint.server.setHandler([this](const Request& r) {
        if (r.method == "PUT")
            return Response::json(200, VocabularyEnvelope{4, profileOf({QStringLiteral("kestrel")})}.encoded());
        return endpoint.answer(r);
    });
    ASSERT_TRUE(run(prefs->sync(false)).value);
    // \"Kestrel\" was sent and \"kestrel\" came back. Keeping the sent form in either copy would
    // make the next sync see a difference nobody made.
    EXPECT_EQ(prefs->profile(), profileOf({QStringLiteral("kestrel")}));
    EXPECT_EQ(lastSynced(), profileOf({QStringLiteral("kestrel")}));
}

TEST_F(VocabularySyncTest, NoUploadWhenTheMergeIsWhatTheEndpointHolds)
{
    const VoiceProfile both = profileOf({QStringLiteral("A"), QStringLiteral("B")});
    // The last synced profile and the local one are both A, and the endpoint has A and B. The
    // merge is A and B, just what the endpoint holds, so a PUT would only raise the revision.
    defaults.setData(syncKey(), profileOf({QStringLiteral("A")}).encoded());
    prefs->replace(profileOf({QStringLiteral("A")}));
    endpoint.stored = {5, both};
    ASSERT_TRUE(run(prefs->sync(false)).value);
    EXPECT_EQ(methods(), QList<QByteArray>{"GET"});
    EXPECT_EQ(prefs->profile(), both);
    EXPECT_EQ(lastSynced(), both);
}

TEST_F(VocabularySyncTest, DownloadOnlyReplacesTheLocalVocabularyUnlessTheEndpointHoldsNone)
{
    const VoiceProfile local = profileOf({QStringLiteral("Local")});
    prefs->replace(local);
    // True asks for a download only. The endpoint still has its default envelope, which counts as
    // holding nothing, so the local vocabulary must not be replaced by an empty one.
    const auto none = run(prefs->sync(true));
    EXPECT_EQ(issueOf(none), Case::unavailable);
    EXPECT_EQ(VoiceProfileIssue(Case::unavailable).message(),
              QStringLiteral("Sync is unavailable. Your local vocabulary is unchanged."));
    EXPECT_EQ(prefs->profile(), local);
    EXPECT_FALSE(lastSynced());

    endpoint.stored = {3, profileOf({QStringLiteral("Remote")})};
    ASSERT_TRUE(run(prefs->sync(true)).value);
    EXPECT_EQ(methods(), (QList<QByteArray>{"GET", "GET"}));
    // \"Local\" is gone: a download replaces the vocabulary and merges nothing.
    EXPECT_EQ(prefs->profile(), profileOf({QStringLiteral("Remote")}));
    EXPECT_EQ(lastSynced(), profileOf({QStringLiteral("Remote")}));
}

TEST_F(VocabularySyncTest, AConflictIsRetriedOnceWithTheNewRevision)
{
    const VoiceProfile base = profileOf({QStringLiteral("A")});
    defaults.setData(syncKey(), base.encoded());
    endpoint.stored = {2, base};
    prefs->replace(profileOf({QStringLiteral("A"), QStringLiteral("Local")}));
    // Another device writes between this GET and PUT.
    endpoint.server.setHandler([this, calls = 0](const Request& r) mutable {
        // The second request is the first PUT. The store moves to revision 3 just before it is
        // answered, so the PUT, which names 2, gets 409. The second GET then reads 3, the second
        // PUT names 3, and the store ends at 4.
        if (++calls == 2)
            endpoint.stored = {3, profileOf({QStringLiteral("A"), QStringLiteral("Other")})};
        return endpoint.answer(r);
    });
    ASSERT_TRUE(run(prefs->sync(false)).value);
    EXPECT_EQ(methods(), (QList<QByteArray>{"GET", "PUT", "GET", "PUT"}));
    EXPECT_EQ(VocabularyEnvelope::decode(endpoint.server.requests()[3].body).revision, 3);
    // \"Local\" was added here and \"Other\" elsewhere, both since the common base of A; the retry
    // has to merge again from the new answer to keep both.
    const VoiceProfile all = profileOf({QStringLiteral("A"), QStringLiteral("Local"), QStringLiteral("Other")});
    EXPECT_EQ(prefs->profile(), all);
    EXPECT_EQ(endpoint.stored, (VocabularyEnvelope{4, all}));
}

TEST_F(VocabularySyncTest, ASecondConflictIsFinal)
{
    prefs->replace(profileOf({QStringLiteral("Local")}));
    // Two full rounds that end in a conflict. A fifth request would find the script used up and be
    // answered from the store, so the list of methods below shows that the sync stopped by itself.
    endpoint.script = {Response::json(200, VocabularyEnvelope{}.encoded()), Response::json(409, "{}"),
                       Response::json(200, VocabularyEnvelope{}.encoded()), Response::json(409, "{}")};
    const auto out = run(prefs->sync(false));
    EXPECT_EQ(issueOf(out), Case::conflict);
    EXPECT_EQ(methods(), (QList<QByteArray>{"GET", "PUT", "GET", "PUT"}));
    EXPECT_EQ(prefs->profile(), profileOf({QStringLiteral("Local")}));
    EXPECT_FALSE(lastSynced());
    EXPECT_FALSE(prefs->syncing());
}

TEST_F(VocabularySyncTest, RefusedOrUnreadableAnswersChangeNothing)
{
    QByteArray tooMany = "{\"revision\":1,\"profile\":{\"terms\":[";
    // The loop includes its upper bound, so it writes one term more than the limit allows. The
    // JSON is well formed and has all its keys, so only the limit can be what refuses it.
    for (int i = 0; i <= VoiceProfile::kMaxTerms; ++i)
        tooMany += (i ? ",\"t" : "\"t") + QByteArray::number(i) + "\"";
    tooMany += "],\"corrections\":{},\"snippets\":{}}}";
    struct Row {
        const char* name;
        Response answer;
        std::optional<Case> issue; // none: a decoding error
        // How many more times the account must be read from its service: once after a 401 or 403,
        // and otherwise not at all.
        int accountRefreshes = 0;
    };
    // Unlike a conflict on the PUT, one on the GET is not retried, so that row too makes a single
    // request.
    const Row rows[] = {
        {"401", Response::json(401, "{}"), Case::unavailable, 1},
        {"403", Response::json(403, "{}"), Case::unavailable, 1},
        {"500", Response::json(500, "{}"), Case::unavailable},
        {"redirect", Response::redirect(endpoint.server.url(kPath).toEncoded()), Case::unavailable},
        {"oversized", Response::json(200, "{\"pad\":\"" + QByteArray(600001, 'x') + "\"}"), Case::unavailable},
        {"conflict on GET", Response::json(409, "{}"), Case::conflict},
        {"over the limits", Response::json(200, tooMany), Case::invalid},
        {"missing profile", Response::json(200, "{\"revision\":1}"), std::nullopt},
        {"not JSON", Response::json(200, "<html>"), std::nullopt},
    };
    const VoiceProfile local = profileOf({QStringLiteral("Local")});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prefs->replace(local);
        // The servers count over the whole test, so each row compares with the numbers from just
        // before it.
        const int requestsBefore = int(endpoint.server.requests().size());
        const int refreshesBefore = account.count(QStringLiteral("account"));
        // Only the first request gets the row's answer. A second would be answered normally from
        // the store, and the count of requests below would give it away.
        endpoint.script = {row.answer};
        const auto out = run(prefs->sync(false));
        if (row.issue)
            EXPECT_EQ(issueOf(out), row.issue);
        else
            EXPECT_TRUE(out.failure<json::DecodeError>());
        // One request each: a redirect is never followed.
        EXPECT_EQ(endpoint.server.requests().size(), requestsBefore + 1);
        EXPECT_EQ(account.count(QStringLiteral("account")) - refreshesBefore, row.accountRefreshes);
        EXPECT_EQ(prefs->profile(), local);
        EXPECT_FALSE(lastSynced());
        EXPECT_FALSE(prefs->syncing());
    }
}

TEST_F(VocabularySyncTest, AnEndpointThatNeverAnswersTimesOutInVirtualTime)
{
    endpoint.holdAt = 0;
    Finished<Nothing> out;
    auto settling = settle(prefs->sync(false), out);
    // The clock may move only once the request has reached the server, or the time would pass
    // before there was anything to time out.
    ASSERT_TRUE(pumpUntil([&] { return !endpoint.server.requests().isEmpty(); }));
    // Twenty seconds, as written, not whatever the constant says.
    clock.advance(std::chrono::seconds(20) - std::chrono::milliseconds(1));
    // Gives a timer that fired too early the chance to end the sync before the check that it is
    // still running.
    QCoreApplication::processEvents();
    EXPECT_FALSE(out.done);
    EXPECT_TRUE(prefs->syncing());
    // The last millisecond of the twenty seconds: at 19.999 the sync was still waiting.
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    const auto error = out.failure<CloudConnectionError>();
    ASSERT_TRUE(error);
    // The timeout comes out as a connection error, not as one of the vocabulary issues.
    EXPECT_EQ(error->reason(), CloudConnectionError::Reason::TimedOut);
    EXPECT_FALSE(prefs->syncing());
}

TEST_F(VocabularySyncTest, ChangesWhileARequestWaitsEndTheSyncWithoutWriting)
{
    enum class Change { signOut, otherAccount, otherSubject, editedVocabulary, cancelled };
    struct Row {
        const char* name;
        int heldRequest; // 0: the GET, 1: the PUT
        Change change;
        std::optional<Case> issue; // none: cancelled
        // How many requests the row makes in all, counting the held one; anything beyond it would
        // mean the sync went on after the change.
        int requests;
    };
    const Row rows[] = {
        {"signed out during GET", 0, Change::signOut, Case::identity, 1},
        {"signed out during PUT", 1, Change::signOut, Case::identity, 2},
        {"another account during GET", 0, Change::otherAccount, Case::identity, 1},
        {"another account during PUT", 1, Change::otherAccount, Case::identity, 2},
        {"preferences of another subject during GET", 0, Change::otherSubject, Case::identity, 1},
        {"preferences of another subject during PUT", 1, Change::otherSubject, Case::identity, 2},
        {"term edited during GET", 0, Change::editedVocabulary, Case::conflict, 1},
        // The edit is seen after the PUT; the retry's first check sees it too.
        {"term edited during PUT", 1, Change::editedVocabulary, Case::conflict, 2},
        {"cancelled during GET", 0, Change::cancelled, std::nullopt, 1},
        {"cancelled during PUT", 1, Change::cancelled, std::nullopt, 2},
    };
    const VoiceProfile local = profileOf({QStringLiteral("Local")});
    const VoiceProfile edited = profileOf({QStringLiteral("Local"), QStringLiteral("Edit")});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from nothing. The old preferences go before their defaults are emptied,
        // and the account's subject is set back before start signs in with it.
        stop();
        endpoint.stored = {};
        account.subject = QStringLiteral("user-1");
        defaults.replaceAll({});
        start();
        const int before = int(endpoint.server.requests().size());
        // Indexes run on from row to row. The first two rows make 1 and 2 requests, so the third
        // starts with 3 behind it and holds index 3 for its GET.
        endpoint.holdAt = before + row.heldRequest;
        prefs->replace(local);

        CancelSource cancel;
        Finished<Nothing> out;
        auto settling = settle(prefs->sync(false, cancel.token()), out);
        // The change must come while the sync is waiting for this very answer, so the held request
        // has to arrive first.
        ASSERT_TRUE(pumpUntil([&] { return endpoint.server.requests().size() == before + row.heldRequest + 1; }));
        // The answer a working endpoint would give: its empty envelope to the GET, or the uploaded
        // profile at revision 1 to the PUT. Since the answer itself is good, only the sync's own
        // check after the wait can stop it from being stored.
        const VocabularyEnvelope pending = row.heldRequest == 0
                                               ? endpoint.stored
                                               : VocabularyEnvelope{1, local};
        switch (row.change) {
        case Change::signOut:
            runToEnd(id().signOut());
            break;
        case Change::otherAccount:
            // The service has to answer with the new subject before the refresh, which is how the
            // identity learns of it.
            account.subject = QStringLiteral("user-2");
            runToEnd(id().refresh());
            break;
        case Change::otherSubject:
            // Here the identity stays user-1 and only the preferences move, so the sync has to
            // check the two separately.
            prefs->activate(QStringLiteral("user-3"));
            break;
        case Change::editedVocabulary:
            // Storing the answer now would lose the edit, so the sync has to notice that the
            // vocabulary is no longer the one it started from.
            prefs->replace(edited);
            break;
        case Change::cancelled:
            cancel.cancel();
            break;
        }
        // The good answer is sent whatever the change was, even after a cancel, to show that a
        // late success is not stored.
        endpoint.server.writeHeld(FakeVocabulary::raw(200, pending.encoded()));
        ASSERT_TRUE(pumpUntil([&] { return out.done; }));
        if (row.issue)
            EXPECT_EQ(issueOf(out), row.issue);
        else
            EXPECT_TRUE(out.failure<CloudCancelled>());
        EXPECT_EQ(endpoint.server.requests().size(), before + row.requests);
        EXPECT_FALSE(lastSynced());
        EXPECT_FALSE(prefs->syncing());
        // Looked at only where user-1 is still signed in and active; in the other rows the
        // identity or the active subject has changed.
        if (row.change == Change::editedVocabulary) {
            EXPECT_EQ(prefs->profile(), edited);
        } else if (row.change == Change::cancelled) {
            EXPECT_EQ(prefs->profile(), local);
        }
        endpoint.holdAt = -1;
    }
}

TEST_F(VocabularySyncTest, OnlyOneSyncRunsAndOnlyForTheActiveAccount)
{
    endpoint.holdAt = 0;
    Finished<Nothing> first;
    auto settling = settle(prefs->sync(false), first);
    ASSERT_TRUE(pumpUntil([&] { return !endpoint.server.requests().isEmpty(); }));
    // Refused at once, while the first sync still waits for its answer; the total at the end of
    // the test shows that it sent nothing.
    EXPECT_EQ(issueOf(run(prefs->sync(false))), Case::identity);
    // An import would change the vocabulary under the running sync, so it is refused as well, even
    // for the right account.
    EXPECT_THROW(prefs->importDeviceProfile(QStringLiteral("user-1")), VoiceProfileIssue);
    // Both sides are empty, so the merge equals what the endpoint holds and the first sync ends
    // without a PUT. That is why one request is the total below.
    endpoint.server.writeHeld(FakeVocabulary::raw(200, VocabularyEnvelope{}.encoded()));
    ASSERT_TRUE(pumpUntil([&] { return first.done; }));

    // A sync needs the signed-in account and the active subject to agree. First the identity is
    // signed in and the preferences have no subject; then the preferences are on user-1 and the
    // identity is signed out.
    prefs->activate(std::nullopt);
    EXPECT_EQ(issueOf(run(prefs->sync(false))), Case::identity);
    EXPECT_EQ(VoiceProfileIssue(Case::identity).message(), QStringLiteral("Sign in to Quenvarlin to sync your vocabulary."));
    runToEnd(id().signOut());
    prefs->activate(QStringLiteral("user-1"));
    EXPECT_EQ(issueOf(run(prefs->sync(false))), Case::identity);
    EXPECT_EQ(endpoint.server.requests().size(), 1);
}

TEST_F(VocabularySyncTest, TheDefaultEndpointIsTheApplicationsOwn)
{
    const VocabularyEndpoint e = VocabularyEndpoint::of(id().app());
    // Checks that the default address has the path the fake endpoint answers at, and that its
    // origin is the account service's own site.
    EXPECT_EQ(e.url.path(), kPath);
    EXPECT_EQ(e.origin, account.service().site());
}

TEST_F(VocabularySyncTest, ImportingTheDeviceVocabularyKeepsTheAccountsEntries)
{
    // With no subject the preferences hold the device's vocabulary, kept apart from that of each
    // account.
    prefs->activate(std::nullopt);
    prefs->replace(VoiceProfile{{QStringLiteral("zeta"), QStringLiteral("Alpha")},
                                {{QStringLiteral("teh"), QStringLiteral("the")}},
                                {{QStringLiteral("sig"), QStringLiteral("Device text")},
                                 {QStringLiteral("addr"), QStringLiteral("Street 1")}}});
    prefs->activate(QStringLiteral("user-1"));
    prefs->replace(VoiceProfile{{QStringLiteral("Alpha"), QStringLiteral("Beta")},
                                {},
                                {{QStringLiteral("sig"), QStringLiteral("Account text")}}});

    // The subject must be the active account, so that a late confirmation can't import into
    // another one.
    EXPECT_THROW(prefs->importDeviceProfile(QStringLiteral("user-2")), VoiceProfileIssue);
    prefs->importDeviceProfile(QStringLiteral("user-1"));
    // \"Alpha\" is on both sides and appears once. \"sig\" keeps the account's text, while
    // \"teh\", \"addr\" and \"zeta\" come from the device.
    const VoiceProfile expected{{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("zeta")},
                                {{QStringLiteral("teh"), QStringLiteral("the")}},
                                {{QStringLiteral("sig"), QStringLiteral("Account text")},
                                 {QStringLiteral("addr"), QStringLiteral("Street 1")}}};
    EXPECT_EQ(prefs->profile(), expected);
    // The import is written to the account's own entry in the defaults at once, and without any
    // request to the endpoint.
    EXPECT_EQ(VoiceProfile::decode(*defaults.data(QStringLiteral("voiceAccountProfile.user-1"))), expected);
    EXPECT_TRUE(endpoint.server.requests().isEmpty());

    // A merge over the limits changes nothing.
    QStringList many;
    for (int i = 0; i < VoiceProfile::kMaxTerms; ++i)
        many << QStringLiteral("t%1").arg(i);
    // The account is now exactly at the limit. The device's vocabulary is still there after the
    // first import, and its \"Alpha\" and \"zeta\" would bring the merge to two over.
    prefs->setTerms(many);
    try {
        prefs->importDeviceProfile(QStringLiteral("user-1"));
        ADD_FAILURE() << "imported over the limit";
    } catch (const VoiceProfileIssue& issue) {
        EXPECT_EQ(issue.issue(), Case::invalid);
    }
    // The refused import is not cut to fit: the account keeps its terms as they were.
    EXPECT_EQ(prefs->terms(), many);
}
