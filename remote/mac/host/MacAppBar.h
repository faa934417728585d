#pragma once

#include "remote/protocol/RemoteApps.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace molvik {

class DesktopApps;

// This computer's side of a viewer's app bar: which of the apps it can
// open, their icons and opening them, from a fixed table of desktop-entry
// ids per app (the first one installed wins). It keeps no state: it asks
// the desktop each time. The peer's app byte only ever picks a row of the
// table. Main thread only.
class MacAppBar {
public:
    explicit MacAppBar(DesktopApps& desktop) : m_desktop(desktop) {}

    // The desktop entries that stand for an app here, in order of preference;
    // none for an app that has no counterpart on this system.
    static QStringList entries(remote::RemoteApp app);

    // The apps present, in the order of the catalogue.
    std::vector<remote::RemoteApp> installed() const;
    // The app's icon drawn at 64 × 64 as premultiplied RGBA (16384 bytes).
    std::optional<QByteArray> icon(remote::RemoteApp app) const;
    // Starts the app; completed runs once, on a later turn of the main
    // thread, with whether it started.
    void open(remote::RemoteApp app, std::function<void(bool)> completed) const;

    // Serves the model's host hooks from this computer while allowed()
    // holds (the shared display can open apps); otherwise the hooks list
    // nothing, give no icon and fail.
    void serve(remote::RemoteApps& model, std::function<bool()> allowed) const;

    // An icon of a theme name or a file drawn as the app bar takes it; none
    // when nothing can be drawn.
    static std::optional<QByteArray> draw(const QString& icon);

private:
    std::optional<QString> entry(remote::RemoteApp app) const;

    DesktopApps& m_desktop;
};

} // namespace molvik
