// A host and a viewer in two processes meet through the loopback directory
// in a third, go live with fake peer links and end.
#include "platform/linux/BeastWebSocketClient.h"
#include "remote/protocol/RemoteSession.h"
#include "remote/protocol/tests/FakePeer.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;
using molvik::test::FakePeer;
using molvik::test::pumpUntil;
using Phase = RemoteSession::Phase;

namespace {

// The host's half learns where the directory is from these.
const char* const kPortVariable = "MOLVIK_TEST_DIRECTORY_PORT";
// Holds the path of the certificate file, not the certificate itself.
const char* const kAuthorityVariable = "MOLVIK_TEST_DIRECTORY_AUTHORITY";
// Starting a process and signing in over TLS on a busy machine.
constexpr qint64 kPatienceMs = 60000;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one, so a wrong path shows up later,
    // as a sign-in that does not succeed.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One side: a session over real TLS to the directory, with a fake peer link.
struct Side {
    // Declared before the session, which is given pointers to the clock and the client. Nothing
    // here advances the clock, so timeouts measured on it do not fall due, however slowly the two
    // processes start.
    test::ManualClock clock;
    BeastWebSocketClient client;
    int closes = 0;
    FakePeer* peer = nullptr;
    std::unique_ptr<RemoteSession> session;

