#include "account/QuenvarlinID.h"
#include "app/AppDelegate.h"
#include "app/Backends.h"
#include "app/Brand.h"
#include "app/Links.h"
#include "app/SingleInstance.h"
#include "app/SoftwareUpdates.h"
#include "app/pages/CapturePage.h"
#include "app/updates/FeedUpdater.h"
#include "platform/ActivationPolicy.h"
#include "platform/Folders.h"
#include "platform/Memory.h"
#include "platform/Symbols.h"
#include "remote/mac/signin/LoginWindowHost.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    molvik::memory::tuneAllocator();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The sign-in-screen role never starts the tray application.
    if (molvik::processRole(arguments) == molvik::ProcessRole::loginWindow)
        molvik::LoginWindowHost::run(argc, argv, molvik::LoginWindowHost::report(), molvik::signInScreenSystem);

    QLoggingCategory::setFilterRules(QStringLiteral("ai.quenvarlin.molvik.*.debug=false"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Molvik"));
    QApplication::setApplicationVersion(molvik::SoftwareUpdates::buildVersion());
    QApplication::setOrganizationDomain(QStringLiteral("quenvarlin.ai"));
    QApplication::setDesktopFileName(QStringLiteral("molvik"));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // One application per user: a later start hands its link (or, without
    // one, the request to show the window) to the running one and ends.
    const QList<QUrl> links = molvik::linkArguments(arguments.mid(1));
    molvik::SingleInstance instance(molvik::SingleInstance::defaultPath());
    if (instance.claim() == molvik::SingleInstance::Role::secondary) {
        switch (instance.handOff(links)) {
        case molvik::SingleInstance::HandOff::delivered:
            return 0;
        case molvik::SingleInstance::HandOff::tooLong:
            std::fputs("Molvik is running, but the link is too long to hand over.\n", stderr);
            return 1;
        case molvik::SingleInstance::HandOff::noAnswer:
            break;
        }
        std::fputs("Molvik is running but did not answer.\n", stderr);
        return 1;
    }

    // The font list, the brand's pictures, the symbol names and the Capture
    // preview's wallpaper are read and drawn on a pool thread while the
    // backends start (the font database is thread-safe); the window's first use waits only for what is left. Not
    // before the hand-off: a start that hands over ends at once, and the
    // task must not outlive its application.
    QThreadPool::globalInstance()->start([ratio = app.devicePixelRatio()] {
        QFontDatabase::families();
        molvik::Brand::logo();
        molvik::Brand::bird();
        molvik::Symbols::names();
        molvik::CapturePage::prepareWallpaper(ratio);
    });

    molvik::Backends backends;
    const molvik::Platform platform = backends.platform();
    instance.listen(*platform.clock);
    platform.activation->setPolicy(molvik::ActivationPolicy::Policy::accessory);
    molvik::memory::unloadIdleLibraries();

    // The one account object of the application, over the real keyring and browser.
    molvik::QuenvarlinID::installShared(platform);
    // The updater reads the feed this build names, if any.
    molvik::SoftwareUpdates updates(
        molvik::SoftwareUpdates::buildInfo(),
        [&platform](const QUrl& feed, const QByteArray& key) -> std::unique_ptr<molvik::SoftwareUpdater> {
            return std::make_unique<molvik::FeedUpdater>(*platform.clock, *platform.defaults, feed, key,
                                                         QVersionNumber::fromString(molvik::SoftwareUpdates::buildVersion()));
        },
        platform.activation);
    molvik::AppDelegate::Hooks hooks;
    hooks.refreshAccount = [] { return molvik::QuenvarlinID::shared().refresh(); };
    hooks.updatesAvailable = [&updates] { return updates.available(); };
    hooks.startUpdater = [&updates](bool enabled) { updates.start(enabled); };
    hooks.checkForUpdates = [&updates] { updates.check(); };
    molvik::AppDelegate delegate(platform, std::move(hooks));
    QObject::connect(&instance, &molvik::SingleInstance::received, &delegate, [&delegate](const QList<QUrl>& urls) {
        if (urls.isEmpty())
            delegate.reopen();
        else
            delegate.openURLs(urls);
    });
    if (!links.isEmpty())
        delegate.openURLs(links);
    QTimer::singleShot(0, &delegate, &molvik::AppDelegate::applicationDidFinishLaunching);
    const int code = app.exec();
    molvik::memory::keepIdleLibraries();
    return code;
}
