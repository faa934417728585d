// The real client against a private sshd on 127.0.0.1 (scripts/loopback-sshd.sh).
#include "remote/mac/ssh/MolvikSSH.h"
#include "remote/mac/ssh/MolvikSSHSession.h"
#include "remote/mac/ssh/tests/AwaitChild.h"
#include "remote/protocol/RemoteMac.h"
#include "testsupport/ManualClock.h"
#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QUuid>

#include <csignal>
#include <poll.h>

namespace molvik {
namespace {

// Gives each test its own server and drives the client against it. SetUp starts the server on a
// free port with m_dir as its folder, client() swaps in a wrapper from that folder as the program
// to run, and runUntil() waits for the real child and then moves m_clock so that the session polls
// it. TearDown kills the server.
class MolvikSSHLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Listening without naming a port makes the system pick a free one. The probe has to let
        // go of it before the server can bind it.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral(MOLVIK_LOOPBACK_SSHD), {m_dir.path(), QString::number(port)});
        QByteArray said;
        // The line may come in pieces, so the search covers all the text read so far. A timeout or
        // the end of the process makes waitForReadyRead() false, which ends the loop too.
        while (!said.contains("Server listening on") && m_server.waitForReadyRead(20000))
            said += m_server.readAll();
        if (!said.contains("Server listening on")) {
            // A script that gave up gets a moment to finish, so that the message carries its last
            // words.
            m_server.waitForFinished(5000);
            said += m_server.readAll();
            MOLVIK_NEEDS_ROOT_SERVICE("no loopback sshd: " << said.trimmed().toStdString());
        }
    }
    void TearDown() override
    {
        m_server.kill();
        m_server.waitForFinished(5000);
    }

    // The client, given the test's config by its wrapper.
    MolvikSSHSession::MakeClient client(const QString& wrapper)
    {
        const QByteArray program = QFile::encodeName(m_dir.file(wrapper));
        // The path is captured by value because the session calls this after client() has
        // returned. The arguments and environment stay those of the real client.
        return [program](const RemoteMac& mac, const QString& user) {
            MolvikSSHProcess process = MolvikSSH::client(mac, user);
            process.program = program;
            return process;
        };
    }
    template <typename Done> bool runUntil(MolvikSSHSession& session, Done done)
    {
        return test::runSessionUntil(session, m_clock, done);
    }
    void killServerSessions()
    {
        // The listener's children are the connections' monitors.
        const QString listener = QString::number(m_server.processId());
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const int pid = entry.toInt(&number);
            if (!number)
                continue;
            const QByteArray stat = test::TempFolder::read(QStringLiteral("/proc/%1/stat").arg(pid));
            // The command name in stat may hold spaces and parentheses, so the fields are counted
            // from the last one: "42 (a b) S 17 ..." leaves "S", "17", and the second is the
            // parent's id. An empty read gives a single field and is passed over.
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1] == listener.toLatin1())
                ::kill(pid, SIGKILL);
        }
    }

    RemoteMac loopback{QUuid::createUuid(), QStringLiteral("Loopback"), QStringLiteral("127.0.0.1"),
                       RemoteMacRoute::network};
    test::ManualClock m_clock;
    test::TempFolder m_dir;
    QProcess m_server;
};

TEST_F(MolvikSSHLoopbackTest, ShellRunsAndItsExitStatusIsShown)
{
    MolvikSSHSession session(m_clock, client(QStringLiteral("ssh")));
    session.connect(loopback, QStringLiteral(" root "));
    ASSERT_TRUE(runUntil(session, [&] { return session.ready() || !session.running(); }))
        << session.output().text().toStdString();
    ASSERT_TRUE(session.ready()) << session.output().text().toStdString() << session.issue().value_or(QString()).toStdString();
    // The echoed command line holds "6 * 7" but not "42x", so a match can come only from the shell
    // having run it.
    session.send("echo $((6 * 7))x\r");
    ASSERT_TRUE(runUntil(session, [&] { return session.output().history().contains(u"42x\n"); }));
    session.send("exit 3\r");
    ASSERT_TRUE(runUntil(session, [&] { return !session.running(); }));
    EXPECT_EQ(session.issue(), MolvikSSHSession::exitedWith(3));
}

TEST_F(MolvikSSHLoopbackTest, UnknownHostOrPasswordSignInEndsBeforeReady)
{
    const struct {
        const char* wrapper;
        const char* user;
    } cases[] = {{"ssh-unknown", "root"}, {"ssh", "nobody"}};
    for (const auto& c : cases) {
        MolvikSSHSession session(m_clock, client(QLatin1String(c.wrapper)));
        session.connect(loopback, QLatin1String(c.user));
        ASSERT_TRUE(runUntil(session, [&] { return !session.running(); })) << c.wrapper;
        EXPECT_FALSE(session.ready());
        EXPECT_EQ(session.issue(), MolvikSSHSession::kShellFailed) << session.output().text().toStdString();
    }
    // The client asked nothing it could not answer: no password, empty or
    // not, reached the server to count as a failure.
    // The server's word on each of the two connections ends with its close.
    QByteArray said = m_server.readAll();
    // The server may log after the client is gone. Reading up to the second close keeps the two
    // checks for failures from passing merely because they looked too early.
    while (said.count("Connection closed by") < 2 && m_server.waitForReadyRead(20000))
        said += m_server.readAll();
    EXPECT_EQ(said.count("Connection closed by"), 2) << said.toStdString();
    EXPECT_FALSE(said.contains("Failed password")) << said.toStdString();
    EXPECT_FALSE(said.contains("Failed none")) << said.toStdString();
}

TEST_F(MolvikSSHLoopbackTest, KilledServerSessionIsStatus255)
{
    MolvikSSHSession session(m_clock, client(QStringLiteral("ssh")));
    session.connect(loopback, QStringLiteral("root"));
    ASSERT_TRUE(runUntil(session, [&] { return session.ready() || !session.running(); }));
    ASSERT_TRUE(session.ready()) << session.output().text().toStdString();
    // The shell gets no chance to report a status when its connection is cut, and ssh itself then
    // exits with 255.
    killServerSessions();
    ASSERT_TRUE(runUntil(session, [&] { return !session.running(); }));
    EXPECT_EQ(session.issue(), MolvikSSHSession::exitedWith(255));
}

} // namespace
} // namespace molvik
