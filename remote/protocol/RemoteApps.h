#pragma once

#include "platform/Observable.h"

#include <QByteArray>

#include <functional>
#include <optional>

namespace molvik::remote {

// The app-bar channel of a remote session. Listing and launching the
// host's applications is not part of this system yet: the channel keeps
// the role it was connected for and never asks for or answers anything,
// so no app list ever appears.
class RemoteApps : public Observable {
    Q_OBJECT
public:
    explicit RemoteApps(QObject* parent = nullptr) : Observable(parent) {}

    std::function<bool()> authorized = [] { return false; };
    std::function<bool(const QByteArray&)> send = [](const QByteArray&) { return false; };

    void receive(const QByteArray& packet);
    // Disconnects first, then takes the role (host true) of the live session.
    void connect(bool host);
    void disconnect();

    // The role connected for; none while disconnected.
    std::optional<bool> role() const { return m_host; }
    // The viewer's catalog request id (16 bytes) while connected as viewer.
    const QByteArray& requestID() const { return m_requestID; }

private:
    std::optional<bool> m_host;
    QByteArray m_requestID;
};

} // namespace molvik::remote
