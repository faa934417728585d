/*
 * Drives LogindSession against a fake login manager on a private bus and checks the events it
 * emits, the state it reports and the sleep delays it holds. The fixture opens two named
 * connections, one for the fake and one for the session; a change made on the fake crosses the
 * bus, comes out of the changed signal and is collected in events. Nothing arrives until the event
 * loop turns, so the cases pump until a count or state is reached before they compare. The last
 * two cases bring their own bus, without a login manager, and the final one a real X server as
 * well.
 */
#include "platform/linux/LogindSession.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeLogind.h"
#include "testsupport/NeedsService.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/media/Services.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

// Xlib last: its macros clash with Qt and GoogleTest.
#include <X11/Xlib.h>

using namespace molvik;
using I = ConsoleInterruption;

namespace {

// Our session on a fake login manager that stands in for the system bus.
struct LogindSessionTest : ::testing::Test {
    // Declared first so that it is destroyed last, after the fake that is connected to it.
    test::PrivateBus bus;
    std::unique_ptr<test::FakeLogind> logind;
    std::vector<ConsoleEvent> events;

    void SetUp() override
    {
        ASSERT_TRUE(bus.running()) << bus.error().toStdString();
        // LogindSession is given only connection names in its options, so these must be open
        // before watch() is called.
        ASSERT_TRUE(bus.connect(QStringLiteral("logind-service")).isConnected());
        ASSERT_TRUE(bus.connect(QStringLiteral("logind-client")).isConnected());
        logind = std::make_unique<test::FakeLogind>(QStringLiteral("logind-service"));
        ASSERT_TRUE(logind->registered());
    }
    // The handler can be connected only once the session is built, so the first check event that
    // the cases count has to come from a later turn of the loop.
    std::unique_ptr<LogindSession> watch()
    {
        LogindSession::Options options;
        options.systemBus = QStringLiteral("logind-client");
        options.sessionBus = QStringLiteral("logind-client");
        options.user = test::FakeLogind::user();
        // Only the final case, which is about the X server's screen saver, leaves this at its
        // default.
        options.watchDesktop = false;
        auto session = std::make_unique<LogindSession>(options);
        QObject::connect(session.get(), &SessionEvents::changed, [this](ConsoleEvent e) { events.push_back(e); });
        return session;
    }
    bool pumpUntilEvents(std::size_t count)
    {
        // At least, not exactly: several events may come in one turn and step over the count.
        // Cases that care about extra events compare the list or its size afterwards.
        return test::pumpUntil([&] { return events.size() >= count; });
    }
};

} // namespace

TEST_F(LogindSessionTest, ReadsOurSessionAndTurnsItsChangesIntoOneEventEach)
{
    std::unique_ptr<LogindSession> session = watch();
    ASSERT_TRUE(test::pumpUntil([&] { return session->current().has_value(); }));
    EXPECT_EQ(session->current(), (ConsoleSession{true, true, test::FakeLogind::user(), false}));
    EXPECT_EQ(session->sessionPath(), QString::fromLatin1(test::FakeLogind::kSessionPath));
    ASSERT_EQ(events, std::vector<ConsoleEvent>{ConsoleEvent::check()}) << "found: a fresh look";

    // The locker's request and the hint that follows are one lock.
    logind->lock();
    logind->setLocked(true);
    ASSERT_TRUE(test::pumpUntil([&] { return session->current()->locked == true; }));
    logind->unlock();
    logind->setLocked(false);
    logind->setActive(false);
    // The sleep falls inside the inactive stretch. The two reasons are not merged: each gets its
    // own suspend and resume, the sleep pair nested in the other.
    logind->prepareForSleep(true);
    logind->prepareForSleep(false);
    logind->setActive(true);
    // One check, then a suspend and a resume for each of three reasons: 1 + 3 * 2 = 7.
    ASSERT_TRUE(pumpUntilEvents(7));
    // The condition never holds, so this just runs the loop for 100 ms, giving an unwanted eighth
    // event time to show up in the comparison.
    test::pumpUntil([] { return false; }, 100);
    const std::vector<ConsoleEvent> expected{
        ConsoleEvent::check(),
        ConsoleEvent::suspend(I::lock),
        ConsoleEvent::resume(I::lock),
        ConsoleEvent::suspend(I::inactiveSession),
        ConsoleEvent::suspend(I::sleep),
        ConsoleEvent::resume(I::sleep),
        ConsoleEvent::resume(I::inactiveSession),
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(session->current(), (ConsoleSession{true, true, test::FakeLogind::user(), false}));
}

TEST_F(LogindSessionTest, ALockEventFindsTheStateItAnnounces)
{
    std::unique_ptr<LogindSession> session = watch();
    ASSERT_TRUE(pumpUntilEvents(1));
    std::vector<std::optional<bool>> seen;
    // Reads the state inside the signal, so an event sent before current() is updated would record
    // the old value. Connected after the check event, it sees only the lock and the unlock.
    QObject::connect(session.get(), &SessionEvents::changed,
                     [&](ConsoleEvent) { seen.push_back(session->current()->locked); });
    // The request alone, without the locker's hint behind it.
    logind->lock();
    ASSERT_TRUE(pumpUntilEvents(2));
    logind->unlock();
    ASSERT_TRUE(pumpUntilEvents(3));
    EXPECT_EQ(events[1], ConsoleEvent::suspend(I::lock));
    EXPECT_EQ(events[2], ConsoleEvent::resume(I::lock));
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{true, false}));
}

