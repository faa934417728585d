// The application binary itself, as users run it on desktops of their own:
// set up on its first run, signed in through a loopback account service
// whose sign-in page the test plays, and online with the loopback remote
// directory the run names.
#include "account/tests/FakeAccountService.h"
#include "app/tests/binary/AppDesktop.h"
#include "remote/protocol/tests/relay/TurnRelay.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// Generous: the binary starts on a loaded machine; nothing waits this long
// when things work.
constexpr int kLimitMs = 60000;

const QString kButton = QStringLiteral("push button");
const QString kCheckBox = QStringLiteral("check box");

class MolvikBinary : public ::testing::Test {
public:
    FakeAccountService account;

    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Two instrumented programs with their desktops, beside the rest of
        // the suite, miss the first run's sheets: these run as built.
        GTEST_SKIP() << "the application binary's own tests run in the build for users";
#endif
        account.idHost = QStringLiteral(MOLVIK_ID_HOST);
        // The account the test directory knows.
        account.subject = QStringLiteral("sub-1");
        ASSERT_TRUE(account.listen());
    }

    QStringList services() const
    {
        return {QStringLiteral("MOLVIK_ACCOUNT_URL=http://127.0.0.1:%1").arg(account.server.port())};
    }

    // Waits for an element while the test's own services answer.
    static bool appears(AppDesktop& desktop, const QString& role, const QString& name)
    {
        return pumpUntil([&] { return desktop.showing(role, name); }, kLimitMs);
    }

    // The first run as a user goes through it: both remote tools on, the
    // rest as offered, the permissions sheet closed, the Remote tab open.
    static void setUp(AppDesktop& desktop)
    {
        ASSERT_TRUE(appears(desktop, kButton, QStringLiteral("Continue"))) << desktop.tree().toStdString();
        ASSERT_TRUE(desktop.press(kCheckBox, QStringLiteral("Connect to other computers")));
        ASSERT_TRUE(desktop.press(kCheckBox, QStringLiteral("Let me connect to this computer")));
        ASSERT_TRUE(desktop.press(kButton, QStringLiteral("Continue")));
        ASSERT_TRUE(appears(desktop, QStringLiteral("label"), QStringLiteral("Step 2 of 2")));
        ASSERT_TRUE(desktop.press(kButton, QStringLiteral("Done")));
        ASSERT_TRUE(appears(desktop, QStringLiteral("label"), QStringLiteral("Molvik permissions")))
            << desktop.tree().toStdString();
        // As a user reads the sheet: the probes have answered.
        ASSERT_TRUE(appears(desktop, QStringLiteral("label"), QStringLiteral("Allowed"))) << desktop.tree().toStdString();
        ASSERT_TRUE(desktop.press(kButton, QStringLiteral("Done")));
        ASSERT_TRUE(pumpUntil([&] { return !desktop.showing(QStringLiteral("label"), QStringLiteral("Molvik permissions")); },
                              kLimitMs));
        ASSERT_TRUE(desktop.press(kCheckBox, QStringLiteral("Remote")));
    }

    // Signs in from the Remote tab: the page the program opens is answered
    // as the user approving it would, and the callback reaches the running
    // program through a second start with the link, as the desktop's link
    // handler does.
    void signIn(AppDesktop& desktop)
    {
        ASSERT_TRUE(appears(desktop, kButton, QStringLiteral("Sign in"))) << desktop.tree().toStdString();
        const qsizetype before = desktop.opened().size();
        ASSERT_TRUE(desktop.press(kButton, QStringLiteral("Sign in")));
        ASSERT_TRUE(appears(desktop, kButton, QStringLiteral("Sign in with Quenvarlin")));
        ASSERT_TRUE(desktop.press(kButton, QStringLiteral("Sign in with Quenvarlin")));
        ASSERT_TRUE(pumpUntil([&] { return desktop.opened().size() > before; }, kLimitMs))
            << "the sign-in page was never opened; start requests: " << account.count(QStringLiteral("start"))
            << "\n" << desktop.tree().toStdString();
        const QUrl page(desktop.opened().constLast(), QUrl::StrictMode);
        ASSERT_EQ(page.host(), QStringLiteral(MOLVIK_ID_HOST)) << page.toString().toStdString();
        const QUrl callback = account.approve(page);
        ASSERT_TRUE(callback.query().contains(QStringLiteral("code="))) << callback.toString().toStdString();
        const int exchanges = account.count(QStringLiteral("exchange"));
        ASSERT_EQ(desktop.startAgain({QString::fromUtf8(callback.toEncoded())}), 0);
        ASSERT_TRUE(pumpUntil([&] { return account.count(QStringLiteral("exchange")) > exchanges; }, kLimitMs))
            << "the callback never reached the running program";
        ASSERT_TRUE(pumpUntil([&] { return !desktop.showing(kButton, QStringLiteral("Sign in with Quenvarlin")); },
                              kLimitMs))
            << desktop.tree().toStdString();
    }
};

