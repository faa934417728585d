// The remote display over fakes: the checks before a start, pictures to the
// sink, the watchdog in virtual time, the ways a session ends, and the
// boundary that decides whether a packet becomes input.
#include "remote/mac/host/RemoteDisplay.h"

#include "platform/UserDefaults.h"
#include "testsupport/Await.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeInputInjector.h"
#include "testsupport/FakeScreenSource.h"
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace molvik;
using namespace molvik::test;

namespace {

// A screen whose pictures can be held back and whose reading can break.
class ScriptedScreen final : public ScreenSource {
public:
    // Supplies the displays and pictures; tests change its fields directly, while the two flags
    // below act on top of it.
    FakeScreenSource inner;
    // Both flags are atomic, so a test can flip them while a grabber reads on another thread.
    std::atomic<bool> silent{false};
    std::atomic<bool> broken{false};

    std::vector<ScreenDisplay> displays() override { return inner.displays(); }
    QImage still(const QRect& pixels) override { return inner.still(pixels); }
    std::unique_ptr<ScreenGrabber> grabber(const QRect& pixels, bool pointer, quint64 kept) override
    {
        // The grabber keeps a reference to this screen and looks at the flags on each read, so a
        // flip also reaches a capture already running. The screen must outlive its grabbers.
        return std::make_unique<Grabber>(*this, inner.grabber(pixels, pointer, kept));
    }
    bool hidesOwnWindows() const override { return false; }

private:
    class Grabber final : public ScreenGrabber {
    public:
        Grabber(ScriptedScreen& screen, std::unique_ptr<ScreenGrabber> inner) : m_screen(screen), m_inner(std::move(inner)) {}
        QSize size() const override { return m_inner->size(); }
        Picture read() override
        {
            // Checked before silent and before the inner grabber is touched, so a broken screen
            // throws whatever else is set.
            if (m_screen.broken)
                throw std::runtime_error("gone");
            if (m_screen.silent) {
                // The inner grabber is still read and its picture passed on marked as unchanged,
                // so to the capture it looks like a screen on which nothing happens.
                Picture nothing = m_inner->read();
                nothing.changed = false;
                return nothing;
            }
            return m_inner->read();
        }

