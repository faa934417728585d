/*
 * Drives MacRemoteHosting through its whole life: the choice at start-up, switching on and off,
 * incoming requests, console interruptions, network loss and changes of account. The HostingTest
 * fixture joins it to a fake session, defaults in memory and a manual clock, and closes the loop
 * by letting the session's slot ask hosting for its advertised availability. Tests write the
 * session's fields, send an event or advance the clock, then read what hosting asked of the
 * session and stored. One case replaces the fake console events with a login manager on a private
 * bus. Fixture values that the setup copies must be set before make().
 */
#include "platform/UserDefaults.h"
#include "remote/mac/host/MacRemoteHosting.h"
#include "remote/mac/host/tests/FakeHostingSession.h"
#include "platform/linux/LogindSession.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeLogind.h"
#include "testsupport/FakeSessionEvents.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;
using Choice = MacRemoteHosting::Choice;
using Scope = MacRemoteHosting::TrustScope;
using Admission = MacRemoteHosting::Admission;
using A = RemoteAvailability;
using Phase = RemoteSession::Phase;
using I = ConsoleInterruption;

namespace {

const QString kAllow = QString::fromLatin1(MacRemoteHosting::kAllowKey);
const QString kTrust = QString::fromLatin1(MacRemoteHosting::kTrustKey);

// Hosting over a fake session, an account a test signs in and out, and the
// display's own availability as the window owner would wire it.
struct HostingTest : ::testing::Test {
    test::ManualClock clock;
    MemoryDefaults defaults;
    test::FakeHostingSession session{clock};
    test::FakeSessionEvents events;
    // Copied into the setup by make(), so a test that wants another source has to change it
    // beforehand.
    SessionEvents* sleepSource = &events;
    std::optional<QString> subject = QStringLiteral("owner-1");
    std::optional<QString> token = QStringLiteral("token-a");
    // Filled when hosting registers its watcher. setAccount() calls it unchecked, so make() has to
    // come first.
    std::function<void()> accountChanged;
    // Read anew through session.slot at every query. Changing it sends no event; hosting notices
    // at its next look.
    A display = A::ready;
    // Declared after the clock, defaults and session it points to, so it is destroyed before them.
    std::unique_ptr<MacRemoteHosting> hosting;

    // Builds hosting over the fixture's current values and keeps the stored defaults, so a second
    // call acts like a restart. The new object is constructed before the old one is destroyed, and
    // a reference from an earlier call then dangles.
    MacRemoteHosting& make()
    {
        MacRemoteHosting::Setup setup;
        setup.defaults = &defaults;
        setup.clock = &clock;
        setup.sessionEvents = sleepSource;
        setup.account.subject = [this] { return subject; };
        setup.account.token = [this] { return token; };
        setup.account.watch = [this](std::function<void()> f) { accountChanged = std::move(f); };
        setup.open = [this] { ++opens; };
        hosting = std::make_unique<MacRemoteHosting>(session, std::move(setup));
        session.subject_ = subject;
        // Goes through the hosting member, not through one object, so after another make() the
        // session asks the new one.
        session.slot = [this] { return hosting->advertisedAvailability([this] { return display; }); };
        return *hosting;
    }
    void setAccount(std::optional<QString> s)
    {
        subject = std::move(s);
        accountChanged();
        // Runs what the notification has queued for the present time, without moving the clock.
        clock.runDue();
    }
    // Switched on over an online session, hosting started.
    MacRemoteHosting& hostingWith(A availability)
    {
        // Stored keys would make the new object start as saved, off or review; without them it
        // starts at setup and can be switched on. The session's fields are reset too, since one
        // test may call this several times.
        defaults.remove(kAllow);
        defaults.remove(kTrust);
        session.phase_ = Phase::online;
        session.hosting_ = session.presenting_ = session.control_ = session.browserGuest_ = false;
        session.hostAvailability_ = A::unknown;
        session.ended.clear();
        session.approved.clear();
        // Set before switching on, because the scope of the trust follows from it: ready gives
        // control, viewOnly gives viewing.
        display = availability;
        MacRemoteHosting& h = make();
        h.setToolEnabled(true);
        EXPECT_TRUE(h.setEnabled(true));
        EXPECT_TRUE(session.hosting());
        return h;
    }
    int opens = 0;
    // Stores the value under the type the variant carries, which lets a case put a string where a
    // bool or a byte array belongs.
    void put(const QString& key, const QVariant& value)
    {
        if (value.metaType() == QMetaType::fromType<bool>())
            defaults.setBool(key, value.toBool());
        else if (value.metaType() == QMetaType::fromType<QByteArray>())
            defaults.setData(key, value.toByteArray());
        else
            defaults.setString(key, value.toString());
    }
};

// An account refresh that takes an hour of clock time, so it is still running while the test sends
// its events.
QCoro::Task<> hang(Clock& clock, CancelToken token)
{
    co_await clock.sleep(std::chrono::hours(1), token);
}

} // namespace

