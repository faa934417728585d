#pragma once

#include "account/QuenvarlinID.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QDialog;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace molvik {

class AccountSheet;
class CloudSettingsView;

// Which segment the account window shows, and how.
struct AccountViewLook {
    bool settings = false;
    QColor tint;
    // The subject the voice-settings segment is shown for; empty when signed out.
    QString voiceSubject;
    bool operator==(const AccountViewLook&) const = default;
};

AccountViewLook accountViewLook(bool settings, const std::optional<QuenvarlinAccount>& account);
// The segment after the signed-in subject changed from before to after: any
// change brings the account segment back.
bool settingsAfterSubjectChange(bool settings, const std::optional<QString>& before,
                                const std::optional<QString>& after);

// The application's account window: the account sheet under "Membership"
// and voice settings sync under "Voice settings", with Done.
class MolvikAccountView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Quenvarlin ID");
    static inline const QString kMembership = QStringLiteral("Membership");
    static inline const QString kVoiceSettings = QStringLiteral("Voice settings");
    static inline const QString kDone = QStringLiteral("Done");
    static constexpr int kWidth = 470;
    static constexpr int kHeight = 530;

    // Over the shared account object.
    explicit MolvikAccountView(QWidget* parent = nullptr);
    // Over another account object (tests).
    explicit MolvikAccountView(QuenvarlinID& identity, QWidget* parent = nullptr);

    // Called by Done; the sheet that shows the view closes.
    std::function<void()> dismiss;
    // Applied to each account sheet as it is built (tests replace its
    // loader or its phase source here).
    std::function<void(AccountSheet&)> prepareSheet;

    bool settings() const { return m_settings; }
    void setSettings(bool settings);
    AccountViewLook look() const;

    // The account sheet while "Membership" shows; null otherwise.
    AccountSheet* sheet() const { return m_sheet; }
    CloudSettingsView* voiceSettings() const { return m_voice; }
    QPushButton* membershipSegment() const { return m_membership; }
    QPushButton* voiceSegment() const { return m_voiceSegment; }
    QPushButton* doneButton() const { return m_done; }

    // Shows the view as a window-modal sheet over the window of parent; the
    // sheet deletes itself when closed.
    static QDialog* present(QWidget* parent);
    static QDialog* present(QWidget* parent, QuenvarlinID& identity);
    // The shared account window over parent, once: while the one in open
    // still shows it only comes forward. Nothing without the shared
    // account object's backends.
    static void presentOnce(QPointer<QDialog>& open, QWidget* parent);

private:
    void build();
    void render();
    void subjectChanged();

    QPointer<QuenvarlinID> m_identity;
    bool m_settings = false;
    std::optional<QString> m_subject;

    QPushButton* m_membership = nullptr;
    QPushButton* m_voiceSegment = nullptr;
    QPushButton* m_done = nullptr;
    QWidget* m_body = nullptr;
    QStackedLayout* m_stack = nullptr;
    AccountSheet* m_sheet = nullptr;
    QWidget* m_voicePage = nullptr;
    CloudSettingsView* m_voice = nullptr;
};

} // namespace molvik
