// The remote display on a private X server with XTEST: pictures of the real
// screen, and a scripted viewer whose packets must reach a client window as
// the right X events, or not at all.
#include "platform/InputInjector.h"
#include "platform/UserDefaults.h"
#include "platform/linux/X11ScreenSource.h"
#include "platform/linux/XTestInjector.h"
#include "remote/mac/host/RemoteDisplay.h"
#include "remote/mac/viewer/RemotePointer.h"
#include "testsupport/Await.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/NeedsService.h"
#include "testsupport/media/Services.h"

#include <QApplication>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

// After the test framework, whose names Xlib's macros would take.
#include "remote/mac/host/tests/desktop/XEventLog.h"

#include <X11/keysym.h>

using namespace molvik;
using namespace molvik::test;

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// Sets up a private X server for each test, with the display under test posting its input there
// and the event log listening as a client.
class RemoteDisplayDesktop : public ::testing::Test {
public:
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<EventLog> log;
    ManualClock clock;
    X11ScreenSource screen;
    std::unique_ptr<XTestInjector> input;
    MemoryDefaults defaults;
    // Read through sessionActive at the time of each call, so clearing it during a test acts as a
    // locked session.
    bool active = true;
    std::unique_ptr<RemoteDisplay> display;
    // Guards sizes and bytes, which the picture sink fills, possibly on another thread than the
    // test's.
    std::mutex mutex;
    std::vector<QSize> sizes;
    std::vector<qsizetype> bytes;
    std::vector<QString> stops;

    void SetUp() override
    {
        try {
            server = std::make_unique<XvfbServer>(QSize(kWidth, kHeight));
        } catch (const std::exception&) {
            MOLVIK_NEEDS_SERVICE("Xvfb is not installed");
        }
        const QByteArray name = server->display().toLocal8Bit();
        // Set before anything connects, so that code which takes its display from the environment
        // finds the private server and not the desktop of whoever runs the test.
        qputenv("DISPLAY", name);
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
        log = std::make_unique<EventLog>(name, QSize(kWidth, kHeight));
        input = std::make_unique<XTestInjector>(name);
        RemoteDisplay::Services services;
        services.clock = &clock;
        services.screen = &screen;
        services.input = input.get();
        services.defaults = &defaults;
        services.sessionActive = [this] { return active; };
        services.consoleElsewhere = [] { return false; };
        display = std::make_unique<RemoteDisplay>(RemoteDisplay::systemChecks(std::move(services)));
    }
    void TearDown() override
    {
        // The display holds a plain pointer to the injector and so goes first. The server is the
        // first member declared and is destroyed last, after its clients. After a skipped set-up
        // these pointers are null and the resets do nothing.
        display.reset();
        input.reset();
        log.reset();
    }

    std::optional<QString> start(bool control)
    {
        // The outer optional tells that the start has finished, the inner one whether it ended
        // with an issue. A start without an issue is returned as nullopt, otherwise the
        // description of the issue.
        std::optional<std::optional<RemoteHostIssue>> out;
        auto sink = [this](const webrtc::VideoFrame& frame) {
            std::lock_guard lock(mutex);
            sizes.push_back(QSize(frame.width, frame.height));
            bytes.push_back(frame.i420.size());
        };
        auto task = keepResult(display->start(control, sink, [this](const QString& m) { stops.push_back(m); }), out);
        EXPECT_TRUE(pumpUntil([&] { return out.has_value(); }));
        if (!out || !*out)
            return std::nullopt;
        return (*out)->description;
    }
    // Returns void because the ASSERT macros need that. A failed ASSERT ends just this helper, not
    // the test that called it.
    void startWithPicture(bool control)
    {
        ASSERT_EQ(start(control), std::nullopt);
        ASSERT_TRUE(pumpUntil([&] {
            std::lock_guard lock(mutex);
            return !sizes.empty();
        }));
        // The hand-off counts a picture as out once the sink has returned.
        QCoreApplication::processEvents();
        // With control the start is complete only when canOpenApps() agrees; view only passes at
        // the first look.
        pumpUntil([&] { return !control || display->canOpenApps(); });
        // Discards what the start itself caused, so that a test sees just the events of its own
        // packets.
        log->take();
    }
    void receive(const QByteArray& packet) { display->receive(packet); }
    static QByteArray key(const char* code, bool down)
    {
        // Writes down as a JSON boolean; a number in its place is refused, as a test below shows.
        return QByteArray("{\"type\":\"key\",\"code\":\"") + code + "\",\"down\":" + (down ? "true" : "false") + "}";
    }
};

} // namespace

