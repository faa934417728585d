/*
 * Gathers two ways to quit, the tray menu's entry and the platform's termination requests, into
 * the one signal quitRequested; the menu exists from construction, the icon only after start().
 */
#include "app/TrayShell.h"

#include "platform/Termination.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace molvik {

TrayShell::TrayShell(const Platform& platform, QObject* parent)
    : QObject(parent), m_platform(platform), m_menu(std::make_unique<QMenu>())
{
    QAction* quit = m_menu->addAction(tr("Quit Molvik"));
    connect(quit, &QAction::triggered, this, &TrayShell::quitRequested);
    if (m_platform.termination)
        connect(m_platform.termination, &TerminationRequests::requested, this, &TrayShell::quitRequested);
}

TrayShell::~TrayShell() = default;

void TrayShell::start()
{
    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/molvik/tray.svg")), this);
    m_tray->setToolTip(QStringLiteral("Molvik"));
    // The icon does not take ownership of the menu; m_menu does.
    m_tray->setContextMenu(m_menu.get());
    m_tray->show();
}

} // namespace molvik
