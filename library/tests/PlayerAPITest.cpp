/*
 * Runs the client of a link-sharing player against a loopback HTTP server and checks both sides of
 * the exchange: the request the server recorded and the value or sentence the caller gets. A
 * typical test scripts the reply, runs one call to its end and compares the outcome. Failures are
 * compared as the text a user would read, so a changed wording breaks these tests too. The
 * transport runs on a manual clock, so a time-out comes when a test advances it. The server's
 * request list grows for the whole test, so the counts are running totals.
 */
#include "library/Errors.h"
#include "library/PlayerAPI.h"
#include "library/TrelvackError.h"
#include "testsupport/LoopbackHttpServer.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include "account/tests/FakeCloudService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace molvik;
using namespace molvik::test;
using Server = LoopbackHttpServer;

namespace {

// Links carry this text as their site. Requests go to the separate address that the client gets as
// its fourth argument.
const QString kLocal = QStringLiteral("http://127.0.0.1:47831");
// 32 lower-case hex digits. The upload test accepts this id, and the rejection cases bend it, for
// example to 31 digits or upper case.
const QByteArray kId = "0123456789abcdef0123456789abcdef";

// Turns a finished call into one string to compare. Success gives "(no error)", so a table can
// expect success and failure in the same column, as the already revoked 404 does.
template <typename T> QString failureOf(const Finished<T>& out)
{
    // A call that never ended has no error either and would read as a success without this check.
    EXPECT_TRUE(out.done);
    return out.error ? describe(out.error) : QStringLiteral("(no error)");
}

// Stands in for the session refresh and counts its runs. The counter is held by reference, so it
// must outlive the task, as the fixture's member does.
QCoro::Task<> counted(int& count)
{
    ++count;
    co_return;
}

struct PlayerAPITest : ::testing::Test {
    // Declared before the transport, which is built from it, and so destroyed after it.
    ManualClock clock;
    Server server;
    TempFolder temp;
    PlayerAPI::Transport transport = std::make_shared<HttpClient>(clock);
    int refreshes = 0;

    // The clients take their address from the server, so it must listen first. A fatal failure
    // here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(server.listen()); }
    // No trailing slash, like kLocal, so the same text can serve as a link's site and as an
    // address.
    QString origin() const { return server.url().toString(QUrl::StripTrailingSlash); }
    // The local player: its site is fixed, its address the test's server.
    PlayerAPI local() { return PlayerAPI(kLocal, "player-key", transport, origin()); }
    // The maker's site, which re-reads the session on a refusal.
    PlayerAPI maker()
    {
        // With an empty address the requests go to the site itself, here the test server. The
        // callback captures the fixture, so this client must not outlive the test.
        return PlayerAPI(origin(), "session", transport, {}, [this] { return counted(refreshes); });
    }
    void answer(int status, QByteArray body)
    {
        // Status and body are captured by value, because the handler runs later, while the call is
        // pumped. A new answer replaces the one before it for the requests that follow.
        server.setHandler([status, body](const Server::Request&) { return Server::Response::json(status, body); });
    }
    void hold()
    {
        // The request arrives but gets no reply, so a call can end only through its own time-out.
        server.setHandler([](const Server::Request&) {
            Server::Response r;
            r.hold = true;
            return r;
        });
    }
    // The last three fields are the owner, the views and lastViewedAt: absent, 0 and absent, as in
    // a link just returned by an upload.
    Share link(const QString& site, const QByteArray& id = kId) const { return Share{site, QString::fromLatin1(id), {}, 0, {}}; }
};

} // namespace

