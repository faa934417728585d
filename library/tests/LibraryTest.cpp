#include "library/Library.h"
#include "library/TrelvackError.h"
#include "platform/UserDefaults.h"
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

using namespace molvik;

namespace {
struct LibraryFixture : ::testing::Test {
    test::ManualClock clock;
    MemoryDefaults defaults;
    Library library{clock, defaults, "/nonexistent/Molvik"};
};
} // namespace

TEST_F(LibraryFixture, StartsEmptyOnTheLocalPlayerSite)
{
    EXPECT_TRUE(library.clips().empty());
    EXPECT_TRUE(library.queue().empty());
    EXPECT_FALSE(library.active());
    EXPECT_EQ(library.site(), "http://127.0.0.1:47831");
    EXPECT_EQ(library.files(), "/nonexistent/Molvik/Captures");
}

TEST_F(LibraryFixture, AddFilesNothingAndSaysSo)
{
    library.add("/nonexistent/Molvik/Captures/A.mp4", "Recording", true);
    EXPECT_TRUE(library.clips().empty());
    EXPECT_EQ(library.issue(), "The library is not available yet.");
    EXPECT_FALSE(library.selectViewedClip(QUuid::createUuid()));
}

TEST_F(LibraryFixture, ToastHidesAfterFourSecondsAndAReplacementRestartsTheWait)
{
    library.show("One");
    clock.advance(3s);
    library.show("Two");
    clock.advance(3s);
    EXPECT_EQ(library.toast(), "Two");
    clock.advance(1s);
    EXPECT_FALSE(library.toast());
}

TEST_F(LibraryFixture, OnlineSharingNeedsAnAccountAndChangesNothing)
{
    defaults.setString("shareAs", "someone");
    try {
        library.configure(false, true);
        FAIL() << "no error";
    } catch (const TrelvackError& e) {
        EXPECT_EQ(e.detail(), "Sign in and confirm sharing access with Quenvarlin first.");
    }
    EXPECT_EQ(defaults.string("shareAs"), "someone");
    EXPECT_FALSE(library.toast());

    library.configure(true, true);
    EXPECT_FALSE(defaults.contains("shareAs"));
    EXPECT_FALSE(defaults.contains("automaticAs"));
    EXPECT_EQ(defaults.boolean("automaticPreview"), true);
    EXPECT_EQ(library.toast(), "Local previews enabled");
}

TEST_F(LibraryFixture, AlertsAreNeverSwitchedOnHereButTheStoredSwitchIsKept)
{
    int needed = 0;
    library.onAlertsNeeded = [&] { ++needed; };
    library.allowAlerts(true);
    EXPECT_EQ(needed, 1);
    EXPECT_FALSE(library.notifications());

    // Turned on once allowed, they read as on in the next run, and off goes through at once.
    defaults.setBool("viewNotifications", true);
    Library next(clock, defaults, "/nonexistent/Molvik");
    EXPECT_TRUE(next.notifications());
    next.allowAlerts(false);
    EXPECT_FALSE(next.notifications());
    EXPECT_EQ(defaults.boolean("viewNotifications"), false);
}
