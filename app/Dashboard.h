#pragma once

#include "meetings/MeetingViews.h"
#include "platform/Observable.h"
#include "platform/Page.h"
#include "remote/mac/hub/ThisMacSetup.h"
#include "remote/mac/RemoteViews.h"
#include "voice/Dictation.h"

#include <QAbstractButton>
#include <QColor>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace molvik {

class Library;
class LoginItems;
class RemoteAccess;
class RemoteSession;
class Studio;
class ToolHeader;

// --- What the main window shows, decided from plain values ---

// The page under the header.
enum class PageView { meetingInProgress, voice, capture, notesPlaceholder, activity, storage, library, remote };
// A meeting being recorded covers every page.
PageView pageView(bool takingNotes, Page page);

// The footer's content.
enum class FooterView { activity, storage, remote, general };
FooterView footerView(bool takingNotes, Page page);

// The general footer: a left item, space, a right item.
struct GeneralFooter {
    enum class Left { none, toast, dictation };
    enum class Right { none, sharing, onThisMac, openCaptures };
    Left left = Left::none;
    QString toast;
    Right right = Right::none;
    bool operator==(const GeneralFooter&) const = default;
};
GeneralFooter generalFooter(const PageSet& tools, const std::optional<QString>& toast);

// A footer label: its text and symbol.
struct FooterLabel {
    QString text;
    QString symbol;
    bool operator==(const FooterLabel&) const = default;
};
// "Local previews" while the library shares through the local player,
// "Quenvarlin sharing" for any other site.
FooterLabel sharingLabel(const QString& site);
FooterLabel onThisMacLabel();
FooterLabel openCapturesLabel();

// The dictation status button: the hold key's cap and the sentence beside it.
struct DictationStatus {
    QColor keyText;
    QColor keyBackground;
    QString text;
    QString key; // the hold key's label
    bool operator==(const DictationStatus&) const = default;
};
DictationStatus dictationStatus(Dictation::Phase phase, FnReadiness readiness);

// The library's problem shows as an alert, but never over another sheet.
bool showsLibraryAlert(const std::optional<QString>& issue, bool sheetUp);

// --- Widgets ---

// A sheet of the main window: a window-modal dialog around one view.
class Sheet : public QDialog {
    Q_OBJECT
public:
    Sheet(QWidget* content, const QString& title, QSize size, QWidget* parent);
    QWidget* content() const { return m_content; }
    // Consulted before the user dismisses the sheet (Escape, the window's
    // close); the program can always close it.
    std::function<bool()> mayDismiss;

public Q_SLOTS:
    void reject() override;

private:
    QWidget* m_content;
};

// A footer item: a symbol and a text, optionally a trailing chevron; a
// button when it has an action.
class FooterItem : public QAbstractButton {
    Q_OBJECT
public:
    explicit FooterItem(QWidget* parent = nullptr);
    void setLabel(const FooterLabel& label, bool chevron = false);
    const FooterLabel& label() const { return m_label; }
    bool chevron() const { return m_chevron; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FooterLabel m_label;
    bool m_chevron = false;
};

// The hold key's cap and the dictation sentence.
class DictationStatusButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit DictationStatusButton(QWidget* parent = nullptr);
    void setStatus(const DictationStatus& status);
    const DictationStatus& status() const { return m_status; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DictationStatus m_status;
};

// The root view of the main window: the tool header, the page of the
// current tool, a rule and the footer; the notes, tool-chooser and settings
// sheets and the library's alert, presented only while the window is on
// screen. Everything it reacts to lives in the models; it re-reads them on
// every change and is disabled while a recording is counted down, prepared,
// recorded or saved.
class Dashboard : public QWidget {
    Q_OBJECT
public:
    // Without a session the Remote page uses the application's one; without
    // login items the setup wizard does not offer to open at login.
    Dashboard(Studio& studio, Library& library, Dictation& voice, QWidget* parent = nullptr,
              RemoteSession* session = nullptr, LoginItems* loginItems = nullptr);
    ~Dashboard() override;

    // Opens a folder for the user; the desktop's file manager by default.
    std::function<void(const QString& folder)> openFolder;
    // What the notes window reaches beyond the meeting session; its clock
    // is the central model's unless one is set.
    MeetingNotesServices notesServices;
    // What "This computer…" opens its sheet with; its login items are the
    // dashboard's unless set.
    ThisMacSetup::Services thisMacServices;
    // Those services as the sheet reads them at each press, filled with the
    // dashboard's own where unset.
    ThisMacButton::ServicesSource thisMacSource();
    // The Remote page's access and hosting; none: the application's own.
    RemoteAccess* remoteAccess = nullptr;

    ToolHeader* header() const { return m_header; }
    PageView shownPage() const { return m_pageView; }
    QWidget* page() const { return m_page; }
    FooterView shownFooter() const { return m_footerView; }
    QWidget* footer() const { return m_footer; }
    // The general footer's items (null while another footer shows).
    QLabel* toastLabel() const { return m_toastText; }
    DictationStatusButton* dictationButton() const { return m_dictation; }
    FooterItem* rightItem() const { return m_right; }
    Sheet* notesSheet() const { return m_notesSheet; }
    Sheet* chooserSheet() const { return m_chooserSheet; }
    Sheet* settingsSheet() const { return m_settingsSheet; }
    QMessageBox* alert() const { return m_alert; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void syncPage();
    void syncFooter();
    void buildGeneralFooter();
    void syncGeneralFooter();
    void syncSheets();
    void syncAlert();
    void notesDismissed();
    void clearFooter();
    // The sheets and the alert that are up, on screen or not.
    QList<QDialog*> presented() const;
    RemoteSession& remoteSession();
    RemoteDashboard::Hub remoteHub(Studio& studio);

    Studio& m_studio;
    Library& m_library;
    Dictation& m_voice;
    RemoteSession* m_session;
    LoginItems* m_loginItems;

    ToolHeader* m_header = nullptr;
    QVBoxLayout* m_pageArea = nullptr;
    QWidget* m_page = nullptr;
    PageView m_pageView = PageView::capture;
    bool m_hasPage = false;

    QHBoxLayout* m_footerRow = nullptr;
    QWidget* m_footer = nullptr;
    FooterView m_footerView = FooterView::general;
    bool m_hasFooter = false;
    bool m_footerHostRole = false;
    QWidget* m_toastIcon = nullptr;
    QLabel* m_toastText = nullptr;
    DictationStatusButton* m_dictation = nullptr;
    FooterItem* m_right = nullptr;

    QPointer<Sheet> m_notesSheet;
    QPointer<Sheet> m_chooserSheet;
    QPointer<Sheet> m_settingsSheet;
    QPointer<QMessageBox> m_alert;
    // The account window the setup wizard opened over itself.
    QPointer<QDialog> m_accountSheet;
    // Dialogs of the window taken off screen with it, outer ones first.
    struct Parked {
        QPointer<QDialog> dialog;
        QMetaObject::Connection finished;
    };
    QList<Parked> m_parked;
    Rereading m_reread;
};

} // namespace molvik
