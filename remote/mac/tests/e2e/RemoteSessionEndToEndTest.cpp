// A host and a viewer in one process, meeting through the loopback directory
// and reaching each other only through a relay server on loopback: the host
// shares a private X server with XTEST and the login manager is a fake on a
// bus of the test's own, so the viewer's pictures, its input and the ends of
// the session are the real ones.
#include "platform/InputInjector.h"
#include "platform/UserDefaults.h"
#include "platform/linux/BeastWebSocketClient.h"
#include "platform/linux/GstWebRtc.h"
#include "platform/linux/LogindSession.h"
#include "platform/linux/X11ScreenSource.h"
#include "platform/linux/XTestInjector.h"
#include "remote/mac/host/RemoteConsole.h"
#include "remote/mac/viewer/RemoteDesktop.h"
#include "remote/mac/host/RemoteDisplay.h"
#include "remote/mac/host/RemoteHost.h"
#include "remote/mac/viewer/RemotePointer.h"
#include "remote/mac/viewer/RemoteVideo.h"
#include "remote/mac/RemoteViews.h"
#include "remote/protocol/RemoteSession.h"
#include "remote/protocol/SignalMessage.h"
#include "remote/protocol/WebRtcPeer.h"
#include "remote/protocol/tests/relay/RecordingWebRtc.h"
#include "remote/protocol/tests/relay/TurnRelay.h"
#include "testsupport/AdvancingPump.h"
#include "testsupport/DirectoryRelay.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeLogind.h"
#include "testsupport/LoopbackDirectory.h"
#include "testsupport/ManualClock.h"
#include "testsupport/NeedsService.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/media/Services.h"
#include "testsupport/media/TestPattern.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include "remote/mac/host/tests/desktop/XEventLog.h"

#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

using namespace molvik;
using namespace molvik::test;
using namespace std::chrono_literals;
using Phase = RemoteSession::Phase;

namespace {

constexpr QSize kScreen(800, 600);

class RemoteSessionEndToEnd : public ::testing::Test {
public:
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<EventLog> log;
    TurnRelay turn;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeLogind> logind;
    std::unique_ptr<LogindSession> console;

    ManualClock clock;
    LoopbackDirectory directory;
    std::unique_ptr<DirectoryRelay> relay;
    std::unique_ptr<BeastWebSocketClient> sockets;
    RecordingWebRtc library{clock};
    // The viewer's peer as made, for a viewer that sends what it may not.
    remote::WebRtcPeer* viewerPeer = nullptr;
    bool viewerClaimsControl = false;

    X11ScreenSource screen;
    std::unique_ptr<XTestInjector> input;
    MemoryDefaults hostDefaults, viewerDefaults;
    std::unique_ptr<RemoteDisplay> display;
    std::unique_ptr<RemoteSession> host, viewer;
    std::unique_ptr<RemoteWindows> hostWindows, viewerWindows;

    void SetUp() override
    {
        if (TurnRelay::program().isEmpty())
            MOLVIK_NEEDS_SERVICE("no relay server (coturn) here");
        try {
            server = std::make_unique<XvfbServer>(kScreen);
        } catch (const std::exception&) {
            MOLVIK_NEEDS_SERVICE("Xvfb is not installed");
        }
        ASSERT_TRUE(turn.start()) << "the relay server did not start";
        const QByteArray name = server->display().toLocal8Bit();
        qputenv("DISPLAY", name);
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
        log = std::make_unique<EventLog>(name, kScreen);
        input = std::make_unique<XTestInjector>(name);

        bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus->running()) << bus->error().toStdString();
        ASSERT_TRUE(bus->connect(QStringLiteral("e2e-logind")).isConnected());
        ASSERT_TRUE(bus->connect(QStringLiteral("e2e-app")).isConnected());
        logind = std::make_unique<FakeLogind>(QStringLiteral("e2e-logind"));
        ASSERT_TRUE(logind->registered());
        LogindSession::Options options;
        options.systemBus = options.sessionBus = QStringLiteral("e2e-app");
        options.watchDesktop = false;
        console = std::make_unique<LogindSession>(options);
        ASSERT_TRUE(pumpUntil([&] { return console->current().has_value(); }));

