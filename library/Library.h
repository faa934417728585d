#pragma once

#include "account/QuenvarlinID.h"
#include "account/QuenvarlinLibrary.h"
#include "library/Clip.h"
#include "library/LocalPlayer.h"
#include "library/PlayerAPI.h"
#include "platform/Cancel.h"
#include "platform/Observable.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

class Clipboard;
class Clock;
class ClockTimer;
class MoviePlayers;
class Notifications;
class Trash;
class UserDefaults;
class FileManager;
struct Platform;

// The clip library: the index of the recordings, screenshots, presenter
// takes and imports in the Captures folder ("library.json"), their share
// links with the upload queue and view counts, and the sharing site the
// settings and the signed-in account choose. One per application, on the
// main thread; work that waits runs in tasks that end quietly when the
// library goes.
class Library : public Observable {
    Q_OBJECT
public:
    // One queued or running upload job; fixed when made.
    struct Transfer {
        // Progress reports count only while the running job has this attempt.
        QUuid attempt;
        QUuid id; // the clip
        QString site;
        // The account subject for a job on the maker's site.
        std::optional<QString> owner;
        bool automatic = false;
        bool operator==(const Transfer&) const = default;
    };

    using ClientProvider = std::function<QCoro::Task<std::shared_ptr<SharingClient>>(QString site)>;
    using CopyLink = std::function<void(const QString&)>;
    // Announces a new view of a clip; never fails.
    using PostView = std::function<QCoro::Task<>(QUuid clip, QString text)>;
    // The picture or movie the user chose to import; none when cancelled.
    using OpenPanel = std::function<std::optional<QString>()>;

    static inline const QString kLocalSite = LocalPlayer::kSite;
    static inline const QString kNotificationsKey = QStringLiteral("viewNotifications");
    // Far above any real index (about 400 bytes a clip).
    static constexpr qint64 kMaxIndexBytes = 64 * 1024 * 1024;
    static inline const QString kShareAsKey = QStringLiteral("shareAs");
    static inline const QString kAutomaticAsKey = QStringLiteral("automaticAs");
    static inline const QString kAutomaticPreviewKey = QStringLiteral("automaticPreview");
    static constexpr int kTitleCharacters = 180;
    // A recording that broke down, or that a crash cut short.
    static inline const QString kInterruptedTitle = QStringLiteral("Interrupted capture");
    static constexpr int kStatsBatch = 100;

    struct Setup {
        Clock* clock = nullptr;
        UserDefaults* defaults = nullptr;
        // The library folder. Without one the library lives in the data home
        // and follows the shared account object.
        std::optional<QString> directory;
        // The user's data home, for a library without a folder.
        QString applicationSupport;
        ClientProvider clientProvider;
        CopyLink copyLink;
        Notifications* notifications = nullptr;
        Trash* trash = nullptr;
        // The maker's sharing site: an https origin without a trailing slash.
        QString makerSite = defaultMakerSite();
        LocalPlayer::Setup player;
        // Where private saves keep their staging copies (0700).
        QString temporary;
        // The page's desktop: the file manager and link handler, pictures on
        // the clipboard, movie players.
        FileManager* files = nullptr;
        Clipboard* clipboard = nullptr;
        MoviePlayers* movies = nullptr;
        // The application's data files: the tour movie "Tour.mp4" and the
        // sample "NarratedTour.mp4"; empty when it carries none.
        QString resources;

        // The application's: the data home, the platform's clipboard,
        // notifications and Trash, the installed player script.
        static Setup application(const Platform& platform);
    };

    // The build setting's sharing site, empty when it is not an https origin.
    static QString defaultMakerSite();

    explicit Library(Setup setup, QObject* parent = nullptr);
    // A library in this folder, following no account until apply() is called.
    Library(Clock& clock, UserDefaults& defaults, QString directory, ClientProvider clientProvider = {},
            CopyLink copyLink = {}, QObject* parent = nullptr);
    ~Library() override;

    const QString& base() const { return m_base; }
    // The Captures folder inside base.
    const QString& files() const { return m_files; }
    UserDefaults& defaults() const { return m_defaults; }
    Clock& clock() const { return m_clock; }
    LocalPlayer& player() { return *m_player; }
    const QString& makerSite() const { return m_makerSite; }
    const QString& temporaryFolder() const { return m_temporary; }
    // The clip's media file in the Captures folder.
    QString fileOf(const Clip& clip) const;
    // The application's tour movie and editing sample, when it carries them.
    std::optional<QString> tourMovie() const;
    std::optional<QString> sampleMovie() const;
    MoviePlayers* movies() const { return m_movies; }

    // Published state.
    const std::vector<Clip>& clips() const { return m_clips; }
    const std::optional<QUuid>& selectedID() const { return m_selectedID; }
    void setSelectedID(std::optional<QUuid> id) { set(m_selectedID, std::move(id)); }
    // The clip an upload, a removal or the editing workshop works on; whoever
    // clears it calls startNext().
    const std::optional<QUuid>& busy() const { return m_busy; }
    void setBusy(std::optional<QUuid> id) { set(m_busy, std::move(id)); }
    const std::optional<Transfer>& active() const { return m_active; }
    const std::vector<Transfer>& queue() const { return m_queue; }
    double progress() const { return m_progress; }
    const std::map<QUuid, QString>& failures() const { return m_failures; }
    const std::optional<QString>& issue() const { return m_issue; }
    void setIssue(std::optional<QString> issue) { set(m_issue, std::move(issue)); }
    const std::optional<QString>& toast() const { return m_toast; }
    const std::optional<QuenvarlinAccount>& account() const { return m_account; }
    const QString& site() const { return m_site; }
    bool quick() const { return m_quick; }
    bool notifications() const { return m_notifications; }
    // The permission coordination turns notices on once they are allowed.
    void setNotifications(bool value) { set(m_notifications, value); }
    // False once the index could not be read: it is then never written.
    bool canWrite() const { return m_canWrite; }