    private:
        ScriptedScreen& m_screen;
        std::unique_ptr<ScreenGrabber> m_inner;
    };
};

// The positions expected from input packets follow from this size: 0.5 of 1280 is 640, and the
// last pixel is 1279,799.
ScreenDisplay mainDisplay()
{
    ScreenDisplay d;
    d.displayID = 11;
    d.name = QStringLiteral("default");
    d.pixels = QRect(0, 0, 1280, 800);
    d.primary = true;
    return d;
}

class RemoteDisplayTest : public ::testing::Test {
public:
    ManualClock clock;
    ScriptedScreen screen;
    FakeInputInjector input;
    MemoryDefaults defaults;
    // The services read these four through lambdas at each call, so a test can change them in the
    // middle of a session.
    bool active = true;
    bool elsewhere = false;
    bool screenAllowed = true;
    bool controlAllowed = true;
    // The frames' clock, moved with the virtual one.
    std::atomic<std::int64_t> frameTime{1'000'000'000};

    // Guards frames, which the sink fills while the test reads it. Don't hold it while waiting for
    // frames, since frameCount takes it too.
    std::mutex mutex;
    std::vector<webrtc::VideoFrame> frames;
    std::vector<QString> stops;
    // Declared last, so it is also destroyed before the members its services point to.
    std::unique_ptr<RemoteDisplay> display;

    void SetUp() override
    {
        // The screen has its display before the RemoteDisplay is built, as the constructor may
        // already use the services: it gives key repeat back after a crash.
        screen.inner.screens = {mainDisplay()};
        display = std::make_unique<RemoteDisplay>(services());
    }
    // Ends a session a test left running while the clock, screen, injector and defaults still
    // exist.
    void TearDown() override { display.reset(); }

    // Also used to build a second display over the same fakes, which is how a restart of the
    // program is played.
    RemoteDisplay::Services services()
    {
        RemoteDisplay::Services s;
        s.clock = &clock;
        s.screen = &screen;
        s.input = &input;
        s.defaults = &defaults;
        s.sessionActive = [this] { return active; };
        s.consoleElsewhere = [this] { return elsewhere; };
        s.screenAllowed = [this] { return screenAllowed; };
        s.controlAllowed = [this] { return controlAllowed; };
        s.frameNow = [this] { return frameTime.load(); };
        return s;
    }

    // Returns nothing if the session started, else the text of the issue. A start that doesn't
    // finish in time also returns nothing, but fails the test through the expectation inside.
    std::optional<QString> start(bool control)
    {
        // The outer optional tells whether the start has finished, the inner one whether it ended
        // with an issue.
        std::optional<std::optional<RemoteHostIssue>> out;
        auto sink = [this](const webrtc::VideoFrame& frame) {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
        };
        auto stopped = [this](const QString& message) { stops.push_back(message); };
        auto task = keepResult(display->start(control, sink, stopped), out);
        EXPECT_TRUE(pumpUntil([&] { return out.has_value(); }));
        if (!out || !*out)
            return std::nullopt;
        return (*out)->description;
    }
    std::size_t frameCount()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    bool waitForFrames(std::size_t count)
    {
        // The count is the total since the fixture was made, as no test clears frames; a later
        // session has to wait for frameCount() + 1.
        return pumpUntil([&] { return frameCount() >= count; });
    }
    // Virtual time, a second at a time, with the frames' clock beside it.
    void advance(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            // The frames' clock goes first, so a refresh asked for by the tick already sees the
            // later time. A whole second is well past the age at which a still picture is sent
            // again.
            frameTime += 1'000'000'000;
            clock.advance(std::chrono::seconds(1));
            // Lets what the tick set off run before the next second, so each tick meets the state
            // the one before it left.
            QCoreApplication::processEvents();
        }
    }
    // Control with a first picture out.
    void startControl()
    {
        // A failed ASSERT leaves this helper but not the test that called it, so later failures in
        // that test may only follow from the first one.
        ASSERT_EQ(start(true), std::nullopt);
        // After an earlier session this holds at once, the count being a running total; the wait
        // for canOpenApps below is tied to the present session.
        ASSERT_TRUE(waitForFrames(1));
        // The hand-off marks the delivery just after the sink returns.
        ASSERT_TRUE(pumpUntil([&] { return display->canOpenApps(); }));
        // Drops whatever was posted while starting, so the tests can compare the list with their
        // own packets alone.
        input.posted.clear();
    }
    void receive(const char* packet) { display->receive(QByteArray(packet)); }
};

} // namespace

TEST_F(RemoteDisplayTest, ChecksBeforeAnythingStarts)
{
    // Each case spoils one condition. Those about control ask for a controlling session, since
    // viewing doesn't need the injector.
    const struct {
        const char* name;
        std::function<void(RemoteDisplayTest&)> set;
        bool control;
        RemoteDisplay::Issue issue;
    } cases[] = {
        {"locked", [](RemoteDisplayTest& t) { t.active = false; }, false, RemoteDisplay::Issue::inactive},
        {"no screen", [](RemoteDisplayTest& t) { t.screenAllowed = false; }, false, RemoteDisplay::Issue::access},
        {"no XTEST", [](RemoteDisplayTest& t) { t.controlAllowed = false; }, true, RemoteDisplay::Issue::control},
        {"no injector", [](RemoteDisplayTest& t) { t.input.offered = false; }, true, RemoteDisplay::Issue::control},
        {"stored choice gone",
         [](RemoteDisplayTest& t) { t.defaults.setString(QStringLiteral("remote.sharedDisplay"), QStringLiteral("3-0-0-0")); },
         false, RemoteDisplay::Issue::display},
        {"display asleep", [](RemoteDisplayTest& t) { t.screen.inner.screens[0].asleep = true; }, false,
         RemoteDisplay::Issue::display},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so all that they may spoil is put back before each.
        active = true;
        screenAllowed = controlAllowed = input.offered = true;
        defaults.remove(QStringLiteral("remote.sharedDisplay"));
        screen.inner.screens = {mainDisplay()};
        c.set(*this);
        EXPECT_EQ(start(c.control), RemoteDisplay::message(c.issue)) << c.name;
        EXPECT_FALSE(display->active()) << c.name;
        // A refused start must not leave the computer with key repeat switched off.
        EXPECT_EQ(input.repeat, std::optional<bool>(true)) << c.name;
    }
    // A refusal comes back as the result of start; the stop callback is for sessions that did
    // begin.
    EXPECT_TRUE(stops.empty());
    // The message can be turned back into its issue, and a text that is none of the messages gives
    // nothing.
    EXPECT_EQ(RemoteDisplay::issueFor(RemoteDisplay::message(RemoteDisplay::Issue::starting)),
              RemoteDisplay::Issue::starting);
    EXPECT_FALSE(RemoteDisplay::issueFor(QStringLiteral("Something else.")));
}

