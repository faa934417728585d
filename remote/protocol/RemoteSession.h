#pragma once

#include "platform/Observable.h"

#include <QString>

#include <optional>

namespace molvik {

// The one remote session. The remote-access service is not reachable from
// here yet, so the session stays offline: hosting cannot be offered and
// nothing is ever live.
class RemoteSession : public Observable {
    Q_OBJECT
public:
    enum class Phase { offline, signingIn, online, requesting, incoming, establishing, live };

    using Observable::Observable;

    Phase phase() const { return m_phase; }
    bool hosting() const { return m_hosting; }
    bool presenting() const { return m_presenting; }
    bool busy() const { return m_phase != Phase::offline && m_phase != Phase::online && m_phase != Phase::signingIn; }

    // On: offers hosting, which needs the session online. Off: ends hosting.
    void allowHosting(bool on);
    void disconnect(std::optional<QString> reason = std::nullopt);
    void end(std::optional<QString> reason = std::nullopt);
    void releaseViewerInput();

private:
    Phase m_phase = Phase::offline;
    bool m_hosting = false;
    bool m_presenting = false;
};

} // namespace molvik
