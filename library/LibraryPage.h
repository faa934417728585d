#pragma once

#include "library/Clip.h"
#include "library/LibraryLooks.h"
#include "library/PrivateLibrary.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace molvik {

class Library;
class MediaView;
class Observable;
class ShareControls;

// What the Library page reads and writes of the central model.
struct LibraryPageHost {
    // The content of the editing workshop sheet for a clip (demo: a sample
    // movie that is not in the library).
    using Workshop = std::function<QWidget*(Library&, const Clip&, std::optional<QString> demo, QWidget* parent)>;

    // Announces changes of the fields below.
    Observable* changes = nullptr;
    std::function<bool()> notesTool; // the notes tool is on
    std::function<bool()> notesOpen; // the meeting-notes view is open
    std::function<void(bool)> setEditing;
    std::function<void(const Clip&)> openNotes;
    // A placeholder that says so when the build has no workshop.
    Workshop workshop;
    CloudAccess cloud;
};

// The Library page: the captures the library may show with their captions,
// the selected one large with its link state and share controls, and every
// action on it. It keeps presentation state only; every change goes through
// the library or the central model.
class LibraryPage : public QWidget {
    Q_OBJECT
public:
    using Workshop = LibraryPageHost::Workshop;
    using Host = LibraryPageHost;

    static inline const QString kTrialTitle = QStringLiteral("Molvik for this computer");

    explicit LibraryPage(Library& library, Host host = {}, QWidget* parent = nullptr);
    ~LibraryPage() override;

    // Presentation state, for the views and tests.
    bool deleting() const { return m_trashDialog; }
    bool revoking() const { return m_revokeDialog; }
    bool renaming() const { return m_renameDialog; }
    const std::optional<Clip>& editing() const { return m_editing; }
    const std::optional<Clip>& tryingAI() const { return m_tryingAI; }

    // What shows, for tests.
    bool showsEmpty() const;
    QStringList rowTitles() const;
    QStringList rowCaptions() const;
    QAbstractButton* row(const QString& title) const;
    MediaView* media() const { return m_media; }
    ShareControls* shareControls() const { return m_share; }
    QWidget* detail() const { return m_detail; }
    QWidget* titleRow() const { return m_titleRow; }
    QToolButton* actionsButton() const { return m_actions; }
    QMenu* actionsMenu() const;
    QAbstractButton* trialButton() const { return m_trial; }
    QAbstractButton* importButton() const { return m_importEmpty; }
    QAbstractButton* editButton() const { return m_edit; }
    QAbstractButton* notesButton() const { return m_notes; }
    QAbstractButton* viewsButton() const { return m_views; }
    QAbstractButton* copyLinkButton() const { return m_copyLink; }
    QLabel* countLabel() const { return m_count; }
    QMessageBox* trashDialog() const { return m_trashDialog; }
    QMessageBox* revokeDialog() const { return m_revokeDialog; }
    QDialog* renameDialog() const { return m_renameDialog; }
    QLineEdit* renameField() const { return m_renameField; }
    QDialog* workshopSheet() const { return m_workshop; }

private:
    void refresh();
    void buildEmpty();
    void buildList();
    void syncRows();
    void syncDetail();
    void buildTitleRow(const Clip& clip);
    QMenu* makeMenu(const Clip& clip);
    QWidget* makeTrial(QWidget* parent);
    void syncTrials();
    bool busy() const;
    bool engagedElsewhere() const;
    void confirmTrash();
    void confirmRevoke();
    QMessageBox* confirmRemoval(const QUuid& clip, const QString& title, const QString& message,
                                const QString& action, bool alsoFile);
    // The clip with this id as the library holds it now.
    std::optional<Clip> current(const QUuid& id) const;
    void askTitle();
    void openWorkshop(const Clip& clip, std::optional<QString> demo);

    Library& m_library;
    Host m_host;

    std::optional<Clip> m_editing;
    std::optional<Clip> m_tryingAI;
    QPointer<QMessageBox> m_trashDialog;
    QPointer<QMessageBox> m_revokeDialog;
    QPointer<QDialog> m_renameDialog;
    QPointer<QLineEdit> m_renameField;
    QPointer<QDialog> m_workshop;

    QWidget* m_empty = nullptr;
    QAbstractButton* m_importEmpty = nullptr;
    QWidget* m_main = nullptr;
    QLabel* m_count = nullptr;
    QScrollArea* m_rows = nullptr;
    QStringList m_rowKeys;
    std::vector<QWidget*> m_trialHolders;
    QAbstractButton* m_trial = nullptr;
    QWidget* m_detail = nullptr;
    QVBoxLayout* m_detailColumn = nullptr;
    MediaView* m_media = nullptr;
    std::optional<QUuid> m_mediaClip;
    QWidget* m_titleRow = nullptr;
    QString m_titleKey;
    QToolButton* m_actions = nullptr;
    QAbstractButton* m_edit = nullptr;
    QAbstractButton* m_notes = nullptr;
    QAbstractButton* m_views = nullptr;
    QAbstractButton* m_copyLink = nullptr;
    CloudLibraryButton* m_cloud = nullptr;
    ShareControls* m_share = nullptr;
};

} // namespace molvik
