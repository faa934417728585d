/*
 * Checks the object that owns the remote windows: the viewer, the consent panel and the sharing
 * bar. A scripted rig feeds messages to a real session, the session's phase changes drive the
 * owner, and the tests look at which windows exist and what was sent back. Further tests cover the
 * services the owner plugs into the session, such as apps, voice and availability, and how console
 * interruptions park a viewer and let it resume. Time moves only when a test advances the rig's
 * clock.
 */
#include "platform/SessionEvents.h"
#include "platform/UserDefaults.h"
#include "remote/mac/RemoteViews.h"
#include "remote/protocol/tests/SessionRig.h"
#include "testsupport/FakeDesktopApps.h"
#include "testsupport/FakeSessionEvents.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;
using Phase = RemoteSession::Phase;
using Admission = RemoteWindows::Admission;

namespace {

// The owner over a rig's session, with hosting and the console scripted.
struct Owner {
    test::Rig rig;
    test::FakeSessionEvents events;
    MemoryDefaults defaults;
    test::FakeDesktopApps desktop;
    // The callbacks read this and the flags below at each call, so a test can change them after
    // the windows have been built.
    Admission admission = Admission::settled;
    bool consoleReady = true;
    bool appsAllowed = false;
    QList<ConsoleEvent> consoleEvents;
    QList<Phase> activity;
    int viewerConnected = 0;
    int outputStarts = 0;
    QString outputDevice;
    bool outputSwitch = false;
    // Declared last so that it is destroyed first, while the session, events, defaults and desktop
    // it points to still exist.
    std::unique_ptr<RemoteWindows> windows;

    // The callbacks capture this object's address, so an Owner must stay where it was built and
    // must not be copied or moved.
    RemoteWindows::Services services()
    {
        RemoteWindows::Services s;
        s.clock = &rig.clock;
        s.defaults = &defaults;
        s.events = &events;
        s.hosting.handleIncoming = [this] { return admission; };
        // Turns ready into view only and passes other values on. The display below reports ready,
        // so a session that reports view only proves that the value went through hosting.
        s.hosting.advertisedAvailability = [](RemoteAvailability own) {
            return own == RemoteAvailability::ready ? RemoteAvailability::viewOnly : own;
        };
        s.hosting.consoleChanged = [this](const ConsoleEvent& e) { consoleEvents << e; };
        s.hosting.consoleReady = [this] { return consoleReady; };
        s.hosting.activity = [this](Phase p) { activity << p; };
        s.display.availability = [] { return RemoteAvailability::ready; };
        s.display.canOpenApps = [this] { return appsAllowed; };
        s.display.viewerConnected = [this] { ++viewerConnected; };
        s.desktopApps = &desktop;
        s.output.devices = [] { return QStringList{QStringLiteral("virt-1"), QStringLiteral("virt-2")}; };
        // A stored device wins while it is still in the list; otherwise the first is used. With
        // nothing stored that gives virt-1.
        s.output.device = [](const std::optional<QString>& stored, const QStringList& available) {
            return stored && available.contains(*stored) ? *stored : available.front();
        };
        s.output.start = [this](const QString& device, bool switchInput, std::function<void()>) {
            ++outputStarts;
            outputDevice = device;
            outputSwitch = switchInput;
            return true;
        };
        return s;
    }

    Owner()
    {
        desktop.installedIds = {QStringLiteral("galculator")};
        windows = std::make_unique<RemoteWindows>(*rig.session, services());
    }
    RemoteSession& session() { return *rig.session; }
    // Counts the end messages sent to the server, which tells one proper ending from a missing or
    // repeated one.
    int endsSent()
    {
        return int(rig.sentTypes().count(QStringLiteral("end")));
    }
    // The windows now, as shown (c)onsent, (s)haring, (v)iewer.
    QString shown() const
    {
        QString out;
        if (windows->consentPanel())
            out += u'c';
        if (windows->sharingIndicator())
            out += u's';
        if (windows->viewerWindow())
            out += u'v';
        return out.isEmpty() ? QStringLiteral("-") : out;
    }
};

} // namespace

