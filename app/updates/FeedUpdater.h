#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "app/updates/UpdateWindow.h"
#include "platform/Http.h"
#include "platform/SoftwareUpdater.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>
#include <QVersionNumber>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace molvik {

class UserDefaults;

// What one look at the feed found.
struct UpdateCheck {
    enum class Outcome { upToDate, newer, failed };
    Outcome outcome = Outcome::failed;
    QString version; // newer: the version offered
    QString notes;   // newer: its notes, plain text
    QUrl page;       // newer: its download page (https)
    QString message; // failed: the sentence shown
};

// The feed's entries, each a base64 record signed as it stands:
//   {"updates": [{"entry": base64 of {"version","notes","page"}, "signature": base64}]}
// The newest entry above the running version whose Ed25519 signature
// verifies is offered; nothing is ever downloaded or run.
UpdateCheck evaluateFeed(const QByteArray& feed, const QByteArray& publicKey, const QVersionNumber& running);

struct FeedUpdaterOptions {
    // Certificates trusted beyond the system's (tests).
    QList<QSslCertificate> extraAuthorities;
    // Opens a download page; the desktop's browser when unset.
    std::function<void(const QUrl&)> openPage;
    // Shows the window; tests that only read the result turn it off.
    bool showWindow = true;
};

// Our software updater: reads a signed https feed, shows what it found in a
// small window of its own, and checks once a day by itself when allowed.
class FeedUpdater final : public QObject, public SoftwareUpdater {
    Q_OBJECT
public:
    static inline const QString automaticKey = QStringLiteral("molvik.updates.automaticChecks");
    static inline const QString lastCheckKey = QStringLiteral("molvik.updates.lastCheck");
    static constexpr qint64 maxFeedBytes = 1024 * 1024;

    using Options = FeedUpdaterOptions;

    FeedUpdater(Clock& clock, UserDefaults& defaults, QUrl feed, QByteArray publicKey, QVersionNumber running,
                Options options = {}, QObject* parent = nullptr);
    ~FeedUpdater() override;

    void checkForUpdates() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;

    bool checking() const { return m_checking; }
    // The last finished check, if any.
    const std::optional<UpdateCheck>& lastCheck() const { return m_last; }
    UpdateWindow* window() const { return m_window; }

Q_SIGNALS:
    void checked();

private:
    QCoro::Task<> run();
    QCoro::Task<UpdateCheck> fetch();
    void planAutomaticCheck();
    void showResult(const UpdateCheck& result);

    Clock& m_clock;
    UserDefaults& m_defaults;
    QUrl m_feed;
    QByteArray m_publicKey;
    QVersionNumber m_running;
    Options m_options;
    HttpClient m_http;
    std::unique_ptr<ClockTimer> m_timer;
    std::optional<UpdateCheck> m_last;
    QPointer<UpdateWindow> m_window;
    bool m_checking = false;
    // The user asked during this check (or for it): it ends in its sentence.
    bool m_userWaiting = false;
    CancelSource m_cancel;
};

} // namespace molvik
