#pragma once

#include "platform/ScreenSource.h"

namespace molvik {

// The X11 screen: displays from RandR, pictures through shared memory (MIT-SHM)
// with the pointer from XFixes drawn in, and Damage to notice an unchanged
// screen. Every call opens its own connection to $DISPLAY, so readers on
// other threads never share one. A root-window picture holds every mapped
// window: X11 cannot leave out one application's windows.
class X11ScreenSource final : public ScreenSource {
public:
    std::vector<ScreenDisplay> displays() override;
    QImage still(const QRect& pixels) override;
    std::unique_ptr<ScreenGrabber> grabber(const QRect& pixels, bool pointer) override;
    bool hidesOwnWindows() const override { return false; }
};

} // namespace molvik