TEST(RemoteWindows, ViewerWindowFollowsEveryViewerPhaseAndIsKeptAcrossThem)
{
    Owner owner;
    owner.rig.signIn({{"supportsRenewal", true}});
    EXPECT_EQ(owner.session().phase(), Phase::online);
    EXPECT_EQ(owner.shown(), "-");
    owner.rig.serve({{"type", "devices"}, {"devices", QJsonArray{test::device("d1", "Studio")}}});
    owner.session().request(owner.session().devices().front(), true);
    ASSERT_EQ(owner.session().phase(), Phase::requesting);
    EXPECT_EQ(owner.shown(), "v");
    // A QPointer turns null when its widget is deleted, so it serves both to compare identity
    // across phases and to prove the deletion later.
    QPointer<QWidget> viewer = owner.windows->viewerWindow();
    EXPECT_EQ(viewer->windowTitle(), "Studio — Molvik Remote");
    EXPECT_GE(viewer->minimumWidth(), 480);

    owner.rig.serve({{"type", "pending"}, {"session", "s1"}, {"peer", "Studio"}});
    owner.rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", test::relays()},
                     {"renewable", true}, {"hostTag", QString(64, 'a')}});
    EXPECT_EQ(owner.windows->viewerWindow(), viewer.data());
    owner.rig.peer->video(QSize(1280, 800));
    // The handler runs again in the same phase: nothing new, nothing closed.
    owner.session().onPhase(owner.session().phase());
    EXPECT_EQ(owner.windows->viewerWindow(), viewer.data());
    EXPECT_EQ(owner.shown(), "v");

    // Ended elsewhere: the owner closes the window without ending again.
    owner.session().end(std::nullopt);
    owner.rig.settle();
    // The count is taken before the window is deleted and compared again afterwards, so a window
    // that sent its own end while closing would be caught.
    const int ends = owner.endsSent();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(owner.shown(), "-");
    // Outside a running event loop deferred deletions have to be flushed by hand; otherwise the
    // window would still exist at the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(viewer.isNull());
    EXPECT_EQ(owner.endsSent(), ends);
}

TEST(RemoteWindows, OnlyTheUsersCloseOfTheViewerEndsTheSession)
{
    Owner owner;
    owner.rig.viewerLive();
    ASSERT_TRUE(owner.windows->viewerWindow());
    EXPECT_EQ(owner.endsSent(), 0);
    // Goes through the same close event as a click on the window's close button, so exactly one
    // end must be sent.
    owner.windows->viewerWindow()->close();
    owner.rig.settle();
    EXPECT_EQ(owner.endsSent(), 1);
    EXPECT_FALSE(owner.session().busy());
    EXPECT_EQ(owner.shown(), "-");
}

