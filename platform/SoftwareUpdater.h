#pragma once

namespace molvik {

// The software-update framework's updater, created and started once: it
// checks on request and remembers whether to check on its own.
class SoftwareUpdater {
public:
    virtual ~SoftwareUpdater() = default;
    // Shows the check's progress and result itself.
    virtual void checkForUpdates() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
};

} // namespace molvik