TEST_F(HostingTest, StartUpChoiceFollowsTheStoredKeys)
{
    struct Case {
        const char* name;
        std::optional<QVariant> allow;
        std::optional<QVariant> record;
        Choice expected;
    };
    // Not a genuine record, yet it counts as saved below: the start-up choice asks for 32 bytes
    // and does not verify them. With 31 bytes the choice is review.
    const QByteArray record(32, 'x');
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, Choice::setup},
        {"allowed, no record", true, std::nullopt, Choice::review},
        {"off, no record", false, std::nullopt, Choice::off},
        {"off with a record", false, record, Choice::off},
        {"allow key a string", QStringLiteral("yes"), record, Choice::off},
        {"a record alone", std::nullopt, record, Choice::saved},
        {"allowed with a record", true, record, Choice::saved},
        {"31 bytes", true, QByteArray(31, 'x'), Choice::review},
        {"empty record", true, QByteArray(), Choice::review},
        {"record of text", true, QStringLiteral("x"), Choice::review},
    };
    for (const Case& c : cases) {
        // Both keys are cleared, since a value left by the case before would change the outcome of
        // one that stores nothing.
        defaults.remove(kAllow);
        defaults.remove(kTrust);
        if (c.allow)
            put(kAllow, *c.allow);
        if (c.record)
            put(kTrust, *c.record);
        EXPECT_EQ(make().choice(), c.expected) << c.name;
    }
}

TEST_F(HostingTest, SwitchingOnWritesARecordBoundToScopeAccountAndToken)
{
    MacRemoteHosting& h = hostingWith(A::viewOnly);
    const QByteArray record = defaults.data(kTrust).value_or(QByteArray());
    EXPECT_EQ(record.size(), 32);
    // Computed again from account, scope and token. Equality shows that the record depends on
    // these three alone, with no random part.
    EXPECT_EQ(record, MacRemoteHosting::trustRecord(*subject, Scope::viewOnly, token->toUtf8()));
    EXPECT_EQ(defaults.boolean(kAllow), true);
    EXPECT_EQ(h.choice(), Choice::saved);
    EXPECT_EQ(h.verifiedTrust(), Scope::viewOnly) << "never control";
    EXPECT_EQ(h.trustedScope(), Scope::viewOnly);
    EXPECT_TRUE(events.delayHeld()) << "sleep waits for the session while hosting";

    EXPECT_FALSE(h.setEnabled(true)) << "already saved";
    // The refused second call has not rewritten the record.
    EXPECT_EQ(defaults.data(kTrust), record);

    // The same account signs in again: a new token no longer verifies.
    token = QStringLiteral("token-b");
    EXPECT_FALSE(h.verifiedTrust());
    // The stale token is acted on when a request arrives: hosting stops and asks for review, but
    // leaves the stored keys as they are.
    session.phase_ = Phase::incoming;
    session.presenting_ = true;
    EXPECT_EQ(h.handleIncoming(), Admission::settled);
    EXPECT_EQ(h.choice(), Choice::review);
    EXPECT_FALSE(session.hosting());
    EXPECT_EQ(defaults.data(kTrust), record) << "the record stays until switched on or off";

    h.setEnabled(false);
    EXPECT_EQ(h.choice(), Choice::off);
    EXPECT_FALSE(defaults.contains(kTrust));
    EXPECT_EQ(defaults.boolean(kAllow), false);
    EXPECT_FALSE(events.delayHeld());
}

