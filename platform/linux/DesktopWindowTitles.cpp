/*
 * Joins two readers behind one interface: windows() converts the X11 list, and the other two
 * methods query the accessibility bus under a shared lock.
 */
#include "platform/linux/DesktopWindowTitles.h"

namespace molvik {

DesktopWindowTitles::DesktopWindowTitles(QByteArray display, QString sessionBus)
    : m_desktop(std::move(display)), m_bus(std::move(sessionBus))
{
}

std::optional<std::vector<WindowTitles::Window>> DesktopWindowTitles::windows()
{
    const auto listed = m_desktop.titledWindows();
    // An unreadable list stays distinct from an empty one, which gives an empty vector.
    if (!listed)
        return std::nullopt;
    std::vector<Window> found;
    found.reserve(listed->size());
    for (const X11DesktopApps::TitledWindow& window : *listed)
        found.push_back(Window{window.pid, window.title});
    return found;
}

bool DesktopWindowTitles::accessible()
{
    const std::lock_guard guard(m_busLock);
    return m_bus.available();
}

std::vector<QString> DesktopWindowTitles::accessibleTitles(qint32 pid, int most)
{
    // Held for the whole query, so a second caller waits until the first has its names.
    const std::lock_guard guard(m_busLock);
    return m_bus.frameNames(pid, most, kApplicationTimeoutMs, kFrameTimeoutMs);
}

} // namespace molvik
