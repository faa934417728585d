/*
 * Checks the object that decides, for one listed file, between a checkbox and a lock. It looks the
 * file up in the background and shows the lock until the file is found eligible and of the size
 * that was measured. Checking it then puts the file into the selection of a shared SpaceMap,
 * provided the file is still unchanged at that moment. The answer comes through the event loop, so
 * the tests pump it after creating a check. Most of them pass statCandidate as the lookup.
 */
#include "health/storage/SpaceMap.h"
#include "health/storage/StorageFileCheck.h"
#include "health/storage/tests/TreeFixture.h"
#include "platform/UserDefaults.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

using namespace molvik;

namespace {

using test::statCandidate;


// The map refers to the clock and the defaults, so both are declared before it and outlive it.
struct Fixture {
    test::ManualClock clock;
    MemoryDefaults defaults;
    SpaceMap map{{}, clock, defaults};
    test::Tree tree;
};

} // namespace

TEST(StorageFileCheck, ShowsTheLockUntilTheCheckFindsTheMeasuredFile)
{
    Fixture f;
    f.tree.file("mine/a", 8192);
    const qint64 size = f.tree.allocated("mine/a");
    StorageFileCheck check(f.map, f.tree.url("mine/a"), size, f.tree.url("mine", true), std::nullopt, statCandidate);
    // No event has run yet, so the lookup cannot have answered.
    EXPECT_FALSE(check.showsCheckbox());
    ASSERT_TRUE(test::pumpUntil([&] { return check.choice().has_value(); }));
    EXPECT_TRUE(check.showsCheckbox());

    // Grown since it was measured: eligible, but locked.
    StorageFileCheck grown(f.map, f.tree.url("mine/a"), size - 4096, f.tree.url("mine", true), std::nullopt, statCandidate);
    // The row was given 4096 bytes less than the file has now. The lookup finds an eligible file,
    // so there is a choice, but the sizes differ.
    ASSERT_TRUE(test::pumpUntil([&] { return grown.choice().has_value(); }));
    EXPECT_FALSE(grown.showsCheckbox());
    // Not eligible at all: the lock stays.
    StorageFileCheck refused(f.map, f.tree.url("mine/a"), size, f.tree.url("mine", true));
    bool answered = false;
    // A refused file leaves no choice to wait for, so the test waits for the signal instead.
    // Connecting after the constructor is early enough, because the answer needs the event loop.
    QObject::connect(&refused, &StorageFileCheck::checked, [&] { answered = true; });
    ASSERT_TRUE(test::pumpUntil([&] { return answered; }));
    EXPECT_FALSE(refused.showsCheckbox());
}

TEST(StorageFileCheck, CheckingSelectsOnlyAnUnchangedFile)
{
    Fixture f;
    f.tree.file("mine/a", 8192);
    const qint64 size = f.tree.allocated("mine/a");
    StorageFileCheck check(f.map, f.tree.url("mine/a"), size, f.tree.url("mine", true), std::nullopt, statCandidate);
    ASSERT_TRUE(test::pumpUntil([&] { return check.showsCheckbox(); }));
    check.setChecked(true);
    ASSERT_EQ(f.map.selection().size(), 1u);
    EXPECT_EQ(f.map.selection().begin()->first, f.tree.url("mine/a"));
    EXPECT_TRUE(check.isChecked());
    check.setChecked(false);
    EXPECT_TRUE(f.map.selection().empty());

    // Touched after the row was shown: not selected, and the lock from now on.
    const timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
    // Only the times change and the size stays, so a comparison of sizes alone would not notice
    // it.
    ASSERT_EQ(::utimensat(AT_FDCWD, f.tree.path("mine/a").constData(), times, 0), 0);
    check.setChecked(true);
    EXPECT_TRUE(f.map.selection().empty());
    // The reason is left on the map, which the rows share, and not on the single check.
    EXPECT_EQ(f.map.message(), StorageFileCheck::kChangedMessage);
    EXPECT_FALSE(check.showsCheckbox());
}

TEST(StorageFileCheck, OutlivesItsMapAndStaysLocked)
{
    test::ManualClock clock;
    MemoryDefaults defaults;
    test::Tree tree;
    tree.file("mine/a", 8192);
    const qint64 size = tree.allocated("mine/a");
    // Held by a pointer so that it can be destroyed while the check lives on.
    auto map = std::make_unique<SpaceMap>(std::vector<SpaceLocation>{}, clock, defaults);
    StorageFileCheck check(*map, tree.url("mine/a"), size, tree.url("mine", true), std::nullopt, statCandidate);
    // The map goes while the check is still on its way.
    map.reset();
    ASSERT_TRUE(test::pumpUntil([&] { return check.choice().has_value(); }));
    EXPECT_FALSE(check.isChecked());
    // Without a map there is nothing to select into, so the request is ignored even though the
    // lookup found the file.
    check.setChecked(true);
    EXPECT_FALSE(check.isChecked());
    // Nothing is expected of these two calls except that they return without touching the
    // destroyed map.
    check.setFile(tree.url("mine/a"), size);
    check.setChecked(false);
}
