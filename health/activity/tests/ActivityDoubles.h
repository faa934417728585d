#pragma once

#include "health/ActivitySystem.h"
#include "platform/Thermal.h"
#include "platform/UserDefaults.h"
#include "setup/PermissionSource.h"
#include "testsupport/FakeDesktopApps.h"
#include "testsupport/FakeNotifications.h"
#include "testsupport/ManualClock.h"

#include <QCoroTask>

#include <functional>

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

// Every port the Activity tool reads, as doubles the test drives.
struct ActivityPorts {
    ManualClock clock;
    MemoryDefaults defaults;
    FakeNotifications notices;
    Permissions permissions;
    FakeProcessTable table;
    FixedThermal thermal;
    FakeDesktopApps desktop;

    // cores, when given, stands for the machine's count.
    ActivitySystem system(std::function<int()> cores = {})
    {
        ActivitySystem s;
        s.clock = &clock;
        s.defaults = &defaults;
        s.notifications = &notices;
        s.permissions = &permissions;
        s.processes = &table;
        s.apps = &desktop;
        s.thermal = &thermal;
        s.cores = std::move(cores);
        return s;
    }
};

} // namespace molvik::test