TEST_F(RemoteDisplayTest, ASecondStartIsBusyAndLeavesTheFirst)
{
    ASSERT_EQ(start(false), std::nullopt);
    // The same number afterwards shows that the refused start didn't replace the running session,
    // and pictures must still arrive.
    const quint64 generation = display->generation();
    EXPECT_EQ(start(true), RemoteDisplay::message(RemoteDisplay::Issue::busy));
    EXPECT_EQ(display->generation(), generation);
    EXPECT_TRUE(display->active());
    EXPECT_TRUE(waitForFrames(1));
}

TEST_F(RemoteDisplayTest, PicturesAtTheCaptureSizeThenOnlyTheRefresh)
{
    ScreenDisplay wide = mainDisplay();
    // Larger than the capture size: 2560 × 1440 times 0.9 gives the 2304 × 1296 expected below.
    wide.pixels = QRect(0, 0, 2560, 1440);
    screen.inner.screens = {wide};
    ASSERT_EQ(start(false), std::nullopt);
    ASSERT_TRUE(waitForFrames(1));
    {
        // The lock ends with this block, because waitForFrames takes the same mutex and std::mutex
        // can't be locked twice by one thread.
        std::lock_guard lock(mutex);
        EXPECT_EQ(frames[0].width, 2304);
        EXPECT_EQ(frames[0].height, 1296);
        // I420 has a full brightness plane and two colour planes of a quarter each: 2304 × 1296 ×
        // 3 / 2 = 4,478,976 bytes.
        EXPECT_EQ(frames[0].i420.size(), 2304 * 1296 * 3 / 2);
    }
    // A still screen: nothing new, until the watchdog's refresh each second.
    screen.inner.unchanging = true;
    // Gives pictures already under way a chance to arrive before they are counted.
    QCoreApplication::processEvents();
    const std::size_t before = frameCount();
    advance(1);
    ASSERT_TRUE(waitForFrames(before + 1));
    advance(1);
    ASSERT_TRUE(waitForFrames(before + 2));
    std::lock_guard lock(mutex);
    // The picture is the same, but its stamp must be later than that of the one before.
    EXPECT_GT(frames.back().timestampNs, frames[frames.size() - 2].timestampNs);
}

TEST_F(RemoteDisplayTest, NoPictureInTenSecondsEndsTheSession)
{
    screen.silent = true;
    ASSERT_EQ(start(false), std::nullopt);
    // Nine seconds must pass quietly and the tenth must end the session, which pins the limit from
    // both sides.
    advance(9);
    EXPECT_TRUE(stops.empty());
    advance(1);
    EXPECT_EQ(stops, std::vector<QString>{RemoteDisplay::message(RemoteDisplay::Issue::starting)});
    EXPECT_FALSE(display->active());
}

TEST_F(RemoteDisplayTest, AFirstPictureAfterNineSecondsIsInTime)
{
    screen.silent = true;
    ASSERT_EQ(start(false), std::nullopt);
    advance(9);
    screen.silent = false;
    screen.inner.unchanging = false;
    ASSERT_TRUE(waitForFrames(1));
    // Twelve seconds in all, past the limit of ten, so the first picture must have called off the
    // wait for it.
    advance(3);
    EXPECT_TRUE(stops.empty());
    EXPECT_TRUE(display->active());
}

