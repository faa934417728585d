// The application binary itself, as users run it on desktops of their own:
// set up on its first run, signed in through a loopback account service
// whose sign-in page the test plays, online with the loopback remote
// directory the run names, and two such desktops in a session over the
// loopback relay.
#include "account/tests/FakeAccountService.h"
#include "app/tests/binary/AppDesktop.h"
#include "remote/protocol/tests/relay/TurnRelay.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"
#include "testsupport/media/TestPattern.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

using namespace molvik;
using namespace molvik::test;

namespace {

// Generous: the binary starts on a loaded machine; nothing waits this long
// when things work.
constexpr int kLimitMs = 60000;
// The desktops' screens.
constexpr QSize kScreen(1280, 800);

const QString kButton = QStringLiteral("push button");
const QString kLabel = QStringLiteral("label");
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


// What an X server shows, as a picture; null when it cannot be read.
QImage screenOf(const QString& display)
{
    Display* d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d)
        return {};
    const int screen = DefaultScreen(d);
    const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
    XImage* image = XGetImage(d, RootWindow(d, screen), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    QImage picture;
    if (image) {
        picture = QImage(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.setPixel(x, y, QRgb(XGetPixel(image, x, y)));
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return picture;
}

// Where a picture shows the known pattern of a screen of the given size:
// a row with its eight stripes in their order, each at least 8 pixels wide,
// the colours within 64 of the drawn ones (the picture went through the
// encoder and a scaler); none when no row does.
std::optional<QRect> knownPattern(const QImage& picture, QSize screen)
{
    const auto stripe = [](QRgb pixel) {
        for (int i = 0; i < 8; ++i) {
            const QRgb drawn = knownPixel(i * 8 + 4, 0, 64, 64);
            if (std::abs(qRed(pixel) - qRed(drawn)) <= 64 && std::abs(qGreen(pixel) - qGreen(drawn)) <= 64 &&
                std::abs(qBlue(pixel) - qBlue(drawn)) <= 64)
                return i;
        }
        return -1;
    };
    for (int y = 0; y < picture.height(); y += 2) {
        int next = 0, current = -1, run = 0, left = 0, right = 0;
        for (int x = 0; x < picture.width() && (next < 8 || current == 7); ++x) {
            const int at = stripe(picture.pixel(x, y));
            run = at == current ? run + 1 : 1;
            current = at;
            if (next == 8 && at == 7)
                right = x;
            // A stripe counts once it is wide enough, and only in turn;
            // anything else between two stripes (their blurred edge) is
            // passed over, a stripe out of turn starts the row again.
            if (at >= 0 && run == 8) {
                if (at == next) {
                    if (next == 0)
                        left = x - 7;
                    ++next;
                } else if (at != next - 1) {
                    next = at == 0 ? 1 : 0;
                    left = x - 7;
                }
            }
        }
        if (next < 8)
            continue;
        // The first stripe starts at the screen's left edge and its top.
        int top = y;
        while (top > 0 && stripe(picture.pixel(left + 2, top - 1)) == 0)
            --top;
        const int width = right - left + 1;
        return QRect(left, top, width, width * screen.height() / screen.width());
    }
    return std::nullopt;
}

// Presses and lets go of a key on an X server through XTEST, as a keyboard
// there would.
bool typeKey(const QString& display, KeySym key)
{
    Display* d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d)
        return false;
    const KeyCode code = XKeysymToKeycode(d, key);
    const bool sent = code != 0 && XTestFakeKeyEvent(d, code, True, 0) && XTestFakeKeyEvent(d, code, False, 0);
    XSync(d, False);
    XCloseDisplay(d);
    return sent;
}

// Clicks the first button at a point of an X server through XTEST.
bool click(const QString& display, QPoint at)
{
    Display* d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d)
        return false;
    const bool sent = XTestFakeMotionEvent(d, DefaultScreen(d), at.x(), at.y(), 0) &&
                      XTestFakeButtonEvent(d, 1, True, 0) && XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    XCloseDisplay(d);
    return sent;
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

TEST_F(MolvikBinary, TwoSignedInDesktopsMeetThroughTheLoopbackServicesAndGoLiveOverTheRelay)
{
    RemoteServices remote;
    if (!remote.problem.isEmpty())
        MOLVIK_NEEDS_SERVICE(remote.problem.toStdString());
    AppDesktop host(kScreen), viewer(kScreen);
    for (AppDesktop* desktop : {&host, &viewer})
        if (!desktop->problem().isEmpty())
            MOLVIK_NEEDS_SERVICE(desktop->problem().toStdString());
    // The host's screen shows the known pattern beneath its windows.
    TestPatternWindow pattern(host.display(), QStringLiteral("known"));
    for (AppDesktop* desktop : {&host, &viewer}) {
        desktop->start(services() + remote.environment());
        ASSERT_NO_FATAL_FAILURE(setUp(*desktop));
        ASSERT_NO_FATAL_FAILURE(signIn(*desktop));
        ASSERT_TRUE(desktop->press(kButton, QStringLiteral("Done")));
    }
    // Each reached the directory the run named, over TLS from the test
    // authority, as the signed-in account: online, and no computer hosts yet.
    for (AppDesktop* desktop : {&host, &viewer})
        ASSERT_TRUE(appears(*desktop, kLabel, QStringLiteral("No other computers online")))
            << desktop->tree().toStdString();

    // The user allows remote access on the host; the viewer lists it.
    ASSERT_TRUE(host.press(kCheckBox, QStringLiteral("Allow remote access")));
    ASSERT_TRUE(appears(host, kLabel,
                        QStringLiteral("Your devices can control this unlocked computer. Ending a session keeps Remote on.")))
        << host.tree().toStdString();
    ASSERT_TRUE(appears(viewer, kButton, QStringLiteral("Connect"))) << viewer.tree().toStdString();

    // A window on the host that notes the keys it gets, in front (and so
    // with the keyboard) below the host's own windows.
    const QRect keysWindow(40, 620, 320, 140);
    TestPatternWindow keys(host.display(), keysWindow);

    // Each session: the viewer connects and the host's screen shows in its
    // window; then one side ends it and both read so.
    std::optional<QRect> shown;
    const auto goLive = [&](qint64* took) {
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(viewer.press(kButton, QStringLiteral("Connect")));
        ASSERT_TRUE(pumpUntil([&] { return (shown = knownPattern(screenOf(viewer.display()), kScreen)).has_value(); },
                              kLimitMs))
            << "the host's screen never showed on the viewer's\n" << viewer.tree().toStdString() << "\nhost:\n"
            << host.tree().toStdString();
        *took = clock.elapsed();
        ASSERT_TRUE(appears(viewer, kButton, QStringLiteral("Disconnect")));
        ASSERT_TRUE(appears(host, kButton, QStringLiteral("End session"))) << host.tree().toStdString();
    };
    const auto bothEnded = [&] {
        EXPECT_TRUE(pumpUntil([&] { return !viewer.showing(kButton, QStringLiteral("Disconnect")); }, kLimitMs))
            << viewer.tree().toStdString();
        EXPECT_TRUE(pumpUntil([&] { return !host.showing(kButton, QStringLiteral("End session")); }, kLimitMs))
            << host.tree().toStdString();
        // The viewer's window with the host's screen has gone.
        EXPECT_TRUE(pumpUntil([&] { return !knownPattern(screenOf(viewer.display()), kScreen); }, kLimitMs));
        // The host is free for the next session, and the viewer lists it so.
        EXPECT_TRUE(appears(host, kLabel, QStringLiteral("Available"))) << host.tree().toStdString();
        EXPECT_TRUE(appears(viewer, kButton, QStringLiteral("Connect"))) << viewer.tree().toStdString();
    };

    qint64 first = 0;
    ASSERT_NO_FATAL_FAILURE(goLive(&first));
    // Relay-only: each side's relay allocation bound a channel to the other
    // side's relayed address, which its traffic goes through.
    EXPECT_GE(remote.turn.log().count(QStringLiteral("CHANNEL_BIND processed, success")), 2)
        << remote.turn.log().toStdString();
    // As a user takes the host's keyboard: a click on the host's window in
    // the picture, which the host's window manager takes to give that
    // window the keyboard, then a key.
    QStringList lines;
    bool focused = false;
    // What the window told since, with a short wait for a line while the
    // services answer between.
    const auto listen = [&] {
        for (QString line = keys.readLine(50); !line.isEmpty(); line = keys.readLine(50)) {
            lines.append(line);
            if (line.startsWith(u"focus "))
                focused = line == u"focus in";
        }
    };
    listen();
    ASSERT_TRUE(click(viewer.display(), shown->topLeft() + keysWindow.center() * shown->width() / kScreen.width()));
    ASSERT_TRUE(pumpUntil(
        [&] {
            listen();
            return focused;
        },
        kLimitMs))
        << "the click never gave the host's window the keyboard; it got: " << lines.join(u", ").toStdString();
    ASSERT_TRUE(typeKey(viewer.display(), XK_k));
    EXPECT_TRUE(pumpUntil(
        [&] {
            listen();
            return lines.contains(QStringLiteral("key k"));
        },
        kLimitMs))
        << "the key never reached the host's window; it got: " << lines.join(u", ").toStdString();
    ASSERT_TRUE(viewer.press(kButton, QStringLiteral("Disconnect")));
    bothEnded();

    qint64 second = 0;
    ASSERT_NO_FATAL_FAILURE(goLive(&second));
    ASSERT_TRUE(host.press(kButton, QStringLiteral("End session")));
    bothEnded();
    std::printf("going live took %lld ms, then %lld ms\n", static_cast<long long>(first),
                static_cast<long long>(second));
}

} // namespace
