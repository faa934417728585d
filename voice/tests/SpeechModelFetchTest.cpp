/*
 * Runs the model fetch script as a child process against a loopback HTTP server and checks its
 * exit status, its standard error and what it leaves on disk. The fixture points the script at a
 * temporary home through environment variables and pumps the event loop until it ends. One test
 * covers a good download and a second run that needs no request; the other goes through failures
 * that must leave the model's folder empty.
 */
#include "testsupport/EventLoop.h"
#include "testsupport/LoopbackHttpServer.h"
#include "testsupport/TempFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace molvik;
using molvik::test::LoopbackHttpServer;
using molvik::test::pumpUntil;
using molvik::test::TempFolder;

namespace {

struct Fetch {
    // Stays or becomes -1 when the script did not exit normally, so a crash can't pass for status
    // 0 or 1.
    int status = -1;
    QString said;
};

// The fetch script run against an address of the test's, with its data
// folder in a temporary one; the server answers while it runs.
struct FetchFixture : ::testing::Test {
    TempFolder home;
    LoopbackHttpServer server;
    const QByteArray weights = QByteArray(200'000, 'w') + "the end";

    QString folder() const { return home.path() + "/data/Molvik"; }
    QString model() const { return folder() + "/ggml-base.bin"; }
    static QByteArray sha1(const QByteArray& bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    }

    Fetch run(const QString& url, const QByteArray& checksum)
    {
        QProcess script;
        // The inherited environment keeps what the script needs to find its tools. Both folder
        // variables are replaced, so that it can't write to the real home of whoever runs the
        // test.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", home.path() + "/data");
        environment.insert("HOME", home.path());
        environment.insert("MOLVIK_SPEECH_MODEL_URL", url);
        environment.insert("MOLVIK_SPEECH_MODEL_SHA1", QString::fromLatin1(checksum));
        script.setProcessEnvironment(environment);
        script.start(MOLVIK_FETCH_MODEL_SCRIPT, {});
        // Waiting by pumping, rather than blocking, keeps this process's event loop turning while
        // the script makes its request.
        EXPECT_TRUE(pumpUntil([&] { return script.state() == QProcess::NotRunning; }, 60000));
        return {script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1,
                QString::fromUtf8(script.readAllStandardError())};
    }
    // Nothing is left half-written beside the model.
    QStringList leftovers() const
    {
        // Hidden files are asked for too, or a partial download under a dotted name would go
        // unseen. A folder that doesn't exist gives an empty list.
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

} // namespace

TEST_F(FetchFixture, TheRightFileIsKeptReadableInAPrivateFolder)
{
    ASSERT_TRUE(server.listen());
    server.setHandler([&](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response r;
        r.body = weights;
        return r;
    });
    const Fetch fetch = run(server.url("/ggml-base.bin").toString(), sha1(weights));
    EXPECT_EQ(fetch.status, 0) << fetch.said.toStdString();
    EXPECT_EQ(TempFolder::read(model()), weights);
    EXPECT_EQ(TempFolder::mode(model()) & 0777, 0644u);
    EXPECT_EQ(TempFolder::mode(folder()) & 0777, 0700u);
    // The data folder it had to make is as the user's umask makes any.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The mask can only be read by setting it, hence the pair of calls. With a mask of 022 the
    // expected mode is 0777 & ~022 = 0755.
    EXPECT_EQ(TempFolder::mode(home.path() + "/data") & 0777, 0777u & ~mask);
    EXPECT_EQ(leftovers(), QStringList{"ggml-base.bin"});
    EXPECT_EQ(fetch.said.count('\n'), 1) << fetch.said.toStdString();

    // Present, it is not fetched again.
    const Fetch again = run(server.url("/ggml-base.bin").toString(), sha1(weights));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.said, "");
    // Still the one request of the first run.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(FetchFixture, AFailedFetchLeavesNothingAndSaysSoInOneLine)
{
    ASSERT_TRUE(server.listen());
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The system chose this port for the listener; once that is closed, a connection to it should
    // be refused.
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1/ggml-base.bin").arg(closed.serverPort());
    closed.close();

    const auto answer = [](int status, const QByteArray& body) {
        LoopbackHttpServer::Response r;
        r.status = status;
        r.body = body;
        return r;
    };
    struct Case {
        const char* name;
        LoopbackHttpServer::Response response;
        // When false the script is sent to the closed port, and the row's response goes unused.
        bool reachable;
        QByteArray checksum;
    } cases[] = {
        {"wrong checksum", answer(200, weights), true, sha1("other weights")},
        {"truncated transfer", LoopbackHttpServer::Response::brokenOff(200, weights.left(1000)), true, sha1(weights)},
        {"not found", answer(404, "no such model"), true, sha1(weights)},
        {"no server", answer(200, weights), false, sha1(weights)},
    };
    for (const Case& c : cases) {
        server.setHandler([&](const LoopbackHttpServer::Request&) { return c.response; });
        const Fetch fetch = run(c.reachable ? server.url("/ggml-base.bin").toString() : nowhere, c.checksum);
        EXPECT_EQ(fetch.status, 1) << c.name;
        EXPECT_FALSE(QFile::exists(model())) << c.name;
        EXPECT_TRUE(leftovers().isEmpty()) << c.name << ": " << leftovers().join(' ').toStdString();
        EXPECT_EQ(fetch.said.count('\n'), 1) << c.name << ": " << fetch.said.toStdString();
        EXPECT_TRUE(fetch.said.trimmed().endsWith("dictation uses the live recogniser.")) << c.name << ": "
                                                                                          << fetch.said.toStdString();
    }
}
