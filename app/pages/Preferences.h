/*
 * Declares a settings widget that holds the values being edited in its own fields, beside the
 * controls that show them. The accessors give read access to both, so a caller can compare a draft
 * with its control but changes a draft through the control or the page's own methods. The sound
 * settings are one struct because SoundPreferences takes and reports a whole SoundDrafts at a
 * time. Closing is left to the presenter through the dismiss callback.
 */
#pragma once

#include "app/settings/SoundPreferences.h"
#include "platform/Cancel.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace molvik {

class Library;
class MeetingOptionsButton;
class SoftwareUpdates;
class Studio;

// The settings page: a draft of the settings, copied out when the page
// opens and written back only by Save.
class Preferences : public QWidget {
    Q_OBJECT
public:
    Preferences(Studio& studio, Library& library, QWidget* parent = nullptr);
    ~Preferences() override;

    // The short version and the build, as the page shows them: "0.1.0 (417)";
    // a part that is empty is left out with its space.
    static QString version();
    // Takes both parts as arguments, so the wording can be checked without the running
    // application's own version.
    static QString version(const QString& shortVersion, const QString& build);

    void save();
    void cancel();

    // Called once the sheet is to close; the presenter clears its settings flag.
    std::function<void()> dismiss;

    // The drafts.
    bool local() const { return m_local; }
    bool quick() const { return m_quick; }
    bool automaticPreview() const { return m_automaticPreview; }
    bool shortcuts() const { return m_shortcuts; }
    bool alerts() const { return m_alerts; }
    const std::optional<QString>& problem() const { return m_problem; }

    // The pointers from here down are borrowed: the page keeps using the controls, so a caller
    // must not delete them or hold them past the page's life.
    SoundPreferences* sound() const { return m_sound; }
    MeetingOptionsButton* callDetection() const { return m_callDetection; }
    QCheckBox* shortcutsToggle() const { return m_shortcutsToggle; }
    QCheckBox* alertsToggle() const { return m_alertsToggle; }
    QPushButton* accountButton() const { return m_account; }
    QPushButton* localChoice() const { return m_localChoice; }
    QPushButton* onlineChoice() const { return m_onlineChoice; }
    QCheckBox* automaticPreviewToggle() const { return m_automaticPreviewToggle; }
    QCheckBox* quickToggle() const { return m_quickToggle; }
    QWidget* updateRow() const { return m_updateRow; }
    QCheckBox* automaticUpdatesToggle() const { return m_automaticUpdates; }
    QPushButton* checkNowButton() const { return m_checkNow; }
    QLabel* problemLine() const { return m_problemLine; }
    QPushButton* permissionsButton() const { return m_permissions; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Null while no account sheet exists, so check the result before use.
    QDialog* accountSheet() const { return m_accountSheet.data(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void open();
    void loadPlayer();
    void accountChanged();
    void close();
    void refresh();
    QCoro::Task<> refreshAccount();

    // Held by reference, so the studio and the library must both outlive the page.
    Studio& m_studio;
    Library& m_library;
    SoftwareUpdates* m_updates;

    bool m_local = true;
    bool m_quick = false;
    bool m_automaticPreview = false;
    std::optional<QString> m_problem;
    SoundDrafts m_soundDrafts;
    bool m_shortcuts = false;
    bool m_alerts = false;
    std::optional<QString> m_subject;

    // The plain widget pointers have no initial value here, so the constructor has to set each one
    // before an accessor or a refresh reads it.
    SoundPreferences* m_sound;
    MeetingOptionsButton* m_callDetection;
    QWidget* m_shortcutsBlock;
    QCheckBox* m_shortcutsToggle;
    QCheckBox* m_alertsToggle;
    QProgressBar* m_accountBusy;
    QPushButton* m_account;
    QLabel* m_signedOutCaption;
    QWidget* m_sharing;
    QPushButton* m_localChoice;
    QPushButton* m_onlineChoice;
    QWidget* m_localBlock;
    QCheckBox* m_automaticPreviewToggle;
    QWidget* m_onlineBlock;
    QCheckBox* m_quickToggle;
    QWidget* m_updateRow;
    QCheckBox* m_automaticUpdates;
    QPushButton* m_checkNow;
    QLabel* m_problemLine;
    QPushButton* m_permissions;
    QPushButton* m_cancel;
    QPushButton* m_save;
    // A QPointer turns null by itself when the dialog is destroyed, so a sheet that deletes itself
    // on closing leaves no dangling pointer behind.
    QPointer<QDialog> m_accountSheet;
    CancelSource m_tasks;
};

} // namespace molvik