TEST_F(LogindSessionTest, TheDesktopsScreenSaverLocksToo)
{
    std::unique_ptr<LogindSession> session = watch();
    ASSERT_TRUE(pumpUntilEvents(1));
    const auto saver = [&](bool active) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                         QStringLiteral("org.freedesktop.ScreenSaver"),
                                                         QStringLiteral("ActiveChanged"));
        signal << active;
        QDBusConnection(QStringLiteral("logind-service")).send(signal);
    };
    saver(true);
    ASSERT_TRUE(pumpUntilEvents(2));
    EXPECT_EQ(events.back(), ConsoleEvent::suspend(I::lock));
    logind->setLocked(true);
    // The hint stays at locked, so the resume must come from the screen saver's signal alone.
    saver(false);
    ASSERT_TRUE(pumpUntilEvents(3));
    test::pumpUntil([] { return false; }, 100);
    EXPECT_EQ(events.back(), ConsoleEvent::resume(I::lock)) << "the hint in between is the same lock";
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(LogindSessionTest, OutsideAnySessionItFollowsTheUsersDisplaySession)
{
    // Set before the session exists, so it meets both on its first look and not as changes.
    logind->setOutsideSession(true);
    logind->setLocked(true);
    std::unique_ptr<LogindSession> session = watch();
    ASSERT_TRUE(test::pumpUntil([&] { return session->current().has_value(); }));
    EXPECT_EQ(session->sessionPath(), QString::fromLatin1(test::FakeLogind::kSessionPath));
    EXPECT_EQ(session->current()->locked, true);
    logind->setLocked(false);
    // The first event is the check; no suspend comes before this resume.
    ASSERT_TRUE(pumpUntilEvents(2));
    EXPECT_EQ(events.back(), ConsoleEvent::resume(I::lock)) << "locked at the start counts as the state begun from";
}

TEST_F(LogindSessionTest, SleepDelaysAreHeldUntilTheirHandleGoes)
{
    std::unique_ptr<LogindSession> session = watch();
    std::shared_ptr<void> delay = session->delaySleep();
    ASSERT_TRUE(test::pumpUntil([&] { return logind->delaysGiven() == 1; }));
    ASSERT_TRUE(test::pumpUntil([&] { return logind->delaysHeld() == 1; }));
    delay.reset();
    // The answer's own copy goes with its message, on the next turn.
    EXPECT_TRUE(test::pumpUntil([&] { return logind->delaysHeld() == 0; })) << "the descriptor is closed";

    // Let go before the answer came: closed as it arrives.
    session->delaySleep().reset();
    // Without this wait the next one would pass at once, as nothing is held before the request is
    // answered. The count is 2 because it includes the delay given earlier.
    ASSERT_TRUE(test::pumpUntil([&] { return logind->delaysGiven() == 2; }));
    EXPECT_TRUE(test::pumpUntil([&] { return logind->delaysHeld() == 0; }));
}

TEST(LogindSession, WithoutALoginManagerTheConsoleIsUnknown)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    ASSERT_TRUE(bus.connect(QStringLiteral("no-logind")).isConnected());
    LogindSession::Options options;
    options.systemBus = QStringLiteral("no-logind");
    options.sessionBus = QStringLiteral("no-logind");
    options.watchDesktop = false;
    LogindSession session(options);
    // An absence sends no event to wait for, so the loop gets a fixed 200 ms before the state is
    // judged.
    test::pumpUntil([] { return false; }, 200);
    EXPECT_FALSE(session.current());
    EXPECT_TRUE(session.delaySleep()) << "a handle even when nothing is held";
}

TEST(LogindSession, TheScreenSaverComingOnIsDisplaySleep)
{
    // The screen saver is the X server's own: a server of the case's own, so
    // no other test forces it on or off meanwhile.
    std::optional<test::XvfbServer> xvfb;
    // The optional lets the server be built inside the try and still live until the case ends.
    try {
        xvfb.emplace(QSize(64, 64));
    } catch (const std::exception& e) {
        MOLVIK_NEEDS_SERVICE(e.what());
    }
    // The session is handed no display name, so the environment must name this server before the
    // session is built.
    qputenv("DISPLAY", xvfb->display().toLatin1());
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    ASSERT_TRUE(bus.connect(QStringLiteral("saver-app")).isConnected());
    LogindSession::Options options;
    options.systemBus = options.sessionBus = QStringLiteral("saver-app");
    LogindSession session(options);
    std::vector<ConsoleEvent> events;
    QObject::connect(&session, &SessionEvents::changed, [&](ConsoleEvent e) { events.push_back(e); });

    Display* display = XOpenDisplay(xvfb->display().toLatin1().constData());
    ASSERT_TRUE(display);
    XForceScreenSaver(display, ScreenSaverActive);
    // Xlib buffers requests; unflushed, this one could sit in the client while the loop below
    // waits for its effect.
    XFlush(display);
    // With no login manager on this bus no check event comes first, so the first event is already
    // the suspend.
    ASSERT_TRUE(test::pumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events.back(), ConsoleEvent::suspend(I::displaySleep));
    XForceScreenSaver(display, ScreenSaverReset);
    XFlush(display);
    ASSERT_TRUE(test::pumpUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events.back(), ConsoleEvent::resume(I::displaySleep));
    XCloseDisplay(display);
}