// Each step repairs the condition broken before it and breaks another, so every refusal has a
// single cause. Once the last one is repaired, the same call succeeds.
TEST_F(HostingTest, SwitchingOnNeedsEveryCondition)
{
    MacRemoteHosting& h = make();
    EXPECT_FALSE(h.setEnabled(true)) << "tool off";
    h.setToolEnabled(true);
    h.setPaused(true);
    EXPECT_FALSE(h.setEnabled(true)) << "paused";
    h.setPaused(false);
    display = A::needsScreen;
    EXPECT_FALSE(h.setEnabled(true)) << "no screen";
    display = A::ready;
    session.subject_ = QStringLiteral("someone-else");
    EXPECT_FALSE(h.setEnabled(true)) << "signed in for another account";
    session.subject_ = subject;
    token = QString();
    EXPECT_FALSE(h.setEnabled(true)) << "token unreadable";
    // The failed attempts have left no trace: the choice is still the one at start and no record
    // was written.
    EXPECT_EQ(h.choice(), Choice::setup);
    EXPECT_FALSE(defaults.contains(kTrust));
    token = QStringLiteral("token-a");
    EXPECT_TRUE(h.setEnabled(true));
    EXPECT_EQ(h.verifiedTrust(), Scope::control);

    MacRemoteHosting& fresh = make();
    EXPECT_TRUE(fresh.setEnabled(false)) << "off from setup";
    EXPECT_EQ(fresh.choice(), Choice::off);
    EXPECT_EQ(defaults.boolean(kAllow), false);
}

TEST_F(HostingTest, IncomingRequestsAreDecidedByScopeAndTrust)
{
    struct Case {
        const char* name;
        // The display's availability when hosting was switched on, which fixes the trust the
        // request is judged by.
        A trustedFor;
        bool guest;
        bool control;
        Admission expected;
        // The control flag passed to approve(), or nullopt when it was not called. A request that
        // needs consent is neither approved nor ended.
        std::optional<bool> approved;
        std::optional<QString> ended;
    };
    const Case cases[] = {
        {"owner views", A::ready, false, false, Admission::approved, false, std::nullopt},
        {"owner controls without a prompt", A::ready, false, true, Admission::approved, true, std::nullopt},
        {"guest with control trust", A::ready, true, true, Admission::needsConsent, std::nullopt, std::nullopt},
        {"guest view only", A::viewOnly, true, false, Admission::needsConsent, std::nullopt, std::nullopt},
        {"control of a view-only computer", A::viewOnly, false, true, Admission::settled, std::nullopt,
         QStringLiteral("This computer allows viewing only.")},
    };
    for (const Case& c : cases) {
        // Comes first, since it puts the phase back to online and clears the flags that make up
        // the request.
        hostingWith(c.trustedFor);
        session.phase_ = Phase::incoming;
        session.presenting_ = true;
        session.browserGuest_ = c.guest;
        session.control_ = c.control;
        EXPECT_EQ(hosting->handleIncoming(), c.expected) << c.name;
        EXPECT_EQ(session.approved.empty() ? std::nullopt : std::optional<bool>(session.approved.back()), c.approved)
            << c.name;
        EXPECT_EQ(session.ended.empty() ? std::nullopt : session.ended.back(), c.ended) << c.name;
    }

    // No grantable scope: the display went away meanwhile.
    session.ended.clear();
    session.phase_ = Phase::incoming;
    session.presenting_ = true;
    session.control_ = false;
    session.browserGuest_ = false;
    // Changed on the session alone: display still says viewOnly, so the refusal rests on what the
    // session reports.
    session.hostAvailability_ = A::needsScreen;
    EXPECT_EQ(hosting->handleIncoming(), Admission::settled);
    EXPECT_EQ(session.ended.back(), QStringLiteral("Remote access is unavailable for this account or display."));
    // Outside the incoming phase the call has nothing to decide and returns settled, although
    // presenting_ may say otherwise.
    session.phase_ = Phase::online;
    EXPECT_EQ(hosting->handleIncoming(), Admission::settled) << "no incoming request";
}

