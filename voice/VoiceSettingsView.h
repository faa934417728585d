#pragma once

#include "voice/CloudSettingsSection.h"
#include "voice/VoiceProfile.h"
#include "platform/HoldKey.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace molvik {

class QuenvarlinID;
class VoicePreferences;
class VoiceWorkspace;

// Shows and chooses the workspace folder whose file names dictation may
// mention in code editors.
class WorkspacePicker : public QWidget {
    Q_OBJECT
public:
    explicit WorkspacePicker(VoiceWorkspace& workspace, QWidget* parent = nullptr);

private:
    void refresh();
    void choose();
    VoiceWorkspace& m_workspace;
    QLabel* m_label = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_remove = nullptr;
};

// The dictation settings sheet: how speech is recognised and cleaned up,
// the vocabulary (terms, spellings, snippets), its file and its account
// sync. Every control writes straight into the voice preferences; every
// outcome is one sentence in the message line, never an alert.
class VoiceSettingsView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Dictation settings");
    static inline const QStringList kTabs{QStringLiteral("Voice"), QStringLiteral("Words"), QStringLiteral("Snippets"),
                                          QStringLiteral("Sync")};
    static inline const QString kSystemLanguage = QStringLiteral("System language");
    static inline const QString kPackCaption =
        QStringLiteral("Whisper Base transcribes locally after release. The meter stays live.");
    static inline const QString kLiveCaption =
        QStringLiteral("On-device recognition streams live text. Whisper Base covers additional languages on release.");
    // No on-device language model runs on this system.
    static inline const QString kNoModelCaption =
        QStringLiteral("No on-device AI model is available on this computer; commands use the local rules.");
    static inline const QString kCopied = QStringLiteral("Copied on this device. Choose Sync now to upload.");
    static inline const QString kSynced = QStringLiteral("Vocabulary synced.");
    static inline const QString kImportCancelled = QStringLiteral("Nothing was imported.");
    static inline const QString kReplaceTitle =
        QStringLiteral("Replace the current account’s vocabulary with the synced copy?");
    static inline const QString kReplaceAction = QStringLiteral("Replace local vocabulary");
    static inline const QString kCopyTitle =
        QStringLiteral("Copy this device’s signed-out words, corrections and full snippets into this account?");
    static inline const QString kCopyAction = QStringLiteral("Copy into account");
    static inline const QString kSignedOutSync =
        QStringLiteral("This device’s signed-out vocabulary stays local and separate from signed-in accounts. You can "
                       "export it or copy it into an account after signing in.");

    // Over the shared preferences, account object (signed out when the
    // application has none) and workspace.
    explicit VoiceSettingsView(QWidget* parent = nullptr);
    // account may be null: always signed out.
    VoiceSettingsView(VoicePreferences& preferences, QuenvarlinID* account, VoiceWorkspace& workspace,
                      QWidget* parent = nullptr);
    ~VoiceSettingsView() override;

    // Called by Done; the presenter closes the sheet.
    std::function<void()> dismiss;
    // Offers the choice of the dictation hold key, which belongs to the
    // controller rather than to the voice preferences.
    void offerHoldKey(HoldKey current, std::function<void(HoldKey)> choose);

    int tab() const { return m_tab; }
    void setTab(int tab);
    const QString& message() const { return m_message; }
    // "Sync tab" sentence for the signed-in account.
    static QString accountSentence(const std::optional<QString>& name);
    // The language choices after "System language": identifiers with their
    // labels, sorted by label.
    static QList<std::pair<QString, QString>> languageOptions(const QStringList& languages, const QString& chosen);

