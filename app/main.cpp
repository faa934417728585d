#include "app/Backends.h"
#include "app/TrayShell.h"

#include <QApplication>
#include <QLoggingCategory>

int main(int argc, char** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("ai.quenvarlin.molvik.*.debug=false"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Molvik"));
    QApplication::setOrganizationDomain(QStringLiteral("quenvarlin.ai"));
    QApplication::setDesktopFileName(QStringLiteral("molvik"));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    molvik::Backends backends;
    molvik::TrayShell shell(backends.platform());
    QObject::connect(&shell, &molvik::TrayShell::quitRequested, &app, &QApplication::quit, Qt::QueuedConnection);
    shell.start();
    return app.exec();
}
