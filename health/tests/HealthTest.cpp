/*
 * Exercises the status model, the heat watch and the startup disk reading through their public
 * state. The model test walks one object through page, presentation, busy and visibility changes,
 * so each expectation depends on the calls before it. The other two tests stand alone.
 */
#include "health/MacDisk.h"
#include "health/activity/MacHeatWatch.h"
#include "health/MacStatusModel.h"
#include "platform/UserDefaults.h"
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

using namespace molvik;

TEST(MacStatusModel, SpaceMapMeasuresOnlyWhenPresentedVisibleOnStorageAndNotBusy)
{
    // The system struct keeps pointers to the clock and defaults, so both are declared before the
    // model and outlive it.
    test::ManualClock clock;
    MemoryDefaults defaults;
    MacStatusModel::System system;
    system.clock = &clock;
    system.defaults = &defaults;
    MacStatusModel model("/nonexistent/Captures", SpaceLocation::defaults("/nonexistent/Captures"), system);
    EXPECT_EQ(model.page(), MacStatusModel::Page::activity);
    model.setPage(MacStatusModel::Page::storage);
    EXPECT_FALSE(model.space().visible());
    model.open(true);
    EXPECT_TRUE(model.space().visible());
    model.setBusy(true);
    // The busy and visibility changes are each followed by syncMap before the map is checked,
    // whereas open and reset are checked directly.
    model.syncMap();
    EXPECT_FALSE(model.space().visible());
    model.setBusy(false);
    model.setVisible(false);
    model.syncMap();
    EXPECT_FALSE(model.space().visible());
    model.setVisible(true);
    model.syncMap();
    EXPECT_TRUE(model.space().visible());
    model.reset();
    EXPECT_FALSE(model.space().visible());
    EXPECT_FALSE(model.presented());
    EXPECT_EQ(model.page(), MacStatusModel::Page::activity);
}

TEST(MacHeatWatch, RunsWithoutEverSwitchingItsMonitorOn)
{
    MacHeatWatch watch;
    watch.start();
    EXPECT_TRUE(watch.running());
    EXPECT_FALSE(watch.monitoring());
    watch.refreshPermission();
    EXPECT_FALSE(watch.monitoring());
    watch.stop();
    EXPECT_FALSE(watch.running());
    EXPECT_FALSE(watch.lastAlert());
}

TEST(MacDisk, StartupVolumeIsConsistentWhenKnown)
{
    // With no startup reading the figures go unchecked and the test can still pass.
    if (const auto disk = MacDisk::startup()) {
        EXPECT_GT(disk->total, 0);
        EXPECT_GE(disk->available, 0);
        EXPECT_LE(disk->available, disk->total);
    }
    EXPECT_FALSE(MacDisk::size(1'500'000).isEmpty());
}
