#pragma once

#include "platform/ScreenSource.h"

#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace molvik {

class UserDefaults;

// One display of this computer as a remote session shares it. Bounds are in
// the screen's pixels, where input is posted too.
struct RemoteDisplayTarget {
    quint32 id = 0;
    QRectF bounds;
    // id, vendor, model and serial in decimal joined by "-": the stored form
    // of the shared-display choice.
    QString identity;
    bool primary = false;

    bool operator==(const RemoteDisplayTarget&) const = default;

    static QString identityOf(const ScreenDisplay& display);
    static RemoteDisplayTarget of(const ScreenDisplay& display);
    // Whether the display is still there as it was: same id, role as main
    // display, awake, not mirrored away, same bounds and identity.
    bool isCurrent(const std::vector<ScreenDisplay>& displays) const;
    // The picture's size for a display of a size in points at a scale:
    // at most about 1920² pixels, no side above 2304, never more than the
    // display has, both sides even and at least 2.
    static QSize captureSize(QSizeF points, double scale);
    QSize captureSize() const { return captureSize(bounds.size(), 1.0); }
};

// The displays that can be shared, the stored choice and its labels.
struct RemoteDisplaySelection {
    static constexpr const char* kChoiceKey = "remote.sharedDisplay";

    struct Screen {
        RemoteDisplayTarget target;
        QString name;
        bool operator==(const Screen&) const = default;
    };

    // In the screen's order; of a mirrored group only the main display.
    static std::vector<Screen> screens(const std::vector<ScreenDisplay>& displays);
    // The one screen an identity names (the main one for ""); none when
    // none or several match.
    static std::optional<RemoteDisplayTarget> resolve(const QString& identity, const std::vector<Screen>& screens);
    static std::optional<RemoteDisplayTarget> mainTarget(const std::vector<ScreenDisplay>& displays);
    // Whether the chosen display is there and current.
    static bool available(const QString& choice, const std::vector<ScreenDisplay>& displays);
    static QString label(const QString& identity, const std::vector<Screen>& screens);
    // The stored choice; "" when missing.
    static QString choice(const UserDefaults& defaults);
};

} // namespace molvik
