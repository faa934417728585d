/*
 * Checks how the enabled tools and remote roles are read from the defaults, changed through
 * setTools() and written back. Stored names become sets when a studio is created, and the set of
 * tools decides the home page. A successful setTools() stores the tools, moves the page if needed
 * and reports the previous set through toolsChanged. A refused call leaves the sets and the
 * defaults as they were.
 */
#include "app/tests/StudioFixture.h"

#include "health/MacStatusModel.h"

#include <functional>

using namespace molvik;
using namespace molvik::test;

namespace {

// Serves both as the fallback for unusable stored values and as the tools of a studio created from
// empty defaults.
const PageSet kAll = toolSet::all();

TEST(PageTest, RawValuesInTheFixedOrderAndExactNames)
{
    QStringList names;
    for (Page p : kAllPages)
        names << rawValue(p);
    // These names are also the stored form, so renaming one would make sets saved earlier lose
    // that tool. Lookup is case-sensitive: "remote" finds nothing.
    EXPECT_EQ(names, QStringList({"Dictate", "Capture", "Notes", "Activity", "Storage", "Library", "Remote"}));
    EXPECT_EQ(rawValue(RemoteRole::control), "Control");
    EXPECT_EQ(rawValue(RemoteRole::host), "Host");
    EXPECT_EQ(pageNamed("Remote"), Page::remote);
    EXPECT_EQ(pageNamed("remote"), std::nullopt);
    EXPECT_EQ(remoteRoleNamed("host"), std::nullopt);
    EXPECT_EQ(toolSet::all().size(), 7u);
    EXPECT_EQ(remoteRoles::all().size(), 2u);
}

struct StoredCase {
    const char* name;
    // Without a value the key is left unset, which is a different case from a stored empty array.
    std::optional<QVariant> stored;
    PageSet tools;
};

TEST(PageTest, StoredToolSetsReadByTheirRules)
{
    // An unknown name is dropped by itself, but one element that is not a string voids the whole
    // array: "Capture" next to the number 3 gives all tools, not just Capture. If no known name is
    // left, all tools are on, so a stored value can't leave the app without any.
    const std::vector<StoredCase> cases{
        {"absent", std::nullopt, kAll},
        {"empty array", QVariant(QVariantList{}), kAll},
        {"only unknown names", QVariant(QVariantList{"dictate", "Camera"}), kAll},
        {"duplicates collapse", QVariant(QVariantList{"Remote", "Remote", "Notes"}), {Page::notes, Page::remote}},
        {"unknown names dropped", QVariant(QVariantList{"Storage", "Camera"}), {Page::storage}},
        {"not an array", QVariant(QStringLiteral("Capture")), kAll},
        {"an array with a number", QVariant(QVariantList{"Capture", qlonglong(3)}), kAll},
    };
    for (const auto& c : cases) {
        MemoryDefaults defaults;
        // Raw variants are put in directly, because setStringArray() could not store the wrong
        // types that some cases need.
        if (c.stored)
            defaults.replaceAll({{toolSet::kEnabledKey, *c.stored}});
        EXPECT_EQ(toolSet::enabled(defaults), c.tools) << c.name;
    }

    MemoryDefaults roles;
    EXPECT_EQ(remoteRoles::enabled(roles), remoteRoles::all());
    roles.setStringArray(remoteRoles::kEnabledKey, {"Guest", "Host"});
    EXPECT_EQ(remoteRoles::enabled(roles), RemoteRoleSet{RemoteRole::host});
}

TEST(PageTest, StoredArraysFollowTheFixedOrder)
{
    MemoryDefaults defaults;
    // The sets are given out of order on purpose; the stored array follows the fixed page order,
    // whatever order the caller used.
    toolSet::store(defaults, {Page::remote, Page::storage, Page::dictate});
    EXPECT_EQ(defaults.stringArray(toolSet::kEnabledKey), QStringList({"Dictate", "Storage", "Remote"}));
    remoteRoles::store(defaults, {RemoteRole::host, RemoteRole::control});
    EXPECT_EQ(defaults.stringArray(remoteRoles::kEnabledKey), QStringList({"Control", "Host"}));
}

TEST(PageTest, HomePage)
{
    // Capture wins over Dictate, and Dictate over Remote. Notes gives way to Storage and to
    // Remote, so it is home when it is the sole tool, and also for an empty set.
    const std::vector<std::pair<PageSet, Page>> cases{
        {{Page::notes}, Page::notes},
        {{Page::notes, Page::storage}, Page::storage},
        {{Page::remote, Page::capture, Page::dictate}, Page::capture},
        {{Page::remote, Page::dictate}, Page::dictate},
        {{Page::notes, Page::remote}, Page::remote},
        {{}, Page::notes},
    };
    for (const auto& [tools, home] : cases)
        EXPECT_EQ(Studio::home(tools), home) << toolSet::rawValues(tools).join(',').toStdString();
}

using StudioTools = StudioFixture;

TEST_F(StudioTools, CreatedFromStoredSets)
{
    storeTools({"Remote", "Remote", "Notes"});
    defaults.setStringArray(remoteRoles::kEnabledKey, {"Host"});
    make();
    EXPECT_EQ(studio->tools(), (PageSet{Page::notes, Page::remote}));
    EXPECT_EQ(studio->remoteRoles(), RemoteRoleSet{RemoteRole::host});
    // Of Notes and Remote, Remote is the home page. A new studio opens there.
    EXPECT_EQ(studio->page(), Page::remote);
    EXPECT_TRUE(studio->hostsThisMac());
}

TEST_F(StudioTools, HostsThisMacNeedsTheRemoteTool)
{
    storeTools({"Capture"});
    make();
    // No roles are stored, so the host role is on by default. It has no effect while the Remote
    // tool is off.
    EXPECT_TRUE(studio->remoteRoles().count(RemoteRole::host));
    EXPECT_FALSE(studio->hostsThisMac());
}

TEST_F(StudioTools, SetToolsRefusesEmptySetsAndWritesNothing)
{
    make();
    EXPECT_FALSE(studio->setTools({}));
    // The tools are valid here, but the empty role set refuses the call as a whole, so not even
    // the tools are written.
    EXPECT_FALSE(studio->setTools({Page::capture}, RemoteRoleSet{}));
    EXPECT_FALSE(defaults.contains(toolSet::kEnabledKey));
    EXPECT_FALSE(defaults.contains(remoteRoles::kEnabledKey));
    EXPECT_TRUE(toolChanges.empty());
    EXPECT_EQ(rolesChanged, 0);
    EXPECT_EQ(studio->tools(), kAll);
}

// Each case makes one thing busy; the tools must then stay as they are.
TEST_F(StudioTools, SetToolsRefusedWhileBusy)
{
    const std::vector<std::pair<const char*, std::function<void(Studio&)>>> busy{
        {"remote copy", [](Studio& s) { s.setRemoteCopyInProgress(true); }},
        {"countdown", [](Studio& s) { s.setState(Studio::State::countdown(3)); }},
        {"recording", [](Studio& s) { s.setState(Studio::State::recording()); }},
        {"saving", [](Studio& s) { s.setState(Studio::State::saving()); }},
        {"voice settings", [](Studio& s) { s.voice().setShowSettings(true); }},
        {"notes view", [](Studio& s) { s.setNotes(true); }},
        {"settings page", [](Studio& s) { s.setSettings(true); }},
        {"editing", [](Studio& s) { s.setEditing(true); }},
        {"permission panel", [](Studio& s) { s.access().show(s.setup(SetupGoal::overview)); }},
    };
    for (const auto& [name, makeBusy] : busy) {
        // The defaults and the recorded changes belong to the fixture and outlive each studio, so
        // they are cleared to keep one case from affecting the next.
        defaults.replaceAll({});
        toolChanges.clear();
        make();
        makeBusy(*studio);
        EXPECT_FALSE(studio->canChooseTools()) << name;
        EXPECT_FALSE(studio->setTools({Page::dictate})) << name;
        EXPECT_EQ(studio->tools(), kAll) << name;
        EXPECT_FALSE(defaults.contains(toolSet::kEnabledKey)) << name;
        EXPECT_TRUE(toolChanges.empty()) << name;
    }
}

TEST_F(StudioTools, SameToolsStillWrittenAndAnnounced)
{
    make();
    EXPECT_TRUE(studio->canChooseTools());
    // Choosing the same tools still counts as a choice: the set is written and both callbacks run.
    // The roles were not passed, so their key stays absent.
    ASSERT_TRUE(studio->setTools(kAll));
    EXPECT_EQ(defaults.stringArray(toolSet::kEnabledKey)->size(), 7);
    EXPECT_FALSE(defaults.contains(remoteRoles::kEnabledKey));
    ASSERT_EQ(toolChanges.size(), 1u);
    EXPECT_EQ(toolChanges[0], kAll);
    EXPECT_EQ(rolesChanged, 1);
}

TEST_F(StudioTools, RolesWrittenOnlyWhenTheyDiffer)
{
    make();
    ASSERT_TRUE(studio->setTools(kAll, remoteRoles::all()));
    EXPECT_FALSE(defaults.contains(remoteRoles::kEnabledKey));
    // Control alone differs from the current two roles, so this time the key is written. The roles
    // callback ran for both calls, which makes 2.
    ASSERT_TRUE(studio->setTools(kAll, RemoteRoleSet{RemoteRole::control}));
    EXPECT_EQ(defaults.stringArray(remoteRoles::kEnabledKey), QStringList({"Control"}));
    EXPECT_EQ(studio->remoteRoles(), RemoteRoleSet{RemoteRole::control});
    EXPECT_EQ(rolesChanged, 2);
}

TEST_F(StudioTools, PageFallsBackToTheNewHome)
{
    make();
    studio->setPage(Page::activity);
    ASSERT_TRUE(studio->setTools({Page::dictate, Page::storage}));
    // Activity was removed, so the page becomes the home of the new set, which is Dictate. The
    // callback received the set from before the change.
    EXPECT_EQ(studio->page(), Page::dictate);
    EXPECT_EQ(toolChanges.back(), kAll);

    // A page that stays enabled stays shown.
    studio->setPage(Page::storage);
    ASSERT_TRUE(studio->setTools({Page::storage, Page::remote}));
    EXPECT_EQ(studio->page(), Page::storage);

    // The notes view always leaves for the home page.
    ASSERT_TRUE(studio->setTools({Page::notes, Page::remote}));
    studio->setPage(Page::notes);
    ASSERT_TRUE(studio->setTools({Page::notes, Page::remote, Page::library}));
    // Notes is still enabled, yet the page moves to Library, which comes before Remote as home.
    EXPECT_EQ(studio->page(), Page::library);
    EXPECT_EQ(defaults.stringArray(toolSet::kEnabledKey), QStringList({"Notes", "Library", "Remote"}));
}

TEST_F(StudioTools, RemovingCaptureTurnsTheCameraOffAndDropsThePreview)
{
    make();
    permissions->allow({MacPermission::camera});
    studio->setCamera(true);
    studio->setPreview(QImage(4, 4, QImage::Format_RGB32));
    // The camera must really be on at this point, or the expectations below would hold without
    // setTools() doing anything.
    ASSERT_TRUE(studio->camera());
    ASSERT_TRUE(studio->setTools({Page::dictate}));
    EXPECT_FALSE(studio->camera());
    EXPECT_FALSE(studio->previewArmed());
    EXPECT_FALSE(studio->preview());
}

TEST_F(StudioTools, PageObserverLeavesExpandedStorageAndDrivesTheActivityModel)
{
    make();
    studio->setCaptureWindowVisible(true);
    studio->setPage(Page::storage);
    EXPECT_TRUE(studio->macStatus().presented());
    EXPECT_EQ(studio->macStatus().page(), MacStatusModel::Page::storage);
    studio->setExpandedStorage(true);
    // Repeating the same value asks for no second resize, so the count stays at 1. Leaving the
    // storage page then collapses the view and adds the second.
    studio->setExpandedStorage(true);
    EXPECT_EQ(resizes, 1);

    studio->setPage(Page::activity);
    EXPECT_FALSE(studio->expandedStorage());
    EXPECT_EQ(resizes, 2);
    EXPECT_EQ(studio->macStatus().page(), MacStatusModel::Page::activity);

    // Remote is not one of the activity model's pages, so the model stops being presented.
    studio->setPage(Page::remote);
    EXPECT_FALSE(studio->macStatus().presented());
}

TEST_F(StudioTools, ReopeningLeavesDictateOnlyWhenIdleAndAnotherToolIsOn)
{
    storeTools({"Dictate", "Storage"});
    make();
    studio->setPage(Page::dictate);
    studio->setSettings(true);
    // The open settings page makes the studio busy, so reopening leaves the page alone.
    studio->prepareDashboardReopen();
    EXPECT_EQ(studio->page(), Page::dictate);
    studio->setSettings(false);
    studio->prepareDashboardReopen();
    // Dictate would be the normal home of these two tools. Reopening passes over it and goes to
    // Storage.
    EXPECT_EQ(studio->page(), Page::storage);

    // With Dictate as the sole tool there is no other page to go to, so reopening stays on it.
    ASSERT_TRUE(studio->setTools({Page::dictate}));
    studio->prepareDashboardReopen();
    EXPECT_EQ(studio->page(), Page::dictate);
}

} // namespace