        ASSERT_TRUE(directory.listen());
        relay = std::make_unique<DirectoryRelay>(directory);
        relay->relays = {
            QJsonObject{{"urls", QJsonArray{turn.url()}}, {"username", "molvik"}, {"credential", "s3cret"}}};
        sockets = std::make_unique<BeastWebSocketClient>(clock, LoopbackDirectory::testAuthorityPem());

        RemoteSession::Services services;
        services.clock = &clock;
        services.sockets = sockets.get();
        services.localNetwork = [] { return std::nullopt; };
        services.peers = [this](const remote::PeerSetup& given) -> remote::PeerResult {
            remote::PeerSetup setup = given;
            if (!setup.host && viewerClaimsControl)
                setup.control = true;
            auto made = remote::WebRtcPeer::create(library, clock, setup, {turn.host(), {QStringLiteral("127.0.0.1")}});
            if (auto* failure = std::get_if<remote::PeerFailure>(&made))
                return *failure;
            auto peer = std::move(std::get<std::unique_ptr<remote::WebRtcPeer>>(made));
            if (!setup.host)
                viewerPeer = peer.get();
            return peer;
        };
        host = std::make_unique<RemoteSession>(directory.url(), services, true);
        viewer = std::make_unique<RemoteSession>(directory.url(), services, true);
        viewer->reopenDirectory = [](const QString&) { return false; };

        RemoteDisplay::Services shared;
        shared.clock = &clock;
        shared.screen = &screen;
        shared.input = input.get();
        shared.defaults = &hostDefaults;
        const ConsoleState* state = console.get();
        shared.sessionActive = [state] { return currentConsole(state) == RemoteConsole::active; };
        shared.consoleElsewhere = [state] { return currentConsole(state) == RemoteConsole::elsewhere; };
        display = std::make_unique<RemoteDisplay>(RemoteDisplay::systemChecks(std::move(shared)));
        hostWindows = std::make_unique<RemoteWindows>(*host, hostServices());

        RemoteWindows::Services viewing;
        viewing.clock = &clock;
        viewing.defaults = &viewerDefaults;
        viewerWindows = std::make_unique<RemoteWindows>(*viewer, std::move(viewing));
    }

    void TearDown() override
    {
        viewerWindows.reset();
        hostWindows.reset();
        viewer.reset();
        host.reset();
        display.reset();
        input.reset();
        log.reset();
    }

    // Hosting as the application wires it, with this account's own viewer
    // admitted at once.
    RemoteWindows::Services hostServices()
    {
        RemoteWindows::Services services;
        services.clock = &clock;
        services.defaults = &hostDefaults;
        services.events = console.get();
        RemoteSession* session = host.get();
        RemoteDisplay* shared = display.get();
        const ConsoleState* state = console.get();
        services.hosting.handleIncoming = [session] {
            session->approve(session->control());
            return RemoteWindows::Admission::approved;
        };
        services.hosting.consoleChanged = [shared](const ConsoleEvent& event) {
            if (event.kind == ConsoleEvent::Kind::suspend)
                shared->consoleInterrupted();
        };
        services.hosting.consoleReady = [state] { return currentConsole(state) == RemoteConsole::active; };
        services.display = RemoteHost::displayServices(*shared);
        services.inputTrusted = [] { return true; };
        services.mayPostEvents = [] { return true; };
        return services;
    }

    // Real work until done, virtual time moving slower than real time so
    // the peers' watches see no more time pass than really did.
    template <typename Done> bool settle(Done done, qint64 limitMs = kGiveUpMs)
    {
        return pumpUntilAdvancing(clock, done, limitMs);
    }

    // Both sides signed in, the viewer's request taken up and live, the
    // first picture in the viewer's window. A case calls it (and the other
    // helpers that assert) through ASSERT_NO_FATAL_FAILURE: a failure only
    // leaves the helper, and the case would go on without a window.
    void goLive(bool control)
    {
        host->connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Host"));
        ASSERT_TRUE(settle([&] { return host->phase() == Phase::online; }));
        host->allowHosting(true);
        ASSERT_TRUE(host->hosting());
        viewer->connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Viewer"));
        ASSERT_TRUE(settle([&] { return !viewer->devices().empty(); }));
        viewer->request(viewer->devices().front(), control);
        // Gathering, checks through the relay and the first encoded picture
        // take about a second alone but twenty or more with the cores
        // loaded twice over and other sessions encoding beside this one.
        ASSERT_TRUE(settle([&] { return viewer->phase() == Phase::live && host->phase() == Phase::live; }, 90000))
            << "host " << int(host->phase()) << ", viewer " << int(viewer->phase()) << library.report(turn);
        ASSERT_TRUE(settle([&] { return video() && !video()->pictureSize().isEmpty(); }))
            << "no picture reached the viewer";
        if (control) {
            ASSERT_TRUE(settle([&] { return pointer() != nullptr && display->canOpenApps(); }));
        }
        log->take();
    }

