#pragma once

#include "health/MacDisk.h"
#include "health/storage/SpaceBreakdown.h"
#include "health/storage/SpaceRing.h"
#include "health/storage/StorageTrash.h"
#include "health/storage/StorageWidgets.h"

#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace molvik {

class SpaceMap;
class SpaceRing;
class SpaceTiles;
class StorageFileCheck;

// The rules of the explorer's texts and layout, apart from the widgets so
// they can be checked directly.
struct SpaceExplorerRules {
    struct UsageBar {
        double mapped = 0, other = 0, free = 0;
        std::int64_t otherBytes = 0;
        long long percent = 0;
    };
    static UsageBar usageBar(const MacDisk& disk, std::int64_t measured, double width);
    static std::int64_t other(const SpaceBreakdown& breakdown);
    static QString infoLabel(const SpaceBreakdown& breakdown, bool folder);
    static std::optional<SpaceLocation> hintLocation(const SpaceBreakdown& breakdown,
                                                     const std::optional<FileUrl>& hovered,
                                                     const std::optional<SpaceLocation>& current);
    enum class Placeholder { measuring, paused, empty };
    static Placeholder placeholder(bool running, bool paused);

    // A tile rectangle of 8 points or less either way is not drawn; the
    // others are inset by 2 points.
    static std::optional<QRectF> tileRect(const QRectF& layout);
    static QString tileTitle(const SpaceItem& item, double w, double h);
    struct TileContent {
        enum class Upper { none, folderName, symbol } upper = Upper::none;
        enum class Lower { none, titleBlock, turnedTitle, smallIcon } lower = Lower::none;
        bool roomy = false;
        bool sizeLine = false;
        int titleLines = 1;
        double padding = 6;
        double titleSize = 13;
        bool finderButton = false; // while hovered, for a folder
    };
    static TileContent tileContent(const SpaceItem& item, double w, double h, bool big);
    static QString details(const SpaceItem& item);
    static std::optional<QString> rowSubtitle(const SpaceItem& item, bool topLevel);
    static bool showsCheckbox(const SpaceItem& item, const std::optional<SpaceLocation>& current, bool currentMeasured);
    static QString resultsTitle(bool folderOpen, bool goRoot);
};

// The space map as the Storage page shows it: the disk heading or the open
// folder, the chart of the current level as tiles or ring, and the list.
// It acts only through the map's operations and the page's actions.
class SpaceExplorer : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<std::optional<MacDisk>()> disk;
        std::function<bool()> expanded;
        std::function<void(bool)> setExpanded;
        std::function<void(const FileUrl&)> reveal;
        std::function<void(const FileUrl&)> openFolder;
        std::function<void(const FileUrl&)> scan; // "Files by type"
        StorageTrash::Check check;                // the Trash eligibility test of the rows
    };
    SpaceExplorer(SpaceMap& space, Actions actions, QWidget* parent = nullptr);

    const std::optional<FileUrl>& hovered() const { return m_hovered; }
    void highlight(bool entered, const FileUrl& url);
    void setHovered(std::optional<FileUrl> url);
    // The click rule: a folder opens as the next level, anything else is
    // shown in the file manager.
    void select(const SpaceItem& item);
    void chooseChart(StorageChart chart);
    void openFolder(const FileUrl& url);
    QMenu* finderMenu(const FileUrl& url, bool folder, QWidget* parent);
    // Redraws from the models now (changes are otherwise coalesced).
    void refreshNow();
    // Redraws once the current event is done, however many changes come.
    void schedule();
    bool explaining() const { return m_explain; }
    void explain();
    const SpaceBreakdown& breakdown() const { return m_breakdown; }
    SpaceTiles* tiles() const { return m_tiles; }
    SpaceRing* ring() const { return m_ring; }
    std::vector<StorageFileCheck*> fileChecks() const;

private:
    SpaceMap& m_space;
    Actions m_actions;
    std::optional<FileUrl> m_hovered;
    bool m_explain = false;
    storageui::OncePerTurn m_turn{this, [this] { rebuild(); }};
    std::optional<FileUrl> m_shownFolder;
    SpaceBreakdown m_breakdown;
    SpaceRingScale m_scale;
    QVBoxLayout* m_root = nullptr;
    QWidget* m_heading = nullptr;
    QWidget* m_topLine = nullptr;
    QStackedWidget* m_chart = nullptr;
    QWidget* m_placeholder = nullptr;
    SpaceTiles* m_tiles = nullptr;
    SpaceRing* m_ring = nullptr;
    QWidget* m_hintRow = nullptr;
    QLabel* m_hintText = nullptr;
    QWidget* m_results = nullptr;
    QScrollArea* m_list = nullptr;
    QLabel* m_resultsHint = nullptr;
    std::vector<QWidget*> m_rows;

    bool expanded() const { return m_actions.expanded && m_actions.expanded(); }
    void rebuild();
    QWidget* buildHeading();
    QWidget* buildFolderHeading(const SpaceLocation& folder);
    QWidget* buildTopLine();
    void buildPlaceholder();
    QWidget* buildResults();
    QWidget* buildRow(const SpaceItem& item, int index);
    void syncHover();
    void showExplanation(QWidget* anchor);
};

// The treemap of one level, painted in one widget.
class SpaceTiles : public QWidget {
    Q_OBJECT
public:
    explicit SpaceTiles(SpaceExplorer& explorer, QWidget* parent = nullptr);
    void setItems(std::vector<SpaceItem> items, bool big);
    // The drawn tiles: entry index and inset rectangle.
    std::vector<std::pair<int, QRectF>> placed() const;
    std::optional<int> at(const QPointF& point) const;
    std::optional<QRectF> finderButton(int index) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    bool event(QEvent*) override;

private:
    SpaceExplorer& m_explorer;
    std::vector<SpaceItem> m_items;
    bool m_big = false;
    std::optional<int> m_inside;
};

} // namespace molvik
