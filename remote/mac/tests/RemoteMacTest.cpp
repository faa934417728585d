/*
 * Checks the host side of remote access: which hosting changes are accepted, which access object
 * counts as the shared one, what the activity log says, and how console interruptions reach the
 * advertised availability. The last test joins the real objects over a fake platform. Its order
 * matters there, because the host is built on the access object and the windows take their
 * services from the host.
 */
#include "remote/mac/host/MacRemoteHosting.h"
#include "remote/mac/RemoteAccess.h"
#include "remote/mac/host/RemoteHost.h"
#include "remote/mac/host/RemoteHostActivity.h"
#include "testsupport/FakePlatform.h"

#include <gtest/gtest.h>

using namespace molvik;
using Phase = RemoteSession::Phase;

TEST(MacRemoteHosting, UnconfiguredRefusesEveryAction)
{
    RemoteSession session;
    RemoteSessionHosting view(session);
    MacRemoteHosting hosting(view);
    EXPECT_EQ(hosting.choice(), MacRemoteHosting::Choice::setup);
    // With the tool switched on, the refusals that follow cannot be put down to it being off.
    hosting.setToolEnabled(true);
    EXPECT_FALSE(hosting.consoleChanged(ConsoleEvent::check()));
    EXPECT_FALSE(hosting.setEnabled(true));
    EXPECT_FALSE(session.hosting());
    EXPECT_TRUE(hosting.setEnabled(false));
    EXPECT_EQ(hosting.choice(), MacRemoteHosting::Choice::off);
}

TEST(RemoteAccess, TheSharedObjectIsTheOneAliveAndGoesWithIt)
{
    RemoteAccess outer;
    EXPECT_EQ(&RemoteAccess::shared(), &outer);
    EXPECT_EQ(&MacRemoteHosting::shared(), &outer.hosting());
    {
        RemoteAccess inner;
        EXPECT_EQ(&RemoteAccess::shared(), &inner);
        // Moves the inner choice to off, so the final check would notice if the outer object
        // shared that state.
        inner.hosting().setEnabled(false);
    }
    EXPECT_EQ(&RemoteAccess::shared(), &outer);
    EXPECT_EQ(outer.hosting().choice(), MacRemoteHosting::Choice::setup) << "nothing of another run remains";
}

TEST(RemoteHostActivity, OneLinePerPresentationWithTheActorAndScopeItBeganWith)
{
    QStringList lines;
    // The first three flags act as presenting, guest and control: true, false, true gives "owner
    // control", and true, true, false gives "guest view". A line is written only when a
    // presentation begins or ends, and the closing line repeats the words of the opening one.
    RemoteHostActivity activity([&](const QString& line) { lines << line; });
    activity.observe(false, false, true, Phase::live);
    EXPECT_TRUE(lines.isEmpty()) << "viewing another computer";

    activity.observe(true, false, true, Phase::live);
    activity.observe(true, false, true, Phase::live);
    EXPECT_EQ(lines, QStringList{QStringLiteral("Remote host connected owner control")});
    activity.observe(true, true, false, Phase::online);
    EXPECT_EQ(lines.last(), QStringLiteral("Remote host disconnected owner control")) << "flags changed meanwhile";
    activity.observe(true, true, false, Phase::live);
    EXPECT_EQ(lines.last(), QStringLiteral("Remote host connected guest view"));
    activity.observe(false, true, false, Phase::live);
    EXPECT_EQ(lines.last(), QStringLiteral("Remote host disconnected guest view")) << "no longer presenting";
    EXPECT_EQ(lines.size(), 4);
    EXPECT_FALSE(activity.current());
}

TEST(RemoteHost, TheWindowOwnerPassesConsoleEventsToHostingAndAdvertisesItsAnswer)
{
    test::FakePlatform fake;
    const Platform platform = fake.platform();
    RemoteAccess::Setup setup = RemoteAccess::setupFor(platform, [] { return static_cast<QuenvarlinID*>(nullptr); });
    setup.name = QStringLiteral("Desk");
    RemoteAccess access(std::move(setup));
    RemoteHost host(access, platform);
    RemoteWindows windows(access.session(), host.windowServices());
    ASSERT_TRUE(access.session().displayAvailability);

    fake.sessionEvents.suspend(ConsoleInterruption::lock);
    EXPECT_EQ(access.hosting().desktop().block(), RemoteDesktopReturn::Block::locked);
    EXPECT_EQ(access.session().displayAvailability(), RemoteAvailability::locked);
    // Two interruptions now hold at once, and the inactive session decides what is advertised
    // although the lock came first.
    fake.sessionEvents.suspend(ConsoleInterruption::inactiveSession);
    EXPECT_EQ(access.session().displayAvailability(), RemoteAvailability::loginRequired);
    fake.sessionEvents.resume(ConsoleInterruption::inactiveSession);
    fake.sessionEvents.resume(ConsoleInterruption::lock);
    EXPECT_FALSE(access.hosting().desktop().block());
}
