#pragma once

#include "library/Clip.h"
#include "library/PrivateCopies.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace molvik {

class AccountSheet;
class Library;
class QuenvarlinID;

// Where the private cloud views find the account: the shared account object
// unless a test gives its own, and its cloud client unless replaced.
struct CloudAccess {
    QuenvarlinID* identity = nullptr;
    PrivateCopies::ClientSource client;
    // The shared object when none was given; null when none is installed.
    QuenvarlinID* resolve() const;
};

// The private copies list of one owner: the account, the capture to save,
// the running operation with its progress, the last outcome, the storage in
// use and the copies with their download and delete buttons.
class PrivateCopiesView : public QWidget {
    Q_OBJECT
public:
    PrivateCopiesView(Library& library, std::optional<Clip> clip, QuenvarlinID& identity, CloudOwner owner,
                      PrivateCopies::ClientSource client = {}, QWidget* parent = nullptr);
    ~PrivateCopiesView() override;

    PrivateCopies& model() { return *m_model; }
    QPushButton* refreshButton() const { return m_refresh; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* messageLabel() const { return m_message; }
    QMessageBox* deleteDialog() const { return m_deleteDialog; }
    // The content as built now (rebuilt on every change of the model).
    QWidget* content() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void syncDeleteDialog();

    std::unique_ptr<PrivateCopies> m_model;
    QScrollArea* m_scroll = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_message = nullptr;
    QPointer<QMessageBox> m_deleteDialog;
    bool m_started = false;
};

// The sheet of the private cloud library: the copies of the signed-in owner,
// or why there are none with the account view to sign in. It closes when
// the account signs out or becomes another.
class PrivateLibrary : public QDialog {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Private cloud library");
    static inline const QString kSignedOut =
        QStringLiteral("Sign in to see your private videos and screenshots. Local captures stay on this device unless "
                       "you choose to upload them.");
    static inline const QString kUnavailable = QStringLiteral(
        "Private storage is unavailable. Check access or try again later. Your local captures are still available.");

    PrivateLibrary(Library& library, std::optional<Clip> clip, QuenvarlinID& identity, CloudAccess access,
                   QWidget* parent);

    PrivateCopiesView* copies() const { return m_copies; }
    AccountSheet* accountView() const { return m_account; }
    QLabel* notice() const { return m_notice; }
    QPushButton* doneButton() const { return m_done; }

private:
    void sync();

    Library& m_library;
    std::optional<Clip> m_clip;
    QuenvarlinID& m_identity;
    CloudAccess m_access;
    std::optional<QString> m_subject;
    std::optional<CloudOwner> m_owner;
    bool m_hasContent = false;
    bool m_signedOut = false;
    QVBoxLayout* m_body = nullptr;
    QWidget* m_content = nullptr;
    PrivateCopiesView* m_copies = nullptr;
    AccountSheet* m_account = nullptr;
    QLabel* m_notice = nullptr;
    QPushButton* m_done = nullptr;
};

// The way into the private cloud library: its symbol (with its title on the
// empty library), opening the sheet for the capture it stands for.
class CloudLibraryButton : public QToolButton {
    Q_OBJECT
public:
    CloudLibraryButton(Library& library, std::optional<Clip> clip, CloudAccess access, QWidget* parent = nullptr,
                       std::function<void()> beforeOpen = {});
    PrivateLibrary* sheet() const { return m_sheet; }
    void setClip(std::optional<Clip> clip) { m_clip = std::move(clip); }

private:
    void openSheet();

    Library& m_library;
    std::optional<Clip> m_clip;
    CloudAccess m_access;
    std::function<void()> m_beforeOpen;
    QPointer<PrivateLibrary> m_sheet;
};

} // namespace molvik