TEST_F(HostingTest, AdvertisedAvailability)
{
    MacRemoteHosting& h = hostingWith(A::viewOnly);
    // The display improves after the trust was given, but the advertised value stays capped by the
    // trusted scope: ready with viewing trust gives viewOnly.
    display = A::ready;
    EXPECT_EQ(session.displayAvailability(), A::viewOnly) << "trusted for viewing only";
    EXPECT_EQ(h.trustedScope(), Scope::viewOnly);
    // This replaces the hosting object, so h must not be used from here on.
    MacRemoteHosting& control = hostingWith(A::ready);
    EXPECT_EQ(session.displayAvailability(), A::ready);

    struct Case {
        I interruption;
        A expected;
    };
    // The display stays ready throughout, so the other values come from the interruption alone. A
    // locked screen and lost protected data are both advertised as locked.
    for (const Case& c : {Case{I::inactiveSession, A::loginRequired}, Case{I::lock, A::locked},
                          Case{I::protectedData, A::locked}, Case{I::displaySleep, A::asleep}}) {
        control.consoleChanged(ConsoleEvent::suspend(c.interruption));
        EXPECT_EQ(session.displayAvailability(), c.expected);
        // A suspend marks the grant for a new check. The resume makes that check within the call,
        // as the clock does not move before the expectations that follow.
        EXPECT_EQ(control.consoleGrant(), MacRemoteHosting::ConsoleGrant::needsCheck);
        control.consoleChanged(ConsoleEvent::resume(c.interruption));
        EXPECT_EQ(session.displayAvailability(), A::ready) << "re-checked and confirmed";
        EXPECT_EQ(control.consoleGrant(), MacRemoteHosting::ConsoleGrant::current);
    }

    // A re-check that fails: the token changed while locked.
    control.consoleChanged(ConsoleEvent::suspend(I::lock));
    EXPECT_EQ(session.hostAvailability(), A::locked);
    token = QStringLiteral("token-b");
    // The resume compares the record with the new token. As it no longer matches, hosting is
    // withdrawn instead of being offered as ready again.
    control.consoleChanged(ConsoleEvent::resume(I::lock));
    EXPECT_EQ(control.choice(), Choice::review) << "withdrawn at the desktop check";
    EXPECT_FALSE(session.hosting());
}

// The order is the point here: the session has to end before the sleep delay is released, or the
// system could sleep under a viewer still connected.
TEST_F(HostingTest, SleepEndsThePresentedSessionAndThenLetsTheSystemSleep)
{
    hostingWith(A::ready);
    session.phase_ = Phase::live;
    session.presenting_ = true;
    ASSERT_TRUE(events.delayHeld());
    hosting->consoleChanged(ConsoleEvent::suspend(I::sleep));
    // One entry exactly: the session is ended a single time, with the guidance for asleep as its
    // reason.
    ASSERT_EQ(session.ended.size(), 1u);
    EXPECT_EQ(session.ended.back(), guidance(A::asleep));
    EXPECT_FALSE(events.delayHeld()) << "released once the session ended";
    EXPECT_TRUE(session.hosting()) << "still offered, as asleep";
    EXPECT_EQ(session.hostAvailability(), A::asleep);

    hosting->consoleChanged(ConsoleEvent::resume(I::sleep));
    EXPECT_TRUE(events.delayHeld()) << "held again after wake";
    // One delay was taken at switching on and one after the wake. Released delays are not counted
    // out.
    EXPECT_EQ(events.delaysTaken, 2);
    EXPECT_EQ(session.hostAvailability(), A::ready);
}

TEST_F(HostingTest, AResumeWaitsForTheConsoleAndThenStartsHosting)
{
    MacRemoteHosting& h = hostingWith(A::ready);
    // Stops the session without touching hosting's choice, which stays saved, so a later check may
    // start it again.
    session.allowHosting(false);
    display = A::locked;
    TaskHandle task = h.consoleChanged(ConsoleEvent::check());
    ASSERT_TRUE(task) << "the display is locked: keep waiting";
    // The first poll comes after 750 ms and finds the display still locked. The second comes 1250
    // ms later, 2 s from the start, and finds it ready.
    clock.advance(750ms);
    EXPECT_FALSE(session.hosting());
    display = A::ready;
    clock.advance(1250ms);
    EXPECT_TRUE(session.hosting()) << "at the next poll";
    EXPECT_TRUE(task->finished());
}

