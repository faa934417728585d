#include "remote/mac/MacRemoteHosting.h"
#include "remote/mac/RemoteAccess.h"
#include "remote/mac/RemoteHostActivity.h"

#include <gtest/gtest.h>

using namespace molvik;
using Phase = RemoteSession::Phase;

TEST(MacRemoteHosting, UnconfiguredRefusesEveryAction)
{
    RemoteSession session;
    RemoteSessionHosting view(session);
    MacRemoteHosting hosting(view);
    EXPECT_EQ(hosting.choice(), MacRemoteHosting::Choice::setup);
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
        inner.hosting().setEnabled(false);
    }
    EXPECT_EQ(&RemoteAccess::shared(), &outer);
    EXPECT_EQ(outer.hosting().choice(), MacRemoteHosting::Choice::setup) << "nothing of another run remains";
}

TEST(RemoteHostActivity, OneLinePerPresentationWithTheActorAndScopeItBeganWith)
{
    QStringList lines;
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