    QWidget* window() const { return viewerWindows->viewerWindow(); }
    RemoteVideo* video() const { return window() ? window()->findChild<RemoteVideo*>() : nullptr; }
    RemotePointer* pointer() const
    {
        auto* desktop = window() ? window()->findChild<RemoteDesktop*>() : nullptr;
        return desktop ? desktop->pointer() : nullptr;
    }

    // Until the host's window has seen count events or a second of real
    // time has passed; what arrived.
    std::vector<QString> events(std::size_t count)
    {
        std::vector<QString> seen;
        settle(
            [&] {
                for (QString& line : log->take(false))
                    seen.push_back(std::move(line));
                return seen.size() >= count;
            },
            count ? 5000 : 1000);
        return seen;
    }

    void type(RemotePointer* surface, KeySym sym, int qtKey)
    {
        const quint32 code = XKeysymToKeycode(log->display(), sym);
        sendKey(surface, qtKey, code, true);
        sendKey(surface, qtKey, code, false);
    }

    // Turns the only output off, as unplugging the screen would.
    void turnScreenOff()
    {
        Display* d = log->display();
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
        ASSERT_TRUE(resources && resources->ncrtc > 0);
        XRRSetCrtcConfig(d, resources, resources->crtcs[0], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
        XRRFreeScreenResources(resources);
        XSync(d, False);
    }

    // The session's end on both sides: the host's sentence, while the viewer
    // only learns that the session ended and its window closes. When the
    // host's closing of the link beats the service's "ended", the viewer
    // calls it an interrupted connection instead.
    void expectEndedWith(const std::optional<QString>& text)
    {
        ASSERT_TRUE(settle([&] { return host->phase() == Phase::online && viewer->phase() == Phase::online; }))
            << "host " << int(host->phase()) << ", viewer " << int(viewer->phase());
        EXPECT_EQ(host->issue(), text);
        const std::optional<QString> seen = viewer->issue();
        EXPECT_TRUE(!seen || *seen == u"The screen connection was interrupted.") << seen->toStdString();
        EXPECT_EQ(window(), nullptr);
        EXPECT_FALSE(display->active());
        EXPECT_TRUE(log->keymapEmpty());
    }

    // The viewer's window in front with the pointer surface holding the keyboard.
    void focusPointer()
    {
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
        pointer()->claimFocus();
    }
};

} // namespace

TEST_F(RemoteSessionEndToEnd, AViewerInControlSeesTheScreenAndDrivesIt)
{
    ASSERT_NO_FATAL_FAILURE(goLive(true));
    // A relay start sends the lighter profile, two thirds of the screen.
    const QSize picture = video()->pictureSize();
    EXPECT_NEAR(picture.width(), kScreen.width() * 2 / 3, 2);
    EXPECT_NEAR(picture.height(), kScreen.height() * 2 / 3, 2);

    ASSERT_NO_FATAL_FAILURE(focusPointer());
    RemotePointer* surface = pointer();
    // A quarter across and halfway down the picture, within the pixel the
    // scaled picture makes of it.
    const QRect area = surface->rect();
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, QPoint(area.width() / 4, area.height() / 2));
    const std::vector<QString> clicks = events(2);
    ASSERT_EQ(clicks.size(), 2u);
    const QRegularExpression button(QStringLiteral("^button 1 (down|up) at (\\d+),(\\d+)$"));
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        const QRegularExpressionMatch m = button.match(clicks[i]);
        ASSERT_TRUE(m.hasMatch()) << clicks[i].toStdString();
        EXPECT_EQ(m.captured(1), i == 0 ? u"down" : u"up");
        EXPECT_NEAR(m.captured(2).toInt(), kScreen.width() / 4, 1);
        EXPECT_NEAR(m.captured(3).toInt(), kScreen.height() / 2, 1);
    }
    type(surface, XK_m, Qt::Key_M);
    type(surface, XK_Return, Qt::Key_Return);
    EXPECT_EQ(events(4), (std::vector<QString>{"press m", "release m", "press Return", "release Return"}));
}