TEST_F(HostingTest, NetworkBackOffDoublesToAMinuteAndRestartsAfterTenSecondsOnline)
{
    MacRemoteHosting& h = hostingWith(A::ready);
    // Written by hand, not through disconnect(), so no signal tells hosting of the loss and
    // networkChanged() is the first it hears.
    session.hosting_ = false;
    session.phase_ = Phase::offline;
    session.subject_.reset();
    std::vector<Duration> delays;
    // Notes the delay asked for and then sleeps on the manual clock, so the waits are real but
    // take no time.
    ConsoleSleep record = [&](Duration d, CancelToken token) {
        delays.push_back(d);
        return clock.sleepContinuous(d, std::move(token));
    };
    // The clock stands still in this loop, so no wait runs out; each call starts the next, longer
    // one. After 32 s doubling would give 64 s, which is cut to 60 s, and the eighth stays there.
    for (int i = 0; i < 8; ++i) {
        TaskHandle task = h.networkChanged(true, clock.now(), record);
        ASSERT_TRUE(task);
        EXPECT_TRUE(h.waitingForNetwork());
    }
    using S = std::chrono::seconds;
    const std::vector<Duration> expected{S(1), S(2), S(4), S(8), S(16), S(32), S(60), S(60)};
    EXPECT_EQ(delays, expected);
    // Enough for the last wait, the longest at 60 s, to run out. Hosting then asks for the
    // connection to be opened.
    clock.advance(60s);
    EXPECT_FALSE(h.waitingForNetwork());
    EXPECT_GE(opens, 1) << "offline with a record: reconnects";

    // Online for ten seconds: the next loss starts again at 1 s.
    session.phase_ = Phase::online;
    session.subject_ = subject;
    // Lets hosting see the session online again and start it, from which the ten seconds below
    // count.
    h.consoleChanged(ConsoleEvent::check());
    ASSERT_TRUE(session.hosting());
    clock.advance(10s);
    session.hosting_ = false;
    session.phase_ = Phase::offline;
    session.subject_.reset();
    delays.clear();
    // Without the ten seconds online the next delay would have been 60 s.
    h.networkChanged(true, clock.now(), record);
    EXPECT_EQ(delays, std::vector<Duration>{S(1)});

    // A console suspend cancels the wait.
    h.consoleChanged(ConsoleEvent::suspend(I::lock));
    EXPECT_FALSE(h.waitingForNetwork());
    EXPECT_FALSE(h.networkChanged(true, clock.now(), record)) << "no retry while blocked";
}

TEST_F(HostingTest, SigningOutSwitchesHostingOffAndSigningInDoesNotRestoreIt)
{
    MacRemoteHosting& h = hostingWith(A::ready);
    // Signing out removes the record and stores the choice as off, so the same account finds
    // nothing to restore when it comes back.
    setAccount(std::nullopt);
    EXPECT_EQ(h.choice(), Choice::off);
    EXPECT_FALSE(defaults.contains(kTrust));
    EXPECT_FALSE(session.hosting());
    setAccount(QStringLiteral("owner-1"));
    EXPECT_EQ(h.choice(), Choice::off);

    // A change to the same account again only checks.
    defaults.remove(kAllow);
    MacRemoteHosting& again = hostingWith(A::ready);
    // The notification names the account already in use, so the saved choice survives it. A
    // different subject, as below, switches hosting off.
    setAccount(QStringLiteral("owner-1"));
    EXPECT_EQ(again.choice(), Choice::saved);
    setAccount(QStringLiteral("owner-2"));
    EXPECT_EQ(again.choice(), Choice::off) << "another account";
}

TEST_F(HostingTest, WhileTheAccountIsRestoredOnlySuspendsCount)
{
    // The stored keys say saved while no account is loaded, which is the state after a restart.
    // The setup is written out here because it needs the idle and refresh hooks that make() leaves
    // empty.
    defaults.setBool(kAllow, true);
    defaults.setData(kTrust, QByteArray(32, 'x'));
    subject.reset();
    bool refreshing = false;
    CancelSource stop;
    MacRemoteHosting::Setup setup;
    setup.defaults = &defaults;
    setup.clock = &clock;
    setup.account.subject = [this] { return subject; };
    setup.account.idle = [] { return true; };
    setup.account.refresh = [&] {
        refreshing = true;
        return hang(clock, stop.token());
    };
    hosting = std::make_unique<MacRemoteHosting>(session, std::move(setup));
    session.phase_ = Phase::offline;
    session.slot = [this] { return hosting->advertisedAvailability([this] { return display; }); };
    hosting->setToolEnabled(true);
    const TaskHandle restore = hosting->desktop().pending();
    ASSERT_TRUE(restore);
    // The first poll after 750 ms finds the console ready and starts the refresh, which then
    // hangs.
    clock.advance(750ms);
    ASSERT_TRUE(refreshing) << "the console is ready: the account is loaded";

    EXPECT_FALSE(hosting->consoleChanged(ConsoleEvent::check()));
    // The same handle shows that the task lives on. Passed to the desktop tracker, the check would
    // have cancelled it and with it the refresh.
    EXPECT_EQ(hosting->desktop().pending(), restore) << "a check is dropped, not even cancelling";
    hosting->consoleChanged(ConsoleEvent::resume(I::lock));
    EXPECT_EQ(hosting->desktop().pending(), restore);
    // Dropping this one as well would let hosting start on a sleeping display once the account is
    // loaded.
    hosting->consoleChanged(ConsoleEvent::suspend(I::displaySleep));
    EXPECT_EQ(hosting->desktop().block(), RemoteDesktopReturn::Block::asleep) << "a suspend is recorded";
}

