#include "app/MenuBarIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

namespace molvik::menubar {

namespace {

QIcon renderSvg(const QString& resource, QSize base)
{
    QSvgRenderer renderer(resource);
    if (!renderer.isValid())
        return {};
    QIcon icon;
    // Tray hosts ask for a range of sizes; give them crisp ones.
    for (int scale : {1, 2, 3}) {
        QPixmap pixmap(base * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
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
    static const QIcon icon = renderSvg(QStringLiteral(":/molvik/tray/bird.svg"), QSize(22, 18));
    return icon;
}

QIcon image(MenuBarIcon kind)
{
    const QString symbol = symbolName(kind);
    if (symbol.isEmpty())
        return bird();
    QIcon icon = renderSvg(QStringLiteral(":/molvik/tray/%1.svg").arg(symbol), QSize(16, 16));
    return icon.isNull() ? bird() : icon;
}

void apply(MenuBarIcon kind, QSystemTrayIcon& tray)
{
    tray.setIcon(image(kind));
    tray.setToolTip(toolTip(kind));
}

MenuBarIcon choose(const IconInput& input)
{
    if (input.recording)
        return MenuBarIcon::recording;
    if (input.meetingClockStarted)
        return input.meetingPaused ? MenuBarIcon::meetingPaused : MenuBarIcon::meetingNotes;
    if (input.dictationPanelVisible && !input.dictationIdle)
        return MenuBarIcon::dictating;
    return MenuBarIcon::idle;
}

} // namespace molvik::menubar
