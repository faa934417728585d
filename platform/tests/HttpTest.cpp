#include "platform/Http.h"
#include "testsupport/EventLoop.h"
#include "testsupport/LoopbackHttpServer.h"
#include "testsupport/ManualClock.h"
#include "testsupport/SlowPeer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include <gtest/gtest.h>

using namespace molvik;
using Server = molvik::test::LoopbackHttpServer;

namespace {

// A free coroutine: a capturing lambda's closure would die before the task ends.
QCoro::Task<> collect(HttpClient& client, HttpExchange ex, std::optional<HttpResponse>& out)
{
    out = co_await client.send(std::move(ex));
}

// The task holds its client's last reference and lets go once answered.
QCoro::Task<> sendAndRelease(std::shared_ptr<HttpClient> client, HttpExchange ex, std::optional<HttpResponse>& out)
{
    out = co_await client->send(std::move(ex));
    client.reset();
}

Server::Response held(const Server::Request&)
{
    Server::Response r;
    r.hold = true;
    return r;
}

struct HttpTest : ::testing::Test {
    test::ManualClock clock;
    HttpClient client{clock};
    Server server;
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // The exchange ends as timed out once the clock has moved by limit, and
    // not a second before.
    void expectTimeOutAfter(Duration limit, const std::optional<HttpResponse>& out)
    {
        clock.advance(limit - 1s);
        QCoreApplication::processEvents();
        EXPECT_FALSE(out.has_value());
        clock.advance(1s);
        ASSERT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
        EXPECT_EQ(out->outcome, HttpResponse::Outcome::TimedOut);
    }

    HttpResponse run(HttpExchange ex)
    {
        std::optional<HttpResponse> out;
        auto task = collect(client, std::move(ex), out);
        // The loop turns without sleeping between events here, as the
        // loopback server shares this thread: when it sleeps, Qt's client
        // now and then takes a chunked answer closed before its last chunk
        // for a whole one, a race inside Qt's reply that this client cannot
        // see (a few runs in a hundred on a loaded machine, none spinning).
        QElapsedTimer waited;
        waited.start();
        while (!out && waited.elapsed() < test::kGiveUpMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(out.has_value());
        return out.value_or(HttpResponse{});
    }
};

} // namespace

TEST_F(HttpTest, AnswersRedirectsAndSetsNoCookies)
{
    server.setHandler([](const Server::Request& r) {
        if (r.target == "/moved")
            return Server::Response::redirect("http://127.0.0.1:1/elsewhere");
        Server::Response ok = Server::Response::json(200, "{\"ok\":true}");
        ok.headers.append(std::make_pair(QByteArray("Set-Cookie"), QByteArray("a=b")));
        return ok;
    });
    HttpExchange ex;
    ex.request.setUrl(server.url("/one"));
    auto first = run(ex);
    EXPECT_TRUE(first.ok());
    EXPECT_EQ(first.body, QByteArray("{\"ok\":true}"));

    ex.request.setUrl(server.url("/two"));
    run(ex);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(server.requests()[1].header("cookie").isEmpty());

    ex.request.setUrl(server.url("/moved"));
    auto moved = run(ex);
    EXPECT_TRUE(moved.answered());
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(server.requests().size(), 3); // not followed
}

TEST_F(HttpTest, TimesOutInVirtualTimeAndHonoursCancellation)
{
    server.setHandler(held);
    std::optional<HttpResponse> out;
    HttpExchange ex;
    ex.request.setUrl(server.url("/slow"));
    ex.timeout = 20s;
    auto task = collect(client, ex, out);
    ASSERT_TRUE(test::pumpUntil([&] { return !server.requests().isEmpty(); }));
    expectTimeOutAfter(20s, out);

    CancelSource owner;
    std::optional<HttpResponse> second;
    HttpExchange again;
    again.request.setUrl(server.url("/slow"));
    again.cancel = owner.token();
    auto task2 = collect(client, again, second);
    ASSERT_TRUE(test::pumpUntil([&] { return server.requests().size() == 2; }));
    owner.cancel();
    ASSERT_TRUE(test::pumpUntil([&] { return second.has_value(); }));
    EXPECT_EQ(second->outcome, HttpResponse::Outcome::Cancelled);
}

TEST_F(HttpTest, ACancelledExchangeMayTakeItsClientWithItWhenItEnds)
{
    // The cancel aborts the reply; the task that then lets go of the client
    // deletes the manager and its replies, which must not happen inside that abort.
    server.setHandler(held);
    CancelSource owner;
    std::optional<HttpResponse> out;
    HttpExchange ex;
    ex.request.setUrl(server.url("/held"));
    ex.cancel = owner.token();
    auto task = sendAndRelease(std::make_shared<HttpClient>(clock), ex, out);
    ASSERT_TRUE(test::pumpUntil([&] { return server.requests().size() == 1; }));
    owner.cancel();
    ASSERT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->outcome, HttpResponse::Outcome::Cancelled);
}