    std::vector<Clip> visibleClips() const;
    std::optional<Clip> selected() const;
    // Whether the page may show the clip: no link, a local link, or a link on
    // the maker's site that the signed-in account owns.
    bool visible(const Clip& clip) const;
    // Whether the upload may still run for the current site and account.
    bool permitted(const Transfer& job) const;

    // Hooks: the shell sets onAlertsNeeded; postView and openPanel keep their
    // built-in values in the application.
    std::function<void()> onAlertsNeeded = [] {};
    PostView postView;
    OpenPanel openPanel;

    // Follows the signed-in account.
    void apply(const std::optional<QuenvarlinAccount>& account);

    // Records a file already in the Captures folder (and its presenter take)
    // as the newest clip; queues its upload when asked and automatic sharing
    // is on. created: when it was recorded, if not now.
    void add(const QString& file, const QString& title, bool automatic, std::optional<QString> presenter = {},
             std::optional<QDateTime> created = {});
    void importFile();
    void rename(const Clip& clip, const QString& title);
    std::optional<QString> presenter(const Clip& clip) const;
    // Moves a downloaded cloud copy into the library. Throws.
    void restoreCloud(const QString& download, const QuenvarlinLibrary::Item& item);

    // View counts: the shell's automatic pass over every shown link, or the
    // selected clip's ("Refresh views"). Never throws.
    QCoro::Task<> refresh(bool manual, CancelToken cancel = {});
    bool selectViewedClip(const QUuid& id);
    void allowAlerts(bool on);

    // A new library that shares locally starts with the tour movie, shared
    // at once. Throws the failures of the copy and of the local player.
    QCoro::Task<> prepareTour();
    // Tour clips of earlier versions whose movie is untouched get the
    // current movie and title; failures leave a clip as it was.
    void refreshBundledTour(const QString& tour);

    // The short confirmation, hidden 4 seconds after the latest one.
    void show(const QString& text);

    // Local previews, or the maker's site; throws TrelvackError when the
    // maker's site is chosen while signed out.
    void configure(bool local, bool automatic);
    void copy(const Share& share);
    static QString linkText(const Share& share);
    // A screenshot onto the clipboard; nothing happens when the file is no
    // picture.
    void copyImage(const Clip& clip);
    // The link's page in the browser; a link that is no web address is
    // left alone.
    void openLink(const Share& share);
    // The clip's file selected in the file manager; the Captures folder.
    void reveal(const Clip& clip);
    void openCaptures();

    void upload(const Clip& clip, bool automatic);
    void cancelQueued(const QUuid& id);
    void startNext();

    // Revokes the link first; with alsoFile also the Trash and the index.
    void remove(const Clip& clip, bool alsoFile);

    // The client for a site. Throws.
    QCoro::Task<std::shared_ptr<SharingClient>> api(QString site);

private:
    void open();
    void persist();
    bool writeIndex(const std::vector<Clip>& clips, QString* error) const;
    bool hasClip(const Clip& clip) const;
    std::optional<size_t> indexOf(const QUuid& id) const;
    void selectFirstVisible();
    void setFailure(const QUuid& id, std::optional<QString> text);
    QCoro::Task<> transfer(Clip clip, Transfer job, CancelToken cancel);
    QCoro::Task<> removal(Clip clip, bool alsoFile);
    QCoro::Task<> acceptViews(std::vector<Share> shares, std::vector<Clip> asked, bool manual);
    QCoro::Task<> refreshAll(CancelToken cancel);
    QCoro::Task<> refreshSelected();

    Clock& m_clock;
    UserDefaults& m_defaults;
    ClientProvider m_clientProvider;
    CopyLink m_copyLink;
    Notifications* m_notificationsPort = nullptr;
    Trash* m_trash = nullptr;
    FileManager* m_fileManager = nullptr;
    Clipboard* m_clipboard = nullptr;
    MoviePlayers* m_movies = nullptr;
    QString m_resources;
    QString m_makerSite;
    QString m_temporary;
    bool m_followsAccount = false;
    PlayerAPI::Transport m_transport;
    QString m_base;
    QString m_files;
    std::unique_ptr<LocalPlayer> m_player;

    std::vector<Clip> m_clips;
    std::optional<QUuid> m_selectedID;
    std::optional<QUuid> m_busy;
    std::optional<Transfer> m_active;
    std::vector<Transfer> m_queue;
    double m_progress = 0;
    std::map<QUuid, QString> m_failures;
    std::optional<QString> m_issue;
    std::optional<QString> m_toast;
    std::optional<QuenvarlinAccount> m_account;
    QString m_site = kLocalSite;
    bool m_quick = false;
    bool m_notifications = true;
    bool m_readingStats = false;
    bool m_canWrite = true;
    std::unique_ptr<ClockTimer> m_hideMessage;
    // Cancels the running upload (an account change).
    std::unique_ptr<CancelSource> m_uploadTask;
    CancelSource m_alive;
};

} // namespace molvik
