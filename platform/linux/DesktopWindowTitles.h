#pragma once

#include "platform/WindowTitles.h"
#include "platform/linux/AtSpiTextFields.h"
#include "platform/linux/X11DesktopApps.h"

#include <QByteArray>
#include <QString>

#include <mutex>

namespace molvik {

// Window titles from the X11 window manager's list (EWMH), and from the
// accessibility bus where the list gives none. Each reader keeps its own
// connections, apart from the ones the main thread uses.
class DesktopWindowTitles final : public WindowTitles {
public:
    // How long the accessibility bus may take to answer for an application
    // and for each of its frames.
    static constexpr int kApplicationTimeoutMs = 120;
    static constexpr int kFrameTimeoutMs = 50;

    // display: the X11 display name, empty for $DISPLAY; sessionBus: the Qt
    // D-Bus connection that names the accessibility bus, empty for the
    // session bus.
    explicit DesktopWindowTitles(QByteArray display = {}, QString sessionBus = {});

    std::optional<std::vector<Window>> windows() override;
    bool accessible() override;
    std::vector<QString> accessibleTitles(qint32 pid, int most) override;

private:
    X11DesktopApps m_desktop;
    std::mutex m_busLock; // the bus's caches are not shared between threads
    AtSpiTextFields m_bus;
};

} // namespace molvik
