#include "meetings/MeetingCenter.h"
#include "meetings/MeetingSession.h"
#include "platform/UserDefaults.h"
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

using namespace molvik;

TEST(MeetingCenter, StartsHidden)
{
    MemoryDefaults defaults;
    test::ManualClock clock;
    MeetingCenter center(defaults, clock);
    EXPECT_EQ(center.display(), MeetingDisplay::hidden());
}
