#pragma once

#include "account/QuenvarlinID.h"
#include "account/QuenvarlinLibrary.h"
#include "platform/ByteCount.h"
#include "platform/Cancel.h"
#include "platform/Look.h"

#include <QColor>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace molvik {

// The colours of the account views: those of the dark main window, and two
// of their own.
namespace accountlook {
using look::coral;
using look::ink;
using look::quiet;
using look::rule;
using look::surface;
// The tint while nobody is signed in.
QColor signedOutTint();
QColor destructive();
} // namespace accountlook

// Everything the sheet shows is decided from these facts at each redraw.
struct AccountSheetFacts {
    std::optional<QuenvarlinAccount> account;
    bool busy = false;
    QString message;
    bool authorizing = false;
    bool keptInMemory = false;
    // The storage figures and the subject they were loaded for.
    struct Storage {
        QString owner;
        qint64 usedBytes = 0;
        qint64 reservedBytes = 0;
        qint64 quotaBytes = 0;
    };
    std::optional<Storage> inventory;
    bool storageError = false;
};

// What the sheet shows for those facts.
struct AccountSheetLook {
    enum class Storage { hidden, progress, figures, retry };

    bool signedIn = false;
    // The controls of the first section (the sign-in button, or the link,
    // "Check access" and "Sign out"); off while an operation runs.
    bool identityEnabled = true;
    QString accountLabel;
    bool progress = false;
    QString message; // empty: no message row
    // A sign-in page waits in the browser: the only way to give it up.
    bool cancel = false;
    QString keyringNotice; // empty: none
    Storage storage = Storage::hidden;
    QString used;
    QString reserved; // empty: no row

    bool operator==(const AccountSheetLook&) const = default;
};

AccountSheetLook accountSheetLook(const AccountSheetFacts& facts, const QLocale& locale = QLocale());

// The account package's own view of one account object: whether and as whom
// the user is signed in, sign-in, "Check access", the account page, sign-out,
// and the private storage in use. It refreshes the account when the
// application becomes active and loads the storage figures whenever the
// account record changes; figures that arrive for an earlier subject are
// dropped.
class AccountSheet : public QWidget {
    Q_OBJECT
public:
    static inline const QString kIdentityHeader = QStringLiteral("Quenvarlin ID");
    static inline const QString kSignIn = QStringLiteral("Sign in with Quenvarlin");
    static inline const QString kSignedIn = QStringLiteral("Signed in");
    static inline const QString kManage = QStringLiteral("Manage account");
    static inline const QString kCheck = QStringLiteral("Check access");
    static inline const QString kSignOut = QStringLiteral("Sign out");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kStorageHeader = QStringLiteral("Private storage");
    static inline const QString kUsed = QStringLiteral("Used");
    static inline const QString kReserved = QStringLiteral("Reserved");
    static inline const QString kRetry = QStringLiteral("Retry storage check");
    static inline const QString kKeyringNotice =
        QStringLiteral("No keyring is available, so this session will not survive a restart.");

    using Inventory = QuenvarlinLibrary::Inventory;
    using InventoryLoader = std::function<QCoro::Task<Inventory>(QuenvarlinID&, CancelToken)>;

    explicit AccountSheet(QuenvarlinID& identity, QWidget* parent = nullptr);
    ~AccountSheet() override;

    // The colour of the prominent button and the links.
    void setTint(const QColor& tint);
    QColor tint() const { return m_tint; }
    // The storage figures come from the account's library client unless
    // replaced.
    void setInventoryLoader(InventoryLoader loader) { m_loader = std::move(loader); }
    void setUrlOpener(std::function<void(const QUrl&)> open) { m_open = std::move(open); }
    // Whether the sheet follows the application's active state (on by
    // default); off, the phase changes only through setPhaseActive().
    void setFollowsApplicationState(bool follow) { m_followApp = follow; }
    // The window became active (refreshes the account) or went to the background.
    void setPhaseActive(bool active);

    AccountSheetFacts facts() const;
    AccountSheetLook look() const { return accountSheetLook(facts()); }
    // The account page of the ID service.
    static QUrl accountPage(const QuenvarlinApp& app);

    QPushButton* signInButton() const { return m_signIn; }
    QPushButton* manageButton() const { return m_manage; }
    QPushButton* checkButton() const { return m_check; }
    QPushButton* signOutButton() const { return m_signOut; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* retryButton() const { return m_retry; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* accountLabel() const { return m_name; }
    QLabel* usedLabel() const { return m_used; }
    QLabel* reservedLabel() const { return m_reserved; }
    QWidget* identitySection() const { return m_identityRows; }
    QWidget* storageSection() const { return m_storageSection; }
    QProgressBar* identityProgress() const { return m_identityProgress; }
    QProgressBar* storageProgress() const { return m_storageProgress; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void render();
    void startLoad();
    QCoro::Task<> load(CancelToken run);

    QPointer<QuenvarlinID> m_identity;
    QColor m_tint;
    InventoryLoader m_loader;
    std::function<void(const QUrl&)> m_open;
    bool m_followApp = true;
    bool m_shown = false;
    std::optional<bool> m_phaseActive;

    std::optional<AccountSheetFacts::Storage> m_inventory;
    bool m_storageError = false;
    CancelSource m_loadRun;
    std::optional<QCoro::Task<>> m_loadTask;

    QWidget* m_identityRows = nullptr;
    QPushButton* m_signIn = nullptr;
    QWidget* m_accountRows = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_name = nullptr;
    QPushButton* m_manage = nullptr;
    QPushButton* m_check = nullptr;
    QPushButton* m_signOut = nullptr;
    QProgressBar* m_identityProgress = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_notice = nullptr;
    QWidget* m_storageSection = nullptr;
    QWidget* m_figures = nullptr;
    QLabel* m_used = nullptr;
    QWidget* m_reservedRow = nullptr;
    QLabel* m_reserved = nullptr;
    QPushButton* m_retry = nullptr;
    QProgressBar* m_storageProgress = nullptr;
};

} // namespace molvik
