#pragma once

#include "platform/Observable.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace molvik::remote {

// The applications a viewer can open on the host; the raw value is the
// byte that names it on the wire.
enum class RemoteApp : quint8 {
    finder = 1, safari, notes, messages, mail, calendar, reminders, maps, music, photos,
    textEdit, calculator, chatGPT, teams, chrome, outlook, slack, xcode, preview, settings,
    pages, numbers, keynote, code, spotify, zoom
};
std::vector<RemoteApp> allRemoteApps();
// None for a byte outside 1 to 26.
std::optional<RemoteApp> remoteApp(int raw);
QString title(RemoteApp app);

// The apps pinned to the app bar, in bar order, each once. Stored as their
// raw values joined by commas.
struct RemotePins {
    std::vector<RemoteApp> apps;

    RemotePins() = default;
    explicit RemotePins(const std::vector<RemoteApp>& list);
    static RemotePins initial();
    // Reading never fails: pieces that are not apps are skipped.
    static RemotePins fromRaw(const QString& raw);
    QString rawValue() const;

    std::vector<RemoteApp> visible(const std::vector<RemoteApp>& list) const;
    RemotePins toggled(RemoteApp app) const;
    // One place left (-1) or right (+1) among the apps visible on list.
    RemotePins moved(RemoteApp app, int by, const std::vector<RemoteApp>& list) const;
    bool operator==(const RemotePins& other) const { return rawValue() == other.rawValue(); }

    static constexpr const char* kKey = "remote.pinnedApps";
};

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
    // Host: what this computer offers, set by the window owner.
    std::function<std::vector<RemoteApp>()> catalog;
    std::function<std::optional<QByteArray>(RemoteApp)> icon;
    std::function<void(RemoteApp, std::function<void(bool)>)> launch;

    static constexpr int kIconBytes = 16384;

    // The apps the connected computer can open; empty while not connected.
    const std::vector<RemoteApp>& available() const { return m_available; }
    // Icon pixels received, 64 x 64 premultiplied RGBA.
    const std::map<RemoteApp, QByteArray>& icons() const { return m_icons; }
    const std::optional<QString>& notice() const { return m_notice; }
    void clearNotice() { set(m_notice, std::optional<QString>()); }
    // Viewer: asks the host to open the app.
    void open(RemoteApp app);
    // Viewer: asks for the app's icon when it is not there yet.
    void requestIcon(RemoteApp app);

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
    std::vector<RemoteApp> m_available;
    std::map<RemoteApp, QByteArray> m_icons;
    std::optional<QString> m_notice;
};

} // namespace molvik::remote
