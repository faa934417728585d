#pragma once

#include "meetings/MeetingOptions.h"
#include "meetings/MeetingPanel.h"
#include "platform/Observable.h"

#include <QColor>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace molvik {

class Clipboard;
class Clock;
class ClockTimer;
class FileManager;
class MeetingCenter;
class MeetingLanguageModel;
class MeetingMeter;
struct MeetingNote;

// The meeting being recorded, shown in the main window in place of its page:
// the same controls as the panel's, larger.
class MeetingInProgress : public QWidget {
    Q_OBJECT
public:
    MeetingInProgress(MeetingCenter& center, std::function<void()> hide, QWidget* parent = nullptr);

    // Re-reads the centre's session.
    void refresh();
    MeetingMeter* meter() const { return m_meter; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    MeetingCenter& m_center;
    std::function<void()> m_hide;
    QWidget* m_starting = nullptr;
    QLabel* m_activity = nullptr;
    QWidget* m_running = nullptr;
    MeetingMeter* m_meter = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_pause = nullptr;
};

// What the notes window reaches beyond the session.
struct MeetingNotesServices {
    Clipboard* clipboard = nullptr;
    FileManager* files = nullptr;
    // Redraws the elapsed time every half second; none: on changes only.
    Clock* clock = nullptr;
    // One audio or video file, none when the user cancels; a throw is
    // shown as the session's message. Defaults to the desktop's dialog.
    std::function<std::optional<QString>(QWidget* over)> chooseMedia;
    // Where a copy is saved, none when the user cancels.
    std::function<std::optional<QString>(QWidget* over, const QString& suggestedName)> chooseTarget;
    // Whether the on-device model may be asked, and the model, for the ask
    // button's title; none reads as off.
    std::function<bool()> useModel;
    const MeetingLanguageModel* model = nullptr;
};

// The notes tool's window over the centre's session: the history with its
// recording and import controls, or the page of the selected note. Every
// decision comes from the session and noteswindow::; the view keeps only
// what a sheet remembers while it is up (the paste draft, the rename text,
// the chosen source and whether the transcript is shown).
class MeetingNotesView : public QWidget {
    Q_OBJECT
public:
    using Services = MeetingNotesServices;

    // yellow tints the window, surface fills its input areas.
    MeetingNotesView(MeetingCenter& center, Services services = {}, std::optional<QString> source = std::nullopt,
                     std::optional<QString> sourceTitle = std::nullopt, QColor yellow = QColor::fromRgbF(1, 0.79f, 0.02f),
                     QColor surface = QColor::fromRgbF(1, 1, 1, 0.075f), QWidget* parent = nullptr);
    ~MeetingNotesView() override;

    // Called by Done and Hide; the presenter clears its notes flag.
    std::function<void()> dismiss;
    // Whether the sheet may go now (Escape, the window's close).
    bool mayDismiss() const;

    // The window's own state.
    const std::optional<QString>& source() const { return m_source; }
    bool showsTranscript() const { return m_transcript; }
    const QString& draft() const { return m_draft; }

    // The dialogs while they are up.
    QMessageBox* messageBox() const { return m_messageBox; }
    QDialog* renameDialog() const { return m_renameDialog; }
    QMessageBox* deleteDialog() const { return m_deleteDialog; }
    QDialog* pasteSheet() const { return m_pasteSheet; }
    QMenu* actionsMenu() const { return m_actionsMenu; }

    // Re-reads the session and the centre.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Parts;
    void build();
    void refreshHeader();
    void refreshBars();
    void refreshHistory();
    void refreshSearch();
    void refreshNote();
    void refreshDialogs();
    void rebuildRows();
    void rebuildAnswer();
    void rebuildNote();
    void rebuildLines();
    void rebuildMenu();
    void back();
    void select(const MeetingNote& note);
    void importFile();
    void openPaste();
    void openRename();
    void trigger(int action);
    void saveCopy(bool recording);
    void tickElapsed();

    MeetingCenter& m_center;
    Services m_services;
    std::optional<QString> m_source;
    std::optional<QString> m_sourceTitle;
    QColor m_yellow;
    QColor m_surface;
    QString m_draft;
    QString m_name;
    bool m_transcript = false;
    bool m_loaded = false;
    Rereading m_reread;
    std::unique_ptr<Parts> m_parts;
    QPointer<QMessageBox> m_messageBox;
    QPointer<QDialog> m_renameDialog;
    QPointer<QMessageBox> m_deleteDialog;
    QPointer<QDialog> m_pasteSheet;
    QPointer<QMenu> m_actionsMenu;
    std::unique_ptr<ClockTimer> m_ticker;
};

} // namespace molvik