TEST(RemoteWindows, HostSideShowsConsentOnlyWhenHostingAsksAndTheBarWhileShared)
{
    struct Case {
        Admission admission;
        QString whileIncoming;
    };
    // Only needsConsent may open the panel. Settled and approved requests leave the screen empty
    // until the session is approved.
    for (const Case& c : {Case{Admission::settled, "-"}, Case{Admission::approved, "-"},
                          Case{Admission::needsConsent, "c"}}) {
        SCOPED_TRACE(int(c.admission));
        Owner owner;
        owner.admission = c.admission;
        owner.rig.incoming(true, {{"browser", c.admission == Admission::needsConsent}});
        ASSERT_EQ(owner.session().phase(), Phase::incoming);
        EXPECT_EQ(owner.shown(), c.whileIncoming);

        owner.session().approve(false);
        ASSERT_EQ(owner.session().phase(), Phase::establishing);
        EXPECT_EQ(owner.shown(), "s");
        QPointer<QWidget> bar = owner.windows->sharingIndicator();
        // Running the handler again in the same phase must keep the existing bar rather than build
        // a second one.
        owner.session().onPhase(owner.session().phase());
        EXPECT_EQ(owner.windows->sharingIndicator(), bar.data());
        // Without this flag a click on the bar could take the keyboard focus from the window being
        // shared.
        EXPECT_TRUE(bar->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_TRUE(bar->windowFlags().testFlag(Qt::FramelessWindowHint));

        owner.session().end(std::nullopt);
        owner.rig.settle();
        EXPECT_EQ(owner.shown(), "-");
    }
}

TEST(RemoteWindows, PhaseHookReachesHostingAndTheDisplay)
{
    Owner owner;
    owner.rig.signIn({{"supportsAvailability", true}});
    // Online and not hosting: hosting is asked to try again.
    ASSERT_FALSE(owner.consoleEvents.isEmpty());
    EXPECT_EQ(owner.consoleEvents.back(), ConsoleEvent::check());
    EXPECT_EQ(owner.activity.back(), Phase::online);

    // A second owner plays the host, because the first stays online without hosting.
    Owner host;
    host.rig.hostLive();
    ASSERT_EQ(host.session().phase(), Phase::live);
    EXPECT_EQ(host.viewerConnected, 1);
    EXPECT_EQ(host.shown(), "s");
}

TEST(RemoteWindows, SlotsServeAppsOnlyWhileTheDisplayAllowsAndVoiceFromTheStoredChoice)
{
    Owner owner;
    remote::RemoteApps& apps = owner.session().apps();
    // The calculator is installed, yet the catalog stays empty until the display allows apps. The
    // permission is read at each request, so the same object serves it once the flag changes.
    EXPECT_TRUE(apps.catalog().empty());
    EXPECT_FALSE(apps.icon(remote::RemoteApp::calculator));
    owner.appsAllowed = true;
    EXPECT_EQ(apps.catalog(), std::vector<remote::RemoteApp>{remote::RemoteApp::calculator});

    // What this computer advertises goes through hosting.
    EXPECT_EQ(owner.session().displayAvailability(), RemoteAvailability::viewOnly);

    remote::RemoteVoice& voice = owner.session().voice();
    // Nothing is stored yet, so the first device is used and the input is switched by default.
    EXPECT_TRUE(voice.beginOutput([] {}));
    EXPECT_EQ(owner.outputDevice, "virt-1");
    EXPECT_TRUE(owner.outputSwitch);
    owner.defaults.setString(QLatin1String(RemoteWindows::kMicrophoneKey), QStringLiteral("virt-2"));
    // Not a Boolean: read as absent, so the input is switched.
    owner.defaults.setString(QLatin1String(RemoteWindows::kSwitchInputKey), QStringLiteral("no"));
    voice.beginOutput([] {});
    EXPECT_EQ(owner.outputDevice, "virt-2");
    EXPECT_TRUE(owner.outputSwitch);
    owner.defaults.setBool(QLatin1String(RemoteWindows::kSwitchInputKey), false);
    voice.beginOutput([] {});
    EXPECT_FALSE(owner.outputSwitch);
    EXPECT_FALSE(voice.pellucorInputReady());
}

TEST(RemoteWindows, ConsentOffersControlOnlyWhenInputCanBeDriven)
{
    // Control needs an availability of ready or unknown and permission to post events. It also
    // needs input trust, except on the sign-in screen: there trusted false with posting true still
    // gives control, while posting false refuses it.
    struct Case {
        RemoteAvailability availability;
        bool signInScreen, trusted, posting, expected;
    };
    const Case cases[] = {
        {RemoteAvailability::ready, false, true, true, true},
        {RemoteAvailability::unknown, false, true, true, true},
        {RemoteAvailability::viewOnly, false, true, true, false},
        {RemoteAvailability::ready, false, false, true, false},
        {RemoteAvailability::ready, false, true, false, false},
        {RemoteAvailability::ready, true, false, true, true},
        {RemoteAvailability::ready, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.availability) << c.signInScreen << c.trusted << c.posting);
        test::Rig rig;
        RemoteWindows::Services s;
        s.signInScreen = c.signInScreen;
        s.inputTrusted = [&] { return c.trusted; };
        s.mayPostEvents = [&] { return c.posting; };
        s.display.availability = [&] { return c.availability; };
        s.display.start = test::displayStarts;
        RemoteWindows windows(*rig.session, s);
        rig.signIn({{"supportsAvailability", true}});
        // Availability reaches the session only once it is signed in, hosting is allowed and a
        // refresh is asked for, so these steps come before the check.
        rig.session->allowHosting(true);
        rig.session->refreshAvailability();
        ASSERT_EQ(rig.session->hostAvailability(), c.availability);
        EXPECT_EQ(windows.canControl(), c.expected);
    }
}

TEST(RemoteWindows, LockWithoutAViewerOnlyReachesHosting)
{
    Owner owner;
    // Drops what arrived during construction, so the size check below counts just the lock and its
    // release.
    owner.consoleEvents.clear();
    owner.events.suspend(ConsoleInterruption::lock);
    owner.events.resume(ConsoleInterruption::lock);
    EXPECT_FALSE(owner.windows->parked());
    ASSERT_EQ(owner.consoleEvents.size(), 2);
    EXPECT_EQ(owner.consoleEvents[0], ConsoleEvent::suspend(ConsoleInterruption::lock));
    EXPECT_EQ(owner.consoleEvents[1], ConsoleEvent::resume(ConsoleInterruption::lock));
}

