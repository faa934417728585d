#pragma once

#include "platform/Observable.h"
#include "remote/mac/files/RemoteFilesBrowser.h"

#include <QColor>
#include <QDialog>

#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QShortcut;
class QStackedWidget;
class QToolButton;
class QTreeView;

namespace molvik {

class ActionButton;
class Clock;
class RemoteFilesTable;
class Spinner;

// The shared-folder browser sheet for one network computer: connect to its
// share in the file manager, choose a folder, move through it, and copy
// files out and in through the clipboard. While a read or copy runs, every
// control but "Stop" is disabled; Stop (or Escape) ends the work at its next
// stopping point and closes the sheet.
class RemoteFilesView : public QDialog {
    Q_OBJECT
public:
    // Asks the user for a folder, answering the chosen URL (none when the
    // dialog was cancelled); the file dialog unless a test replaces it.
    using Chooser = std::function<void(QWidget* over, std::function<void(QUrl)> chosen)>;

    RemoteFilesView(RemoteMac mac, Clipboard& clipboard, FileManager& fileManager, Clock& clock,
                    RemoteFilesBrowser::Copying copying = {}, QWidget* parent = nullptr);
    ~RemoteFilesView() override;

    RemoteFilesBrowser& browser() { return m_browser; }
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }
    // The table, for the keyboard and selection.
    QTreeView* table() const { return m_table; }
    QLineEdit* searchField() const { return m_search; }

    void reject() override;

    // A row's symbol and its colour: folders, then by the name's extension.
    struct Icon {
        QString symbol;
        QColor colour;
    };
    static Icon icon(const QString& name, bool folder);
    // The table's context menu for the rows it concerns (the selection, the
    // row clicked or none); the caller shows and owns it.
    QMenu* contextMenu(const QSet<FileUrl>& concerned);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(Clock& clock);
    void reread();
    void chooseFolder();
    void activate();
    std::optional<RemoteFiles::FolderRef> singleFolder(const QSet<FileUrl>& concerned) const;
    void selectionFromTable();
    QSet<FileUrl> selectionOf(const QList<int>& rows) const;

    RemoteFilesBrowser m_browser;
    Chooser m_chooser;
    Rereading m_rereading;
    bool m_syncingSelection = false;

    QLabel* m_title = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_choose = nullptr;
    QStackedWidget* m_content = nullptr;
    QToolButton* m_parentButton = nullptr;
    QToolButton* m_forwardButton = nullptr;
    QToolButton* m_path = nullptr;
    QToolButton* m_refresh = nullptr;
    QWidget* m_searchBox = nullptr;
    QToolButton* m_find = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_clear = nullptr;
    QTreeView* m_table = nullptr;
    RemoteFilesTable* m_model = nullptr;
    QLabel* m_empty = nullptr;
    Spinner* m_spinner = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_keys = nullptr;
    QWidget* m_info = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_paste = nullptr;
    ActionButton* m_done = nullptr;
    QShortcut* m_copyKey = nullptr;
    QShortcut* m_pasteKey = nullptr;
    QMessageBox* m_review = nullptr;
};

} // namespace molvik