TEST_F(PlayerAPITest, AnUploadStreamsTheFileWithItsTypeAndTitleAndReturnsAFreshLink)
{
    const QByteArray bytes(300000, 'v');
    const QString file = temp.write("Clip.MOV", bytes);
    answer(200, R"({"id":")" + kId + R"(","path":"/trelvack/)" + kId + R"("})");
    // 200 characters, the first an emoji of two code points and four UTF-16 units.
    const QString title = QStringLiteral("👍🏽") + QString(199, QLatin1Char('a'));
    std::vector<double> fractions;
    auto out = run(local().upload(file, title, [&](double f) { fractions.push_back(f); }));

    ASSERT_TRUE(out.value) << failureOf(out).toStdString();
    // The link's site is kLocal, not the address that answered.
    EXPECT_EQ(*out.value, (Share{kLocal, QString::fromLatin1(kId), std::nullopt, 0, std::nullopt}));
    ASSERT_EQ(server.requests().size(), 1);
    const Server::Request& r = server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/trelvack");
    EXPECT_EQ(r.header("authorization"), "Bearer player-key");
    // The upper-case ".MOV" still gives the QuickTime type, and the bytes are only letters, so the
    // type comes from the name.
    EXPECT_EQ(r.header("content-type"), "video/quicktime");
    // The title is cut to 180 characters as a reader counts them: the emoji is one, and 179 of the
    // 199 letters follow. Counting UTF-16 units would leave 176 letters, counting code points 178.
    // Base64 keeps the UTF-8 bytes legal in a header.
    EXPECT_EQ(r.header("x-trelvack-title"), (QStringLiteral("👍🏽") + QString(179, QLatin1Char('a'))).toUtf8().toBase64());
    EXPECT_EQ(r.body, bytes);
    ASSERT_FALSE(fractions.empty());
    // Progress may repeat a value but must not go back, as is_sorted accepts equal neighbours.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_LE(*std::max_element(fractions.begin(), fractions.end()), 1.0);
    EXPECT_EQ(PlayerAPI::encodedTitle(QString()), QByteArray());
}

