#pragma once

#include "platform/Page.h"
#include "setup/MacPermission.h"

#include <QColor>
#include <QString>

#include <array>
#include <optional>
#include <set>
#include <vector>

namespace molvik {

// What the setup wizard offers instead of the seven tools.
enum class Feature { dictation, recordings, notes, control, host, health };
// The sections the features are listed under.
enum class FeatureGroup { create, remote, utilities };

using FeatureSet = std::set<Feature>;

inline constexpr std::array<Feature, 6> kAllFeatures{
    Feature::dictation, Feature::recordings, Feature::notes, Feature::control, Feature::host, Feature::health,
};
inline constexpr std::array<FeatureGroup, 3> kAllFeatureGroups{
    FeatureGroup::create, FeatureGroup::remote, FeatureGroup::utilities,
};

// The title the user sees, also the raw value: "Dictation", "Recordings", …
QString rawValue(Feature feature);
std::optional<Feature> feature(const QString& raw);
FeatureGroup group(Feature feature);
// The tools the feature stands for.
PageSet pages(Feature feature);
std::optional<RemoteRole> role(Feature feature);
// A symbol name ("waveform", "record.circle", …).
QString icon(Feature feature);
QColor iconColor(Feature feature);
QString description(Feature feature);

// The section heading, also the raw value: "On this computer", "Remote control", "Utilities".
QString rawValue(FeatureGroup group);
// The group's features in declaration order.
std::vector<Feature> features(FeatureGroup group);

// The preselection of a fresh first run: Dictation and Recordings.
const FeatureSet& suggestedFeatures();

// The features that count as on: any one of a feature's tools is on, and
// for the two remote features their role is on as well.
FeatureSet enabledFeatures(const PageSet& tools, const RemoteRoleSet& roles);

struct FeatureResolution {
    PageSet tools;
    RemoteRoleSet roles;
    bool operator==(const FeatureResolution&) const = default;
};

// The tools and roles that result when a selection is applied. Only
// features whose state changed touch the tools; with no remote feature
// chosen the Remote tool goes off and the incoming roles stay as they were.
FeatureResolution resolveFeatures(const FeatureSet& selection, const PageSet& tools, const RemoteRoleSet& roles);

// The permissions the chosen features will ask for, in checklist order.
std::vector<MacPermission> featurePermissions(const FeatureSet& features);

} // namespace molvik
