/*
 * Drives BeastWebSocketClient over real loopback TLS connections and checks what it sends, what it
 * hands back and how a connection ends. A LoopbackDirectory plays the server; its connection hook
 * scripts what the peer does once a socket is up. Each test opens a socket, turns the event loop
 * until the awaited result or server event arrives, then compares both ends. Timeouts run on a
 * ManualClock, so they fire when a test advances it and not as real time passes.
 */
#include "platform/linux/BeastWebSocketClient.h"
#include "testsupport/Await.h"
#include "testsupport/EventLoop.h"
#include "testsupport/LoopbackDirectory.h"
#include "testsupport/ManualClock.h"

#include <QTcpServer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <optional>

using namespace molvik;
using molvik::test::LoopbackDirectory;
using molvik::test::ManualClock;
using Kind = WebSocketError::Kind;

namespace {

// Runs the task over the real socket until it finishes.
template <typename T> std::optional<T> settle(QCoro::Task<T> task)
{
    // Stays empty when the task does not finish within pumpUntil's limit, so callers check the
    // optional before they read it.
    std::optional<T> out;
    auto runner = test::keepResult(std::move(task), out);
    test::pumpUntil([&] { return out.has_value(); });
    return out;
}

// The clock is declared before the client that is built on it, so it is constructed first and
// destroyed last.
struct Client {
    ManualClock clock;
    BeastWebSocketClient client{clock, LoopbackDirectory::testAuthorityPem()};

    std::unique_ptr<WebSocket> open(const QUrl& url, QList<std::pair<QByteArray, QByteArray>> headers = {})
    {
        WebSocketRequest request;
        request.url = url;
        request.headers = std::move(headers);
        return client.open(request);
    }
    // Reads once and gives that read's error. A read that never finishes comes back as Kind::none,
    // so a comparison with an expected kind fails instead of reading an empty optional.
    static WebSocketError failureOf(WebSocket& socket)
    {
        auto received = settle(socket.receive());
        return received ? received->error : WebSocketError::of(Kind::none);
    }
};

} // namespace

TEST(BeastWebSocket, CarriesHeadersAndFramesBothWays)
{
    LoopbackDirectory directory;
    ASSERT_TRUE(directory.listen());
    // What the server received, in order of arrival; the bool is true for a binary frame.
    QList<std::pair<QString, bool>> atServer;
    directory.setConnectionHook([&](QWebSocket* socket, const LoopbackDirectory::Request&) {
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [&](const QString& text) { atServer.append({text, false}); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                         [&](const QByteArray& bytes) { atServer.append({QString::fromLatin1(bytes), true}); });
        socket->sendTextMessage(QStringLiteral("{\"type\":\"ready\"}"));
        // The length is given because the data starts with a zero byte, where a plain C string
        // would end.
        socket->sendBinaryMessage(QByteArray("\x00\x01", 2));
    });
    Client c;
    const QByteArray mac = "6f1c2a3e-4b5d-4e6f-8a9b-0c1d2e3f4a5b";
    auto socket = c.open(directory.url(), {{"Authorization", "Bearer t0ken"}, {"X-Molvik-Mac", mac}});
    bool opened = false;
    // Connected after open() has returned: the handshake finishes on later turns of the event
    // loop, so the signal is not missed.
    QObject::connect(socket.get(), &WebSocket::opened, [&] { opened = true; });

    auto first = settle(socket->receive());
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->error) << first->error.detail.toStdString();
    EXPECT_FALSE(first->message.binary);
    EXPECT_EQ(first->message.data, "{\"type\":\"ready\"}");
    auto second = settle(socket->receive());
    ASSERT_TRUE(second && !second->error);
    EXPECT_TRUE(second->message.binary);
    EXPECT_EQ(second->message.data, QByteArray("\x00\x01", 2));
    EXPECT_TRUE(opened);
    EXPECT_EQ(socket->response().status, 101);

    ASSERT_EQ(directory.requests().size(), 1);
    const auto& request = directory.requests().front();
    EXPECT_EQ(request.target, "/v1/connect");
    // Names go out as "Authorization" and are looked up here in lower case.
    EXPECT_EQ(request.header("authorization"), "Bearer t0ken");
    EXPECT_EQ(request.header("x-molvik-mac"), mac);
    EXPECT_FALSE(request.has("x-molvik-instance"));
    EXPECT_EQ(request.header("host"), "127.0.0.1:" + QByteArray::number(directory.port()));

    // Three quick writes arrive in the order sent.
    auto a = socket->send("one");
    // QCoro tasks start at once, so all three sends are under way before any is awaited. Only the
    // last is settled, which leaves the order to the socket itself.
    auto b = socket->send("two", true);
    auto last = settle(socket->send("three"));
    ASSERT_TRUE(last);
    EXPECT_FALSE(*last);
    // A finished send does not mean the server has read the frame yet, so the loop turns until all
    // three are there.
    ASSERT_TRUE(test::pumpUntil([&] { return atServer.size() == 3; }));
    EXPECT_EQ(atServer, (QList<std::pair<QString, bool>>{{"one", false}, {"two", true}, {"three", false}}));
}