TEST_F(HttpTest, ExchangesWhoseClientIsDeletedEndAndACancelAfterwardsTouchesNothing)
{
    server.setHandler(held);
    auto doomed = std::make_unique<HttpClient>(clock);
    CancelSource owner, later;
    std::optional<HttpResponse> cancelledAtOnce, cancelledLater;
    HttpExchange ex;
    ex.request.setUrl(server.url("/held"));
    ex.cancel = owner.token();
    auto first = collect(*doomed, ex, cancelledAtOnce);
    ex.cancel = later.token();
    auto second = collect(*doomed, ex, cancelledLater);
    ASSERT_TRUE(test::pumpUntil([&] { return server.requests().size() == 2; }));

    doomed.reset();
    owner.cancel(); // before the exchanges have heard
    ASSERT_TRUE(test::pumpUntil([&] { return cancelledAtOnce && cancelledLater; }));
    EXPECT_EQ(cancelledAtOnce->outcome, HttpResponse::Outcome::Cancelled);
    EXPECT_EQ(cancelledLater->outcome, HttpResponse::Outcome::Failed);
    EXPECT_EQ(cancelledLater->failureDescription(), QStringLiteral("The network connection was lost."));
    later.cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(cancelledLater->outcome, HttpResponse::Outcome::Failed);
}

TEST_F(HttpTest, AnExchangeWhoseClockGoesFirstEndsAndHearsNothingMore)
{
    // The task still holds the client when the clock's owner is torn down;
    // the answer's headers and the body's reads that come later must not
    // reach the clock, nor the exchange once it has ended.
    server.setHandler(held);
    auto ownClock = std::make_unique<test::ManualClock>();
    std::optional<HttpResponse> out;
    HttpExchange ex;
    ex.method = "PUT";
    ex.request.setUrl(server.url("/held"));
    ex.body = QByteArray(256 * 1024, 'u');
    ex.timeoutWhenIdle = true;
    auto task = sendAndRelease(std::make_shared<HttpClient>(*ownClock), ex, out);
    ASSERT_TRUE(test::pumpUntil([&] { return server.requests().size() == 1; }));
    ownClock.reset();
    server.writeHeld("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234");
    ASSERT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->outcome, HttpResponse::Outcome::Failed);
    server.writeHeld("56789");
    QCoreApplication::processEvents();
}

