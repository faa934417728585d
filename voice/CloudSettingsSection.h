#pragma once

#include "platform/Cancel.h"
#include "platform/Observable.h"
#include "voice/CloudVoiceSettings.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class QuenvarlinID;
class UserDefaults;
class VoicePreferences;

// The state of the voice settings sync section of the account window. It
// never syncs by itself: nothing is read or written until start(). The
// section belongs to the signed-in account it was made for; when the
// account changes it starts over (no review, no message, no step).
class CloudSettingsSection : public Observable {
    Q_OBJECT
public:
    using Action = CloudSettingsSync::Action;
    using Review = CloudSettingsSync::Review;
    // The store client for the identity's current session; throws
    // IdentityIssue when there is none. By default identity.settings().
    using StoreMaker = std::function<std::shared_ptr<CloudSettingsStore>()>;

    static inline const QString kHeader = QStringLiteral("Voice settings sync");
    static inline const QString kSignedOut =
        QStringLiteral("Sign in with Quenvarlin to sync voice settings. You can always use local settings.");
    static inline const QString kNoSubject =
        QStringLiteral("Settings sync is unavailable. Your voice settings still work on this device.");
    static inline const QString kCaption = QStringLiteral(
        "Only writing style, Whisper mode and speech cleanup sync here. Quenvarlin can read these settings. "
        "Vocabulary sync is separate.");
    static inline const QString kChecking = QStringLiteral("Checking settings…");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kCompare = QStringLiteral("Compare voice settings");
    static inline const QString kCheckAgain = QStringLiteral("Check again");
    static inline const QString kChanged =
        QStringLiteral("Settings changed during sync. Review these copies before continuing.");
    static inline const QString kThisDevice = QStringLiteral("This device");
    static inline const QString kCloud = QStringLiteral("Quenvarlin");
    static inline const QString kSave = QStringLiteral("Save this device’s settings to Quenvarlin");
    static inline const QString kDeleted = QStringLiteral("Cloud copy deleted. Local settings are unchanged.");
    static inline const QString kRecreate = QStringLiteral("Recreate cloud copy from this device");
    static inline const QString kMatch = QStringLiteral("Settings match");
    static inline const QString kDownload = QStringLiteral("Replace device settings with cloud copy");
    static inline const QString kUpload = QStringLiteral("Replace cloud settings with this device’s copy");
    static inline const QString kDelete = QStringLiteral("Delete cloud copy");
    static inline const QString kConfirmTitle =
        QStringLiteral("Delete cloud settings and keep this device’s settings?");
    // The failure sentences.
    static inline const QString kAccessError = QStringLiteral("Check your Quenvarlin access and try again.");
    static inline const QString kConflictError =
        QStringLiteral("Quenvarlin found multiple settings copies. Contact support to reconcile them.");
    static inline const QString kFormatError =
        QStringLiteral("Molvik couldn’t read these settings. Check for an app update.");
    static inline const QString kUnavailableError =
        QStringLiteral("Sync is unavailable. Your local settings are unchanged. Try again later.");

    // What the section shows.
    enum class Content { signedOut, noSubject, controls };
    // What the controls offer after a review (none while a step runs or
    // before the first comparison).
    enum class Offer { none, save, recreate, match, choose };

    CloudSettingsSection(QuenvarlinID& identity, VoicePreferences& prefs, UserDefaults& defaults,
                         QObject* parent = nullptr);
    ~CloudSettingsSection() override;

    void setStoreMaker(StoreMaker maker) { m_makeStore = std::move(maker); }

    Content content() const;
    // The subject the controls were made for; empty unless content() is controls.
    const QString& owner() const { return m_owner; }
    // The controls are disabled while the identity works.
    bool busy() const;
    bool running() const { return m_running; }
    const std::optional<Review>& review() const { return m_review; }
    const std::optional<QString>& error() const { return m_error; }
    bool confirmingRemoval() const { return m_confirmRemoval; }
    Offer offer() const;
    // "Compare voice settings" or "Check again".
    QString compareLabel() const { return m_review ? kCheckAgain : kCompare; }

    // Starts one step unless one runs.
    void start(Action action);
    // Ends the running step at once; it reports nothing.
    void cancel();
    // "Delete cloud copy" asks first; confirmRemoval() starts the deletion.
    void askRemoval();
    void dismissRemoval();
    void confirmRemoval();
    // The section went off screen: the step is cancelled and the comparison
    // forgotten.
    void leave();

    // Whether the account the controls were made for is still the signed-in,
    // active one.
    bool current() const;

private:
    QCoro::Task<> step(Action action, std::optional<Review> review, CancelToken cancel);
    void accountChanged();
    void reset();
    void setError(const std::exception_ptr& failure);

    QuenvarlinID& m_identity;
    VoicePreferences& m_prefs;
    UserDefaults& m_defaults;
    StoreMaker m_makeStore;
    QString m_owner;
    std::optional<Review> m_review;
    std::optional<QString> m_error;
    bool m_running = false;
    bool m_confirmRemoval = false;
    std::unique_ptr<CancelSource> m_step;
    CancelSource m_alive;
};

} // namespace molvik