TEST(BeastWebSocket, ARefusedUpgradeGivesItsStatusAndHeadersAndNoRedirectIsFollowed)
{
    LoopbackDirectory elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    // One refused upgrade: the status and headers the server answers with, then the header to look
    // up on the client's side and the value expected there.
    struct Case {
        int status;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray header;
        QByteArray value;
    };
    // The 302 points at a second server that really listens, so a followed redirect would show up
    // in its request list.
    const QList<Case> cases = {
        {503, {{"Retry-After", "120"}}, "retry-after", "120"},
        {401, {{"WWW-Authenticate", "Bearer"}}, "www-authenticate", "Bearer"},
        {302, {{"Location", elsewhere.url().toEncoded()}}, "location", elsewhere.url().toEncoded()},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.status);
        LoopbackDirectory directory;
        ASSERT_TRUE(directory.listen());
        directory.setRefusal(LoopbackDirectory::Refusal{refused.status, refused.headers, "no"});
        Client c;
        auto socket = c.open(directory.url());
        const WebSocketError error = Client::failureOf(*socket);
        EXPECT_EQ(error.kind, Kind::badServerResponse);
        EXPECT_EQ(socket->response().status, refused.status);
        EXPECT_EQ(socket->response().header(refused.header), refused.value);
        // The upgrade never succeeded, so there was no WebSocket to close and no close code.
        EXPECT_EQ(socket->closeCode(), 0);
        EXPECT_EQ(directory.requests().size(), 1);
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

// The bearer token travels in the upgrade request, so a failed certificate check has to stop the
// connection before that request is written.
TEST(BeastWebSocket, ACertificateOfAnotherAuthorityLetsNoRequestOut)
{
    LoopbackDirectory impostor(LoopbackDirectory::Certificate::otherAuthority);
    ASSERT_TRUE(impostor.listen());
    Client c;
    auto socket = c.open(impostor.url(), {{"Authorization", "Bearer secret"}});
    const WebSocketError error = Client::failureOf(*socket);
    EXPECT_EQ(error.kind, Kind::tls) << error.detail.toStdString();
    // Status 0 means that no HTTP response was read.
    EXPECT_EQ(socket->response().status, 0);
    // A condition that is never true keeps the loop turning for the whole limit. Without this
    // wait, a request still on its way would go unnoticed and the empty list would prove nothing.
    test::pumpUntil([] { return false; }, 50);
    EXPECT_TRUE(impostor.requests().isEmpty());

    // The right authority for the wrong name: "localhost" is not the
    // address the certificate names.
    LoopbackDirectory named;
    ASSERT_TRUE(named.listen());
    QUrl byName = named.url();
    // The port and path stay the same, so the name is all that differs from a URL the certificate
    // would match.
    byName.setHost(QStringLiteral("localhost"));
    auto wrongName = c.open(byName);
    EXPECT_EQ(Client::failureOf(*wrongName).kind, Kind::tls);
    EXPECT_TRUE(named.requests().isEmpty());

    // The system's authorities do not know the test one either.
    LoopbackDirectory directory;
    ASSERT_TRUE(directory.listen());
    ManualClock clock;
    BeastWebSocketClient system(clock);
    WebSocketRequest request;
    request.url = directory.url();
    auto plain = system.open(request);
    EXPECT_EQ(Client::failureOf(*plain).kind, Kind::tls);
    EXPECT_TRUE(directory.requests().isEmpty());
}

// The limit is inclusive: 72000 bytes are delivered and 72001 end the connection.
TEST(BeastWebSocket, AMessageOverTheLimitFailsWithTooLargeAndClose1009)
{
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary);
        LoopbackDirectory directory;
        ASSERT_TRUE(directory.listen());
        std::optional<int> closedWith;
        directory.setConnectionHook([&](QWebSocket* socket, const LoopbackDirectory::Request&) {
            // The socket pointer is captured by value because the hook's parameter is gone by the
            // time disconnected fires.
            QObject::connect(socket, &QWebSocket::disconnected, socket, [&, socket] { closedWith = socket->closeCode(); });
            const QByteArray exactly(72000, 'a');
            const QByteArray over(72001, 'b');
            if (binary) {
                socket->sendBinaryMessage(exactly);
                socket->sendBinaryMessage(over);
            } else {
                // Each character is ASCII, so 72000 characters are also 72000 bytes on the wire
                // and the text case meets the same limit as the binary one.
                socket->sendTextMessage(QString::fromLatin1(exactly));
                socket->sendTextMessage(QString::fromLatin1(over));
            }
        });
        Client c;
        auto socket = c.open(directory.url());
        auto first = settle(socket->receive());
        ASSERT_TRUE(first && !first->error);
        EXPECT_EQ(first->message.data.size(), 72000);
        EXPECT_EQ(first->message.binary, binary);
        auto second = settle(socket->receive());
        ASSERT_TRUE(second);
        EXPECT_EQ(second->error.kind, Kind::tooLarge);
        // Here the code is the one the client closed with; the wait below confirms that the same
        // code reached the server.
        EXPECT_EQ(socket->closeCode(), 1009);
        ASSERT_TRUE(test::pumpUntil([&] { return closedWith.has_value(); }));
        EXPECT_EQ(*closedWith, 1009);
    }
}