    Side(quint16 port, const QByteArray& authority) : client(clock, authority)
    {
        RemoteSession::Services services;
        services.clock = &clock;
        services.sockets = &client;
        services.peers = [this](const remote::PeerSetup& setup) -> remote::PeerResult {
            auto made = std::make_unique<FakePeer>(setup, clock, closes);
            // Borrowed from the session, which owns the link. It is null until a session with a
            // peer is set up, so waits test it before reading its counters.
            peer = made.get();
            return made;
        };
        // Reports no local network, so the outcome does not depend on the networks of the computer
        // running the test.
        services.localNetwork = [] { return std::nullopt; };
        session = std::make_unique<RemoteSession>(QUrl(QStringLiteral("wss://127.0.0.1:%1/v1/connect").arg(port)),
                                                  std::move(services), true);
    }
};

// The host's half, run in a process of its own: it shares this computer
// with the first viewer that asks, tells the viewer it is live by sending a
// candidate, and waits for the viewer's end.
void host(quint16 port, const QByteArray& authority)
{
    // A failed ASSERT returns early from here and marks the test as failed in this process, which
    // the parent sees as a non-zero exit code.
    Side side(port, authority);
    RemoteSession& session = *side.session;
    session.startDisplay = test::displayStarts;
    session.displayAvailability = [] { return RemoteAvailability::ready; };
    session.connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Host"));
    ASSERT_TRUE(pumpUntil([&] { return session.phase() == Phase::online; }, kPatienceMs));
    session.allowHosting(true);
    ASSERT_TRUE(session.hosting());

    ASSERT_TRUE(pumpUntil([&] { return session.phase() == Phase::incoming; }, kPatienceMs));
    EXPECT_EQ(session.peerName(), "Viewer");
    EXPECT_TRUE(session.control());
    session.approve(true);
    // The fake viewer does not answer by itself, so this waits for the description that the parent
    // process sends by hand.
    ASSERT_TRUE(pumpUntil([&] { return side.peer && side.peer->received > 0; }, kPatienceMs)) << "the viewer's answer";
    EXPECT_EQ(side.peer->offers, 1);
    side.peer->connected();
    ASSERT_EQ(session.phase(), Phase::live);
    // The viewer cannot look into this process. This candidate, its second signal after the offer,
    // is how it learns that the host is live.
    side.peer->send(std::nullopt, remote::Candidate{QStringLiteral("candidate:1 1 udp 1 127.0.0.1 9 typ host"),
                                                    QStringLiteral("0"), 0});

    ASSERT_TRUE(pumpUntil([&] { return session.phase() == Phase::online; }, kPatienceMs)) << "the viewer's end";
    EXPECT_FALSE(session.issue());
    EXPECT_EQ(side.closes, 1);
    session.disconnect();
}

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, which frees the port for the
    // directory but also leaves a moment in which another program can take it. The result is 0 if
    // no port could be had.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

TEST(RemoteSessionProcesses, AHostAndAViewerInTwoProcessesMeetThroughTheDirectoryGoLiveAndEnd)
{
    // The child process runs this same test, and the variable tells it to play the host. The check
    // must come first, or the child would start a directory and a further child of its own.
    if (qEnvironmentVariableIsSet(kPortVariable)) {
        host(quint16(qEnvironmentVariableIntValue(kPortVariable)), readFile(qEnvironmentVariable(kAuthorityVariable)));
        return;
    }

    // The directory, on a port chosen here (another program may take it
    // meanwhile: then try another).
    test::TempFolder temp;
    const QString authority = temp.path() + QStringLiteral("/authority.pem");
    QProcess directory;
    quint16 port = 0;
    // At most three tries, and the loop stops once `port` is set, which happens only after the
    // directory has confirmed that it listens.
    for (int attempt = 0; attempt < 3 && !port; ++attempt) {
        const quint16 wanted = freePort();
        ASSERT_NE(wanted, 0);
        directory.start(QStringLiteral(MOLVIK_TEST_DIRECTORY),
                        {"--port", QString::number(wanted), "--authority", authority});
        ASSERT_TRUE(directory.waitForStarted());
        QByteArray line;
        ASSERT_TRUE(pumpUntil([&] {
            // Waits for a complete line, so half-written output is not mistaken for the answer. An
            // exit also ends the wait, as a directory that failed to get its port may print
            // nothing.
            if (directory.canReadLine())
                line = directory.readLine().trimmed();
            return !line.isEmpty() || directory.state() == QProcess::NotRunning;
        }));
        // Only the exact port counts. In the other case `port` stays 0, and the process has to
        // finish before the same QProcess can be started again.
        if (line == "listening " + QByteArray::number(wanted))
            port = wanted;
        else
            directory.waitForFinished();
    }
    ASSERT_NE(port, 0) << "the directory did not listen";

    // The host, in this test's binary run again.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Starts from this process's own environment and adds the two variables, so the child keeps
    // whatever else it needs to run.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kPortVariable), QString::number(port));
    environment.insert(QString::fromLatin1(kAuthorityVariable), authority);
    QProcess hostProcess;
    hostProcess.setProcessEnvironment(environment);
    // The child's test output goes straight to this process's output, so a failed check in the
    // host's half can be read there.
    hostProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    // The filter is built from the running test's own names, so the child runs this one test, and
    // renaming the test cannot break the link.
    hostProcess.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
    ASSERT_TRUE(hostProcess.waitForStarted());

    // Read only now: the temp folder began empty, and the directory was handed this path, so the
    // file can be relied on once the directory has said it is listening.
    Side viewerSide(port, readFile(authority));
    RemoteSession& viewer = *viewerSide.session;
    viewer.reopenDirectory = [](const QString&) { return false; };
    viewer.connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Viewer"));
    ASSERT_TRUE(pumpUntil([&] { return !viewer.devices().empty(); }, kPatienceMs)) << "the host is listed";
    EXPECT_EQ(viewer.devices().front().name, "Host");

    viewer.request(viewer.devices().front(), true);
    ASSERT_EQ(viewer.phase(), Phase::requesting);
    ASSERT_TRUE(pumpUntil([&] { return viewerSide.peer && viewerSide.peer->received > 0; }, kPatienceMs))
        << "the host's offer";
    EXPECT_EQ(viewer.phase(), Phase::establishing);
    EXPECT_EQ(viewerSide.peer->setup.relays.size(), 1u);
    // The host waits for this answer before it goes live. Without it neither process would move
    // on, and both waits would run out.
    viewerSide.peer->send(remote::Description{QStringLiteral("answer"), QStringLiteral("v=0")}, std::nullopt);
    viewerSide.peer->frame();
    viewerSide.peer->video(QSize(1280, 800));
    EXPECT_EQ(viewer.phase(), Phase::live);
    EXPECT_TRUE(viewer.destination());
    // The first signal was the offer and the second is the candidate the host sends once live.
    // Ending before it came could close the session while the host was still setting up.
    ASSERT_TRUE(pumpUntil([&] { return viewerSide.peer->received > 1; }, kPatienceMs)) << "the host went live";

    viewer.end();
    EXPECT_EQ(viewer.phase(), Phase::online);
    EXPECT_FALSE(viewer.issue());
    // Pumped instead of blocked on, because the viewer's end may still have to leave through its
    // socket, and the host exits only after receiving it.
    ASSERT_TRUE(pumpUntil([&] { return hostProcess.state() == QProcess::NotRunning; }, kPatienceMs));
    // Checked along with the exit code, because the code means something only if the process did
    // not crash.
    EXPECT_EQ(hostProcess.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(hostProcess.exitCode(), 0) << "the host's half failed (its output is above)";

    viewer.disconnect();
    // Closing its standard input is the signal for the directory to stop. It must then exit by
    // itself with code 0 within ten seconds.
    directory.closeWriteChannel();
    EXPECT_TRUE(directory.waitForFinished(10000));
    EXPECT_EQ(directory.exitCode(), 0);
}
