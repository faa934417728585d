/*
 * Runs the login window's screen probe, seat query and command-line role against real processes
 * instead of pure values. The probe tests point DISPLAY at a private X server, or at none, and
 * check which Capture comes back. The seat test puts a fake login manager on a private message bus
 * and asks it from a second thread. The role test starts the built program as an ordinary user and
 * expects it to end by itself.
 */
#include "platform/linux/GreeterSession.h"
#include "remote/mac/signin/LoginWindowHost.h"
#include "testsupport/Await.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeLogind.h"
#include "testsupport/NeedsService.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/Services.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

#include <unistd.h>

using namespace molvik;
using namespace molvik::test;
using Capture = LoginWindowHost::Report::Capture;

namespace {

// Starts the capture and runs the event loop until it has answered. If no answer comes, the test
// is marked as failed and gets a failed probe whose detail says so, so the caller's checks still
// have a value.
LoginWindowHost::Probe probeNow()
{
    std::optional<LoginWindowHost::Probe> out;
    auto task = keepResult(LoginWindowHost::capture(), out);
    EXPECT_TRUE(pumpUntil([&] { return out.has_value(); }));
    return out.value_or(LoginWindowHost::Probe(Capture::failed, QStringLiteral("no answer")));
}

// A private X server, the process's $DISPLAY while the test runs.
class LoginWindowProbe : public ::testing::Test {
public:
    std::unique_ptr<XvfbServer> server;

    void SetUp() override
    {
        try {
            server = std::make_unique<XvfbServer>(QSize(640, 400));
        } catch (const std::exception&) {
            MOLVIK_NEEDS_SERVICE("Xvfb is not installed");
        }
        // The variable belongs to the whole process and is not put back afterwards. A test that
        // depends on the display must therefore set or clear it itself.
        qputenv("DISPLAY", server->display().toLocal8Bit());
    }
};

} // namespace

// Nothing has been drawn on the new server, so its screen is black. Blank is a successful read
// with a dark picture, which is why there is no detail and the root window still counts as
// readable.
TEST_F(LoginWindowProbe, ABlackScreenIsBlankWithoutDetailAndTheScreenCanBeRead)
{
    const LoginWindowHost::Probe probe = probeNow();
    EXPECT_EQ(probe.first, Capture::blank);
    EXPECT_FALSE(probe.second);
    EXPECT_TRUE(greeter::rootReadable({}));
    // The screen is 640 by 400, so the picture comes back scaled to the size asked for, not at the
    // size of the screen.
    const greeter::RootPicture picture = greeter::readRoot({}, QSize(320, 200));
    EXPECT_EQ(picture.outcome, greeter::RootPicture::Outcome::read);
    EXPECT_EQ(picture.image.size(), QSize(320, 200));
}

TEST_F(LoginWindowProbe, APatternOnTheScreenIsOk)
{
    // The window has to stay alive until the probe has read the screen, so it is a named local and
    // not a temporary.
    TestPatternWindow pattern(server->display(), QStringLiteral("known"));
    const LoginWindowHost::Probe probe = probeNow();
    EXPECT_EQ(probe.first, Capture::ok);
    EXPECT_FALSE(probe.second);
}