// With skipOversized set, a message over the limit still takes its place in the sequence, but as a
// flagged entry without data, and reading goes on after it.
TEST(BeastWebSocket, ASkippedMessageOverTheLimitIsReportedAndTheConnectionStays)
{
    LoopbackDirectory directory;
    ASSERT_TRUE(directory.listen());
    directory.setConnectionHook([&](QWebSocket* socket, const LoopbackDirectory::Request&) {
        socket->sendTextMessage(QString(72001, u'b'));
        // Many reads' worth, in pieces the server chooses.
        socket->sendBinaryMessage(QByteArray(300000, 'c'));
        socket->sendTextMessage(QString(72000, u'a'));
    });
    Client c;
    WebSocketRequest request;
    request.url = directory.url();
    request.skipOversized = true;
    auto socket = c.client.open(request);
    // One row per message in the order sent. The skipped ones keep their text or binary kind and
    // have size 0; the last, exactly at the limit, arrives whole.
    const struct {
        bool binary;
        bool oversized;
        qsizetype size;
    } expected[] = {{false, true, 0}, {true, true, 0}, {false, false, 72000}};
    for (const auto& e : expected) {
        auto got = settle(socket->receive());
        ASSERT_TRUE(got && !got->error) << got->error.detail.toStdString();
        EXPECT_EQ(got->message.binary, e.binary);
        EXPECT_EQ(got->message.oversized, e.oversized);
        EXPECT_EQ(got->message.data.size(), e.size);
    }
    EXPECT_FALSE(socket->ended());
}

TEST(BeastWebSocket, GivesTheCloseCodeReceivedOrNoneForADrop)
{
    // 0 is no close code: it selects the branch where the server drops the connection without a
    // close frame.
    for (const int code : {1000, 1001, 4000, 0}) {
        SCOPED_TRACE(code);
        LoopbackDirectory directory;
        ASSERT_TRUE(directory.listen());
        directory.setConnectionHook([&](QWebSocket* socket, const LoopbackDirectory::Request&) {
            socket->sendTextMessage(QStringLiteral("bye"));
            if (code)
                socket->close(QWebSocketProtocol::CloseCode(code));
            else {
                // abort() discards what is still buffered, so "bye" is flushed to the network
                // socket first.
                socket->flush();
                socket->abort();
            }
        });
        Client c;
        auto socket = c.open(directory.url());
        auto frame = settle(socket->receive());
        ASSERT_TRUE(frame && !frame->error);
        const WebSocketError error = Client::failureOf(*socket);
        // A close frame gives a definite kind. A bare drop can surface as a plain end or as a
        // system error, so either is accepted.
        if (code)
            EXPECT_EQ(error.kind, Kind::connectionLost) << error.detail.toStdString();
        else
            EXPECT_TRUE(error.kind == Kind::connectionLost || error.kind == Kind::posix) << error.detail.toStdString();
        EXPECT_EQ(socket->closeCode(), code);
        // Every later read gives the same end; writes fail at once.
        EXPECT_EQ(Client::failureOf(*socket).kind, error.kind);
        auto write = settle(socket->send("late"));
        ASSERT_TRUE(write);
        EXPECT_EQ(write->kind, error.kind);
    }
}

