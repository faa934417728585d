#include "app/AppDelegate.h"
#include "app/Backends.h"
#include "platform/ActivationPolicy.h"
#include "platform/Folders.h"
#include "remote/mac/LoginWindowHost.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The sign-in-screen role never starts the tray application.
    if (molvik::processRole(arguments) == molvik::ProcessRole::loginWindow)
        molvik::LoginWindowHost::run(molvik::LoginWindowHost::report(molvik::AppFolders::fromEnvironment()));

    QLoggingCategory::setFilterRules(QStringLiteral("ai.quenvarlin.molvik.*.debug=false"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Molvik"));
    QApplication::setOrganizationDomain(QStringLiteral("quenvarlin.ai"));
    QApplication::setDesktopFileName(QStringLiteral("molvik"));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    molvik::Backends backends;
    const molvik::Platform platform = backends.platform();
    platform.activation->setPolicy(molvik::ActivationPolicy::Policy::accessory);

    molvik::AppDelegate delegate(platform);
    QTimer::singleShot(0, &delegate, &molvik::AppDelegate::applicationDidFinishLaunching);
    return app.exec();
}