TEST_F(RemoteSessionEndToEnd, ALockEndsTheSessionOnBothSides)
{
    ASSERT_NO_FATAL_FAILURE(goLive(true));
    ASSERT_NO_FATAL_FAILURE(focusPointer());
    sendKey(pointer(), Qt::Key_Shift, XKeysymToKeycode(log->display(), XK_Shift_L), true);
    ASSERT_EQ(events(1), std::vector<QString>{"press Shift_L"});
    logind->lock();
    logind->setLocked(true);
    // The capture stops at once; the host no longer offers itself while locked
    // and ends the session with that guidance.
    expectEndedWith(guidance(RemoteAvailability::locked));
    EXPECT_EQ(host->hostAvailability(), RemoteAvailability::locked);
    EXPECT_EQ(events(1), std::vector<QString>{"release Shift_L"}) << "a key held at the end goes up";
}

TEST_F(RemoteSessionEndToEnd, TheSharedDisplayGoingAwayEndsTheSessionOnBothSides)
{
    ASSERT_NO_FATAL_FAILURE(goLive(true));
    ASSERT_NO_FATAL_FAILURE(turnScreenOff());
    // The displays are read again every second.
    clock.advance(1s);
    expectEndedWith(RemoteDisplay::message(RemoteDisplay::Issue::display));
}

TEST_F(RemoteSessionEndToEnd, AViewOnlyViewersInputMakesNoEvent)
{
    viewerClaimsControl = true;
    ASSERT_NO_FATAL_FAILURE(goLive(false));
    EXPECT_FALSE(viewer->control());
    EXPECT_EQ(pointer(), nullptr) << "no input surface over a view-only picture";
    // The viewer's peer sends anyway, on every channel it has.
    ASSERT_NE(viewerPeer, nullptr);
    for (const bool interactive : {false, true}) {
        viewerPeer->sendEvent(QJsonObject{{"type", "key"}, {"code", "KeyA"}, {"down", true}}, interactive);
        viewerPeer->sendEvent(QJsonObject{{"type", "key"}, {"code", "KeyA"}, {"down", false}}, interactive);
        viewerPeer->sendEvent(QJsonObject{{"type", "down"}, {"x", 0.5}, {"y", 0.5}, {"button", 0}}, interactive);
        viewerPeer->sendEvent(QJsonObject{{"type", "up"}, {"x", 0.5}, {"y", 0.5}, {"button", 0}}, interactive);
    }
    EXPECT_TRUE(events(0).empty());
    EXPECT_EQ(host->phase(), Phase::live);
}

TEST_F(RemoteSessionEndToEnd, TheViewerSeesTheHostsColours)
{
    // The known picture lies beneath every window: the event log's goes.
    const TestPatternWindow pattern(server->display(), QStringLiteral("known"));
    XUnmapWindow(log->display(), log->window());
    XSync(log->display(), False);
    ASSERT_NO_FATAL_FAILURE(goLive(false));
    ASSERT_NE(viewerPeer, nullptr);
    // The middle of each of the eight stripes, once the picture has settled.
    std::vector<std::pair<QColor, QColor>> seen;
    const auto close = [&] {
        seen.clear();
        const auto frame = viewerPeer->latestFrame();
        if (!frame)
            return false;
        bool all = true;
        for (int stripe = 0; stripe < 8; ++stripe) {
            const QColor want = knownPixel((2 * stripe + 1) * kScreen.width() / 16, kScreen.height() * 3 / 8,
                                           kScreen.width(), kScreen.height());
            const QColor got = decodedColour(frame->i420, frame->width, frame->height,
                                             (2 * stripe + 1) * frame->width / 16, frame->height * 3 / 8);
            seen.emplace_back(want, got);
            all = all && std::abs(got.red() - want.red()) <= 8 && std::abs(got.green() - want.green()) <= 8 &&
                  std::abs(got.blue() - want.blue()) <= 8;
        }
        return all;
    };
    EXPECT_TRUE(settle(close, 10000)) << [&] {
        std::string text;
        for (const auto& [want, got] : seen)
            text += want.name().toStdString() + " as " + got.name().toStdString() + "; ";
        return text;
    }();
}
