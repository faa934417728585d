#pragma once

#include "health/storage/FileUrl.h"
#include "health/MacStatusModel.h"
#include "health/storage/StorageTrash.h"
#include "health/storage/StorageWidgets.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QMessageBox;
class QVBoxLayout;

namespace molvik {

class CleanupPlanButton;
class SpaceExplorer;
class SpaceMap;
class StorageResults;
class StorageTrashBar;

// What opening a folder from the Storage page does. There are no packages
// here: a vetted local folder opens, anything else is unavailable.
struct StorageFinder {
    enum class Destination { open, reveal, unavailable };
    static Destination destination(const FileUrl& url);
};

// The Storage page: the space explorer while no folder audit is shown, else
// the scanning panel, the folder results or a message panel. It owns the
// page's file-manager actions and their problem alert.
class MacStorageView : public QWidget {
    Q_OBJECT
public:
    struct Binding {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    MacStorageView(MacStatusModel& model, Binding expanded, QWidget* parent = nullptr);
    ~MacStorageView() override;

    const std::optional<QString>& issue() const { return m_issue; }
    SpaceExplorer* explorer() const { return m_explorer; }
    StorageResults* results() const { return m_results; }
    // The Trash check of the file rows (tests stand in for it).
    void setCheck(StorageTrash::Check check) { m_check = std::move(check); }

    // The page's file-manager actions.
    void reveal(const FileUrl& url);
    void openFolder(const FileUrl& url);
    // Re-reads the model now (changes are otherwise taken once per turn).
    void refreshNow();

private:
    // The report is held, so a later one never takes its address.
    using Key = std::tuple<MacStatusModel::Audit::State, FileUrl, std::shared_ptr<const MacStorageAudit::Report>>;

    MacStatusModel& m_model;
    Binding m_expanded;
    StorageTrash::Check m_check;
    std::optional<QString> m_issue;
    QPointer<QMessageBox> m_alert;
    QVBoxLayout* m_layout = nullptr;
    SpaceExplorer* m_explorer = nullptr;
    QWidget* m_content = nullptr;
    StorageResults* m_results = nullptr;
    QLabel* m_count = nullptr;
    std::optional<Key> m_shown;
    storageui::OncePerTurn m_turn{this, [this] { sync(); }};

    void schedule();
    void sync();
    QWidget* scanningPanel(const FileUrl& folder, std::int64_t count);
    QWidget* messagePanel(const FileUrl& folder, const QString& title, const QString& text, bool failed);
    void setIssue(std::optional<QString> issue);
    QCoro::Task<> open(FileUrl folder);
};

// The Storage page's footer: while files are chosen for the Trash under a
// reviewed folder, the Trash bar; otherwise what the map or the audit is
// doing on the left and the actions of the moment on the right.
class StorageFooter : public QWidget {
    Q_OBJECT
public:
    StorageFooter(MacStatusModel& model, SpaceMap& space, QWidget* parent = nullptr);

    // The folder the chosen files belong to: the audited folder while a
    // result is shown, else the folder open in the explorer.
    std::optional<FileUrl> reviewFolder() const;
    // The chosen files in the order the bar lists them: by path as Unicode
    // text (canonically equivalent paths equal), upper case before lower.
    static std::vector<StorageTrash::Candidate> ordered(const std::map<FileUrl, StorageTrash::Candidate>& selection);
    // What the bar hands back once a move is over.
    static void finished(MacStatusModel& model, SpaceMap& space, const FileUrl& folder,
                         const std::vector<FileUrl>& moved, int selected);

    StorageTrashBar* trashBar() const { return m_bar; }
    CleanupPlanButton* planButton() const { return m_plan; }
    QMenu* folderMenu() const { return m_menu; }
    // The "Other folder…" action.
    void choose();
    // Shown when the desktop has no disk usage tool to open.
    static const QString kOverviewUnavailable;
    // Replaces the Trash move (tests).
    void setMover(StorageTrash::Mover mover) { m_mover = std::move(mover); }
    void refreshNow();

private:
    MacStatusModel& m_model;
    SpaceMap& m_space;
    StorageTrash::Mover m_mover;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_row = nullptr;
    StorageTrashBar* m_bar = nullptr;
    CleanupPlanButton* m_plan = nullptr;
    QMenu* m_menu = nullptr;
    storageui::OncePerTurn m_turn{this, [this] { sync(); }};

    void schedule();
    void sync();
    QWidget* buildRow();
    QWidget* status(QWidget* parent);
    QWidget* actions(QWidget* parent);
    void overview();
};

} // namespace molvik
