/*
 * Turns the application's activity into a tray icon and tooltip. choose() reduces the input flags
 * to one kind by a fixed priority, and apply() puts that kind's image and text on the tray. Images
 * are painted here at several scales, with the bird standing in where no symbol can be drawn.
 */
#include "app/MenuBarIcon.h"

#include "app/Brand.h"
#include "platform/Symbols.h"

#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace molvik::menubar {

namespace {

// Light on the dark tray, as the bird and the symbols of the status item.
const QColor kTrayInk(0xf2, 0xf2, 0xf2);

// Tray hosts ask for a range of sizes; give them crisp ones.
template <typename Draw> QIcon atScales(QSize base, Draw draw)
{
    QIcon icon;
    for (int scale : {1, 2, 3}) {
        // Each scale gets its own pixmap: a 16 by 16 base yields 16, 32 and 48 pixels. A new
        // pixmap's content is undefined, hence the transparent fill.
        QPixmap pixmap(base * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter, scale);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QString label(MenuBarIcon kind)
{
    switch (kind) {
    case MenuBarIcon::idle:
        return QStringLiteral("Molvik");
    case MenuBarIcon::recording:
        return QStringLiteral("Molvik · Recording");
    case MenuBarIcon::meetingNotes:
        return QStringLiteral("Molvik · Taking meeting notes");
    case MenuBarIcon::meetingPaused:
        return QStringLiteral("Molvik · Meeting paused");
    case MenuBarIcon::dictating:
        return QStringLiteral("Molvik · Dictating");
    }
    return QStringLiteral("Molvik");
}

QString symbolName(MenuBarIcon kind)
{
    switch (kind) {
    case MenuBarIcon::idle:
        return {};
    case MenuBarIcon::recording:
    case MenuBarIcon::meetingNotes:
        return QStringLiteral("stop.circle.fill");
    case MenuBarIcon::meetingPaused:
        return QStringLiteral("pause.circle.fill");
    case MenuBarIcon::dictating:
        return QStringLiteral("waveform.circle.fill");
    }
    return {};
}

QString toolTip(MenuBarIcon kind)
{
    return label(kind) + QStringLiteral(" · Click for quick actions");
}

const QIcon& bird()
{
    // Painted on the first call and not at program start, because a QPixmap needs the running GUI
    // application.
    static const QIcon icon = atScales(QSize(22, 18), [](QPainter& painter, int scale) {
        painter.scale(scale, scale);
        painter.fillPath(Brand::birdPath(), kTrayInk);
    });
    return icon;
}

QIcon image(MenuBarIcon kind)
{
    const QString symbol = symbolName(kind);
    // The idle kind's empty name is no symbol either.
    if (!Symbols::has(symbol))
        return bird();
    // The symbol is requested at its final pixel size, so the painter stays unscaled, unlike in
    // bird().
    return atScales(QSize(16, 16), [&symbol](QPainter& painter, int scale) {
        painter.drawPixmap(QPoint(0, 0), Symbols::pixmap(symbol, 16 * scale, kTrayInk, 1.0));
    });
}

void apply(MenuBarIcon kind, QSystemTrayIcon& tray)
{
    tray.setIcon(image(kind));
    tray.setToolTip(toolTip(kind));
}

MenuBarIcon choose(const IconInput& input)
{
    // The order of the tests is the priority: recording during a paused meeting still shows
    // recording.
    if (input.recording)
        return MenuBarIcon::recording;
    if (input.meetingClockStarted)
        return input.meetingPaused ? MenuBarIcon::meetingPaused : MenuBarIcon::meetingNotes;
    // A visible panel that is idle falls through to the idle icon.
    if (input.dictationPanelVisible && !input.dictationIdle)
        return MenuBarIcon::dictating;
    return MenuBarIcon::idle;
}

} // namespace molvik::menubar