// This test starts its own server, because the fixture's one has the ordinary pixel layout. The
// probe fails on the pixels without any X error, so there is no code to put into the detail.
TEST(LoginWindowProbeOddScreen, PixelsInAnotherLayoutFailWithoutAnXErrorDetail)
{
    std::unique_ptr<XvfbServer> server;
    try {
        // The later screen option wins: 16 bits a pixel.
        server = std::make_unique<XvfbServer>(
            QSize(640, 400), QStringList{QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x400x16")});
    } catch (const std::exception&) {
        MOLVIK_NEEDS_SERVICE("Xvfb is not installed");
    }
    qputenv("DISPLAY", server->display().toLocal8Bit());
    const LoginWindowHost::Probe probe = probeNow();
    EXPECT_EQ(probe.first, Capture::failed);
    EXPECT_FALSE(probe.second);
}

// The empty entry stands for an unset variable, and ":4000" for a display on which no server is
// expected. Both must give noDisplay and not failed.
TEST(LoginWindowProbeWithoutDisplay, NoDisplayOrOneNobodyAnswersIsNoDisplay)
{
    for (const char* display : {"", ":4000"}) {
        SCOPED_TRACE(display);
        if (*display)
            qputenv("DISPLAY", display);
        else
            qunsetenv("DISPLAY");
        const LoginWindowHost::Probe probe = probeNow();
        EXPECT_EQ(probe.first, Capture::noDisplay);
        EXPECT_FALSE(probe.second);
        EXPECT_FALSE(greeter::rootReadable({}));
    }
}

namespace {

// The fake answers on this thread's event loop, so the blocking ask runs on another.
std::optional<QString> askSeat()
{
    // The connection is looked up by name in the worker thread, while this thread keeps its event
    // loop turning so that the fake can reply. Asking directly from here would block the very loop
    // that has to answer.
    QFuture<std::optional<QString>> asking =
        QtConcurrent::run([] { return greeter::seatSessionClass(QStringLiteral("logind-client")); });
    EXPECT_TRUE(pumpUntil([&] { return asking.isFinished(); }));
    // result() waits for the worker, so even after a timeout no thread is left using the bus once
    // this returns.
    return asking.result();
}

} // namespace

// No answer and no active session both come back as nullopt. The three sessions are asked for in
// turn over the same connection, with none as the last, so a class remembered from an earlier
// question would show up as a mismatch.
TEST(GreeterSeat, TheClassOfSeatZerosActiveSessionComesFromTheLoginManager)
{
    // Declared before the fake, so the bus is still there when the fake is destroyed.
    PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    ASSERT_TRUE(bus.connect(QStringLiteral("logind-service")).isConnected());
    ASSERT_TRUE(bus.connect(QStringLiteral("logind-client")).isConnected());
    // Nobody answers yet.
    EXPECT_EQ(askSeat(), std::nullopt);
    FakeLogind logind(QStringLiteral("logind-service"));
    ASSERT_TRUE(logind.registered());
    for (const std::optional<QString>& kind :
         {std::optional<QString>(QStringLiteral("greeter")), std::optional<QString>(QStringLiteral("user")),
          std::optional<QString>()}) {
        SCOPED_TRACE(kind.value_or(QStringLiteral("no active session")).toStdString());
        logind.setSeatSession(kind);
        EXPECT_EQ(askSeat(), kind);
    }
}

namespace {

// Whether every folder above path lets others through.
bool reachableByOthers(const QString& path)
{
    // Starts at the folder that holds the file and climbs to the root, which itself is not tested.
    // For /root/build/molvik it looks at /root/build and then /root; if either denies others the
    // execute permission, the answer is false.
    for (QFileInfo folder(QFileInfo(path).absolutePath()); !folder.isRoot(); folder = QFileInfo(folder.absolutePath()))
        if (!(folder.permissions() & QFileDevice::ExeOther))
            return false;
    return true;
}

} // namespace

TEST(LoginWindowRole, AnOrdinaryUserEndsAtOnceWritingNothing)
{
    const QString report = LoginWindowHost::report();
    const QFileInfo before(report);
    QString binary = QStringLiteral(MOLVIK_BINARY);
    TempFolder copy;
    QStringList command;
    // The role has to be started by an ordinary user. When the tests run as root, setpriv drops to
    // user and group 65534 and clears the extra groups before it starts the program.
    if (::getuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            MOLVIK_NEEDS_SERVICE("setpriv is not installed");
        // A build below a private folder: the user runs a copy.
        if (!reachableByOthers(binary)) {
            const QString copied = copy.file(QStringLiteral("molvik"));
            ASSERT_TRUE(QFile::copy(binary, copied));
            // Others get the execute permission on the folder without the read permission: enough
            // to reach the copy by its path, not to list the folder.
            ASSERT_TRUE(QFile::setPermissions(copy.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner | QFileDevice::ExeOther));
            // The folders above the temporary one count as well, so the whole path is tested
            // again.
            ASSERT_TRUE(reachableByOthers(copied));
            binary = copied;
        }
        command = QStringList{setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups")};
    }
    // The list now holds the optional setpriv prefix, the program and its flag. Its first entry
    // becomes the program to start and the rest its arguments, so both cases share the code below.
    command << binary << QStringLiteral("--login-window");
    QProcess agent;
    agent.setProgram(command.takeFirst());
    agent.setArguments(command);
    agent.start();
    // A role that went on running instead of ending would be caught by this limit of 20 seconds.
    ASSERT_TRUE(agent.waitForFinished(20000));
    EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.exitCode(), 0) << agent.readAllStandardError().toStdString();
    EXPECT_EQ(agent.readAllStandardOutput(), QByteArray());
    const QFileInfo after(report);
    EXPECT_EQ(after.exists(), before.exists());
    if (before.exists()) {
        EXPECT_EQ(after.lastModified(), before.lastModified());
    }
}
