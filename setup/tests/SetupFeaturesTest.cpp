/*
 * Checks how features, tools, remote roles and permissions map onto one another, mostly through
 * tables of cases. enabledFeatures() reads the features off a set of tools and roles;
 * resolveFeatures() goes the other way and turns a chosen set of features into tools and roles,
 * leaving unchanged features as they were. The remaining tests fix the order of permissions, the
 * names used for lookup, and which features own each tool.
 */
#include "setup/SetupFeatures.h"

#include <gtest/gtest.h>

using namespace molvik;

namespace {
using T = Page;
using R = RemoteRole;
using F = Feature;

const PageSet& kAll = toolSet::all();
const RemoteRoleSet& kBoth = remoteRoles::all();
} // namespace

TEST(SetupFeatures, EnabledFeaturesOfToolsAndRoles)
{
    struct Case {
        const char* name;
        PageSet tools;
        RemoteRoleSet roles;
        FeatureSet expected;
    };
    // Control and host need the remote tool and the matching role together, so roles without it
    // enable nothing. Recordings needs only capture, although turning it on through
    // resolveFeatures() adds library as well.
    const Case cases[] = {
        {"all tools, both roles", kAll, kBoth, FeatureSet(kAllFeatures.begin(), kAllFeatures.end())},
        {"all tools, no roles", kAll, {}, {F::dictation, F::recordings, F::notes, F::health}},
        {"remote with control", {T::remote}, {R::control}, {F::control}},
        {"roles without the remote tool", {T::dictate}, kBoth, {F::dictation}},
        {"capture without library", {T::capture}, {}, {F::recordings}},
        {"storage alone", {T::storage}, {}, {F::health}},
        {"nothing", {}, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enabledFeatures(c.tools, c.roles), c.expected) << c.name;
}

TEST(SetupFeatures, ResolveTouchesOnlyFeaturesThatChanged)
{
    struct Case {
        const char* name;
        FeatureSet selection;
        PageSet tools;
        RemoteRoleSet roles;
        FeatureResolution expected;
    };
    // The choice is compared with what the incoming tools and roles already enable. Capture alone
    // enables recordings, so choosing recordings leaves library off; starting from dictate,
    // recordings is new and brings both tools, while dictate goes. Roles follow the choice only
    // when it holds a remote feature: host alone turns both roles into {host}, an empty choice
    // keeps both.
    const Case cases[] = {
        {"host alone from everything", {F::host}, kAll, kBoth, {{T::remote}, {R::host}}},
        {"no remote feature keeps the incoming roles",
         {F::dictation, F::health},
         {T::dictate},
         {R::control},
         {{T::dictate, T::activity, T::storage}, {R::control}}},
        {"recordings stays on with library off", {F::recordings}, {T::capture}, {}, {{T::capture}, {}}},
        {"recordings off removes capture and library",
         {F::dictation},
         {T::dictate, T::capture, T::library},
         {},
         {{T::dictate}, {}}},
        {"empty selection empties the tools", {}, kAll, kBoth, {{}, kBoth}},
        {"turning a feature on adds all its tools",
         {F::dictation, F::recordings, F::control},
         {T::dictate},
         {},
         {{T::capture, T::library, T::remote, T::dictate}, {R::control}}},
        {"a feature left out goes off", {F::recordings}, {T::dictate}, {}, {{T::capture, T::library}, {}}},
        {"both remote features", {F::control, F::host}, {}, {}, {{T::remote}, kBoth}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveFeatures(c.selection, c.tools, c.roles), c.expected) << c.name;
}

TEST(SetupFeatures, PermissionsInChecklistOrder)
{
    using P = MacPermission;
    struct Case {
        FeatureSet features;
        std::vector<MacPermission> expected;
    };
    // The expected lists are vectors, so order counts: screen, microphone, speech, accessibility,
    // with each permission listed once however many features are chosen.
    const Case cases[] = {
        {{F::dictation}, {P::microphone, P::speech, P::accessibility}},
        {{F::health}, {}},
        {{F::control}, {}},
        {{F::recordings, F::host}, {P::screen, P::microphone, P::accessibility}},
        {{F::notes}, {P::screen, P::microphone}},
        {FeatureSet(kAllFeatures.begin(), kAllFeatures.end()), {P::screen, P::microphone, P::speech, P::accessibility}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(featurePermissions(c.features), c.expected);
}

TEST(SetupFeatures, NamesGroupsAndRawValues)
{
    EXPECT_EQ(rawValue(FeatureGroup::create).toUpper(), "ON THIS COMPUTER");
    EXPECT_EQ(features(FeatureGroup::create), (std::vector{F::dictation, F::recordings, F::notes}));
    EXPECT_EQ(features(FeatureGroup::remote), (std::vector{F::control, F::host}));
    EXPECT_EQ(features(FeatureGroup::utilities), (std::vector{F::health}));
    for (auto f : kAllFeatures)
        EXPECT_EQ(feature(rawValue(f)), f);
    // Lookup matches the raw value exactly, including case, and gives an empty result otherwise;
    // remoteRoleNamed() below does the same.
    EXPECT_FALSE(feature("dictation"));
    EXPECT_EQ(feature("Meeting notes"), F::notes);
    EXPECT_EQ(suggestedFeatures(), (FeatureSet{F::dictation, F::recordings}));
    for (auto t : kAllPages)
        EXPECT_EQ(pageNamed(rawValue(t)), t);
    EXPECT_EQ(rawValue(T::library), "Library");
    EXPECT_EQ(remoteRoleNamed("Host"), R::host);
    EXPECT_FALSE(remoteRoleNamed("host"));
    // Every tool belongs to a feature; Remote to both remote ones.
    for (auto t : kAllPages) {
        // Counts the features whose tools include t. A page that no feature lists would give 0 and
        // fail here.
        int owners = 0;
        for (auto f : kAllFeatures)
            owners += pages(f).contains(t) ? 1 : 0;
        EXPECT_EQ(owners, t == T::remote ? 2 : 1) << rawValue(t).toStdString();
    }
}