TEST_F(HttpTest, TheTimeOutCountsFromTheLastProgress)
{
    // An answer that trickles in: each piece comes within the time-out, the
    // whole takes far longer. The sink shows when a piece has arrived.
    server.setHandler([](const Server::Request&) {
        Server::Response r;
        r.hold = true;
        return r;
    });
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    std::optional<HttpResponse> out;
    HttpExchange ex;
    ex.request.setUrl(server.url("/slow"));
    ex.timeout = 90s;
    ex.timeoutWhenIdle = true;
    ex.sink = &sink;
    auto task = collect(client, ex, out);
    ASSERT_TRUE(test::pumpUntil([&] { return !server.requests().isEmpty(); }));
    const QByteArray body(40, 'b');
    server.writeHeld("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n");
    for (int piece = 0; piece < 4; ++piece) {
        clock.advance(80s);
        QCoreApplication::processEvents();
        ASSERT_FALSE(out.has_value()) << "piece " << piece;
        server.writeHeld(body.mid(piece * 10, 10));
        ASSERT_TRUE(test::pumpUntil([&] { return sink.data().size() == (piece + 1) * 10; }));
    }
    ASSERT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
    EXPECT_TRUE(out->ok());
    EXPECT_EQ(sink.data(), body);

    // Silence for the whole time-out still ends it, counted from the last piece.
    QBuffer second;
    second.open(QIODevice::WriteOnly);
    ex.sink = &second;
    std::optional<HttpResponse> stalled;
    auto task2 = collect(client, ex, stalled);
    ASSERT_TRUE(test::pumpUntil([&] { return server.requests().size() == 2; }));
    clock.advance(60s);
    server.writeHeld("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n0123456789");
    ASSERT_TRUE(test::pumpUntil([&] { return second.data().size() == 10; }));
    expectTimeOutAfter(90s, stalled);
}

TEST_F(HttpTest, ARequestBodyThatLeavesSlowlyIsProgressToo)
{
    // The peer takes the body in bites: the upload stalls until it reads on,
    // well inside the time-out each time, far beyond it in all. Two pauses
    // stay under 90 s, since the client may hear of a bite's bytes only after
    // the next advance.
    test::SlowPeer peer;
    constexpr qint64 kBody = 16 * 1024 * 1024;
    std::optional<HttpResponse> out;
    HttpExchange ex;
    ex.method = "PUT";
    ex.request.setUrl(peer.url("/part"));
    ex.body = QByteArray(kBody, 'u');
    ex.timeout = 90s;
    ex.timeoutWhenIdle = true;
    auto task = collect(client, ex, out);
    ASSERT_TRUE(peer.takeSlowly(kBody, 4 * 1024 * 1024, clock, 44s, [&] { return !out.has_value(); }))
        << "after " << peer.taken() << " bytes";
    peer.answer("HTTP/1.1 204 No Content\r\n\r\n");
    ASSERT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->status, 204);
}

