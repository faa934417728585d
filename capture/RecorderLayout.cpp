/*
 * Works out where the recording strip and its camera square go on a screen, in global logical
 * pixels. Session screens are turned into plain LayoutScreen values, and the three-argument
 * current() does all the geometry on those, so it needs no live QScreen. The other current() and
 * spotFor() both end there, which keeps the camera bubble's place in step with the strip.
 */
#include "capture/RecorderLayout.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace molvik {

std::optional<RecorderLayout> RecorderLayout::current(const std::vector<LayoutScreen>& screens,
                                                      std::optional<LayoutScreen> screen, bool video)
{
    // A laptop's panel always carries the strip, whichever display records.
    const auto builtIn = std::find_if(screens.begin(), screens.end(), [](const LayoutScreen& s) { return s.builtIn; });
    if (builtIn != screens.end())
        screen = *builtIn;
    else if (!screen && !screens.empty())
        screen = screens.front();
    if (!screen)
        return std::nullopt;

    const QRectF& f = screen->frame;
    const QRectF& v = screen->visibleFrame;
    double centre = f.center().x();
    // Centres on the gap between the two areas only if both have a size and don't touch or
    // overlap: areas ending at 860 and starting at 1060 give 960. layoutScreen() leaves them
    // unset, so its screens use the frame's centre.
    if (screen->leftArea && screen->rightArea && !screen->leftArea->isEmpty() && !screen->rightArea->isEmpty() &&
        screen->leftArea->right() < screen->rightArea->left())
        centre = (screen->leftArea->right() + screen->rightArea->left()) / 2;

    const QSizeF size = video ? kTall : kCompact;
    // On a 1920 wide screen at 0,0 with a 30 high top panel, the compact strip lands at x 960 -
    // 171 = 789, y 32.
    const double topLine = std::max(v.top(), f.top() + std::max(screen->safeTop, 0.0)) + 2;
    // The left clamp comes last: a strip wider than the visible frame keeps
    // its left edge inside it.
    const double x = std::max(v.left(), std::min(v.right() - size.width(), centre - size.width() / 2));
    const double y = std::min(v.bottom() - size.height(), topLine);
    RecorderLayout layout;
    layout.frame = QRectF(QPointF(x, y), size);
    layout.cameraSpot = QRectF(layout.frame.center().x() - kSpot / 2, layout.frame.top() + 10, kSpot, kSpot);
    return layout;
}

std::optional<RecorderLayout> RecorderLayout::current(std::optional<LayoutScreen> screen, bool video)
{
    return current(layoutScreens(), std::move(screen), video);
}

std::optional<QRectF> RecorderLayout::spotFor(const ScreenDisplay& display)
{
    // A scale of zero or less counts as 1, so the division below stays defined.
    const double scale = display.scale > 0 ? display.scale : 1.0;
    LayoutScreen screen;
    screen.frame = QRectF(QPointF(display.pixels.topLeft()) / scale, display.size());
    screen.visibleFrame = screen.frame;
    screen.builtIn = builtInOutput(display.name);
    // The session's own screen knows its panels.
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == display.name)
            screen = layoutScreen(*s);
    }
    // A built-in panel in the session still takes precedence over this screen.
    const std::optional<RecorderLayout> layout = current(screen, true);
    return layout ? std::optional<QRectF>(layout->cameraSpot) : std::nullopt;
}

bool builtInOutput(const QString& name)
{
    // Only the start of the name counts: "eDP-1" matches, "DP-1" does not.
    for (const char* prefix : {"eDP", "LVDS", "DSI"}) {
        if (name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

LayoutScreen layoutScreen(const QScreen& screen)
{
    LayoutScreen s;
    s.frame = screen.geometry();
    s.visibleFrame = screen.availableGeometry();
    s.builtIn = builtInOutput(screen.name());
    return s;
}

std::vector<LayoutScreen> layoutScreens()
{
    std::vector<LayoutScreen> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    // Goes first because current() falls back to the front screen.
    if (primary)
        screens.push_back(layoutScreen(*primary));
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            screens.push_back(layoutScreen(*screen));
    }
    return screens;
}

} // namespace molvik