TEST_F(MolvikBinary, SignsInThroughTheAccountServiceWithTheCallbackHandedToTheRunningProgram)
{
    AppDesktop desktop;
    if (!desktop.problem().isEmpty())
        MOLVIK_NEEDS_SERVICE(desktop.problem().toStdString());
    desktop.start(services());
    ASSERT_NO_FATAL_FAILURE(setUp(desktop));
    ASSERT_NO_FATAL_FAILURE(signIn(desktop));
    // The account the service signed in is the one the program shows.
    EXPECT_TRUE(desktop.showing(QStringLiteral("label"), *account.name)) << desktop.tree().toStdString();
    EXPECT_TRUE(desktop.showing(kButton, QStringLiteral("Sign out")));
}


// The loopback remote-access services: a relay server (coturn) and the test
// directory as a process of its own, handing that relay out.
class RemoteServices {
public:
    QString problem;
    TurnRelay turn;
    TempFolder folder;
    QProcess directory;
    quint16 port = 0;

    RemoteServices()
    {
        if (TurnRelay::program().isEmpty()) {
            problem = QStringLiteral("no relay server (coturn) here");
            return;
        }
        if (!turn.start()) {
            problem = QStringLiteral("the relay server did not start");
            return;
        }
        directory.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        directory.start(QStringLiteral(MOLVIK_TEST_DIRECTORY),
                        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--authority"), authority(),
                         QStringLiteral("--relay"), turn.url()});
        QByteArray line;
        pumpUntil(
            [&] {
                if (directory.canReadLine())
                    line = directory.readLine().trimmed();
                return !line.isEmpty() || directory.state() == QProcess::NotRunning;
            },
            kLimitMs);
        if (!line.startsWith("listening ")) {
            problem = QStringLiteral("the test directory did not start");
            return;
        }
        port = line.mid(10).toUShort();
    }
    ~RemoteServices()
    {
        directory.closeWriteChannel();
        directory.waitForFinished(10000);
    }

    QString authority() const { return folder.file(QStringLiteral("authority.pem")); }
    QStringList environment() const
    {
        return {QStringLiteral("MOLVIK_DIRECTORY_URL=wss://127.0.0.1:%1").arg(port),
                QStringLiteral("MOLVIK_RELAY_HOST=") + turn.host(), QStringLiteral("SSL_CERT_FILE=") + authority()};
    }
};

TEST_F(MolvikBinary, TwoSignedInDesktopsMeetInTheLoopbackDirectoryAndTheViewerListsTheHost)
{
    RemoteServices remote;
    if (!remote.problem.isEmpty())
        MOLVIK_NEEDS_SERVICE(remote.problem.toStdString());
    AppDesktop host, viewer;
    for (AppDesktop* desktop : {&host, &viewer})
        if (!desktop->problem().isEmpty())
            MOLVIK_NEEDS_SERVICE(desktop->problem().toStdString());
    for (AppDesktop* desktop : {&host, &viewer}) {
        desktop->start(services() + remote.environment());
        ASSERT_NO_FATAL_FAILURE(setUp(*desktop));
        ASSERT_NO_FATAL_FAILURE(signIn(*desktop));
        ASSERT_TRUE(desktop->press(kButton, QStringLiteral("Done")));
    }
    // Each reached the directory the run named, over TLS from the test
    // authority, as the signed-in account: online, and no computer hosts yet.
    for (AppDesktop* desktop : {&host, &viewer})
        ASSERT_TRUE(appears(*desktop, QStringLiteral("label"), QStringLiteral("No other computers online")))
            << desktop->tree().toStdString();

    // The user allows remote access on the host; the viewer lists it.
    ASSERT_TRUE(host.press(kCheckBox, QStringLiteral("Allow remote access")));
    ASSERT_TRUE(appears(host, QStringLiteral("label"),
                        QStringLiteral("Your devices can control this unlocked computer. Ending a session keeps Remote on.")))
        << host.tree().toStdString();
    ASSERT_TRUE(appears(viewer, kButton, QStringLiteral("Connect"))) << viewer.tree().toStdString();
}

} // namespace
