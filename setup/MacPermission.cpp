/*
 * Maps permissions and their states to stable identifiers, titles, settings pages and guidance
 * sentences. These are pure functions over the enums with no shared state, so they may be called
 * in any order. The longer texts build on the shorter answers: settingsMessage() asks
 * settingsPlace() for a page and falls back to errorDescription() where there is none.
 */
#include "setup/MacPermission.h"

namespace molvik {

QString rawName(MacPermission permission)
{
    switch (permission) {
    case MacPermission::screen: return QStringLiteral("screen");
    case MacPermission::microphone: return QStringLiteral("microphone");
    case MacPermission::camera: return QStringLiteral("camera");
    case MacPermission::speech: return QStringLiteral("speech");
    case MacPermission::accessibility: return QStringLiteral("accessibility");
    case MacPermission::notifications: return QStringLiteral("notifications");
    }
    // The switch has no default, so a compiler can warn when an enumerator is added without a
    // case. This line is reached only by a value outside the enum and gives an empty string.
    return {};
}

QString rawName(AccessStatus status)
{
    switch (status) {
    case AccessStatus::checking: return QStringLiteral("checking");
    case AccessStatus::requestable: return QStringLiteral("requestable");
    case AccessStatus::settings: return QStringLiteral("settings");
    case AccessStatus::restricted: return QStringLiteral("restricted");
    case AccessStatus::restart: return QStringLiteral("restart");
    case AccessStatus::allowed: return QStringLiteral("allowed");
    }
    return {};
}

std::optional<MacPermission> macPermission(const QString& raw)
{
    // The lookup runs rawName() backwards over the list, so both directions share one table. The
    // match is exact and case-sensitive: "camera" is found, "Camera" is not. A new permission must
    // also join kAllPermissions, or its name could be written but not read back.
    for (auto p : kAllPermissions)
        if (rawName(p) == raw)
            return p;
    return std::nullopt;
}

QString permissionTitle(MacPermission permission)
{
    switch (permission) {
    case MacPermission::screen: return QStringLiteral("Screen & System Audio Recording");
    case MacPermission::microphone: return QStringLiteral("Microphone");
    case MacPermission::camera: return QStringLiteral("Camera");
    case MacPermission::speech: return QStringLiteral("Speech Recognition");
    case MacPermission::accessibility: return QStringLiteral("Accessibility");
    case MacPermission::notifications: return QStringLiteral("Notifications");
    }
    return {};
}

bool acceptsAppDrop(MacPermission permission)
{
    return permission == MacPermission::screen || permission == MacPermission::accessibility;
}

// On this system screen capture, cameras and the speech helper are not
// granted in any settings page: they depend on the session, the devices and
// the installation, so their sentences say what to do instead.
QString settingsPlace(MacPermission permission)
{
    switch (permission) {
    case MacPermission::microphone: return QStringLiteral("Sound");
    case MacPermission::accessibility: return QStringLiteral("Accessibility");
    case MacPermission::notifications: return QStringLiteral("Notifications");
    // These share one empty answer on purpose: callers test for it and show the errorDescription()
    // sentence in place of a page name.
    case MacPermission::screen:
    case MacPermission::camera:
    case MacPermission::speech: return {};
    }
    return {};
}

QString errorDescription(MacPermission permission)
{
    switch (permission) {
    case MacPermission::screen:
        return QStringLiteral("Molvik records the screen through X11: sign in to an X11 session to use it.");
    case MacPermission::microphone:
        return QStringLiteral("Connect a microphone and choose it as the input in Settings → Sound.");
    case MacPermission::camera:
        return QStringLiteral("Connect a camera and make sure your user may use it (the video group).");
    case MacPermission::speech:
        return QStringLiteral("Install the speech helper molvik-speech beside Molvik or on your PATH.");
    case MacPermission::accessibility:
        return QStringLiteral(
            "Turn on assistive technologies in Settings → Accessibility and sign in to an X11 session.");
    case MacPermission::notifications:
        return QStringLiteral("Molvik needs a notification service: use a desktop that shows notifications.");
    }
    return {};
}

QString settingsMessage(MacPermission permission)
{
    const QString place = settingsPlace(permission);
    // For the microphone the place is "Sound" and the result is "Open Settings → Sound."; for the
    // camera the place is empty, so the sentence about connecting one is returned.
    if (place.isEmpty())
        return errorDescription(permission);
    return QStringLiteral("Open Settings → ") + place + QLatin1Char('.');
}

} // namespace molvik