private:
    void build();
    QWidget* buildVoiceTab();
    QWidget* buildWordsTab();
    QWidget* buildSnippetsTab();
    QWidget* buildSyncTab();
    void refresh();
    void refreshVoice();
    void refreshWords();
    void refreshSnippets();
    void refreshAccount();
    void refreshButtons();
    void subjectChanged();
    void setMessage(const QString& message);
    QToolButton* removeButton(const QString& name, std::function<void()> action, QWidget* parent);

    void addTerms();
    void saveSpelling();
    void saveSnippet();
    void openExporter();
    void openImporter();
    void imported(const QString& path, const std::optional<QString>& destination);
    void askReplace();
    void askCopy(const QString& subject);
    void copyDeviceVocabulary(const QString& subject);
    void synchronize(bool downloadOnly);
    friend struct VoiceSettingsSync;
    void closeDialogs();

    VoicePreferences& m_prefs;
    QPointer<QuenvarlinID> m_account;
    VoiceWorkspace& m_workspace;
    std::optional<QString> m_subject;
    int m_tab = 0;
    QString m_message;
    // The subject the import was opened for, kept across account changes so
    // that a file chosen for one account never lands in another.
    std::optional<QString> m_fileDestination;
    std::optional<QString> m_exportDestination;

    QButtonGroup* m_tabButtons = nullptr;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_messageLine = nullptr;
    QPushButton* m_done = nullptr;

    QComboBox* m_language = nullptr;
    QComboBox* m_holdKey = nullptr;
    std::function<void(HoldKey)> m_chooseHoldKey;
    QCheckBox* m_preferWhisper = nullptr;
    QLabel* m_whisperCaption = nullptr;
    QComboBox* m_style = nullptr;
    QCheckBox* m_whisper = nullptr;
    QCheckBox* m_cleanup = nullptr;
    QCheckBox* m_learn = nullptr;
    QCheckBox* m_model = nullptr;
    QCheckBox* m_context = nullptr;

    QLineEdit* m_term = nullptr;
    QPushButton* m_addTerm = nullptr;
    QVBoxLayout* m_termRows = nullptr;
    QLineEdit* m_heard = nullptr;
    QLineEdit* m_spelling = nullptr;
    QPushButton* m_saveSpelling = nullptr;
    QVBoxLayout* m_spellingRows = nullptr;
    QToolButton* m_glossaryToggle = nullptr;
    QLabel* m_glossary = nullptr;

    QLineEdit* m_trigger = nullptr;
    QPlainTextEdit* m_expansion = nullptr;
    QPushButton* m_saveSnippet = nullptr;
    QVBoxLayout* m_snippetRows = nullptr;

    QWidget* m_accountSection = nullptr;
    QVBoxLayout* m_accountRows = nullptr;
    QPushButton* m_syncNow = nullptr;

    QList<QPointer<QDialog>> m_dialogs;
    // What the lists show, so a change elsewhere rebuilds only what changed.
    std::optional<VoiceProfile> m_shown;
    std::optional<std::optional<std::pair<QString, std::optional<QString>>>> m_shownAccount;
};

// The voice settings sync section of the account window, over its model:
// compare this device's voice settings with the account's cloud copy and
// choose which to keep. Nothing is read or written until a button asks.
class CloudSettingsView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kSignedOut = CloudSettingsSection::kSignedOut;

    // Over the shared account, voice preferences and their defaults; signed
    // out when the application has no account object. subject is the
    // signed-in one the presenter sees (the model follows the account itself).
    explicit CloudSettingsView(const QString& subject = {}, QWidget* parent = nullptr);
    // Over a model the caller keeps alive.
    explicit CloudSettingsView(CloudSettingsSection& section, QWidget* parent = nullptr);
    // Leaving the section cancels a running step and forgets the comparison.
    ~CloudSettingsView() override;

    void setSubject(const QString& subject);
    // The first sentence the section shows.
    QString shownText() const;
    CloudSettingsSection* section() const { return m_section; }

private:
    void refresh();
    void showRemoval();

    std::unique_ptr<CloudSettingsSection> m_owned;
    CloudSettingsSection* m_section = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QString m_shown;
    QPointer<QDialog> m_confirm;
};

} // namespace molvik
