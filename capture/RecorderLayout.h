#pragma once

#include "platform/ScreenSource.h"

#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QScreen;

namespace molvik {

// A screen as the recording controls place themselves on it, in global
// coordinates (logical pixels, y downwards).
struct LayoutScreen {
    QRectF frame;
    // The frame without panels and docks.
    QRectF visibleFrame;
    // The built-in panel of a laptop.
    bool builtIn = false;
    // Space at the top that content must not use; 0 on most screens.
    double safeTop = 0;
    // The strips left and right of a camera housing at the top, if any.
    std::optional<QRectF> leftArea;
    std::optional<QRectF> rightArea;
    bool operator==(const LayoutScreen&) const = default;
};

// Where the recording controls stand on a screen, and the square inside them
// where the camera picture belongs.
struct RecorderLayout {
    static constexpr QSizeF kCompact{342, 56};
    static constexpr QSizeF kTall{346, 212};
    static constexpr double kSpot = 144;

    QRectF frame;
    // 144 × 144, centred horizontally, its top 10 below the frame's top.
    QRectF cameraSpot;
    bool operator==(const RecorderLayout&) const = default;

    // The layout on the first built-in screen of screens, else on screen,
    // else on the main screen (the first of screens); none without any.
    // video: the tall strip with the camera area.
    static std::optional<RecorderLayout> current(const std::vector<LayoutScreen>& screens,
                                                 std::optional<LayoutScreen> screen, bool video);
    // The same over the screens of this session.
    static std::optional<RecorderLayout> current(std::optional<LayoutScreen> screen, bool video);
    // Where the camera bubble of a recording of the display belongs: the
    // tall strip's camera spot.
    static std::optional<QRectF> spotFor(const ScreenDisplay& display);
};

// Whether an output name is a laptop's own panel (eDP, LVDS, DSI).
bool builtInOutput(const QString& name);
LayoutScreen layoutScreen(const QScreen& screen);
// The screens of this session, the primary one first.
std::vector<LayoutScreen> layoutScreens();

} // namespace molvik
