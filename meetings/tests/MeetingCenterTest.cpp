#include "meetings/MeetingCenter.h"
#include "meetings/MeetingSession.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace molvik;

TEST(MeetingCenter, HidesAnInviteOnlyWhenItMayNotBeOffered)
{
    MemoryDefaults defaults;
    MeetingCenter center(defaults);
    int changes = 0;
    bool offer = true;
    center.canOffer = [&] { return offer; };
    center.changed = [&] { ++changes; };

    center.hideInviteIfBusy();
    EXPECT_EQ(changes, 0);

    center.setDisplay(MeetingDisplay::invite(MeetingService::zoom));
    center.hideInviteIfBusy();
    EXPECT_EQ(center.display().kind, MeetingDisplay::Kind::invite);
    offer = false;
    center.hideInviteIfBusy();
    EXPECT_EQ(center.display(), MeetingDisplay::hidden());
    EXPECT_EQ(changes, 1);

    // Without a host answer the invite is not offered either.
    center.canOffer = nullptr;
    center.setDisplay(MeetingDisplay::invite(MeetingService::zoom));
    center.hideInviteIfBusy();
    EXPECT_EQ(center.display(), MeetingDisplay::hidden());
}

TEST(MeetingCenter, MonitoringDetectsNothingAndTheSessionStaysIdle)
{
    MemoryDefaults defaults;
    MeetingCenter center(defaults);
    center.monitor();
    center.togglePause();
    center.stop();
    EXPECT_FALSE(center.trackingRecording());
    EXPECT_FALSE(center.session().busy());
    EXPECT_FALSE(center.session().clock().paused());
    center.setDisplay(MeetingDisplay::of(MeetingDisplay::Kind::result));
    center.shutdown();
    EXPECT_EQ(center.display(), MeetingDisplay::hidden());
    EXPECT_FALSE(center.monitoring());
}