TEST_F(RemoteDisplayDesktop, PicturesOfTheScreenAtItsSize)
{
    startWithPicture(false);
    std::lock_guard lock(mutex);
    EXPECT_EQ(sizes.front(), QSize(kWidth, kHeight));
    // I420 has one full plane of brightness and two colour planes of a quarter each: 800 * 600 * 3
    // / 2 = 720,000 bytes.
    EXPECT_EQ(bytes.front(), kWidth * kHeight * 3 / 2);
    EXPECT_EQ(display->availability(), RemoteAvailability::ready);
}

// Goes through four reasons for refusal in one session of the X server: no control, already
// stopped, malformed and locked. Each part ends with an empty log, so an event cannot be blamed on
// the wrong one.
TEST_F(RemoteDisplayDesktop, RefusedPacketsMakeNoEvent)
{
    const QByteArray packets[] = {
        key("KeyA", true),
        key("KeyA", false),
        R"({"type":"down","x":0.5,"y":0.5,"button":0})",
        R"({"type":"up","x":0.5,"y":0.5,"button":0})",
        R"({"type":"scroll","x":0.5,"y":0.5,"dx":0,"dy":-64})",
    };
    const auto feed = [&] {
        for (const QByteArray& p : packets)
            receive(p);
    };
    // View only.
    startWithPicture(false);
    feed();
    EXPECT_TRUE(log->take().empty());
    display->stop();
    // Queued until after the stop.
    startWithPicture(true);
    display->stop();
    feed();
    EXPECT_TRUE(log->take().empty());
    // Malformed.
    startWithPicture(true);
    // Three faults, each in an otherwise good packet: a number for a boolean, a button out of
    // range and a field that does not belong there.
    receive(R"({"type":"key","code":"KeyA","down":1})");
    receive(R"({"type":"down","x":0.5,"y":0.5,"button":3})");
    receive(R"({"type":"key","code":"KeyA","down":true,"again":true})");
    EXPECT_TRUE(log->take().empty());
    // Locked: the first packet ends the session, none is posted.
    active = false;
    feed();
    EXPECT_TRUE(log->take().empty());
    // Five packets arrive but one message comes out, and the two calls of stop() above have added
    // none.
    EXPECT_EQ(stops, std::vector<QString>{RemoteDisplay::message(RemoteDisplay::Issue::inactive)});
    // Catches a key left down on the server, which would act on whatever is typed next.
    EXPECT_TRUE(log->keymapEmpty());
}

TEST_F(RemoteDisplayDesktop, ControlGivesTheRightEvents)
{
    startWithPicture(true);
    receive(key("ShiftLeft", true));
    receive(key("KeyA", true));
    receive(key("KeyA", false));
    receive(key("ShiftLeft", false));
    // Positions are fractions of the screen: 0.5 * 800 and 0.25 * 600 give 400,150. Button 2 of
    // the packet is the right one, which X numbers 3.
    receive(R"({"type":"down","x":0.5,"y":0.25,"button":2})");
    receive(R"({"type":"up","x":0.5,"y":0.25,"button":2})");
    // X has no scroll event here but wheel buttons: a dy of -16 becomes one click of button 4,
    // which is up.
    receive(R"({"type":"scroll","x":0.5,"y":0.25,"dx":0,"dy":-16})");
    const std::vector<QString> expected{
        "press Shift_L", "press a", "release a", "release Shift_L",
        "button 3 down at 400,150", "button 3 up at 400,150",
        "button 4 down at 400,150", "button 4 up at 400,150",
    };
    EXPECT_EQ(log->take(false), expected);
}

