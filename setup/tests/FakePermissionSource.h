#pragma once

#include "platform/Clock.h"
#include "setup/PermissionSource.h"

#include <map>
#include <memory>
#include <vector>

namespace molvik::test {

// Permissions as a test scripts them. Requests and notification reads take
// requestDelay and alertsDelay on the given clock (at once without one).
class FakePermissionSource final : public PermissionSource {
public:
    explicit FakePermissionSource(Clock* clock = nullptr) : m_clock(clock) {}
    ~FakePermissionSource() override { *m_alive = false; }

    // What status() answers; absent permissions read settings.
    std::map<MacPermission, AccessStatus> statuses;
    // What a request of a permission leaves behind.
    std::map<MacPermission, AccessStatus> afterRequest;
    AccessStatus notifications = AccessStatus::requestable;
    AccessStatus notificationsAfterRequest = AccessStatus::allowed;
    bool settingsOpen = true;
    Duration requestDelay{};
    Duration alertsDelay{};

    std::vector<MacPermission> requested;
    std::vector<MacPermission> opened;
    int alertReads = 0;
    mutable int statusReads = 0;

    AccessStatus status(MacPermission p) const override
    {
        ++statusReads;
        if (p == MacPermission::notifications)
            return AccessStatus::checking;
        const auto it = statuses.find(p);
        return it == statuses.end() ? AccessStatus::settings : it->second;
    }
    bool openSettings(MacPermission p) override
    {
        opened.push_back(p);
        return settingsOpen;
    }
    QCoro::Task<> request(MacPermission p) override
    {
        requested.push_back(p);
        if (m_clock && requestDelay > Duration::zero()) {
            const auto alive = m_alive;
            co_await m_clock->sleep(requestDelay);
            if (!*alive)
                co_return;
        }
        if (p == MacPermission::notifications)
            notifications = notificationsAfterRequest;
        else if (const auto it = afterRequest.find(p); it != afterRequest.end())
            statuses[p] = it->second;
    }
    QCoro::Task<AccessStatus> alerts() override
    {
        ++alertReads;
        // The answer is the state when the read began, as a slow system gives it.
        const AccessStatus answer = notifications;
        if (m_clock && alertsDelay > Duration::zero())
            co_await m_clock->sleep(alertsDelay);
        co_return answer;
    }
    void setUpdateHandler(std::function<void()> handler) override { updated = std::move(handler); }

    std::function<void()> updated;

private:
    Clock* m_clock;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace molvik::test
