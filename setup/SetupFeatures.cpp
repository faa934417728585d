/*
 * Maps the features a user can pick in setup to the pages, remote roles and permissions behind
 * them, and back again. The lookups by feature are plain switches; pages() and role() are the two
 * that the rest builds on. enabledFeatures() uses them to read a selection out of stored pages and
 * roles, and resolveFeatures() goes the other way, comparing a new selection with that reading and
 * changing the pages to match. Nothing here keeps state between calls except the constant
 * suggested set.
 */
#include "setup/SetupFeatures.h"

#include "platform/HoldKey.h"
#include "platform/Look.h"

namespace molvik {

// The text is also the key that feature() matches against, so rewording one makes strings holding
// the old wording stop resolving.
QString rawValue(Feature feature)
{
    switch (feature) {
    case Feature::dictation: return QStringLiteral("Dictation");
    case Feature::recordings: return QStringLiteral("Recordings");
    case Feature::notes: return QStringLiteral("Meeting notes");
    case Feature::control: return QStringLiteral("Connect to other computers");
    case Feature::host: return QStringLiteral("Let me connect to this computer");
    case Feature::health: return QStringLiteral("Computer health");
    }
    // Reached only by a value outside the listed cases; without a default label, compilers can
    // warn when a new enumerator is left out.
    return {};
}

// The match is exact and case-sensitive: "Dictation" gives Feature::dictation, while "dictation"
// gives nullopt.
std::optional<Feature> feature(const QString& raw)
{
    for (auto f : kAllFeatures)
        if (rawValue(f) == raw)
            return f;
    return std::nullopt;
}

FeatureGroup group(Feature feature)
{
    switch (feature) {
    case Feature::dictation:
    case Feature::recordings:
    case Feature::notes: return FeatureGroup::create;
    case Feature::control:
    case Feature::host: return FeatureGroup::remote;
    case Feature::health: return FeatureGroup::utilities;
    }
    return FeatureGroup::create;
}

// Control and host share Page::remote, so the page alone can't tell them apart; role() supplies
// the difference.
PageSet pages(Feature feature)
{
    switch (feature) {
    case Feature::dictation: return {Page::dictate};
    case Feature::recordings: return {Page::capture, Page::library};
    case Feature::notes: return {Page::notes};
    case Feature::control:
    case Feature::host: return {Page::remote};
    case Feature::health: return {Page::activity, Page::storage};
    }
    return {};
}

// An empty result means that pages alone decide whether the feature is on.
std::optional<RemoteRole> role(Feature feature)
{
    switch (feature) {
    case Feature::control: return RemoteRole::control;
    case Feature::host: return RemoteRole::host;
    default: return std::nullopt;
    }
}

QString icon(Feature feature)
{
    switch (feature) {
    case Feature::dictation: return QStringLiteral("waveform");
    case Feature::recordings: return QStringLiteral("record.circle");
    case Feature::notes: return QStringLiteral("note.text");
    case Feature::control: return QStringLiteral("macbook.and.iphone");
    case Feature::host: return QStringLiteral("display.and.arrow.down");
    case Feature::health: return QStringLiteral("waveform.path.ecg");
    }
    return {};
}

QColor iconColor(Feature feature)
{
    switch (feature) {
    case Feature::dictation: return look::coral();
    case Feature::recordings: return look::pink();
    case Feature::notes: return look::purple();
    case Feature::control:
    case Feature::host: return look::mint();
    case Feature::health: return look::orange();
    }
    return Qt::white;
}

QString description(Feature feature)
{
    switch (feature) {
    case Feature::dictation: return QStringLiteral("Hold %1 and speak to type in any app").arg(holdKeyLabel());
    case Feature::recordings: return QStringLiteral("Record your screen, then edit and share a link");
    case Feature::notes: return QStringLiteral("Record meetings and find decisions");
    case Feature::control: return QStringLiteral("Use this computer to control your other computers");
    case Feature::host: return QStringLiteral("Reach this computer from your other devices");
    case Feature::health: return QStringLiteral("Check what keeps this computer busy and what fills its disk");
    }
    return {};
}

QString rawValue(FeatureGroup group)
{
    switch (group) {
    case FeatureGroup::create: return QStringLiteral("On this computer");
    case FeatureGroup::remote: return QStringLiteral("Remote control");
    case FeatureGroup::utilities: return QStringLiteral("Utilities");
    }
    return {};
}

// Keeps the order of kAllFeatures. The parameter is called g because the name group would hide the
// function called in the loop.
std::vector<Feature> features(FeatureGroup g)
{
    std::vector<Feature> out;
    for (auto f : kAllFeatures)
        if (group(f) == g)
            out.push_back(f);
    return out;
}

const FeatureSet& suggestedFeatures()
{
    static const FeatureSet suggested{Feature::dictation, Feature::recordings};
    return suggested;
}

// One page is enough: with only Page::library in tools, recordings counts as on.
FeatureSet enabledFeatures(const PageSet& tools, const RemoteRoleSet& roles)
{
    FeatureSet out;
    for (auto f : kAllFeatures) {
        bool on = false;
        for (auto tool : pages(f))
            on = on || tools.contains(tool);
        // A role can only narrow the result: Page::remote with just the host role turns host on
        // and leaves control off.
        if (const auto r = role(f))
            on = on && roles.contains(*r);
        if (on)
            out.insert(f);
    }
    return out;
}

FeatureResolution resolveFeatures(const FeatureSet& selection, const PageSet& tools, const RemoteRoleSet& roles)
{
    const FeatureSet before = enabledFeatures(tools, roles);
    PageSet result = tools;
    // Control and host are left out because dropping one here would erase the page the other still
    // needs.
    for (auto f : {Feature::dictation, Feature::recordings, Feature::notes, Feature::health}) {
        const bool was = before.contains(f);
        const bool now = selection.contains(f);
        // An unchanged feature keeps its pages as they were, so recordings with only Page::library
        // doesn't gain Page::capture.
        if (was == now)
            continue;
        for (auto tool : pages(f)) {
            if (now)
                result.insert(tool);
            else
                result.erase(tool);
        }
    }
    // Roles are rebuilt from the selection alone, and Page::remote stays while at least one is
    // chosen.
    RemoteRoleSet newRoles;
    if (selection.contains(Feature::control))
        newRoles.insert(RemoteRole::control);
    if (selection.contains(Feature::host))
        newRoles.insert(RemoteRole::host);
    if (newRoles.empty())
        result.erase(Page::remote);
    else
        result.insert(Page::remote);
    // With no remote feature selected the old roles are returned, not an empty set. They have no
    // effect while Page::remote is absent: roles holding host still read as host off in
    // enabledFeatures().
    return {result, newRoles.empty() ? roles : newRoles};
}

// Walks the permissions rather than the features, so one needed by several features is listed
// once, in kAllPermissions order. Dictation alone gives microphone, speech and accessibility;
// health alone gives an empty list.
std::vector<MacPermission> featurePermissions(const FeatureSet& features)
{
    auto any = [&](std::initializer_list<Feature> list) {
        for (auto f : list)
            if (features.contains(f))
                return true;
        return false;
    };
    std::vector<MacPermission> out;
    for (auto p : kAllPermissions) {
        bool asked = false;
        switch (p) {
        case MacPermission::screen: asked = any({Feature::recordings, Feature::notes, Feature::host}); break;
        case MacPermission::microphone: asked = any({Feature::dictation, Feature::recordings, Feature::notes}); break;
        // No feature asks for the camera, nor for notifications below, so neither appears in the
        // result.
        case MacPermission::camera: asked = false; break;
        case MacPermission::speech: asked = any({Feature::dictation}); break;
        case MacPermission::accessibility: asked = any({Feature::dictation, Feature::host}); break;
        case MacPermission::notifications: asked = false; break;
        }
        if (asked)
            out.push_back(p);
    }
    return out;
}

} // namespace molvik
