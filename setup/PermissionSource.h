#pragma once

#include "setup/MacPermission.h"

#include <QCoroTask>

#include <functional>

namespace molvik {

// How the permission guide reads and requests permissions and opens their
// settings; the guide never reaches the system any other way. Main thread.
//
// request() and alerts() may still be running when the source is destroyed
// (their awaiter owns them); an implementation touches nothing of itself
// after its first suspension.
class PermissionSource {
public:
    virtual ~PermissionSource() = default;

    // Read at once; notifications always answer checking (see alerts()).
    virtual AccessStatus status(MacPermission permission) const = 0;
    // status(), but waits for an answer still on its way; for a decision
    // that cannot be put off.
    virtual AccessStatus settled(MacPermission permission) const { return status(permission); }
    // Opens the settings page of the permission; false when there is none to open.
    virtual bool openSettings(MacPermission permission) = 0;
    // Returns once the system has answered; callers read status() again.
    virtual QCoro::Task<> request(MacPermission permission) = 0;
    // The notification permission, which can only be read asynchronously.
    virtual QCoro::Task<AccessStatus> alerts() = 0;

    // A source whose status() answers from probes that finish later calls
    // handler on the main thread when an answer changed. Sources that read
    // at once never call it.
    virtual void setUpdateHandler(std::function<void()> handler) { (void)handler; }
};

} // namespace molvik
