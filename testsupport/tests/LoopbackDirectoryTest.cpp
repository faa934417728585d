/*
 * Runs the directory server as a child process and connects to it over TLS with the real client.
 * The child's first output line carries the port, and the authority file it was told to use is
 * read only after that line has arrived.
 */
#include "platform/linux/BeastWebSocketClient.h"
#include "testsupport/EventLoop.h"
#include "testsupport/LoopbackDirectory.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace molvik;

TEST(LoopbackDirectory, RunsInAProcessOfItsOwnThatAClientReaches)
{
    test::TempFolder temp;
    const QString authority = temp.path() + QStringLiteral("/authority.pem");
    QProcess directory;
    // Port 0 lets the system pick a free port, so parallel runs do not collide.
    directory.start(QStringLiteral(MOLVIK_TEST_DIRECTORY), {"--port", "0", "--authority", authority});
    ASSERT_TRUE(directory.waitForStarted());
    QByteArray line;
    ASSERT_TRUE(test::pumpUntil([&] {
        if (directory.canReadLine())
            line = directory.readLine().trimmed();
        // A child that dies early also ends the wait, and the next assertion then fails at once.
        return !line.isEmpty() || directory.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(line.startsWith("listening ")) << line.constData();
    // "listening " is ten characters long, so "listening 40123" gives 40123. Text that is no valid
    // port gives 0.
    const quint16 port = line.mid(10).toUShort();
    ASSERT_NE(port, 0);

    QFile pem(authority);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    test::ManualClock clock;
    BeastWebSocketClient client(clock, pem.readAll());
    WebSocketRequest request;
    request.url = QUrl(QStringLiteral("wss://127.0.0.1:%1/v1/connect").arg(port));
    auto socket = client.open(request);
    bool opened = false;
    QObject::connect(socket.get(), &WebSocket::opened, [&] { opened = true; });
    ASSERT_TRUE(test::pumpUntil([&] { return opened || socket->ended(); }));
    EXPECT_TRUE(opened) << socket->failure().detail.toStdString();
    socket.reset();

    // Closing its input ends it.
    directory.closeWriteChannel();
    ASSERT_TRUE(directory.waitForFinished(10000));
    EXPECT_EQ(directory.exitCode(), 0);
}
