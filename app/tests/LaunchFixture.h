#pragma once

#include "app/AppDelegate.h"
#include "app/Studio.h"
#include "setup/PermissionSource.h"
#include "testsupport/FakePlatform.h"

#include <QCoreApplication>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace molvik::test {

// A delegate on the test doubles, with a tray (fake.tray), a log of its
// steps, a count of the times it ended the event loop and beeped, and the
// restarts it began.
// Nothing is granted, whatever the machine running the tests allows.
class NothingGranted final : public PermissionSource {
public:
    AccessStatus status(MacPermission) const override { return AccessStatus::settings; }
    bool openSettings(MacPermission) override { return false; }
    QCoro::Task<> request(MacPermission) override { co_return; }
    QCoro::Task<AccessStatus> alerts() override { co_return AccessStatus::settings; }
};

struct LaunchFixture {
    FakePlatform fake;
    QStringList steps;
    int quits = 0;
    int beeps = 0;
    bool accountBusy = false;
    bool startSucceeds = true;
    QList<RelaunchCommand> started;
    // Runs at each step, with the delegate, before the next one.
    std::function<void(const QString&)> atStep;
    std::unique_ptr<AppDelegate> delegate;

    LaunchFixture()
    {
        AppDelegate::Hooks hooks;
        hooks.permissionSource = [] { return std::make_unique<NothingGranted>(); };
        hooks.quit = [this] { ++quits; };
        hooks.beep = [this] { ++beeps; };
        hooks.accountBusy = [this] { return accountBusy; };
        hooks.startDetached = [this](const RelaunchCommand& command) {
            started << command;
            return startSucceeds;
        };
        hooks.trace = [this](const QString& step) {
            steps << step;
            if (atStep)
                atStep(step);
        };
        delegate = std::make_unique<AppDelegate>(fake.platform(), std::move(hooks));
    }

    ~LaunchFixture()
    {
        delegate.reset();
        QCoreApplication::processEvents();
    }

    void setupDone() { fake.defaults.setBool(QStringLiteral("molvik.setupComplete.v1"), true); }
    void launch() { delegate->applicationDidFinishLaunching(); }
    Studio& studio() { return *delegate->studio(); }
    int count(const QString& step) const { return static_cast<int>(steps.count(step)); }
};

} // namespace molvik::test