TEST_F(HttpTest, AReplyThatBreaksOffIsAFailureNotAnAnswer)
{
    using After = Server::Response::After;
    struct Case {
        const char* name;
        QByteArray raw;
        After after;
        HttpResponse::Outcome expected;
    };
    const QByteArray headers = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
    const Case cases[] = {
        {"whole, then closed", headers + "0123456789", After::close, HttpResponse::Outcome::Answered},
        {"cut short, then closed", headers + "01234", After::close, HttpResponse::Outcome::Failed},
        {"reset after the headers", headers, After::reset, HttpResponse::Outcome::Failed},
        {"reset mid-body", headers + "012", After::reset, HttpResponse::Outcome::Failed},
        {"chunks without their end", chunked, After::close, HttpResponse::Outcome::Failed},
        {"an error status is an answer", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", After::close,
         HttpResponse::Outcome::Answered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setHandler([&](const Server::Request&) {
            Server::Response r;
            r.raw = c.raw;
            r.after = c.after;
            return r;
        });
        HttpExchange ex;
        ex.request.setUrl(server.url("/cut"));
        const HttpResponse response = run(ex);
        EXPECT_EQ(response.outcome, c.expected);
    }
}

TEST_F(HttpTest, RefusesAnswersLargerThanTheLimitAndStreamsIntoASink)
{
    server.setHandler([](const Server::Request&) { return Server::Response::json(200, QByteArray(4096, 'x')); });
    HttpExchange ex;
    ex.request.setUrl(server.url("/big"));
    ex.maxBody = 1024;
    EXPECT_EQ(run(ex).outcome, HttpResponse::Outcome::TooLarge);
    // The limit itself is allowed; one byte more is not.
    ex.maxBody = 4096;
    const HttpResponse exact = run(ex);
    EXPECT_TRUE(exact.ok());
    EXPECT_EQ(exact.body.size(), 4096);
    ex.maxBody = 4095;
    EXPECT_EQ(run(ex).outcome, HttpResponse::Outcome::TooLarge);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    ex.maxBody = 8192;
    ex.sink = &sink;
    auto streamed = run(ex);
    EXPECT_TRUE(streamed.ok());
    EXPECT_TRUE(streamed.body.isEmpty());
    EXPECT_EQ(sink.data().size(), 4096);
}

TEST_F(HttpTest, UploadsReportProgressAndAnIdleTimeOutCountsFromTheLastBytes)
{
    // An answer that trickles: half the body now, the rest when the test says.
    QTcpServer raw;
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost, 0));
    QTcpSocket* peer = nullptr;
    QObject::connect(&raw, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = raw.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&peer, socket] {
            socket->readAll();
            if (socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10\r\n\r\n12345");
            peer = socket;
        });
    });
    QBuffer body;
    body.setData(QByteArray(100000, 'u'));
    body.open(QIODevice::ReadOnly);
    std::vector<std::pair<qint64, qint64>> sent;
    HttpExchange ex;
    ex.method = "POST";
    ex.request.setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/up").arg(raw.serverPort())));
    ex.upload = &body;
    ex.timeout = 20s;
    ex.timeoutWhenIdle = true;
    ex.uploadProgress = [&](qint64 done, qint64 total) { sent.emplace_back(done, total); };
    std::optional<HttpResponse> out;
    auto task = collect(client, ex, out);
    ASSERT_TRUE(test::pumpUntil([&] { return peer && peer->property("answered").toBool(); }));
    QCoreApplication::processEvents();
    clock.advance(15s);
    peer->write("67890");
    ASSERT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
    // 15 s idle, then bytes, then done: never 20 s without a byte.
    EXPECT_TRUE(out->ok());
    EXPECT_EQ(out->body, "1234567890");
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::make_pair(qint64(100000), qint64(100000))), sent.end());

    // Without the idle rule the same wait is cut off from the start.
    out.reset();
    peer = nullptr;
    body.seek(0);
    ex.timeoutWhenIdle = false;
    auto second = collect(client, ex, out);
    ASSERT_TRUE(test::pumpUntil([&] { return peer && peer->property("answered").toBool(); }));
    QCoreApplication::processEvents();
    clock.advance(15s);
    peer->write("6");
    QCoreApplication::processEvents();
    clock.advance(5s);
    ASSERT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->outcome, HttpResponse::Outcome::TimedOut);
    EXPECT_EQ(out->failureDescription(), "The request timed out.");
}

TEST(Http, TokensGoOnlyToTheirExactOrigin)
{
    const QUrl origin("https://quenvarlin.ai");
    struct Case { const char* target; bool loopback; bool expected; };
    const Case cases[] = {
        {"https://quenvarlin.ai/api/x", false, true},
        {"https://quenvarlin.ai:443/api/x", false, false}, // explicit port differs from the origin's form
        {"http://quenvarlin.ai/api/x", false, false},
        {"https://evil.quenvarlin.ai/api/x", false, false},
        {"https://user@quenvarlin.ai/api/x", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::mayCarryToken(QUrl(c.target), origin, c.loopback), c.expected) << c.target;
    const QUrl local("http://127.0.0.1:4000");
    EXPECT_TRUE(HttpClient::mayCarryToken(QUrl("http://127.0.0.1:4000/a"), local, true));
    EXPECT_FALSE(HttpClient::mayCarryToken(QUrl("http://127.0.0.1:4000/a"), local, false));
}
