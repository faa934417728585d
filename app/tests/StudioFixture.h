#pragma once

#include "app/Studio.h"
#include "capture/CameraPreview.h"
#include "testsupport/FakeCameraSource.h"
#include "health/storage/SpaceMap.h"
#include "library/Library.h"
#include "meetings/MeetingCenter.h"
#include "platform/UserDefaults.h"
#include "setup/PermissionGuide.h"
#include "setup/PermissionSource.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"
#include "voice/Dictation.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace molvik::test {

// Permissions as a test sets them; a request grants what grantOnRequest names.
class ScriptedPermissions final : public PermissionSource {
public:
    std::map<MacPermission, AccessStatus> statuses;
    std::map<MacPermission, AccessStatus> grantOnRequest;
    std::vector<MacPermission> requested;
    AccessStatus notifications = AccessStatus::requestable;
    // Awaited by every request before it grants, when set: a request the
    // user has not answered yet.
    std::function<QCoro::Task<bool>()> answer;

    AccessStatus status(MacPermission permission) const override
    {
        const auto it = statuses.find(permission);
        return it == statuses.end() ? AccessStatus::requestable : it->second;
    }
    bool openSettings(MacPermission) override { return true; }
    QCoro::Task<> request(MacPermission permission) override
    {
        requested.push_back(permission);
        if (answer) {
            const std::function<QCoro::Task<bool>()> awaited = answer;
            co_await awaited();
        }
        if (auto it = grantOnRequest.find(permission); it != grantOnRequest.end())
            statuses[permission] = it->second;
        co_return;
    }
    QCoro::Task<AccessStatus> alerts() override { co_return notifications; }

    void allow(std::initializer_list<MacPermission> permissions)
    {
        for (MacPermission p : permissions)
            statuses[p] = AccessStatus::allowed;
    }
    void allowAll() { allow({MacPermission::screen, MacPermission::microphone, MacPermission::camera,
                             MacPermission::speech, MacPermission::accessibility}); }
};

// The shortcut registration as a test scripts it.
class ScriptedShortcuts final : public Studio::Shortcuts {
public:
    bool fail = false;
    bool registered = false;
    int enables = 0;
    void enable() override
    {
        ++enables;
        if (fail)
            throw std::runtime_error("Another app holds Ctrl+Shift+7.");
        registered = true;
    }
    void disable() override { registered = false; }
};

// A meeting centre whose note taking a test switches on and off.
class ScriptedMeetings final : public MeetingCenter {
public:
    using MeetingCenter::MeetingCenter;
    bool tracking = false;
    bool trackingRecording() const override { return tracking; }
};

// One screen with a known number.
inline DisplayScreen screen(quint32 id, QRect frame = QRect(0, 0, 1440, 900))
{
    return DisplayScreen{id, QStringLiteral("Screen %1").arg(id), frame, frame.adjusted(0, 25, 0, 0)};
}

// A studio over memory defaults, a manual clock, scripted permissions and
// screens; make() builds it so a test can store settings first.
struct StudioFixture : ::testing::Test {
    ManualClock clock;
    MemoryDefaults defaults;
    TempFolder temp;
    Library library{clock, defaults, temp.path()};
    ScriptedPermissions* permissions = nullptr;
    std::vector<DisplayScreen> displays{screen(7), screen(9, QRect(1440, 0, 1280, 800))};
    std::unique_ptr<Studio> studio;
    // The meeting centre the next make() hands the studio; its own without.
    std::unique_ptr<MeetingCenter> meetings;
    // What the studio's dictation listens with; nothing unless a test says.
    DictationDevices dictationDevices;
    ScriptedShortcuts* keys = nullptr;

    // Calls the application would see.
    int shown = 0;
    int hidden = 0;
    int stages = 0;
    int resizes = 0;
    int rolesChanged = 0;
    int meetingDashboardClosed = 0;
    std::vector<PageSet> toolChanges;

    FakeCameraSource cameraSource;
    // Ends the waits of requests nobody answered before the studio goes.
    CancelSource unanswered;

    Studio& make()
    {
        auto source = std::make_unique<ScriptedPermissions>();
        permissions = source.get();
        auto guide = std::make_unique<PermissionGuide>(std::move(source), defaults, clock);
        // A camera that always opens.
        auto camera = std::make_unique<CameraPreview>(CameraPreview::feedMaker(&cameraSource));
        studio = std::make_unique<Studio>(library, std::vector<SpaceLocation>{}, defaults, clock, std::move(guide),
                                          std::move(camera), std::move(meetings), [this] { return displays; },
                                          ActivitySystem{}, dictationDevices);
        auto shortcuts = std::make_unique<ScriptedShortcuts>();
        keys = shortcuts.get();
        studio->setShortcuts(std::move(shortcuts));
        studio->showWindow = [this] { ++shown; };
        studio->hideWindow = [this] { ++hidden; };
        studio->stageChanged = [this] { ++stages; };
        studio->resizeDashboard = [this] { ++resizes; };
        studio->remoteRolesChanged = [this] { ++rolesChanged; };
        studio->closeMeetingDashboard = [this] { ++meetingDashboardClosed; };
        studio->toolsChanged = [this](const PageSet& previous) { toolChanges.push_back(previous); };
        return *studio;
    }

    PermissionGuide& guide() { return studio->access(); }
    void storeTools(QStringList names) { defaults.setStringArray(toolSet::kEnabledKey, names); }
};

} // namespace molvik::test
