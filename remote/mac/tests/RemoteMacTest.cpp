#include "remote/mac/MacRemoteHosting.h"
#include "remote/mac/RemoteAccess.h"

#include <gtest/gtest.h>

using namespace molvik;

TEST(MacRemoteHosting, NeverComesOnlineAndTurningOffIsKept)
{
    RemoteSession session;
    MacRemoteHosting hosting(session);
    EXPECT_EQ(hosting.choice(), MacRemoteHosting::Choice::setup);
    hosting.setToolEnabled(true);
    EXPECT_FALSE(hosting.consoleChanged(RemoteDesktopReturn::Event::check).has_value());
    hosting.setEnabled(true);
    EXPECT_FALSE(session.hosting());
    hosting.setEnabled(false);
    EXPECT_EQ(hosting.choice(), MacRemoteHosting::Choice::off);
}

TEST(RemoteAccess, TheSharedObjectIsTheOneAliveAndGoesWithIt)
{
    RemoteAccess outer;
    EXPECT_EQ(&RemoteAccess::shared(), &outer);
    EXPECT_EQ(&MacRemoteHosting::shared().session(), &outer.session());
    {
        RemoteAccess inner;
        EXPECT_EQ(&RemoteAccess::shared(), &inner);
        inner.hosting().setEnabled(false);
    }
    EXPECT_EQ(&RemoteAccess::shared(), &outer);
    EXPECT_EQ(outer.hosting().choice(), MacRemoteHosting::Choice::setup) << "nothing of another run remains";
}
