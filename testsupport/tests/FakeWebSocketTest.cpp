/*
 * Plays both ends of a web socket in one process to pin down how the fake behaves. openFake()
 * takes a socket from the fake client; the test then acts as the peer with calls such as accept(),
 * sendText() and drop(), and as the user with receive() and send(). test::finish() yields a task's
 * result directly, while test::keepResult() fills an optional when the task ends, so a test can
 * also check that it is still waiting.
 */
#include "testsupport/Await.h"
#include "testsupport/FakeWebSocket.h"

#include <gtest/gtest.h>

#include <optional>

using namespace molvik;
using molvik::test::FakeWebSocket;
using molvik::test::FakeWebSocketClient;
using Kind = WebSocketError::Kind;

namespace {

std::unique_ptr<FakeWebSocket> openFake(FakeWebSocketClient& client)
{
    WebSocketRequest request;
    request.url = QUrl(QStringLiteral("wss://directory.example/v1/connect"));
    request.headers = {{"X-Molvik-Instance", "abc"}};
    auto socket = client.open(request);
    // The cast is unchecked and relies on this client making FakeWebSocket objects. release()
    // gives up ownership first, so just one pointer owns the socket.
    return std::unique_ptr<FakeWebSocket>(static_cast<FakeWebSocket*>(socket.release()));
}

} // namespace

TEST(FakeWebSocket, FramesQueueInOrderAndAFailureComesAfterThem)
{
    FakeWebSocketClient client;
    auto socket = openFake(client);
    EXPECT_EQ(client.last(), socket.get());
    // The header was set as X-Molvik-Instance, so this also checks that the lookup ignores case.
    EXPECT_EQ(socket->requestHeader("x-molvik-instance"), "abc");
    EXPECT_FALSE(socket->hasRequestHeader("X-Molvik-Mac"));

    socket->accept();
    socket->sendText("a");
    socket->sendBinary("b");
    socket->closeFromPeer(1000);
    socket->closeFromPeer(4000); // only the first end counts
    auto a = test::finish(socket->receive());
    auto b = test::finish(socket->receive());
    // Both frames were queued before the close, so only the third read meets the failure.
    auto end = test::finish(socket->receive());
    EXPECT_EQ(a.message.data, "a");
    EXPECT_FALSE(a.message.binary);
    EXPECT_TRUE(b.message.binary);
    EXPECT_EQ(end.error.kind, Kind::connectionLost);
    EXPECT_EQ(socket->closeCode(), 1000);
    EXPECT_EQ(socket->response().status, 101);
}

TEST(FakeWebSocket, AWaitingReaderWakesForAFrameAndEndsOnCancelOrDestruction)
{
    FakeWebSocketClient client;
    auto socket = openFake(client);
    std::optional<WebSocketReceived> first;
    auto reader = test::keepResult(socket->receive(), first);
    EXPECT_FALSE(first);
    socket->sendText("x");
    // No event loop turn has passed since sendText(), so the waiting reader was resumed inside
    // that call.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message.data, "x");

    // Cancelled: the wait ends, the frame that comes later stays queued.
    CancelSource owner;
    std::optional<WebSocketReceived> cancelled;
    auto second = test::keepResult(socket->receive(owner.token()), cancelled);
    owner.cancel();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->error.kind, Kind::cancelled);
    socket->sendText("kept");
    EXPECT_EQ(test::finish(socket->receive()).message.data, "kept");

    // Dropped: the reader ends on a later turn, never inside the destructor.
    std::optional<WebSocketReceived> orphan;
    auto third = test::keepResult(socket->receive(), orphan);
    socket.reset();
    EXPECT_FALSE(orphan);
    // The client forgets a destroyed socket, so last() gives null and not a dangling pointer.
    EXPECT_EQ(client.last(), nullptr);
    QCoreApplication::processEvents();
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->error.kind, Kind::cancelled);
}

TEST(FakeWebSocket, HeldWritesFinishInTurnAndAFailureEndsThoseWaiting)
{
    FakeWebSocketClient client;
    auto socket = openFake(client);
    socket->holdWrites(true);
    std::optional<WebSocketError> one, two, three;
    auto a = test::keepResult(socket->send("1"), one);
    auto b = test::keepResult(socket->send("2", true), two);
    EXPECT_EQ(socket->heldWrites(), 2);
    socket->finishWrite();
    ASSERT_TRUE(one);
    // An error that tests false means the write succeeded.
    EXPECT_FALSE(*one);
    EXPECT_FALSE(two);
    auto c = test::keepResult(socket->send("3"), three);
    // Both "2" and "3" are still held here, and drop() has to end the two of them.
    socket->drop();
    ASSERT_TRUE(two && three);
    EXPECT_EQ(two->kind, Kind::posix);
    EXPECT_EQ(two->name, QStringLiteral("ECONNRESET"));
    // "2" went out as binary, so it is missing from the texts but counted in sent(). Held writes
    // are recorded even when they fail later.
    EXPECT_EQ(socket->sentTexts(), (QList<QByteArray>{"1", "3"}));
    EXPECT_EQ(socket->sent().size(), 3);
    // After the end nothing more is written.
    EXPECT_EQ(test::finish(socket->send("4")).kind, Kind::posix);
    EXPECT_EQ(socket->sent().size(), 3);

    auto refused = openFake(client);
    refused->refuse(503, {{"Retry-After", "120"}});
    EXPECT_EQ(test::finish(refused->receive()).error.kind, Kind::badServerResponse);
    EXPECT_EQ(refused->response().header("retry-after"), "120");
    refused->close();
    // close() without an argument records code 1001.
    EXPECT_EQ(refused->closedWith(), QList<quint16>{1001});
}