TEST_F(RemoteDisplayTest, SessionsEndWithTheirMessagesOnce)
{
    // Some causes are calls that end the session at once, others a changed condition found at the
    // next tick, and a broken capture is waited for because it is reported from the reading side.
    const struct {
        const char* name;
        std::function<void(RemoteDisplayTest&)> cause;
        QString message;
    } cases[] = {
        {"console", [](RemoteDisplayTest& t) { t.display->consoleInterrupted(); },
         RemoteDisplay::message(RemoteDisplay::Issue::inactive)},
        {"locked at a tick", [](RemoteDisplayTest& t) { t.active = false; t.advance(1); },
         RemoteDisplay::message(RemoteDisplay::Issue::inactive)},
        {"display moved",
         [](RemoteDisplayTest& t) {
             // Number and size stay the same; the new place alone means that the display is no
             // longer the one being shared.
             t.screen.inner.screens[0].pixels.moveLeft(100);
             t.display->displaysChanged();
         },
         RemoteDisplay::message(RemoteDisplay::Issue::display)},
        {"display asleep at a tick", [](RemoteDisplayTest& t) { t.screen.inner.screens[0].asleep = true; t.advance(1); },
         RemoteDisplay::message(RemoteDisplay::Issue::display)},
        {"permission withdrawn", [](RemoteDisplayTest& t) { t.screenAllowed = false; t.advance(1); },
         RemoteDisplay::message(RemoteDisplay::Issue::access)},
        {"capture broke", [](RemoteDisplayTest& t) { t.screen.broken = true; pumpUntil([&] { return !t.stops.empty(); }); },
         QStringLiteral("The computer stopped sharing its display.")},
    };
    for (const auto& c : cases) {
        // Undoes the last case. The same RemoteDisplay is started again each time, so an ended
        // session must leave it ready for another.
        active = screenAllowed = true;
        screen.broken = false;
        screen.inner.screens = {mainDisplay()};
        stops.clear();
        ASSERT_EQ(start(false), std::nullopt) << c.name;
        // One picture more than so far, so the cause strikes a session that is really running.
        ASSERT_TRUE(waitForFrames(frameCount() + 1)) << c.name;
        c.cause(*this);
        EXPECT_EQ(stops, std::vector<QString>{c.message}) << c.name;
        EXPECT_FALSE(display->active()) << c.name;
        // Nothing more once it has ended.
        display->consoleInterrupted();
        // In the cases found at a tick the cause still holds here, so this tick would report it
        // again if the watchdog were still running.
        advance(1);
        EXPECT_EQ(stops.size(), 1u) << c.name;
    }
}

TEST_F(RemoteDisplayTest, StopDuringStartCancelsIt)
{
    std::optional<std::optional<RemoteHostIssue>> out;
    // Started by hand, because the helper waits for the result and the stop has to fall before it.
    auto task = keepResult(display->start(false, [](const webrtc::VideoFrame&) {}, [this](const QString& m) {
        stops.push_back(m);
    }), out);
    display->stop();
    ASSERT_TRUE(pumpUntil([&] { return out.has_value(); }));
    ASSERT_TRUE(*out);
    // A cancelled start does give an issue, but with no text; the stop callback stays silent, as
    // the caller asked for the end.
    EXPECT_TRUE((*out)->description.isEmpty());
    EXPECT_TRUE(stops.empty());
    EXPECT_FALSE(display->active());
}

TEST_F(RemoteDisplayTest, InputIsPostedOnlyInsideTheBoundary)
{
    // A valid packet, so that when nothing is posted the state of the session is the cause and not
    // the parser.
    const char* key = R"({"type":"key","code":"KeyA","down":true})";
    // View only.
    ASSERT_EQ(start(false), std::nullopt);
    // The picture is out, which leaves viewing without control as the only reason to refuse the
    // key.
    ASSERT_TRUE(waitForFrames(1));
    receive(key);
    EXPECT_FALSE(display->canOpenApps());
    display->stop();
    // Before the first picture.
    screen.silent = true;
    ASSERT_EQ(start(true), std::nullopt);
    receive(key);
    EXPECT_FALSE(display->canOpenApps());
    display->stop();
    screen.silent = false;
    // After stop.
    receive(key);
    // The message is evaluated only when the expectation fails, and then the list has a first
    // entry.
    EXPECT_TRUE(input.posted.empty()) << input.posted.front().toStdString();

    // Malformed, then locked, then a display changed: nothing, and the
    // last two end the session.
    startControl();
    receive(R"({"type":"key","code":"KeyA","down":1})");
    // The padding takes the packet past the limit of 256 bytes, and pad is no member of a move
    // either.
    receive("{\"type\":\"move\",\"x\":0.5,\"y\":0.5,\"pad\":\"" + QByteArray(300, 'x') + "\"}");
    active = false;
    // No time passes here: receiving a packet checks the session by itself and ends it, without
    // waiting for the watchdog. The earlier calls to stop left no message, so this is the only
    // one.
    receive(key);
    EXPECT_EQ(stops, std::vector<QString>{RemoteDisplay::message(RemoteDisplay::Issue::inactive)});
    active = true;
    startControl();
    screen.inner.screens[0].pixels.moveTop(10);
    display->displaysChanged();
    // The session has already ended through displaysChanged, so the key must find nothing to act
    // on.
    receive(key);
    EXPECT_EQ(stops.back(), RemoteDisplay::message(RemoteDisplay::Issue::display));
    // What the stops released was nothing, since nothing was held.
    EXPECT_TRUE(input.posted.empty()) << input.posted.front().toStdString();
}

