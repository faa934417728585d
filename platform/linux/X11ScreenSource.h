#pragma once

#include "platform/ScreenSource.h"

#include <mutex>

namespace molvik {

// The X11 screen: displays from RandR, pictures through shared memory (MIT-SHM)
// with the pointer from XFixes drawn in, and Damage to notice an unchanged
// screen. Every call opens its own connection to $DISPLAY, so readers on
// other threads never share one. With the Composite, Render and XFixes
// extensions a grabber redirects the top-level windows (automatically: the
// server still paints the screen) and puts back, from the windows beneath,
// what this process's windows cover; without them its pictures hold every
// window on the screen.
class X11ScreenSource final : public ScreenSource {
public:
    std::vector<ScreenDisplay> displays() override;
    QImage still(const QRect& pixels) override;
    std::unique_ptr<ScreenGrabber> grabber(const QRect& pixels, bool pointer, quint64 keptWindow) override;
    std::unique_ptr<ScreenGrabber> wholeGrabber(const QRect& pixels, bool pointer) override;
    bool hidesOwnWindows() const override;

private:
    mutable std::once_flag m_probed;
    mutable bool m_hides = false;
};

} // namespace molvik
