#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/Observable.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace molvik {
class UserDefaults;
}

namespace molvik::remote {

// The apps a viewer can ask a host to open. The raw value is the app's
// identity and its byte on the wire; a byte outside 1 to 26 is no app.
enum class RemoteApp : quint8 {
    finder = 1,
    safari,
    notes,
    messages,
    mail,
    calendar,
    reminders,
    maps,
    music,
    photos,
    textEdit,
    calculator,
    chatGPT,
    teams,
    chrome,
    outlook,
    slack,
    xcode,
    preview,
    settings,
    pages,
    numbers,
    keynote,
    code,
    spotify,
    zoom
};

namespace apps {
constexpr int kCount = 26;
// Every app, in raw-value order.
const std::vector<RemoteApp>& all();
std::optional<RemoteApp> fromRaw(quint8 raw);
inline quint8 raw(RemoteApp app) { return static_cast<quint8>(app); }
QString title(RemoteApp app);
} // namespace apps

// The apps the user pinned to the bar, in bar order, never one twice.
// Stored under "remote.pinnedApps" as the raw values in decimal joined by
// commas; any text reads as some list.
class RemotePins {
public:
    static inline const QString kDefaultsKey = QStringLiteral("remote.pinnedApps");

    RemotePins() = default;
    // Keeps the first occurrence of each app.
    explicit RemotePins(const std::vector<RemoteApp>& apps);
    static RemotePins initial();
    static RemotePins fromRawValue(const QString& text);
    QString rawValue() const;
    // The stored pins, or the initial ones when none are stored.
    static RemotePins load(const UserDefaults& defaults);
    void save(UserDefaults& defaults) const;

    const std::vector<RemoteApp>& apps() const { return m_apps; }
    // The pins that are also in the list, in pin order.
    std::vector<RemoteApp> visible(const std::vector<RemoteApp>& list) const;
    void toggle(RemoteApp app);
    // One place left (-1) or right (+1) among the pins visible on the list.
    void move(RemoteApp app, int by, const std::vector<RemoteApp>& list);

    bool operator==(const RemotePins& other) const { return m_apps == other.m_apps; }

private:
    std::vector<RemoteApp> m_apps;
};

// The apps channel of a remote session, in both roles. The viewer asks
// for the host's catalogue, fetches icons two at a time and asks the host to
// open an app; the host answers through its three hooks. Each connection has
// a ticket the host makes; a packet with another ticket, or a reply to
// another request, is dropped. Main thread only.
class RemoteApps : public Observable {
    Q_OBJECT
public:
    enum class Op : quint8 {
        catalogRequest = 1,
        catalogReply,
        iconRequest,
        iconReply,
        launchRequest,
        launchFailed,
        iconMissing
    };

    static constexpr int kPixels = 64;
    static constexpr int kIconBytes = 16384;
    static constexpr int kIdBytes = 16;
    static constexpr int kMaxPacket = 16402;
    static constexpr int kMaxCatalogBody = 80;
    static constexpr int kIconsInFlight = 2;
    static constexpr Duration kIconTimeout = std::chrono::seconds(4);
    static constexpr Duration kLaunchSpacing = std::chrono::milliseconds(300);
    // The waits before each of the six catalogue requests.
    static const std::vector<Duration>& retryWaits();

    static const QString kUnreachable;
    // "Couldn’t open <title> on this computer."
    static QString launchFailedNotice(RemoteApp app);

    explicit RemoteApps(Clock& clock, QObject* parent = nullptr);
    ~RemoteApps() override;

    // Published.
    const std::vector<RemoteApp>& available() const { return m_available; }
    const std::map<RemoteApp, QByteArray>& icons() const { return m_icons; }
    const std::optional<QString>& notice() const { return m_notice; }
    void clearNotice();

    // Host hooks, set by the window owner.
    std::function<std::vector<RemoteApp>()> catalog;
    std::function<std::optional<QByteArray>(RemoteApp)> icon;
    // Calls the completion once, on the main thread.
    std::function<void(RemoteApp, std::function<void(bool)> completed)> launch;
    // Session hooks.
    std::function<bool()> authorized = [] { return false; };
    std::function<bool(const QByteArray&)> send = [](const QByteArray&) { return false; };

    // Through a disconnect first; then waits (host) or asks (viewer).
    void connect(bool host);
    void disconnect();
    void receive(const QByteArray& packet);
    // Viewer.
    void open(RemoteApp app);
    void requestIcon(RemoteApp app);

    // The role connected for; none while disconnected.
    std::optional<bool> role() const { return m_host; }
    const QByteArray& requestID() const { return m_requestID; }
    const QByteArray& ticket() const { return m_ticket; }

private:
    QByteArray packet(Op op, RemoteApp app) const;
    bool isAvailable(RemoteApp app) const;
    void serveCatalog(const QByteArray& request);
    void acceptCatalog(const QByteArray& ticket, QByteArrayView body);
    void answerIcon(RemoteApp app);
    void takeIcon(Op op, RemoteApp app, QByteArrayView body);
    void startLaunch(RemoteApp app);
    void requestNextIcons();
    QCoro::Task<> retryCatalog(CancelToken token);
    QCoro::Task<> iconTimeout(RemoteApp app, QByteArray ticket, CancelToken token);

    Clock& m_clock;
    std::vector<RemoteApp> m_available;
    std::map<RemoteApp, QByteArray> m_icons;
    std::optional<QString> m_notice;
    QByteArray m_ticket;
    QByteArray m_requestID;
    std::optional<bool> m_host;
    std::unique_ptr<CancelSource> m_retry;
    std::set<RemoteApp> m_requested;
    std::vector<RemoteApp> m_waiting;
    std::map<RemoteApp, std::unique_ptr<CancelSource>> m_inFlight;
    std::optional<Duration> m_lastLaunch;
    std::shared_ptr<RemoteApps*> m_self;
};

} // namespace molvik::remote
