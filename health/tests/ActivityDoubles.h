#pragma once

#include "platform/Thermal.h"
#include "setup/PermissionSource.h"

#include <QCoroTask>

#include <coroutine>

namespace molvik::test {

// The notification permission as a test sets it; the settings open or not.
class Permissions final : public PermissionSource {
public:
    AccessStatus notifications = AccessStatus::allowed;
    int checks = 0;
    int settingsOpened = 0;
    bool settingsOpen = false;

    AccessStatus status(MacPermission) const override { return AccessStatus::allowed; }
    bool openSettings(MacPermission) override
    {
        ++settingsOpened;
        return settingsOpen;
    }
    QCoro::Task<> request(MacPermission) override { co_return; }
    QCoro::Task<AccessStatus> alerts() override
    {
        ++checks;
        co_return notifications;
    }
};

// Thermal zones that report what the test says.
class FixedThermal final : public Thermal {
public:
    Pressure level = Pressure::unknown;
    Pressure pressure() const override { return level; }
};

} // namespace molvik::test