TEST(RemoteWindows, InterruptedViewerParksOnceAndResumesAtTheFirstReadyPoll)
{
    Owner owner;
    owner.rig.viewerLive();
    ASSERT_TRUE(owner.session().busy());

    owner.events.suspend(ConsoleInterruption::lock);
    EXPECT_TRUE(owner.windows->parked());
    owner.rig.settle();
    EXPECT_FALSE(owner.rig.open()); // the directory connection is let go
    // Sleep is added while the lock still holds. Each interruption is tracked by itself, so ending
    // the sleep must not unpark the viewer.
    owner.events.suspend(ConsoleInterruption::sleep);
    EXPECT_TRUE(owner.windows->parked());

    // A recheck changes no interruption: still blocked.
    owner.events.check();
    owner.events.resume(ConsoleInterruption::sleep);
    EXPECT_TRUE(owner.windows->parked());

    // The last interruption ends with the console not yet ready, so the owner starts polling
    // instead of resuming at once.
    owner.consoleReady = false;
    owner.events.resume(ConsoleInterruption::lock);
    EXPECT_TRUE(owner.windows->parked());
    owner.rig.advance(750ms);
    EXPECT_TRUE(owner.windows->parked());
    owner.consoleReady = true;
    // 750 + 1249 is 1999 ms after the lock ended, and the viewer is still parked although the
    // console is ready. The next millisecond completes 2000 ms and brings the poll that notices
    // it.
    owner.rig.advance(1249ms);
    EXPECT_TRUE(owner.windows->parked());
    owner.rig.advance(1ms);
    EXPECT_FALSE(owner.windows->parked());
}

TEST(RemoteWindows, AnInterruptionAgainStopsThePolling)
{
    Owner owner;
    owner.rig.viewerLive();
    owner.events.suspend(ConsoleInterruption::lock);
    owner.consoleReady = false;
    owner.events.resume(ConsoleInterruption::lock);
    // A new interruption cancels the polling begun by the resume above, so even ten seconds with a
    // ready console change nothing.
    owner.events.suspend(ConsoleInterruption::displaySleep);
    owner.consoleReady = true;
    owner.rig.advance(10s);
    EXPECT_TRUE(owner.windows->parked());
    // Ready at once when the last one ends.
    owner.events.resume(ConsoleInterruption::displaySleep);
    EXPECT_FALSE(owner.windows->parked());
}

TEST(RemoteWindows, CollapsedSharingBarStaysCentredUnderTheTop)
{
    Owner owner;
    owner.rig.incoming(true);
    owner.session().approve(true);
    QWidget* bar = owner.windows->sharingIndicator();
    ASSERT_TRUE(bar);
    // Lets pending layout events run, so the geometry read next is the settled one.
    QCoreApplication::processEvents();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect shown = bar->geometry();
    EXPECT_EQ(shown.top(), area.top() + 8);
    EXPECT_NEAR(shown.center().x(), area.center().x(), 1);
    QTest::mouseClick(bar->findChild<QToolButton*>(QStringLiteral("sharingToggle")), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_LT(bar->width(), shown.width());
    EXPECT_EQ(bar->geometry().top(), shown.top());
    // One pixel of tolerance covers the half pixel lost when the two widths differ by an odd
    // number.
    EXPECT_NEAR(bar->geometry().center().x(), shown.center().x(), 1);
}

TEST(RemoteWindows, SharingBarKeepsItsTopAndCentreWithinTheScreen)
{
    const QRect screen(0, 0, 1280, 800);
    struct Case {
        QRect frame;
        QSize content;
        QRect expected;
    };
    // The first frame is centred on 540 + 100 = 640, so a width of 300 starts at 640 - 150 = 490.
    // In the third the centre is 1230 and the start would be 1080, ending at 1380, so it is moved
    // back to 1280 - 300 = 980. The last starts at 540.5, which is rounded down to 540.
    const Case cases[] = {
        {{540, 8, 200, 32}, {300, 32}, {490, 8, 300, 32}}, // grows about its centre
        {{490, 8, 300, 32}, {100, 32}, {590, 8, 100, 32}}, // shrinks about it
        {{1180, 8, 100, 32}, {300, 32}, {980, 8, 300, 32}}, // never past the right edge
        {{0, 8, 100, 32}, {300, 32}, {0, 8, 300, 32}},      // nor the left
        {{540, 8, 200, 32}, {0, 32}, {540, 8, 200, 32}},    // an empty size is ignored
        {{540, 8, 201, 32}, {200, 32}, {540, 8, 200, 32}},  // floor of the half pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.x() << "," << c.content.width());
        EXPECT_EQ(RemoteWindows::reframed(c.frame, c.content, screen), c.expected);
    }
    // Centred in the available area, (1280 - 200) / 2 = 540, and 8 pixels below its top, 24 + 8 =
    // 32.
    EXPECT_EQ(RemoteWindows::sharingPlacement(QSize(200, 32), QRect(0, 24, 1280, 776)), QPoint(540, 32));
}