TEST(BeastWebSocket, TheHandshakeTimesOutAfterFifteenSecondsOnTheClock)
{
    LoopbackDirectory directory;
    ASSERT_TRUE(directory.listen());
    directory.setSilent(true);
    Client c;
    auto socket = c.open(directory.url());
    // Once the server has the request, TCP and TLS are done and the client is waiting for an
    // answer that setSilent withholds.
    ASSERT_TRUE(test::pumpUntil([&] { return directory.requests().size() == 1; }));
    // 14999 ms is one short of the limit; the further 1 ms makes exactly 15 s.
    c.clock.advance(14999ms);
    test::pumpUntil([] { return false; }, 50);
    EXPECT_FALSE(socket->ended());
    c.clock.advance(1ms);
    // Read without turning the loop again: advancing the clock runs the expired timeout before it
    // returns.
    EXPECT_EQ(socket->failure().kind, Kind::timedOut);
    EXPECT_EQ(socket->response().status, 0);
}

TEST(BeastWebSocket, AWriteThatCannotLeaveTimesOutAfterFifteenSecondsOnTheClock)
{
    LoopbackDirectory directory;
    ASSERT_TRUE(directory.listen());
    // The peer stops reading: the kernel's buffers fill and the write stalls.
    directory.setConnectionHook([](QWebSocket* socket, const LoopbackDirectory::Request&) { socket->setReadBufferSize(1024); });
    Client c;
    auto socket = c.open(directory.url());
    bool opened = false;
    QObject::connect(socket.get(), &WebSocket::opened, [&] { opened = true; });
    ASSERT_TRUE(test::pumpUntil([&] { return opened; }));
    std::optional<WebSocketError> stalled;
    // 64 MiB in a single binary message, meant to be far more than the buffers between the two
    // ends take in.
    auto write = test::keepResult(socket->send(QByteArray(64 * 1024 * 1024, 'x'), true), stalled);
    test::pumpUntil([] { return false; }, 200);
    // Real time has passed but the clock has not moved, so the write must still be waiting.
    ASSERT_FALSE(stalled);
    c.clock.advance(15s);
    ASSERT_TRUE(stalled);
    EXPECT_EQ(stalled->kind, Kind::timedOut);
    // A stalled write ends the whole connection, not just that one send.
    EXPECT_EQ(socket->failure().kind, Kind::timedOut);
}

TEST(BeastWebSocket, SystemFailuresCarryTheirErrnoByName)
{
    // A port nobody listens on.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Read before close(), after which the server no longer reports its port.
    const quint16 port = probe.serverPort();
    probe.close();
    Client c;
    auto refused = c.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/v1/connect").arg(port)));
    const WebSocketError error = Client::failureOf(*refused);
    EXPECT_EQ(error.kind, Kind::posix);
    EXPECT_EQ(error.code, ECONNREFUSED);
    EXPECT_EQ(error.name, QStringLiteral("ECONNREFUSED"));

    // Never in clear, not even to loopback.
    LoopbackDirectory directory;
    ASSERT_TRUE(directory.listen());
    QUrl clear = directory.url();
    clear.setScheme(QStringLiteral("ws"));
    auto plain = c.open(clear);
    // Checked before the loop turns: the ws scheme is refused within open() itself.
    EXPECT_TRUE(plain->ended());
    test::pumpUntil([] { return false; }, 50);
    EXPECT_TRUE(directory.requests().isEmpty());
}

TEST(BeastWebSocket, DroppingTheConnectionEndsAWaitingReaderLaterAndClosesGoingAway)
{
    LoopbackDirectory directory;
    ASSERT_TRUE(directory.listen());
    std::optional<int> closedWith;
    directory.setConnectionHook([&](QWebSocket* socket, const LoopbackDirectory::Request&) {
        QObject::connect(socket, &QWebSocket::disconnected, socket, [&, socket] { closedWith = socket->closeCode(); });
        socket->sendTextMessage(QStringLiteral("hello"));
    });
    Client c;
    auto socket = c.open(directory.url());
    auto first = settle(socket->receive());
    ASSERT_TRUE(first && !first->error);
    // Leaves a read outstanding while the socket is destroyed. The reader resumes after the
    // WebSocket is gone, so what it waits on has to outlive that object.
    std::optional<WebSocketReceived> pending;
    auto waiting = test::keepResult(socket->receive(), pending);
    socket.reset();
    // Not inside the destructor: the reader's owner is busy dropping it.
    EXPECT_FALSE(pending);
    ASSERT_TRUE(test::pumpUntil([&] { return pending.has_value(); }));
    EXPECT_EQ(pending->error.kind, Kind::cancelled);
    ASSERT_TRUE(test::pumpUntil([&] { return closedWith.has_value(); }));
    // 1001 is the "going away" close code, so the server sees an orderly close and not a drop.
    EXPECT_EQ(*closedWith, 1001);
}