// The desktop's events as the window owner passes them on: the login
// manager's on a bus of the test's own, to the viewer side first, then to
// hosting.
TEST_F(HostingTest, LoginManagerEventsParkTheViewerOnceAndEndHostingBeforeSleep)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    // Two connections to the one bus: the fake login manager answers on the first, the session
    // under test listens on the second.
    ASSERT_TRUE(bus.connect(QStringLiteral("hosting-logind")).isConnected());
    ASSERT_TRUE(bus.connect(QStringLiteral("hosting-app")).isConnected());
    test::FakeLogind logind(QStringLiteral("hosting-logind"));
    ASSERT_TRUE(logind.registered());
    LogindSession::Options options;
    options.systemBus = options.sessionBus = QStringLiteral("hosting-app");
    // Leaves the login manager as the sole source of events, so the counts below are not raised by
    // the desktop's own.
    options.watchDesktop = false;
    LogindSession console(options);
    // The session's state arrives over the bus, so it is empty until events have been pumped.
    ASSERT_TRUE(test::pumpUntil([&] { return console.current().has_value(); }));
    ASSERT_EQ(currentConsole(&console), RemoteConsole::active);

    // Has to come before hostingWith(), which builds the setup from it.
    sleepSource = &console;
    hostingWith(A::ready);
    session.phase_ = Phase::live;
    session.presenting_ = true;
    ASSERT_TRUE(test::pumpUntil([&] { return logind.delaysHeld() == 1; })) << "sleep waits while hosting";

    RemoteViewerReturn viewer;
    int parks = 0, resumes = 0;
    // One handler serves both, which fixes the order: the viewer is parked before hosting reacts
    // to the same event. Both sleep on the manual clock, so polls happen when the test advances
    // it.
    QObject::connect(&console, &SessionEvents::changed, [&](ConsoleEvent e) {
        viewer.receive(
            e, true, [&] { ++parks; }, [&] { ++resumes; }, [&] { return currentConsole(&console) == RemoteConsole::active; },
            continuousSleep(clock));
        hosting->consoleChanged(e, continuousSleep(clock));
    });

    // The request arrives as one event and the changed hint as another. The second finds the
    // viewer already parked.
    logind.lock();
    logind.setLocked(true);
    ASSERT_TRUE(test::pumpUntil([&] { return console.current()->locked == true; }));
    EXPECT_EQ(parks, 1) << "the request and the hint are one lock";
    EXPECT_EQ(session.ended.back(), guidance(A::locked));

    // Unlocked, but the hint still says locked: the first poll that finds the
    // console ready resumes.
    logind.unlock();
    // The interruption is over for hosting, but the viewer's readiness test reads the console,
    // which still reports locked, so nothing resumes.
    ASSERT_TRUE(test::pumpUntil([&] { return hosting->desktop().interruptions().empty(); }));
    EXPECT_EQ(resumes, 0);
    logind.setLocked(false);
    ASSERT_TRUE(test::pumpUntil([&] { return console.current()->locked == false; }));
    EXPECT_EQ(resumes, 0);
    // The hint has cleared, but resuming waits for the poll, the first of which is due after 750
    // ms.
    clock.advance(750ms);
    EXPECT_EQ(resumes, 1);
    EXPECT_FALSE(viewer.parked());
    // A minute more shows that no poll is left over to resume a second time.
    clock.advance(60s);
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(parks, 1);

    // The lock ended the session and put its phase back to online, so a live one is set up again
    // for the sleep.
    session.phase_ = Phase::live;
    session.presenting_ = true;
    // Earlier ends are still in the list, so the wait compares with its present length.
    const std::size_t endedBefore = session.ended.size();
    logind.prepareForSleep(true);
    ASSERT_TRUE(test::pumpUntil([&] { return session.ended.size() > endedBefore; }));
    EXPECT_EQ(session.ended.back(), guidance(A::asleep));
    // Checked without pumping again: the delay must be gone by the time the session has ended.
    EXPECT_EQ(logind.delaysHeld(), 0) << "the delay's descriptor is closed once the session ended";
    logind.prepareForSleep(false);
    ASSERT_TRUE(test::pumpUntil([&] { return logind.delaysHeld() == 1; })) << "held again after wake";
}
