#include "platform/Http.h"
#include "testsupport/EventLoop.h"
#include "testsupport/LoopbackHttpServer.h"
#include "testsupport/ManualClock.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace molvik;
using Server = molvik::test::LoopbackHttpServer;

namespace {

// A free coroutine: a capturing lambda's closure would die before the task ends.
QCoro::Task<> collect(HttpClient& client, HttpExchange ex, std::optional<HttpResponse>& out)
{
    out = co_await client.send(std::move(ex));
}

struct HttpTest : ::testing::Test {
    test::ManualClock clock;
    HttpClient client{clock};
    Server server;
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    HttpResponse run(HttpExchange ex)
    {
        std::optional<HttpResponse> out;
        auto task = collect(client, std::move(ex), out);
        EXPECT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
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
    server.setHandler([](const Server::Request&) {
        Server::Response r;
        r.hold = true;
        return r;
    });
    std::optional<HttpResponse> out;
    HttpExchange ex;
    ex.request.setUrl(server.url("/slow"));
    ex.timeout = 20s;
    auto task = collect(client, ex, out);
    ASSERT_TRUE(test::pumpUntil([&] { return !server.requests().isEmpty(); }));
    clock.advance(19s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(out.has_value());
    clock.advance(1s);
    ASSERT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->outcome, HttpResponse::Outcome::TimedOut);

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

TEST_F(HttpTest, RefusesAnswersLargerThanTheLimitAndStreamsIntoASink)
{
    server.setHandler([](const Server::Request&) { return Server::Response::json(200, QByteArray(4096, 'x')); });
    HttpExchange ex;
    ex.request.setUrl(server.url("/big"));
    ex.maxBody = 1024;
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