TEST_F(RemoteDisplayTest, ControlPostsKeysButtonsAndWheelClicks)
{
    startControl();
    receive(R"({"type":"key","code":"ShiftLeft","down":true})");
    receive(R"({"type":"key","code":"KeyA","down":true})");
    receive(R"({"type":"key","code":"KeyA","down":true})");
    receive(R"({"type":"key","code":"KeyA","down":false})");
    receive(R"({"type":"key","code":"ShiftLeft","down":false})");
    // Packets count buttons from 0 and X from 1, so 2 is posted as button 3. The place is 0.5 ×
    // 1280 = 640 and 0.25 × 800 = 200, and the pointer moves there before the button goes down.
    receive(R"({"type":"down","x":0.5,"y":0.25,"button":2})");
    receive(R"({"type":"up","x":1,"y":1,"button":2})");
    // 40 px up: two clicks, 8 px kept; 8 more make a third.
    receive(R"({"type":"scroll","x":1,"y":1,"dx":0,"dy":-40})");
    // One click is 16 px: 40 = 2 × 16 + 8, and the 8 kept plus these 8 make the next. X has no
    // wheel events but buttons, 4 for up and 7 for right, each pressed and released.
    receive(R"({"type":"scroll","x":1,"y":1,"dx":0,"dy":-8})");
    // Exactly one click to the right; the upward remainder was used up by the scroll before. Each
    // scroll posts a move first, even at the same point.
    receive(R"({"type":"scroll","x":1,"y":1,"dx":16,"dy":0})");
    const std::vector<QString> expected{
        "key LFSH down", "key AC01 down",
        // A viewer's repeat is a fresh press.
        "key AC01 up", "key AC01 down", "key AC01 up", "key LFSH up",
        "move 640,200", "button 3 down", "move 1279,799", "button 3 up",
        "move 1279,799", "button 4 down", "button 4 up", "button 4 down", "button 4 up",
        "move 1279,799", "button 4 down", "button 4 up",
        "move 1279,799", "button 7 down", "button 7 up",
    };
    EXPECT_EQ(input.posted, expected);
}

TEST_F(RemoteDisplayTest, StopReleasesWhatIsHeldAndGivesBackKeyRepeat)
{
    startControl();
    EXPECT_EQ(input.repeat, std::optional<bool>(false));
    // The old setting is stored while the session runs, so that it can still be put back if the
    // program dies.
    EXPECT_EQ(defaults.boolean(QLatin1String(RemoteDisplay::kKeyRepeatKey)), std::optional<bool>(true));
    receive(R"({"type":"key","code":"ControlLeft","down":true})");
    receive(R"({"type":"down","x":0.5,"y":0.5,"button":0})");
    display->stop();
    EXPECT_TRUE(input.heldKeys.empty());
    EXPECT_TRUE(input.heldButtons.empty());
    // Keys are released before buttons, so the button's release comes last.
    EXPECT_EQ(input.posted.back(), QStringLiteral("button 1 up"));
    EXPECT_EQ(input.repeat, std::optional<bool>(true));
    // The record goes once the setting is back; left behind, it would be applied again by the next
    // RemoteDisplay built.
    EXPECT_FALSE(defaults.object(QLatin1String(RemoteDisplay::kKeyRepeatKey)));
}

