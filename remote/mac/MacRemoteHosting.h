#pragma once

#include "platform/Observable.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace molvik {

class RemoteSession;

// Console, lock and sleep events that make hosting recheck itself.
struct RemoteDesktopReturn {
    enum class Event { check };
};

// Hosting of this machine over the shared remote session. The session never
// comes online here, so hosting is never offered; the choice is kept.
class MacRemoteHosting : public Observable {
    Q_OBJECT
public:
    enum class Choice { setup, off, saved, review };
    using Sleep = std::function<QCoro::Task<bool>(std::chrono::nanoseconds)>;

    explicit MacRemoteHosting(RemoteSession& session, QObject* parent = nullptr);

    // The hosting of the living RemoteAccess::shared().
    static MacRemoteHosting& shared();

    RemoteSession& session() const { return m_session; }
    Choice choice() const { return m_choice; }
    bool toolEnabled() const { return m_toolEnabled; }
    void setToolEnabled(bool value);
    bool paused() const { return m_paused; }
    void setPaused(bool value);

    // Lets hosting recheck whether to come online; returns the task it
    // started, none when there is nothing to do.
    std::optional<QCoro::Task<>> consoleChanged(RemoteDesktopReturn::Event event, Sleep sleep = {});
    void resetRetry();
    void setEnabled(bool on);

private:
    RemoteSession& m_session;
    Choice m_choice = Choice::setup;
    bool m_toolEnabled = false;
    bool m_paused = false;
};

} // namespace molvik