TEST_F(RemoteDisplayDesktop, RepeatIsOffWhileControlIsHeldAndKeysGoUpAtStop)
{
    // Repeat must be on beforehand, or the check that stop restores it would prove nothing.
    ASSERT_TRUE(log->repeatKeys());
    startWithPicture(true);
    EXPECT_FALSE(log->repeatKeys());
    receive(key("ControlLeft", true));
    receive(key("KeyZ", true));
    // The viewer's repeat: a release and a fresh press.
    receive(key("KeyZ", true));
    receive(R"({"type":"down","x":0.1,"y":0.1,"button":0})");
    EXPECT_EQ(log->take(false), (std::vector<QString>{"press Control_L", "press z", "release z", "press z",
                                                      "button 1 down at 80,60"}));
    // Control and Z are still held, so the stop below has something to release.
    EXPECT_FALSE(log->keymapEmpty());
    // Nobody is left to send the releases after this, so the stop itself must let go of both keys
    // and the mouse button and turn repeat on again.
    display->stop();
    EXPECT_TRUE(log->keymapEmpty());
    EXPECT_TRUE(log->repeatKeys());
    EXPECT_EQ(log->take(false), (std::vector<QString>{"release Control_L", "release z", "button 1 up at 80,60"}));
}

// The keycodes are looked up on the server instead of being written down, as they depend on its
// keymap. The names are those of the key's position: AC01 is the first letter key of the middle
// row, whatever letter it gives.
TEST_F(RemoteDisplayDesktop, TheViewerNamesKeysByTheServersKeymap)
{
    Display* d = log->display();
    const struct {
        KeySym sym;
        QByteArray name;
    } keys[] = {{XK_a, "AC01"}, {XK_Shift_R, "RTSH"}, {XK_Escape, "ESC"}, {XK_KP_Enter, "KPEN"}};
    for (const auto& k : keys)
        EXPECT_EQ(serverKeyName(XKeysymToKeycode(d, k.sym)), k.name) << k.name.constData();
    // 0 is what XKeysymToKeycode gives for a symbol that no key has, so it must not get a name.
    EXPECT_TRUE(serverKeyName(0).isEmpty());
}

TEST_F(RemoteDisplayDesktop, ThePointerSurfaceDrivesTheHost)
{
    startWithPicture(true);
    QWidget window;
    window.resize(400, 300);
    // The window owns the surface and is destroyed before the fixture, so the this captured by
    // send stays valid.
    auto* surface = new RemotePointer(&window);
    surface->setGeometry(0, 0, 400, 300);
    // Goes through JSON text and back, so the viewer's packets must also pass the checks of the
    // host's parser.
    surface->send = [this](const QJsonObject& packet) {
        receive(QJsonDocument(packet).toJson(QJsonDocument::Compact));
    };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The surface is half the host's size, so 100,75 is a quarter of each side and arrives as
    // 200,150.
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, QPoint(100, 75));
    // Passes the server's keycode along with the Qt key, so the surface can tell which physical
    // key was meant.
    const auto type = [&](KeySym sym, int qtKey, bool down) {
        sendKey(surface, qtKey, XKeysymToKeycode(log->display(), sym), down);
    };
    type(XK_b, Qt::Key_B, true);
    type(XK_b, Qt::Key_B, false);
    type(XK_Tab, Qt::Key_Tab, true);
    type(XK_Tab, Qt::Key_Tab, false);
    EXPECT_EQ(log->take(false), (std::vector<QString>{"button 1 down at 200,150", "button 1 up at 200,150",
                                                      "press b", "release b", "press Tab", "release Tab"}));
    // Letting go of the keyboard with a key down releases it on the host.
    type(XK_b, Qt::Key_B, true);
    // No release will come from the keyboard once the focus is gone, so the surface has to send
    // one for the key still down.
    surface->releaseFocus();
    EXPECT_EQ(log->take(false), (std::vector<QString>{"press b", "release b"}));
    EXPECT_TRUE(log->keymapEmpty());
}