TEST_F(PlayerAPITest, FilesThePlayerWouldRefuseAreRefusedBeforeAnyRequest)
{
    const QString gif = temp.write("a.gif", "GIF89a");
    const QString large = temp.file("large.mp4");
    const int fd = ::open(QFile::encodeName(large).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // One byte over kMaxFile tests the limit at its edge.
    ASSERT_EQ(::ftruncate(fd, PlayerAPI::kMaxFile + 1), 0); // sparse: no disk used
    ::close(fd);
    struct Case {
        QString file;
        const char* expected;
    };
    const Case cases[] = {
        {gif, "Use a PNG, JPEG, MP4 or MOV."},
        {large, "This file is larger than the 2 GB share limit."},
        {temp.file("gone.mp4"), "The file “gone.mp4” couldn’t be opened because there is no such file."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(run(local().upload(c.file, "t", {}))), c.expected);
    // Checked once after the loop, as a request from any of the three cases would still be on the
    // list.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(PlayerAPITest, AnUploadReplyMustNameALinkOfThePlayersOwnForm)
{
    // Three letters are no real image, yet the file passes the client's own check by its name, so
    // the failures below come from the reply.
    const QString file = temp.write("a.png", "png");
    struct Case {
        const char* name;
        QByteArray reply;
        const char* expected;
    };
    // In the first six cases id and path agree, so the id's form alone is at fault; "another path"
    // has a good id under the wrong prefix. The case with a line break catches a pattern whose "$"
    // also matches before a final newline.
    const Case cases[] = {
        {"upper-case digits", R"({"id":"0123456789ABCDEF0123456789abcdef","path":"/trelvack/0123456789ABCDEF0123456789abcdef"})",
         "Unexpected link from the player."},
        {"31 digits", R"({"id":"0123456789abcdef0123456789abcde","path":"/trelvack/0123456789abcdef0123456789abcde"})",
         "Unexpected link from the player."},
        // Ids go into request paths unescaped: nothing that could climb out.
        {"a dot", R"({"id":"0123456789abcdef0123456789abcd.f","path":"/trelvack/0123456789abcdef0123456789abcd.f"})",
         "Unexpected link from the player."},
        {"dot segments", R"({"id":"..","path":"/trelvack/.."})", "Unexpected link from the player."},
        {"a slash", R"({"id":"0123456789abcdef/123456789abcdef","path":"/trelvack/0123456789abcdef/123456789abcdef"})",
         "Unexpected link from the player."},
        {"a line after it", R"({"id":"0123456789abcdef0123456789abcdef
","path":"/trelvack/0123456789abcdef0123456789abcdef
"})",
         "Unexpected link from the player."},
        {"another path", R"({"id":"0123456789abcdef0123456789abcdef","path":"/molvik/0123456789abcdef0123456789abcdef"})",
         "Unexpected link from the player."},
        {"no path", R"({"id":"0123456789abcdef0123456789abcdef"})", "The data couldn’t be read because it is missing."},
        {"not JSON", "<html>", "The data couldn’t be read because it isn’t in the correct format."},
    };
    for (const Case& c : cases) {
        // Several cases expect the same sentence, so a failure needs the case's name to be found.
        SCOPED_TRACE(c.name);
        answer(200, c.reply);
        EXPECT_EQ(failureOf(run(local().upload(file, "t", {}))), c.expected);
    }
}

TEST_F(PlayerAPITest, RefusedRepliesMapToTheirSentences)
{
    // Valid JSON of just over 2 MiB, so only its size is wrong. With status 500 its text isn't
    // shown. With 200 it counts as unreadable; had it been parsed, the sentence would be the one
    // for missing views.
    const QByteArray oversized = "{\"error\":\"" + QByteArray(2 * 1024 * 1024, 'x') + "\"}";
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        bool revoke; // else stats of one link
        const char* expected;
    };
    // The same 404 body is an error for stats but a success for revoke, since the link is already
    // gone; another 404 text stays an error there. A 401 has a fixed sentence and ignores the
    // body, while a 403 shows the body's own.
    const Case cases[] = {
        {"401", 401, R"({"error":"Ignored."})", false, "Sign in again with Quenvarlin to use sharing."},
        {"403 with a problem", 403, R"({"error":"No sharing for this account."})", false, "No sharing for this account."},
        {"404 on a stats request", 404, R"({"error":"Link unavailable."})", false, "Link unavailable."},
        {"404 already revoked", 404, R"({"error":"Link unavailable."})", true, "(no error)"},
        {"404 another problem", 404, R"({"error":"Gone elsewhere."})", true, "Gone elsewhere."},
        {"404 without a body", 404, "", true, "Sharing failed (HTTP 404). Check your player settings."},
        {"500 with a huge body", 500, oversized, false, "Sharing failed (HTTP 500). Check your player settings."},
        {"200 with a huge body", 200, oversized, false, "The data couldn’t be read because it isn’t in the correct format."},
        {"200 with views as text", 200, R"({"views":"3"})", false, "The data couldn’t be read because it isn’t in the correct format."},
        {"200 without views", 200, "{}", false, "The data couldn’t be read because it is missing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.status, c.body);
        const QString got = c.revoke ? failureOf(run(local().revoke(link(kLocal)))) : failureOf(run(local().stats(link(kLocal))));
        EXPECT_EQ(got, c.expected);
    }
    // The 401 and 403 cases leave this at 0, because local() passes no refresh callback.
    EXPECT_EQ(refreshes, 0);
}

TEST_F(PlayerAPITest, ARedirectIsTheAnswerAndIsNeverFollowed)
{
    server.setHandler([this](const Server::Request& r) {
        // Reached only if the redirect is followed, which would turn the result into a success
        // with 9 views.
        if (r.target.startsWith("/elsewhere"))
            return Server::Response::json(200, R"({"views":9})");
        return Server::Response::redirect(server.url("/elsewhere").toEncoded());
    });
    EXPECT_EQ(failureOf(run(local().stats(link(kLocal)))), "Sharing failed (HTTP 302). Check your player settings.");
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(PlayerAPITest, TheMakersSiteReReadsTheSessionOnARefusalBeforeItFails)
{
    answer(401, "{}");
    EXPECT_EQ(failureOf(run(maker().stats(link(origin())))), "Sign in again with Quenvarlin to use sharing.");
    EXPECT_EQ(refreshes, 1);
    answer(403, R"({"error":"Sharing is off for this account."})");
    EXPECT_EQ(failureOf(run(maker().revoke(link(origin())))), "Sharing is off for this account.");
    // A total over both calls: the 401 and the 403 add one each.
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(server.requests().size(), 2); // never sent again
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer session");
}

TEST_F(PlayerAPITest, RequestsTimeOutInVirtualTimeAfterTheirLimits)
{
    hold();
    // An upload's last progress comes queued from Qt's network thread, often
    // after the server has the whole request, and the time-out counts from
    // it: the clock moves once the client has seen it.
    auto expectTimeOut = [&](auto task, Duration limit, const std::function<bool()>& allSent = {}) {
        // A task without a result has no value type to store, so Nothing takes its place; this is
        // the case for revoke.
        Finished<std::conditional_t<std::is_same_v<decltype(task), QCoro::Task<>>, Nothing,
                                    typename decltype(task)::value_type>>
            out;
        auto settling = settle(std::move(task), out);
        // Requests of the earlier calls are still listed, so the wait is for one more than now.
        const qsizetype before = server.requests().size();
        ASSERT_TRUE(pumpUntil([&] { return server.requests().size() > before && (!allSent || allSent()); }));
        clock.advance(limit - std::chrono::seconds(1));
        // Gives a timer that fired too early the chance to show before the check. The last second
        // must then end the call.
        QCoreApplication::processEvents();
        EXPECT_FALSE(out.done);
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(pumpUntil([&] { return out.done; }));
        EXPECT_EQ(failureOf(out), "The request timed out.");
    };
    expectTimeOut(local().stats(link(kLocal)), PlayerAPI::kTimeout);
    expectTimeOut(local().stats(std::vector<Share>{link(kLocal)}), PlayerAPI::kTimeout);
    expectTimeOut(local().revoke(link(kLocal)), PlayerAPI::kTimeout);
    // Doubles as the signal that the whole body is out: progress ends at exactly 1.0, as the
    // upload test checks.
    double sent = 0;
    expectTimeOut(local().upload(temp.write("a.jpg", QByteArray(1000, 'j')), "t", [&](double share) { sent = share; }),
                  PlayerAPI::kPostTimeout, [&] { return sent == 1.0; });
}

TEST_F(PlayerAPITest, ANetworkFailureIsTheLoadingSystemsSentence)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // Read before close(), since a server that no longer listens reports port 0. Afterwards
    // nothing answers on that port and the connection is refused.
    const quint16 port = closed.serverPort();
    closed.close();
    PlayerAPI nowhere(kLocal, "k", transport, QStringLiteral("http://127.0.0.1:%1").arg(port));
    EXPECT_EQ(failureOf(run(nowhere.stats(link(kLocal)))), "Could not connect to the server.");
}

TEST_F(PlayerAPITest, ViewCountsOfManyLinksGoInOneRequestAndFollowTheReply)
{
    // These letters are hex digits, so all three ids have the valid form.
    const QByteArray a(32, 'a'), b(32, 'b'), c(32, 'c');
    Share first = link(kLocal, a);
    first.owner = QStringLiteral("me");
    first.lastViewedAt = QStringLiteral("2025-01-01T00:00:00.000Z");
    server.setHandler([&](const Server::Request&) {
        return Server::Response::json(
            200, R"({"items":[{"id":")" + c + R"(","views":7,"lastViewedAt":"2025-02-02T00:00:00.000Z"},)" +
                     R"({"id":"zzz","views":1},{"id":")" + a + R"(","views":3}]})");
    });
    // The call asks for a, b, c and a again; the reply holds c, an unknown id and a. The result is
    // c then a: the reply sets the order, b and the unknown id drop out, and the duplicate gives
    // one entry.
    auto out = run(local().stats(std::vector<Share>{first, link(kLocal, b), link(kLocal, c), first}));
    ASSERT_TRUE(out.value) << failureOf(out).toStdString();
    ASSERT_EQ(out.value->size(), 2u);
    EXPECT_EQ((*out.value)[0], (Share{kLocal, QString::fromLatin1(c), {}, 7, QStringLiteral("2025-02-02T00:00:00.000Z")}));
    // The owner is kept; an absent lastViewedAt clears the stored one.
    EXPECT_EQ((*out.value)[1], (Share{kLocal, QString::fromLatin1(a), QStringLiteral("me"), 3, std::nullopt}));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, "/api/trelvack/stats");
    EXPECT_EQ(server.requests()[0].header("content-type"), "application/json");
    // The repeated link is sent as it stands: four ids for three different links.
    EXPECT_EQ(QJsonDocument::fromJson(server.requests()[0].body).object().value("ids").toArray().size(), 4);

    // Nothing to ask: no request. Too many, or another player's: refused first.
    auto none = run(local().stats(std::vector<Share>{}));
    EXPECT_TRUE(none.value && none.value->empty());
    // All 101 entries are the same link, so the limit counts entries, not different links.
    EXPECT_EQ(failureOf(run(local().stats(std::vector<Share>(101, link(kLocal))))),
              "Check the player and number of links.");
    // The second link's site is the very address this client sends to. It is refused all the same,
    // because the client's site is kLocal.
    EXPECT_EQ(failureOf(run(local().stats(std::vector<Share>{link(kLocal), link(origin())}))),
              "Check the player and number of links.");
    EXPECT_EQ(server.requests().size(), 1);

    // One link: its record, the owner kept.
    answer(200, R"({"views":12})");
    // A single Share instead of a vector picks the other form: a GET with the id in the path and
    // no list in the reply.
    auto one = run(local().stats(first));
    ASSERT_TRUE(one.value);
    EXPECT_EQ(*one.value, (Share{kLocal, QString::fromLatin1(a), QStringLiteral("me"), 12, std::nullopt}));
    EXPECT_EQ(server.requests().last().target, "/api/trelvack/" + a + "/stats");
    EXPECT_EQ(server.requests().last().method, "GET");
}
