#pragma once

#include <QString>

#include <array>
#include <optional>

namespace molvik {

// Where a permission stands, as the checklist shows it.
enum class AccessStatus { checking, requestable, settings, restricted, restart, allowed };

// The six permissions the tools need, in checklist order. Capture code also
// throws a value of this type to name the permission it found missing; its
// message is errorDescription().
enum class MacPermission { screen, microphone, camera, speech, accessibility, notifications };

inline constexpr std::array<MacPermission, 6> kAllPermissions{
    MacPermission::screen,        MacPermission::microphone,    MacPermission::camera,
    MacPermission::speech,        MacPermission::accessibility, MacPermission::notifications,
};

QString rawName(MacPermission permission);
QString rawName(AccessStatus status);
std::optional<MacPermission> macPermission(const QString& raw);

// The row title of the checklist.
QString permissionTitle(MacPermission permission);
// Screen and accessibility: the lists a user drags the application into.
// Their state is never requestable, so granting them ends in the settings.
bool acceptsAppDrop(MacPermission permission);
// The desktop settings page that governs the permission, as the user finds it
// ("Sound"); empty where no settings page can grant it on this system.
QString settingsPlace(MacPermission permission);
// The sentence a tool shows when it meets the permission refused.
QString errorDescription(MacPermission permission);
// The guidance shown when the permission's settings page could not be opened.
QString settingsMessage(MacPermission permission);

} // namespace molvik
