#pragma once

#include "library/Clip.h"
#include "library/LocalPlayer.h"
#include "platform/Observable.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

struct AppFolders;
class Clock;
class ClockTimer;
class UserDefaults;

// The client of a web player site that makes and counts share links.
class SharingClient {
public:
    virtual ~SharingClient() = default;
};

// The clip library: the index of recordings in its Captures folder, share
// links and their view counts. The index and sharing are not available
// yet: the library lists no clips, adds none and makes no links; it says
// so in issue when asked.
class Library : public Observable {
    Q_OBJECT
public:
    // A transfer waiting or running (an upload, a cloud copy).
    struct Transfer {
        QUuid clip;
        bool automatic = false;
        bool operator==(const Transfer&) const = default;
    };

    using ClientProvider = std::function<QCoro::Task<std::shared_ptr<SharingClient>>(QString site)>;
    using CopyLink = std::function<void(const QString&)>;

    static inline const QString kLocalSite = QStringLiteral("http://127.0.0.1:47831");
    static inline const QString kUnavailable = QStringLiteral("The library is not available yet.");
    static inline const QString kNotificationsKey = QStringLiteral("viewNotifications");

    // The folder "Molvik" in the application data folder.
    static QString defaultDirectory(const AppFolders& folders);

    Library(Clock& clock, UserDefaults& defaults, QString directory, ClientProvider clientProvider = {},
            CopyLink copyLink = {}, QObject* parent = nullptr);
    ~Library() override;

    const QString& base() const { return m_base; }
    // The Captures folder inside base.
    QString files() const;
    UserDefaults& defaults() const { return m_defaults; }
    LocalPlayer& player() { return m_player; }

    // Published state.
    const std::vector<Clip>& clips() const { return m_clips; }
    const std::optional<QUuid>& busy() const { return m_busy; }
    const std::optional<Transfer>& active() const { return m_active; }
    const std::vector<Transfer>& queue() const { return m_queue; }
    bool quick() const { return m_quick; }
    void setQuick(bool value) { set(m_quick, value); }
    // New-view notices are on: read from the stored switch when the library
    // opens; the permission coordination turns them on once they are allowed.
    bool notifications() const { return m_notifications; }
    void setNotifications(bool value) { set(m_notifications, value); }
    const QString& site() const { return m_site; }
    const std::optional<QString>& toast() const { return m_toast; }
    const std::optional<QString>& issue() const { return m_issue; }
    void setIssue(std::optional<QString> issue) { set(m_issue, std::move(issue)); }

    // Called when view notifications were asked for but are not allowed.
    std::function<void()> onAlertsNeeded;

    void add(const QString& file, const QString& title, bool automatic, std::optional<QString> presenter = {});
    void allowAlerts(bool on);
    QCoro::Task<std::shared_ptr<SharingClient>> api(QString site);
    // Throws TrelvackError when online sharing has no account.
    void configure(bool local, bool automatic);
    QCoro::Task<> prepareTour();
    QCoro::Task<> refresh(bool manual);
    void refreshBundledTour(const QString& tour);
    bool selectViewedClip(const QUuid& id);
    // The short toast, hidden again after 4 seconds.
    void show(const QString& text);

private:
    Clock& m_clock;
    UserDefaults& m_defaults;
    QString m_base;
    LocalPlayer m_player;
    std::vector<Clip> m_clips;
    std::optional<QUuid> m_busy;
    std::optional<Transfer> m_active;
    std::vector<Transfer> m_queue;
    bool m_quick = false;
    bool m_notifications = false;
    QString m_site = kLocalSite;
    std::optional<QString> m_toast;
    std::optional<QString> m_issue;
    std::unique_ptr<ClockTimer> m_toastTimer;
};

} // namespace molvik