TEST_F(RemoteDisplayTest, UnreadableKeyRepeatIsRestoredToTheServersDefault)
{
    input.repeatReadable = false;
    startControl();
    EXPECT_EQ(input.repeat, std::optional<bool>(false));
    // With nothing to read, on is recorded as the old state, so the stop below turns repeat on.
    EXPECT_EQ(defaults.boolean(QLatin1String(RemoteDisplay::kKeyRepeatKey)), std::optional<bool>(true));
    display->stop();
    EXPECT_EQ(input.repeat, std::optional<bool>(true));
    EXPECT_FALSE(defaults.object(QLatin1String(RemoteDisplay::kKeyRepeatKey)));
}

TEST_F(RemoteDisplayTest, KeyRepeatComesBackAfterACrash)
{
    // A session that never ended left repeat off and its record behind.
    input.repeat = false;
    defaults.setBool(QLatin1String(RemoteDisplay::kKeyRepeatKey), true);
    // The constructor alone must restore the setting, as no session is started here. The new
    // display is built before the old one is destroyed, and the old one has no session to end.
    display = std::make_unique<RemoteDisplay>(services());
    EXPECT_EQ(input.repeat, std::optional<bool>(true));
    EXPECT_FALSE(defaults.object(QLatin1String(RemoteDisplay::kKeyRepeatKey)));

    // A user who had repeat off keeps it off.
    defaults.setBool(QLatin1String(RemoteDisplay::kKeyRepeatKey), false);
    input.repeat = false;
    startControl();
    display->stop();
    // The value found at the start is what comes back, even when it is off; switching repeat on at
    // every stop would fail here.
    EXPECT_EQ(input.repeat, std::optional<bool>(false));
}

TEST_F(RemoteDisplayTest, Availability)
{
    // The order of the checks shows in the second case: with the console elsewhere and the session
    // inactive, loginRequired wins over locked. Missing control still leaves viewOnly.
    const struct {
        const char* name;
        std::function<void(RemoteDisplayTest&)> set;
        RemoteAvailability availability;
    } cases[] = {
        {"ready", [](RemoteDisplayTest&) {}, RemoteAvailability::ready},
        {"another session", [](RemoteDisplayTest& t) { t.elsewhere = true; t.active = false; },
         RemoteAvailability::loginRequired},
        {"locked", [](RemoteDisplayTest& t) { t.active = false; }, RemoteAvailability::locked},
        {"asleep", [](RemoteDisplayTest& t) { t.screen.inner.screens[0].asleep = true; }, RemoteAvailability::asleep},
        {"no screen", [](RemoteDisplayTest& t) { t.screenAllowed = false; }, RemoteAvailability::needsScreen},
        {"no display server", [](RemoteDisplayTest& t) { t.screen.inner.failure = QStringLiteral("none"); },
         RemoteAvailability::needsScreen},
        {"no XTEST", [](RemoteDisplayTest& t) { t.controlAllowed = false; }, RemoteAvailability::viewOnly},
    };
    for (const auto& c : cases) {
        // Restores everything the cases change. No session is started, so availability must follow
        // from the services as they are at the call.
        active = screenAllowed = controlAllowed = true;
        elsewhere = false;
        screen.inner.screens = {mainDisplay()};
        screen.inner.failure.clear();
        c.set(*this);
        EXPECT_EQ(display->availability(), c.availability) << c.name;
    }
}

TEST_F(RemoteDisplayTest, TheDisplayMayGoWhileItStarts)
{
    std::optional<std::optional<RemoteHostIssue>> out;
    auto task = keepResult(display->start(true, [](const webrtc::VideoFrame&) {}, [this](const QString& m) {
        stops.push_back(m);
    }), out);
    // Destroys the display before the event loop has run the start to its end; the waiting caller
    // must still get its result, and the callbacks must stay silent.
    display.reset();
    ASSERT_TRUE(pumpUntil([&] { return out.has_value(); }));
    ASSERT_TRUE(*out);
    EXPECT_TRUE((*out)->description.isEmpty());
    EXPECT_TRUE(stops.empty());
    // The start asked for control, so if it had already switched repeat off, that must have been
    // undone.
    EXPECT_EQ(input.repeat, std::optional<bool>(true));
}
