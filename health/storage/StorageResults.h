#pragma once

#include "health/MacDisk.h"
#include "health/storage/MacStorageAudit.h"
#include "health/storage/StorageTrash.h"
#include "health/storage/StorageWidgets.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace molvik {

class SpaceMap;
class StorageFileCheck;

// The rules of the folder results, apart from the widgets.
struct StorageResultsRules {
    using Kind = MacStorageAudit::Kind;
    // The kinds with bytes in the set, largest first, equal ones in the
    // fixed order.
    static std::vector<Kind> categories(const MacStorageAudit::Files& files);
    // The filter kind, else the largest.
    static std::optional<Kind> focus(const std::vector<Kind>& categories, std::optional<Kind> filter);
    static QString listLabel(std::size_t count);
    // "<1%" under one percent, else a whole percentage.
    static QString share(std::int64_t bytes, std::int64_t total);
    // With one fraction digit, for the share bar's help.
    static QString preciseShare(std::int64_t bytes, std::int64_t total);
    // The folder's name, then the subfolders down to the file's own.
    static QString location(const FileUrl& file, const FileUrl& folder);
    static QString symbol(Kind kind);
    static QColor colour(Kind kind);
};

// The results of one folder audit: how the folder's bytes divide among the
// kinds of file, the largest files of the kind in focus or of any kind, a
// hint, and the Trash check box of each listed file. The kind filter is its
// own; the age filter and the Trash choice live in the space map.
class StorageResults : public QWidget {
    Q_OBJECT
public:
    using Kind = MacStorageAudit::Kind;
    struct Actions {
        std::function<void()> back;
        std::function<void()> refresh;
        std::function<void(const FileUrl&)> reveal;
        std::function<void(const FileUrl&)> openFolder;
        StorageTrash::Check check; // the file rows' eligibility test; the real one when empty
    };

    StorageResults(SpaceMap& space, FileUrl folder, std::shared_ptr<const MacStorageAudit::Report> report,
                   std::optional<MacDisk> disk, Actions actions, QWidget* parent = nullptr);
    ~StorageResults() override;

    const FileUrl& folder() const { return m_folder; }
    std::optional<Kind> filter() const { return m_filter; }
    // The current file set: unchanged files while the age filter is on.
    const MacStorageAudit::Files& files() const;
    std::vector<Kind> categories() const;
    const std::vector<MacStorageAudit::Item>& items() const;

    // The controls, as a click on them does.
    void showAll();
    void chooseKind(Kind kind);
    void review(Kind kind);
    void toggleAge();
    void refreshNow();

private:
    QPointer<SpaceMap> m_space;
    FileUrl m_folder;
    std::shared_ptr<const MacStorageAudit::Report> m_report;
    std::optional<MacDisk> m_disk;
    Actions m_actions;
    std::optional<Kind> m_filter;
    std::optional<std::pair<std::optional<Kind>, bool>> m_built;
    storageui::OncePerTurn m_turn{this, [this] { spaceChanged(); }};
    QVBoxLayout* m_breakdown = nullptr;
    QVBoxLayout* m_main = nullptr;

    void schedule();
    void spaceChanged();
    void rebuild();
    void buildBreakdown();
    void buildMain();
    QWidget* header(QWidget* parent);
    QWidget* recommendation(Kind kind, QWidget* parent);
    QWidget* ageFilter(QWidget* parent);
    QWidget* fileRow(const MacStorageAudit::Item& item, QWidget* parent);
};

} // namespace molvik
