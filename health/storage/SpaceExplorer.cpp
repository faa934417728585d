/*
 * Builds the storage explorer panel: a heading, a chart (tile grid, ring or placeholder) and a
 * list of results beside it. SpaceMap holds the open folder, the chart choice and the
 * measurements, and its changed signal requests a refresh. rebuild() then takes one breakdown and
 * builds the widgets that read it, inside containers the constructor has made beforehand. Hover is
 * a single URL in SpaceExplorer which list rows, tiles and ring both report to and read from, so
 * one item lights up in all of them. Wording, size thresholds and what fits in a tile are decided
 * by the stateless functions in SpaceExplorerRules.
 */
#include "health/storage/SpaceExplorer.h"

#include "health/storage/SpaceMap.h"
#include "health/storage/StorageFileCheck.h"
#include "health/storage/StoragePalette.h"
#include "health/storage/StorageWidgets.h"
#include "platform/Look.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace molvik {

using Rules = SpaceExplorerRules;
using namespace storageui;

// --- Rules ---

Rules::UsageBar Rules::usageBar(const MacDisk& disk, std::int64_t measured, double width)
{
    // Splits the width between mapped, other used and free space. With total 1000, available 400,
    // measured 250 and width 100, used is 600, so mapped is 25, other 35, free 40 and percent 60.
    UsageBar bar;
    // Leaves before the divisions by total below; the caller gets a default-constructed bar.
    if (disk.total <= 0)
        return bar;
    const std::int64_t used = disk.total - disk.available;
    // Measured bytes can exceed the used space, for example when files share blocks. Capping them
    // here keeps the other part from going negative.
    const std::int64_t mapped = std::min(measured, used);
    const double w = width / double(disk.total);
    bar.mapped = w * double(mapped);
    bar.other = w * double(used - mapped);
    // Free takes whatever width the first two parts leave, so the three add up to the full width.
    // The floor of zero absorbs a small negative remainder from rounding.
    bar.free = std::max(0.0, width - bar.mapped - bar.other);
    bar.otherBytes = used - mapped;
    bar.percent = std::llround(double(used) / double(disk.total) * 100.0);
    return bar;
}

// Bytes counted in the total but not found by measuring. An unknown total gives 0, and so does a
// measured sum above the total: with total 500 and measured 620 the result is 0, not -120.
// infoLabel() therefore has to compare the two values itself to recognise that second case.
std::int64_t Rules::other(const SpaceBreakdown& breakdown)
{
    if (!breakdown.total)
        return 0;
    return std::max<std::int64_t>(0, *breakdown.total - breakdown.measured);
}

QString Rules::infoLabel(const SpaceBreakdown& breakdown, bool folder)
{
    // The order of the tests matters. A rest of zero can mean an unknown total, an exact match or
    // a total below the measured sum, and just the last of these gets the shared space label.
    const std::int64_t rest = other(breakdown);
    if (rest >= 1)
        return SpaceItem::size(rest) + (folder ? QStringLiteral(" more items") : QStringLiteral(" other used"));
    if (breakdown.total && *breakdown.total < breakdown.measured)
        return QStringLiteral("Shared space");
    return QStringLiteral("How this works");
}

// Picks whose hint is shown, in falling priority: the hovered item if it has contents, the open
// folder, the hovered item without contents, the first item of the breakdown. Inside a folder,
// hovering a plain item thus keeps the folder's hint on screen, while at the top level the same
// item shows its own. Nothing is returned when there is no folder and no item.
std::optional<SpaceLocation> Rules::hintLocation(const SpaceBreakdown& breakdown, const std::optional<FileUrl>& hovered,
                                                 const std::optional<SpaceLocation>& current)
{
    const SpaceItem* match = nullptr;
    for (const SpaceItem& item : breakdown.items)
        if (hovered && item.location.url == *hovered) {
            match = &item;
            break;
        }
    if (match && match->location.contents)
        return match->location;
    if (current)
        return current;
    if (match)
        return match->location;
    if (!breakdown.items.empty())
        return breakdown.items.front().location;
    return std::nullopt;
}

// Running wins over paused, so a map that reports both shows the measuring state.
Rules::Placeholder Rules::placeholder(bool running, bool paused)
{
    if (running)
        return Placeholder::measuring;
    return paused ? Placeholder::paused : Placeholder::empty;
}

// Takes 2 off each side, which leaves a gap of 4 between neighbouring tiles: a 100 by 50 cell
// becomes 96 by 46. A cell with a side of 8 or less yields no tile at all, and its item can then
// be reached in the list.
std::optional<QRectF> Rules::tileRect(const QRectF& layout)
{
    if (layout.width() <= 8 || layout.height() <= 8)
        return std::nullopt;
    return layout.adjusted(2, 2, -2, -2);
}

// Chooses the wording by the size of the tile after its inset. Items with contents use their short
// title in narrow or low tiles, so one of 120 by 60 is shortened although 120 would fit the full
// name, while at 120 by 80 it keeps it.
QString Rules::tileTitle(const SpaceItem& item, double w, double h)
{
    if (item.location.contents && (w < 68 || (w < 134 && h < 70)))
        return item.location.contents->shortTitle;
    const QString& name = item.location.name;
    // Below this width a few known names have a shorter form. A name that is not in the table
    // falls back to itself and may be elided when it is painted.
    if (w >= 111)
        return name;
    static const QHash<QString, QString> shorter{
        {QStringLiteral("Applications"), QStringLiteral("Apps")},
        {QStringLiteral("Temporary files"), QStringLiteral("Temp files")},
        {QStringLiteral("Shared temp files"), QStringLiteral("Shared temp")},
        {QStringLiteral("Apple downloads"), QStringLiteral("Apple files")},
        {QStringLiteral("Ollama models"), QStringLiteral("AI models")},
        {QStringLiteral("Xcode builds"), QStringLiteral("Builds")},
        {QStringLiteral("Installed software"), QStringLiteral("Software")},
        {QStringLiteral("Package downloads"), QStringLiteral("Packages")},
    };
    return shorter.value(name, name);
}

// Decides what a tile shows from its inset size alone, without painting, so that paintEvent() and
// the hit test in finderButton() reach the same answer. The upper part and the lower part are
// chosen independently.
Rules::TileContent Rules::tileContent(const SpaceItem& item, double w, double h, bool big)
{
    TileContent c;
    const bool labelled = item.location.contents.has_value();
    c.roomy = w > 100 && h > 88;
    // Titles of up to four characters, such as "Apps", fit where longer ones do not. A 40 by 40
    // tile without contents shows "Apps" as text, but falls through to the small icon for
    // "Downloads".
    const bool shortTitled = w > 35 && h > 26 && tileTitle(item, w, h).size() < 5;
    c.padding = c.roomy ? 12 : (labelled ? 5 : 6);
    // A labelled tile under 82 wide gets size 11 before anything else is considered. Size 16 needs
    // the expanded panel as well as a large tile; the rest use 13.
    c.titleSize = labelled && w < 82 ? 11 : (w > 135 && h > 110 && big ? 16 : 13);
    if (labelled && item.isDirectory && w > 68 && h > 84)
        c.upper = TileContent::Upper::folderName;
    else if (c.roomy)
        c.upper = TileContent::Upper::symbol;
    // Tried from the richest form to the poorest. A labelled tile of 30 by 100 is too narrow for a
    // title block but tall enough for the turned title. If no branch matches, lower keeps its
    // default value.
    if (shortTitled || (!labelled && w > 68 && h > 30) || (labelled && w > 52 && h > 30)) {
        c.lower = TileContent::Lower::titleBlock;
        c.titleLines = h > 70 ? 2 : 1;
        c.sizeLine = w > 56 && h > 49;
    } else if (labelled && w > 26 && h > 60) {
        c.lower = TileContent::Lower::turnedTitle;
    } else if (w > 35 && h > 26) {
        c.lower = TileContent::Lower::smallIcon;
    }
    // The roomy condition guarantees more than 100 by 88, which leaves space for the 36 by 36
    // button that finderButton() places in the corner.
    c.finderButton = c.roomy && item.isDirectory;
    return c;
}

// Text for tooltips: name with size, then the hint if the item has contents, then the path.
// buildRow() adds the location's own hint for items without contents.
QString Rules::details(const SpaceItem& item)
{
    QStringList lines{item.location.name + QStringLiteral(" · ") + item.sizeText()};
    if (item.location.contents)
        lines << item.location.contents->hint;
    lines << item.location.url.tildePath();
    return lines.join(QLatin1Char('\n'));
}

// At the top level the second line says what kind of location the row is. Inside a folder it is
// the contents' subtitle, or the real folder name where that differs from the shown name. An empty
// result means the row has one line, since repeating the name would add nothing.
std::optional<QString> Rules::rowSubtitle(const SpaceItem& item, bool topLevel)
{
    if (topLevel)
        return SpaceLocation::caption(item.location.kind);
    if (item.location.contents)
        return item.location.contents->subtitle;
    const QString last = item.location.url.displayName();
    if (last != item.location.name)
        return last;
    return std::nullopt;
}

// Checkboxes are offered for files directly inside a personal folder, and not before that folder
// has a finished report. Folders get none. A true result also implies that current holds a value,
// which buildRow() relies on when it reads folder->url.
bool Rules::showsCheckbox(const SpaceItem& item, const std::optional<SpaceLocation>& current, bool currentMeasured)
{
    return !item.isDirectory && current && current->kind == SpaceLocation::Kind::personal && currentMeasured;
}

QString Rules::resultsTitle(bool folderOpen, bool goRoot)
{
    if (!folderOpen)
        return QStringLiteral("Largest folders");
    return goRoot ? QStringLiteral("Largest file in each folder") : QStringLiteral("Largest items");
}

// --- Small pieces ---

namespace {

// False when no folder is open, so callers can pass the current location without testing it first.
bool goRoot(const std::optional<SpaceLocation>& folder, const FileUrl& home)
{
    return folder && GoCache::isRootURL(folder->url, home);
}

// The three parts of the usage bar.
class UsageBarView : public QWidget {
public:
    UsageBarView(MacDisk disk, std::int64_t measured, int maximum, QWidget* parent)
        : QWidget(parent), m_disk(disk), m_measured(measured)
    {
        setMinimumWidth(35);
        setMaximumWidth(maximum);
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The tooltip and the accessible name use just the byte and percent values, which do not
        // depend on the width passed here. The painted widths are worked out again in
        // paintEvent().
        const auto bar = Rules::usageBar(disk, measured, maximum);
        // Applies the same cap as usageBar(), so the mapped figure in the tooltip agrees with the
        // coloured part and the three figures add up to the disk total.
        setToolTip(SpaceItem::size(std::min<std::int64_t>(measured, disk.total - disk.available)) + QStringLiteral(" mapped · ")
                   + SpaceItem::size(bar.otherBytes) + QStringLiteral(" other used space · ")
                   + SpaceItem::size(disk.available) + QStringLiteral(" free"));
        setAccessibleName(QString::number(bar.percent) + QStringLiteral(" percent used"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // One rounded clip for the whole bar gives it round outer ends while the borders between
        // the parts stay straight.
        QPainterPath clip;
        clip.addRoundedRect(rect(), height() / 2.0, height() / 2.0);
        p.setClipPath(clip);
        // Uses the width the layout has granted, anywhere from 35 up to the maximum, so the
        // proportions hold when the bar is squeezed.
        const auto bar = Rules::usageBar(m_disk, m_measured, width());
        p.fillRect(QRectF(0, 0, bar.mapped, height()), StoragePalette::sea());
        p.fillRect(QRectF(bar.mapped, 0, bar.other, height()), StoragePalette::otherGrey());
        p.fillRect(QRectF(bar.mapped + bar.other, 0, bar.free, height()), look::white(0.14));
    }

private:
    MacDisk m_disk;
    std::int64_t m_measured;
};

// A row of the results list: paints its hover background and reports the
// pointer to the explorer.
class SpaceRow : public QWidget {
public:
    // Keeps its own copy of the item, so the row does not depend on the breakdown it was built
    // from. The explorer is held by reference and must outlive the row.
    SpaceRow(SpaceExplorer& explorer, SpaceItem item, QWidget* parent)
        : QWidget(parent), m_explorer(explorer), m_item(std::move(item))
    {
        setAttribute(Qt::WA_Hover);
    }
    const SpaceItem& item() const { return m_item; }
    // Derived from the explorer's URL and not stored in the row. A tile or ring slice under the
    // pointer therefore highlights the matching row too.
    bool hovered() const { return m_explorer.hovered() && *m_explorer.hovered() == m_item.location.url; }
    // Set by buildRow() for folders and left null for files, which is why syncHover() tests it.
    QToolButton* finder = nullptr;

    // Called by the explorer on each hover change. The button needs a new icon and style sheet,
    // while the row's background just needs a repaint because paintEvent() reads the hover state
    // itself.
    void syncHover()
    {
        if (finder) {
            const bool on = hovered();
            finder->setIcon(Symbols::icon(QStringLiteral("folder"), on ? StoragePalette::sea() : Color::quiet()));
            finder->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; background: %1; }")
                                      .arg(on ? look::css(QColor(StoragePalette::sea().red(), StoragePalette::sea().green(),
                                                                 StoragePalette::sea().blue(), 31))
                                              : QStringLiteral("transparent")));
        }
        update();
    }

protected:
    void enterEvent(QEnterEvent*) override { m_explorer.highlight(true, m_item.location.url); }
    // Passes its own URL along, so that a leave arriving after another item's enter does not clear
    // the newer highlight.
    void leaveEvent(QEvent*) override { m_explorer.highlight(false, m_item.location.url); }
    void paintEvent(QPaintEvent*) override
    {
        if (!hovered())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, look::white(0.08));
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        // popup() returns at once, so the menu cannot be deleted here. Delete-on-close lets it
        // clean up after itself.
        QMenu* menu = m_explorer.finderMenu(m_item.location.url, m_item.isDirectory, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

private:
    SpaceExplorer& m_explorer;
    SpaceItem m_item;
};

// The main part of a row: the whole rectangle is the button.
class RowButton : public QWidget {
public:
    RowButton(std::function<void()> action, QWidget* parent) : QWidget(parent), m_action(std::move(action))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Releasing outside the rectangle cancels the click, as with an ordinary button. An empty
        // action is tolerated.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_action)
            m_action();
    }

private:
    std::function<void()> m_action;
};

QString openText(const QString& what)
{
    return QStringLiteral("Open ") + what + QStringLiteral(" in the file manager");
}

} // namespace

// --- The explorer ---

SpaceExplorer::SpaceExplorer(SpaceMap& space, Actions actions, QWidget* parent)
    : QWidget(parent), m_space(space), m_actions(std::move(actions))
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);

    m_heading = new QWidget(this);
    new QHBoxLayout(m_heading);
    m_root->addWidget(m_heading);

    auto* row = new QHBoxLayout;
    row->setAlignment(Qt::AlignTop);
    auto* left = new QVBoxLayout;
    left->setSpacing(9);
    m_topLine = new QWidget(this);
    m_topLine->setFixedHeight(24);
    // rebuild() adds to this container through layout(), so a layout has to exist before the first
    // pass. The same holds for m_results, and buildPlaceholder() also casts its layout to
    // QVBoxLayout, so the type must stay the same there.
    new QHBoxLayout(m_topLine);
    left->addWidget(m_topLine);
    m_chart = new QStackedWidget(this);
    m_chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_placeholder = new QWidget(this);
    new QVBoxLayout(m_placeholder);
    m_tiles = new SpaceTiles(*this, this);
    // The ring knows nothing of the explorer's type and works through these callbacks. Its hover
    // goes straight to setHovered(), where an empty URL means that no slice is under the pointer.
    // The tiles hold a reference to the explorer instead.
    m_ring = new SpaceRing(
        SpaceRing::Actions{
            [](int i) { return StoragePalette::tint(i); },
            [this] { return m_hovered; },
            [this](std::optional<FileUrl> url) { setHovered(std::move(url)); },
            [this](const SpaceItem& item) { select(item); },
            [this] { explain(); },
        },
        this);
    m_chart->addWidget(m_placeholder);
    m_chart->addWidget(m_tiles);
    m_chart->addWidget(m_ring);
    left->addWidget(m_chart, 1);
    m_hintRow = new QWidget(this);
    m_hintRow->setFixedHeight(52);
    auto* hint = new QHBoxLayout(m_hintRow);
    hint->setContentsMargins(0, 5, 0, 0);
    hint->setSpacing(9);
    hint->addWidget(icon(QStringLiteral("lightbulb.fill"), 13, Color::coral(), m_hintRow), 0, Qt::AlignTop);
    m_hintText = text({}, m_hintRow, 13, QFont::Normal, Qt::white);
    m_hintText->setWordWrap(true);
    m_hintText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    hint->addWidget(m_hintText, 1);
    left->addWidget(m_hintRow);
    row->addLayout(left, 1);
    m_results = new QWidget(this);
    new QVBoxLayout(m_results);
    row->addWidget(m_results);
    m_root->addLayout(row, 1);

    // The first rebuild has to be called by hand since no change has been signalled yet, and it
    // must come last because it touches all the containers above.
    connect(&m_space, &Observable::changed, this, &SpaceExplorer::schedule);
    rebuild();
}

void SpaceExplorer::schedule()
{
    m_turn.request();
}

void SpaceExplorer::refreshNow()
{
    rebuild();
}

// A leave counts only while its own URL is still the hovered one. If the pointer goes from A to B
// and B's enter arrives first, the later leave for A finds B hovered and changes nothing.
void SpaceExplorer::highlight(bool entered, const FileUrl& url)
{
    if (entered)
        setHovered(url);
    else if (m_hovered && *m_hovered == url)
        setHovered(std::nullopt);
}

void SpaceExplorer::setHovered(std::optional<FileUrl> url)
{
    // Pointer events can report the same item again; stopping here saves restyling the whole list
    // each time.
    if (m_hovered == url)
        return;
    m_hovered = std::move(url);
    syncHover();
}

// Brings the rows, both charts and the hint texts in line with m_hovered. rebuild() also ends with
// it, so freshly made widgets start in the right state.
void SpaceExplorer::syncHover()
{
    // SpaceRow is local to this source, hence the list of plain QWidget pointers. The cast is
    // valid because buildRow() adds nothing but SpaceRow objects; any other widget put in m_rows
    // would break it.
    for (QWidget* row : m_rows)
        static_cast<SpaceRow*>(row)->syncHover();
    m_tiles->update();
    m_ring->update();
    const auto location = Rules::hintLocation(m_breakdown, m_hovered, m_space.current());
    // The hint has two homes. The expanded panel uses this row under the chart, whereas the
    // compact one shows it above the results while a folder is open, in m_resultsHint, which is
    // null at other times.
    m_hintRow->setVisible(expanded() && location.has_value());
    m_hintText->setText(location ? location->hint : QString());
    if (m_resultsHint && location)
        m_resultsHint->setText(location->hint);
}

// Shared by list rows, tiles and ring slices, so a click means the same in each: a folder becomes
// the new level, a file is shown in the file manager.
void SpaceExplorer::select(const SpaceItem& item)
{
    // Folders that the platform would treat as packages do not exist here:
    // every folder opens as a level.
    if (item.isDirectory)
        m_space.open(item.location);
    else if (m_actions.reveal)
        m_actions.reveal(item.location.url);
}

// Does nothing when the owner has supplied no openFolder action. The other actions are optional in
// the same way and are tested before each call.
void SpaceExplorer::openFolder(const FileUrl& url)
{
    if (m_actions.openFolder)
        m_actions.openFolder(url);
}

// Clears the hover first, so that the chart being switched to does not open with the old chart's
// item lit.
void SpaceExplorer::chooseChart(StorageChart chart)
{
    setHovered(std::nullopt);
    m_space.chooseChart(chart);
}

// Entry point for the ring, which has no info button to hang the text on, so the popover is
// anchored to the line above the chart.
void SpaceExplorer::explain()
{
    m_explain = true;
    showExplanation(m_topLine);
}

// Builds the menu without showing it. The caller calls popup() and sets delete-on-close; until
// then the menu belongs to parent. The lambdas capture the URL by value, since the item it came
// from may have been replaced by the time an entry is chosen.
QMenu* SpaceExplorer::finderMenu(const FileUrl& url, bool folder, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    if (folder)
        menu->addAction(QStringLiteral("Open in file manager"), this, [this, url] {
            if (m_actions.openFolder)
                m_actions.openFolder(url);
        });
    menu->addAction(QStringLiteral("Show in Folder"), this, [this, url] {
        if (m_actions.reveal)
            m_actions.reveal(url);
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Copy Path"), this, [url] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(url.displayPath());
    });
    return menu;
}

// Collects the checkbox of each row that has one, in list order. The pointers are good until the
// next rebuild(), which replaces the rows, so they should not be stored.
std::vector<StorageFileCheck*> SpaceExplorer::fileChecks() const
{
    std::vector<StorageFileCheck*> checks;
    for (QWidget* row : m_rows)
        if (auto* check = row->findChild<StorageFileCheck*>())
            checks.push_back(check);
    return checks;
}

// Replaces the heading, top line and results and refreshes the chart. Heading widgets are deleted
// on the spot, so this must not run inside a signal handler of one of them; such handlers go
// through schedule().
void SpaceExplorer::rebuild()
{
    const auto folder = m_space.current();
    const std::optional<FileUrl> folderUrl = folder ? std::optional<FileUrl>(folder->url) : std::nullopt;
    // Reset directly and not through setHovered(), which would first update rows that are about to
    // be discarded. The syncHover() at the end covers the new ones.
    if (folderUrl != m_shownFolder) {
        // A new level: nothing of the old one stays hovered.
        m_hovered.reset();
    }
    const std::optional<MacDisk> disk = m_actions.disk ? m_actions.disk() : std::nullopt;
    // Has to precede the build functions: the heading, the top line, the chart and the rows all
    // read m_breakdown, and the rows also take their percentages from m_scale.
    m_breakdown = m_space.breakdown(disk);
    m_scale = SpaceRingScale(m_breakdown, folder.has_value());
    const bool big = expanded();

    m_root->setSpacing(big ? 22 : 12);
    // A widget accepts one layout at a time, so the old one must go before a new one is installed.
    delete m_heading->layout();
    // Direct children are enough, as each deletes its own descendants. A recursive search would
    // list the nested widgets too and delete them twice.
    qDeleteAll(m_heading->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    QWidget* heading = buildHeading();
    auto* headingLayout = new QHBoxLayout(m_heading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->addWidget(heading);
    m_heading->setFixedHeight(big ? 42 : 36);

    clear(m_topLine->layout());
    QWidget* top = buildTopLine();
    m_topLine->layout()->addWidget(top);
    m_topLine->layout()->setContentsMargins(0, 0, 0, 0);

    // An empty breakdown overrides the chart choice, so neither chart is given an empty list to
    // draw.
    if (m_breakdown.items.empty()) {
        buildPlaceholder();
        m_chart->setCurrentWidget(m_placeholder);
    } else if (m_space.chart() == StorageChart::ring) {
        m_ring->setData(m_breakdown, folder.has_value());
        m_chart->setCurrentWidget(m_ring);
    } else {
        m_tiles->setItems(m_breakdown.items, big);
        m_chart->setCurrentWidget(m_tiles);
    }

    // Read while the old list still exists, that is before the results are cleared. The position
    // is kept for a refresh of the same level; another level starts at 0, and so does the first
    // pass, when m_list is null.
    const int scroll = m_list && folderUrl == m_shownFolder ? m_list->verticalScrollBar()->value() : 0;
    clear(m_results->layout());
    // These pointers refer to the widgets just cleared. buildResults() sets the list and the rows
    // again but makes the hint label in some states only, so a stale m_resultsHint would be
    // written to by syncHover().
    m_rows.clear();
    m_resultsHint = nullptr;
    m_list = nullptr;
    m_results->layout()->setContentsMargins(0, 0, 0, 0);
    m_results->layout()->addWidget(buildResults());
    m_results->setFixedWidth(big ? 444 : 354);
    if (m_list)
        m_list->verticalScrollBar()->setValue(scroll);
    // Updated this late because both the hover reset and the scroll position above compare with
    // the previous level.
    m_shownFolder = folderUrl;
    syncHover();
}

// The left side has three forms: the open folder, the disk's usage, or a plain name when no disk
// figures are available. The chart switch, refresh and size buttons follow in each case.
QWidget* SpaceExplorer::buildHeading()
{
    const bool big = expanded();
    const auto folder = m_space.current();
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(big || !folder ? 13 : 8);
    const std::optional<MacDisk> disk = m_actions.disk ? m_actions.disk() : std::nullopt;
    if (folder) {
        layout->addWidget(buildFolderHeading(*folder), 1);
    } else if (disk) {
        const std::int64_t used = disk->total - disk->available;
        QLabel* usedText = text(SpaceItem::size(used) + QStringLiteral(" used"), row, big ? 27 : 22, QFont::Bold, Qt::white);
        QFont f = usedText->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
        usedText->setFont(f);
        layout->addWidget(usedText);
        layout->addWidget(new UsageBarView(*disk, m_breakdown.measured, big ? 215 : 105, row));
        layout->addWidget(text(SpaceItem::size(disk->available) + QStringLiteral(" free of ") + SpaceItem::size(disk->total),
                               row, big ? 15 : 13, QFont::Medium, look::white(0.8)));
        layout->addStretch(1);
    } else {
        layout->addWidget(text(QStringLiteral("This computer"), row, 22, QFont::Bold, Qt::white));
        layout->addStretch(1);
    }

    auto* charts = new QWidget(row);
    charts->setObjectName(QStringLiteral("chartSwitch"));
    charts->setStyleSheet(QStringLiteral("#chartSwitch { background: %1; border-radius: 16px; }").arg(look::css(Color::surface())));
    auto* chartRow = new QHBoxLayout(charts);
    chartRow->setContentsMargins(3, 3, 3, 3);
    chartRow->setSpacing(0);
    for (const StorageChart chart : {StorageChart::map, StorageChart::ring}) {
        const bool selected = m_space.chart() == chart;
        const bool ring = chart == StorageChart::ring;
        auto* button = new QPushButton(ring ? QStringLiteral("Ring") : QStringLiteral("Grid"), charts);
        button->setIcon(Symbols::icon(ring ? QStringLiteral("circle") : QStringLiteral("rectangle.3.group.fill"),
                                      selected ? Qt::white : Color::quiet()));
        button->setFont(sized(12, QFont::DemiBold));
        button->setFixedSize(64, 27);
        button->setCheckable(true);
        button->setChecked(selected);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(ring ? QStringLiteral("Compare shares of used space") : QStringLiteral("Explore folders by size"));
        button->setAccessibleName(ring ? QStringLiteral("Ring") : QStringLiteral("Grid"));
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 13px; }")
                                  .arg(look::css(selected ? QColor(Qt::white) : Color::quiet()),
                                       selected ? look::css(look::white(0.13)) : QStringLiteral("transparent")));
        button->setObjectName(ring ? QStringLiteral("ringButton") : QStringLiteral("gridButton"));
        // The loop variable is captured by value, so each button keeps its own chart after the
        // loop has ended.
        connect(button, &QPushButton::clicked, this, [this, chart] { chooseChart(chart); });
        chartRow->addWidget(button);
    }
    layout->addWidget(charts);

    layout->addWidget(symbolButton(row, "refreshButton", QStringLiteral("arrow.clockwise"),
                                   QStringLiteral("Measure folders again"), QStringLiteral("Refresh storage"),
                                   [this] { m_space.refresh(); }));

    QPushButton* size = capsule(big ? QStringLiteral("Collapse") : QStringLiteral("Expand"),
                                big ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                    : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                Qt::white, Color::surface(), 33, 13, row);
    size->setObjectName(QStringLiteral("sizeToggle"));
    // Asks expanded() at the time of the click instead of relying on the value the button was
    // built with. Calling rebuild() directly here would delete the button while its click is still
    // being handled.
    connect(size, &QPushButton::clicked, this, [this] {
        if (m_actions.setExpanded)
            m_actions.setExpanded(!expanded());
        schedule();
    });
    layout->addWidget(size);
    return row;
}

QWidget* SpaceExplorer::buildFolderHeading(const SpaceLocation& folder)
{
    const bool big = expanded();
    auto* part = new QWidget;
    auto* layout = new QHBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(big ? 13 : 8);

    auto* back = new QToolButton(part);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIcon(Symbols::icon(QStringLiteral("chevron.left"), Qt::white));
    back->setFixedSize(30, 30);
    back->setToolTip(QStringLiteral("Back"));
    back->setAccessibleName(QStringLiteral("Back"));
    back->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 15px; background: %1; }").arg(look::css(Color::surface())));
    connect(back, &QToolButton::clicked, this, [this] { m_space.back(false); });
    layout->addWidget(back);

    // Shown once at least two paths are open. It calls back(true) where the Back button passes
    // false, and in the compact panel it shrinks to an icon to leave width for the title.
    if (m_space.paths().size() >= 2) {
        QPushButton* crumb = plain(part);
        crumb->setObjectName(QStringLiteral("rootCrumb"));
        if (big) {
            crumb->setText(QStringLiteral("This computer"));
            crumb->setFont(sized(13, QFont::DemiBold));
            crumb->setStyleSheet(crumb->styleSheet() + QStringLiteral("QPushButton { color: %1; }").arg(look::css(StoragePalette::sea())));
        } else {
            crumb->setIcon(Symbols::icon(QStringLiteral("desktopcomputer"), StoragePalette::sea()));
            crumb->setFixedSize(24, 28);
        }
        crumb->setAccessibleName(QStringLiteral("This computer"));
        crumb->setToolTip(QStringLiteral("Back to This computer"));
        connect(crumb, &QPushButton::clicked, this, [this] { m_space.back(true); });
        layout->addWidget(crumb);
    }

    auto* title = new RowButton([this, url = folder.url] {
        if (m_actions.openFolder)
            m_actions.openFolder(url);
    }, part);
    title->setObjectName(QStringLiteral("folderTitle"));
    auto* stack = new QVBoxLayout(title);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(1);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    QLabel* name = text(folder.name, title, big ? 21 : 17, QFont::Bold, Qt::white);
    name->setMinimumWidth(40);
    // With the Ignored policy a long name does not widen the heading. The label takes the space
    // that is left, but no less than the minimum of 40. The path below uses the same policy.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(name, 1);
    // The report is a null pointer when the folder has no result, and the size is then left out
    // instead of being shown as zero.
    if (const DiskWalker::Result* result = m_space.report(folder.url))
        line->addWidget(text(SpaceItem::size(result->bytes), title, 13, QFont::Medium, Color::quiet()));
    stack->addLayout(line);
    QLabel* path = text(folder.url.tildePath(), title, 12, QFont::Normal, Color::quiet());
    path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stack->addWidget(path);
    title->setToolTip(QStringLiteral("Open in file manager\n") + folder.url.displayPath());
    title->setAccessibleName(openText(folder.name));
    title->setAccessibleDescription(folder.url.tildePath());
    title->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(title, &QWidget::customContextMenuRequested, this, [this, title, url = folder.url](const QPoint& at) {
        QMenu* menu = finderMenu(url, true, title);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(title->mapToGlobal(at));
    });
    layout->addWidget(title, 1);

    if (m_space.canRemoveFromMap())
        layout->addWidget(symbolButton(part, "removeButton", QStringLiteral("minus.circle"),
                                       QStringLiteral("Remove this folder from Storage without changing any files"),
                                       QStringLiteral("Remove from Storage"), [this] { m_space.removeFromMap(); }));
    const QColor sea = StoragePalette::sea();
    QPushButton* open = capsule(QStringLiteral("Open in file manager"), QStringLiteral("folder"), sea,
                                QColor(sea.red(), sea.green(), sea.blue(), 31), 33, 12, part);
    open->setObjectName(QStringLiteral("openFolderButton"));
    open->setToolTip(openText(folder.url.displayPath()));
    connect(open, &QPushButton::clicked, this, [this, url = folder.url] {
        if (m_actions.openFolder)
            m_actions.openFolder(url);
    });
    layout->addWidget(open);
    return part;
}

QWidget* SpaceExplorer::buildTopLine()
{
    const auto folder = m_space.current();
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Draws a dot of 7 by 7 logical pixels on a pixmap of 14 by 14 with ratio 2, which keeps it
    // sharp on dense screens. The fill is needed because a new pixmap starts with undefined
    // content.
    const auto dot = [row](const QColor& colour) {
        auto* label = new QLabel(row);
        QPixmap pixmap(14, 14);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(0, 0, 7, 7));
        label->setPixmap(pixmap);
        label->setFixedSize(7, 7);
        return label;
    };
    if (!folder)
        layout->addWidget(dot(StoragePalette::sea()));
    QString title;
    if (!folder)
        title = SpaceItem::size(m_breakdown.measured) + QStringLiteral(" mapped");
    else if (goRoot(folder, m_space.home()))
        title = QStringLiteral("Folders by size");
    else
        title = QStringLiteral("Inside this folder");
    layout->addWidget(text(title, row, 15, QFont::DemiBold, Qt::white));
    layout->addStretch(1);

    QPushButton* info = plain(row);
    info->setObjectName(QStringLiteral("infoButton"));
    auto* infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(0, 0, 0, 0);
    infoRow->setSpacing(5);
    // Uses the same threshold as infoLabel(), so the grey dot appears together with the label that
    // gives the size of the rest.
    if (Rules::other(m_breakdown) >= 1)
        infoRow->addWidget(dot(StoragePalette::otherGrey()));
    QLabel* label = text(Rules::infoLabel(m_breakdown, folder.has_value()), info, 12, QFont::Medium, Color::quiet());
    label->setObjectName(QStringLiteral("infoLabel"));
    infoRow->addWidget(label);
    infoRow->addWidget(icon(QStringLiteral("info.circle"), 12, Color::quiet(), info));
    // A push button derives its size hint from its own text and icon, not from a layout inside it,
    // so the width is added up by hand: label, icon 12, spacing 5, the dot with its spacing 12,
    // and 4 spare. A label 80 wide gives 113 with the dot and 101 without.
    info->setMinimumWidth(label->sizeHint().width() + 12 + 5 + (Rules::other(m_breakdown) >= 1 ? 12 : 0) + 4);
    info->setMinimumHeight(20);
    connect(info, &QPushButton::clicked, this, [this, info] {
        m_explain = true;
        showExplanation(info);
    });
    layout->addWidget(info);
    return row;
}

// Opens the explanation as a popup that closes on a click elsewhere and then deletes itself.
// Callers set m_explain beforehand, and the destruction of the popover clears it. The paragraphs
// depend on the chart in use and on whether a folder is open.
void SpaceExplorer::showExplanation(QWidget* anchor)
{
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setObjectName(QStringLiteral("explanation"));
    popover->setStyleSheet(QStringLiteral("#explanation { background: %1; border: 1px solid %2; border-radius: 10px; }")
                               .arg(look::css(Color::overInk(look::white(0.1))), look::css(Color::rule())));
    popover->setFixedWidth(290);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(10);
    const auto paragraph = [popover, layout](const QString& content, int pixels, QFont::Weight weight, const QColor& colour) {
        QLabel* label = text(content, popover, pixels, weight, colour);
        label->setWordWrap(true);
        layout->addWidget(label);
    };
    paragraph(SpaceItem::size(m_breakdown.measured) + QStringLiteral(" measured"), 14, QFont::DemiBold, Qt::white);
    paragraph(m_space.chart() == StorageChart::ring
                  ? QStringLiteral("Hover over a slice or a row to see its share. The center starts with the largest "
                                   "listed item. Click a folder to explore it. Gray represents the remaining space.")
                  : QStringLiteral("Larger tiles mean more space on disk. Click one to look inside. Very small items are "
                                   "easier to see in the list."),
              13, QFont::Normal, Qt::white);
    if (!m_space.current()) {
        paragraph(QStringLiteral("Molvik checks common local locations, including apps, development tools and temporary "
                                 "files. The rest includes the system, private folders, files still being counted and "
                                 "anything Molvik can’t read."),
                  13, QFont::Normal, Qt::white);
        paragraph(QStringLiteral("Use Add folder for personal files or Settings to see the system’s breakdown."), 13,
                  QFont::Normal, Qt::white);
    } else {
        paragraph(QStringLiteral("Molvik shows up to 20 of the largest items. Smaller items and inaccessible files can be "
                                 "missing."),
                  13, QFont::Normal, Qt::white);
    }
    paragraph(QStringLiteral("Sizes are estimates. Two files can share disk space, so removing one may free less than "
                             "shown."),
              13, QFont::Normal, Color::quiet());
    // The popover is a child of the explorer and may be destroyed as part of the explorer's own
    // destruction. The guarded pointer is null by then, so the handler does not write to an object
    // that is going away.
    QPointer<SpaceExplorer> self(this);
    connect(popover, &QObject::destroyed, this, [self] {
        if (self)
            self->m_explain = false;
    });
    // Settles the height for the wrapped text before the popover is shown.
    popover->adjustSize();
    // Lines up the right edges and leaves 6 pixels below the anchor. For an anchor 100 wide the
    // popover of 290 starts at -190 in the anchor's coordinates, so it ends at 100.
    popover->move(anchor->mapToGlobal(QPoint(anchor->width() - popover->width(), anchor->height() + 6)));
    popover->show();
}

// Refills the same stacked page on each call, so the old content is cleared first. The stretch at
// each end centres the block vertically.
void SpaceExplorer::buildPlaceholder()
{
    clear(m_placeholder->layout());
    auto* layout = static_cast<QVBoxLayout*>(m_placeholder->layout());
    layout->setSpacing(12);
    layout->addStretch(1);
    m_placeholder->setObjectName(QStringLiteral("placeholder"));
    // The selector by object name limits the background to this page; without it the labels and
    // the progress bar inside would take on the style as well.
    m_placeholder->setStyleSheet(QStringLiteral("#placeholder { background: %1; border-radius: 14px; }").arg(look::css(Color::surface())));
    m_placeholder->setAttribute(Qt::WA_StyledBackground);
    QString title;
    switch (Rules::placeholder(m_space.running(), m_space.paused())) {
    case Rules::Placeholder::measuring: {
        auto* busy = new QProgressBar(m_placeholder);
        // A range of 0 to 0 makes Qt show a busy animation, as there is no known end to measure
        // progress against.
        busy->setRange(0, 0);
        busy->setFixedSize(80, 6);
        busy->setTextVisible(false);
        layout->addWidget(busy, 0, Qt::AlignHCenter);
        title = QStringLiteral("Measuring local folders…");
        break;
    }
    case Rules::Placeholder::paused:
        layout->addWidget(icon(QStringLiteral("pause.circle"), 22, Qt::white, m_placeholder), 0, Qt::AlignHCenter);
        title = QStringLiteral("Scan paused");
        break;
    case Rules::Placeholder::empty:
        layout->addWidget(icon(QStringLiteral("folder"), 22, Qt::white, m_placeholder), 0, Qt::AlignHCenter);
        title = QStringLiteral("No local files to show");
        break;
    }
    QLabel* heading = text(title, m_placeholder, 14, QFont::DemiBold, Qt::white);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    if (Rules::placeholder(m_space.running(), m_space.paused()) == Rules::Placeholder::empty)
        layout->addWidget(text(QStringLiteral("The folder may be empty or access may be restricted."), m_placeholder, 13,
                               QFont::Normal, Color::quiet()),
                          0, Qt::AlignHCenter);
    layout->addStretch(1);
}

// Builds the header, the optional hint and the scrolling list, and sets m_list, m_resultsHint and
// m_rows on the way. rebuild() must have reset these three before the call.
QWidget* SpaceExplorer::buildResults()
{
    const bool big = expanded();
    const auto folder = m_space.current();
    const bool go = goRoot(folder, m_space.home());
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);

    auto* header = new QWidget(column);
    header->setFixedHeight(24);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    QLabel* title = text(Rules::resultsTitle(folder.has_value(), go), header, 15, QFont::DemiBold, Qt::white);
    title->setObjectName(QStringLiteral("resultsTitle"));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    // The right side of the header holds one thing: the scan button for personal and captures
    // folders, or else the item count. At the root tested by goRoot() the count gives way to a
    // note that the sizes are folder totals.
    if (folder && (folder->kind == SpaceLocation::Kind::captures || folder->kind == SpaceLocation::Kind::personal)) {
        QPushButton* byType = plain(header);
        byType->setObjectName(QStringLiteral("filesByType"));
        byType->setText(QStringLiteral("Files by type"));
        byType->setIcon(Symbols::icon(QStringLiteral("line.3.horizontal.decrease.circle"), StoragePalette::sea()));
        byType->setFont(sized(12, QFont::Medium));
        byType->setStyleSheet(byType->styleSheet() + QStringLiteral("QPushButton { color: %1; }").arg(look::css(StoragePalette::sea())));
        byType->setToolTip(QStringLiteral("Scan files in this folder and its subfolders"));
        connect(byType, &QPushButton::clicked, this, [this, url = folder->url] {
            if (m_actions.scan)
                m_actions.scan(url);
        });
        headerRow->addWidget(byType);
    } else if (!m_breakdown.items.empty()) {
        QLabel* count = text(go ? QStringLiteral("Folder total")
                                : QString::number(m_breakdown.items.size()) + QStringLiteral(" shown"),
                             header, 12, QFont::Normal, Color::quiet());
        count->setObjectName(QStringLiteral("resultsCount"));
        headerRow->addWidget(count);
    }
    layout->addWidget(header);

    const auto hint = Rules::hintLocation(m_breakdown, m_hovered, folder);
    if (!big && folder && hint) {
        m_resultsHint = text(hint->hint, column, 12, QFont::Normal, look::white(0.8));
        m_resultsHint->setWordWrap(true);
        m_resultsHint->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        // Hovering an item with contents replaces the folder's hint, so the text can change length
        // under the pointer. A fixed height keeps the rows below from jumping. The first item
        // stands for the whole list in this test.
        const bool fixed = go || (!m_breakdown.items.empty() && m_breakdown.items.front().location.contents);
        if (fixed)
            m_resultsHint->setFixedHeight(46);
        layout->addWidget(m_resultsHint);
    }

    const ScrollingList list = scrollingList(column, {0, 0, 9, 0});
    m_list = list.area;
    QWidget* body = list.body;
    QVBoxLayout* rows = list.rows;
    for (std::size_t i = 0; i < m_breakdown.items.size(); ++i) {
        // The position in the breakdown selects the colour. The tiles use the same index into the
        // same list, so a row and its tile match.
        rows->addWidget(buildRow(m_breakdown.items[i], int(i)));
        // Dividers go between rows and not after the last one: three items get two.
        if (i + 1 < m_breakdown.items.size()) {
            auto* divider = new QFrame(body);
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: %1;").arg(look::css(Color::rule())));
            rows->addWidget(divider);
        }
    }
    // The stretch gathers a short list at the top instead of spreading its rows over the height.
    rows->addStretch(1);
    layout->addWidget(m_list, 1);
    return column;
}

// Builds one row and registers it in m_rows. From left to right it holds an optional checkbox, the
// large button with names and figures, and for folders a button that opens the file manager.
QWidget* SpaceExplorer::buildRow(const SpaceItem& item, int index)
{
    const bool big = expanded();
    const auto folder = m_space.current();
    const QColor tint = StoragePalette::tint(index);
    // Created without a parent; adding it to the list's layout gives it one.
    auto* row = new SpaceRow(*this, item, nullptr);
    row->setFixedHeight(big ? 54 : 46);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(9);

    // The report is looked up only if a folder is open, because the short-circuit protects
    // folder->url. Inside the branch the folder is known to be set, as showsCheckbox() demands it.
    if (Rules::showsCheckbox(item, folder, folder && m_space.report(folder->url)))
        layout->addWidget(new StorageFileCheck(m_space, item.location.url, item.bytes, folder->url, std::nullopt,
                                               m_actions.check, row));

    // The item is captured by value because the reference points into m_breakdown, which the next
    // rebuild() overwrites.
    auto* main = new RowButton([this, item] { select(item); }, row);
    main->setObjectName(QStringLiteral("rowButton"));
    auto* content = new QHBoxLayout(main);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(10);
    QLabel* symbol = icon(item.symbol(), 14, tint, main);
    symbol->setFixedSize(32, 32);
    symbol->setStyleSheet(QStringLiteral("background: %1; border-radius: 9px;")
                              .arg(look::css(QColor(tint.red(), tint.green(), tint.blue(), 33))));
    content->addWidget(symbol);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    QLabel* name = text(item.location.name, main, 14, QFont::DemiBold, Qt::white);
    // Long names give way to the size column instead of pushing the row wider than the list.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(name);
    if (const auto subtitle = Rules::rowSubtitle(item, !folder)) {
        QLabel* sub = text(*subtitle, main, 12, QFont::Normal, Color::quiet());
        sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(sub);
    }
    content->addLayout(names, 1);
    content->setAlignment(names, Qt::AlignVCenter);
    auto* figures = new QVBoxLayout;
    figures->setSpacing(2);
    QLabel* size = text(item.sizeText(), main, 13, QFont::DemiBold, Qt::white);
    size->setAlignment(Qt::AlignRight);
    figures->addWidget(size);
    // Shares are listed beside the ring alone; the accessible name adds what the percentage is a
    // share of.
    if (m_space.chart() == StorageChart::ring) {
        QLabel* share = text(m_scale.percent(item.bytes), main, 12, QFont::Medium, tint);
        share->setAlignment(Qt::AlignRight);
        share->setAccessibleName(m_scale.percent(item.bytes) + QStringLiteral(" of ") + m_scale.basis);
        share->setObjectName(QStringLiteral("share"));
        figures->addWidget(share);
    }
    content->addLayout(figures);
    content->setAlignment(figures, Qt::AlignVCenter);
    content->addWidget(icon(item.isDirectory ? QStringLiteral("chevron.right") : QStringLiteral("arrow.up.right"), 11,
                            Color::quiet(), main));
    QString tip = Rules::details(item);
    // details() has already put in the hint of an item with contents. Adding it here for the
    // others gives each tooltip a hint without doubling it.
    if (!item.location.contents)
        tip += QLatin1Char('\n') + item.location.hint;
    main->setToolTip(tip);
    main->setAccessibleDescription(item.isDirectory ? QStringLiteral("Explore this folder")
                                                    : QStringLiteral("Show this item in the file manager"));
    layout->addWidget(main, 1);

    if (item.isDirectory) {
        auto* finder = new QToolButton(row);
        finder->setObjectName(QStringLiteral("rowFinder"));
        finder->setFixedSize(30, 30);
        finder->setCursor(Qt::PointingHandCursor);
        finder->setAccessibleName(openText(item.location.url.displayName()));
        finder->setToolTip(openText(item.location.url.tildePath()));
        connect(finder, &QToolButton::clicked, this, [this, url = item.location.url] {
            if (m_actions.openFolder)
                m_actions.openFolder(url);
        });
        row->finder = finder;
        layout->addWidget(finder);
    }
    // Gives the finder button its first icon and background, so it must come after row->finder has
    // been assigned.
    row->syncHover();
    m_rows.push_back(row);
    return row;
}

// --- Tiles ---

SpaceTiles::SpaceTiles(SpaceExplorer& explorer, QWidget* parent) : QWidget(parent), m_explorer(explorer)
{
    // Without tracking, Qt delivers move events only while a button is held down, and the tiles
    // would not react to hovering.
    setMouseTracking(true);
    setMinimumSize(100, 100);
}

void SpaceTiles::setItems(std::vector<SpaceItem> items, bool big)
{
    m_items = std::move(items);
    m_big = big;
    update();
}

// Lays the tiles out for the present widget size on each call. Painting, hit testing and the
// corner button all go through it, so they agree after a resize without a cache to invalidate.
std::vector<std::pair<int, QRectF>> SpaceTiles::placed() const
{
    std::vector<std::int64_t> sizes;
    for (const SpaceItem& item : m_items)
        sizes.push_back(item.bytes);
    const auto rects = SpaceLayout::tiles(sizes, QRectF(0, 0, width(), height()));
    std::vector<std::pair<int, QRectF>> out;
    // Each rectangle carries its index into m_items, because tiles that are too small are skipped.
    // For cells of 200 by 100, 6 by 40 and 50 by 50 the result holds the indexes 0 and 2, so a
    // position in this list must not be used as an item index.
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (const auto rect = Rules::tileRect(rects[i]))
            out.emplace_back(int(i), *rect);
    return out;
}

// The gaps between tiles belong to no item and give an empty result.
std::optional<int> SpaceTiles::at(const QPointF& point) const
{
    for (const auto& [index, rect] : placed())
        if (rect.contains(point))
            return index;
    return std::nullopt;
}

// The corner button exists only while its tile is hovered and large enough. For a tile whose right
// edge is at 200 it spans 160 to 196, a margin of 4. Painting and clicking both ask here, so a
// button that is not drawn cannot be hit.
std::optional<QRectF> SpaceTiles::finderButton(int index) const
{
    for (const auto& [i, rect] : placed()) {
        if (i != index)
            continue;
        const SpaceItem& item = m_items[std::size_t(i)];
        const bool hovered = m_explorer.hovered() && *m_explorer.hovered() == item.location.url;
        if (!hovered || !Rules::tileContent(item, rect.width(), rect.height(), m_big).finderButton)
            return std::nullopt;
        return QRectF(rect.right() - 40, rect.top() + 4, 36, 36);
    }
    return std::nullopt;
}

void SpaceTiles::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor ink = Color::ink();
    for (const auto& [index, rect] : placed()) {
        const SpaceItem& item = m_items[std::size_t(index)];
        const double w = rect.width(), h = rect.height();
        const QColor tint = StoragePalette::tint(index);
        const bool active = m_explorer.hovered() && *m_explorer.hovered() == item.location.url;
        // Small tiles get smaller corners: one of 20 by 60 uses a radius of 5, while large ones
        // stop at 12.
        const double radius = std::min({w / 4, h / 4, 12.0});
        QPainterPath shape;
        shape.addRoundedRect(rect, radius, radius);
        QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
        QColor faded = tint;
        faded.setAlphaF(0.85f);
        gradient.setColorAt(0, tint);
        gradient.setColorAt(1, faded);
        p.fillPath(shape, gradient);
        p.setPen(QPen(active ? look::white(0.95) : look::white(0.15), active ? 2 : 1));
        p.drawPath(shape.translated(0, 0));

        const auto c = Rules::tileContent(item, w, h, m_big);
        const QRectF inner = rect.adjusted(c.padding, c.padding, -c.padding, -c.padding);
        // The saved state covers the clip and, for turned titles, the moved and rotated axes. The
        // restore below must run before the corner button and the next tile are painted.
        p.save();
        p.setClipPath(shape);
        if (c.upper == Rules::TileContent::Upper::folderName) {
            p.setFont(sized(12, QFont::DemiBold));
            QColor folderInk = ink;
            folderInk.setAlphaF(0.78f);
            p.setPen(folderInk);
            p.drawPixmap(QPointF(inner.left(), inner.top()), Symbols::pixmap(QStringLiteral("folder.fill"), 12, folderInk));
            p.drawText(QRectF(inner.left() + 16, inner.top() - 1, inner.width() - 16, 16), Qt::AlignLeft | Qt::AlignVCenter,
                       p.fontMetrics().elidedText(item.location.url.displayName(), Qt::ElideMiddle, int(inner.width() - 16)));
        } else if (c.upper == Rules::TileContent::Upper::symbol) {
            const int size = m_big ? 20 : 16;
            p.drawPixmap(QPointF(inner.left(), inner.top()), Symbols::pixmap(item.symbol(), size, ink));
        }
        const QString title = Rules::tileTitle(item, w, h);
        switch (c.lower) {
        case Rules::TileContent::Lower::titleBlock: {
            QFont titleFont = sized(int(c.titleSize), QFont::DemiBold);
            QFont sizeFont = sized(int(c.titleSize) - 1, QFont::Medium);
            const QFontMetricsF tm(titleFont), sm(sizeFont);
            // The block is built upwards from the bottom edge: the size line first, then the title
            // lines from last to first. Each step moves bottom up by the height just used, so the
            // text rests on the padding whatever the number of lines.
            double bottom = inner.bottom();
            if (c.sizeLine) {
                QColor sizeInk(0, 0, 0);
                sizeInk.setAlphaF(0.72f);
                p.setFont(sizeFont);
                p.setPen(sizeInk);
                p.drawText(QRectF(inner.left(), bottom - sm.height(), inner.width(), sm.height()), Qt::AlignLeft,
                           sm.elidedText(item.sizeText(), Qt::ElideRight, inner.width()));
                bottom -= sm.height() + 3;
            }
            p.setFont(titleFont);
            p.setPen(ink);
            QStringList lines;
            // A second line is used only if the title is too wide for one. The search for a space
            // runs backwards from about three quarters of the length: "Shared temp files" has 17
            // characters, so it starts at 12, finds the space at 11 and gives "Shared temp" and
            // "files".
            if (c.titleLines == 2 && tm.horizontalAdvance(title) > inner.width()) {
                // Two lines: break at the last space that fits, else elide.
                const qsizetype space = title.lastIndexOf(QLatin1Char(' '), qsizetype(title.size() / 2 + title.size() / 4));
                // Without a usable space the list stays empty and the title is elided on one line
                // below.
                if (space > 0) {
                    lines << tm.elidedText(title.left(space), Qt::ElideMiddle, inner.width())
                          << tm.elidedText(title.mid(space + 1), Qt::ElideMiddle, inner.width());
                }
            }
            if (lines.isEmpty())
                lines << tm.elidedText(title, Qt::ElideMiddle, inner.width());
            for (qsizetype i = lines.size() - 1; i >= 0; --i) {
                p.drawText(QRectF(inner.left(), bottom - tm.height(), inner.width(), tm.height()), Qt::AlignLeft, lines[i]);
                bottom -= tm.height();
            }
            break;
        }
        case Rules::TileContent::Lower::turnedTitle: {
            QFont f = sized(11, QFont::DemiBold);
            p.setFont(f);
            p.setPen(ink);
            const QRectF frame(rect.left() + 5, rect.top() + 5, w - 10, h - 10);
            // Moves the origin to the centre of the tile and turns it, so the text reads from
            // bottom to top. The tile's height then serves as the line length, and the rectangle
            // is centred on the origin.
            p.translate(frame.center());
            p.rotate(-90);
            const double length = h - 10;
            const QFontMetricsF fm(f);
            p.drawText(QRectF(-length / 2, -fm.height() / 2, length, fm.height()), Qt::AlignCenter,
                       fm.elidedText(title, Qt::ElideRight, length));
            break;
        }
        case Rules::TileContent::Lower::smallIcon:
            p.drawPixmap(QPointF(inner.left(), inner.bottom() - 13), Symbols::pixmap(item.symbol(), 13, ink));
            break;
        case Rules::TileContent::Lower::none: break;
        }
        p.restore();
        // Drawn after the restore, outside the tile's clip. Subtracting 8 centres the 16 pixel
        // icon in the 36 pixel area that takes the click.
        if (const auto button = finderButton(index))
            p.drawPixmap(button->center() - QPointF(8, 8), Symbols::pixmap(QStringLiteral("arrow.up.forward.square"), 16, ink));
    }
}

void SpaceTiles::mouseMoveEvent(QMouseEvent* event)
{
    const auto index = at(event->position());
    // Moving within one tile changes nothing. m_inside records the tile under this widget's
    // pointer, separately from the explorer's hover, which a list row or the ring may have set.
    if (index == m_inside)
        return;
    // The old tile is released before the new one is announced, so the hover passes through empty
    // and ends on the new item.
    if (m_inside)
        m_explorer.highlight(false, m_items[std::size_t(*m_inside)].location.url);
    m_inside = index;
    if (index)
        m_explorer.highlight(true, m_items[std::size_t(*index)].location.url);
}

void SpaceTiles::leaveEvent(QEvent*)
{
    if (m_inside)
        m_explorer.highlight(false, m_items[std::size_t(*m_inside)].location.url);
    m_inside.reset();
}

void SpaceTiles::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const auto index = at(event->position());
    if (!index)
        return;
    // A copy and not a reference, because opening a folder can lead to m_items being replaced
    // while this handler is still using the item.
    const SpaceItem item = m_items[std::size_t(*index)];
    // The button lies inside the tile, so it has to be tested first; otherwise a click on it would
    // open the folder as a level here.
    if (const auto button = finderButton(*index); button && button->contains(event->position())) {
        m_explorer.openFolder(item.location.url);
        return;
    }
    m_explorer.select(item);
}

void SpaceTiles::contextMenuEvent(QContextMenuEvent* event)
{
    const auto index = at(event->pos());
    if (!index)
        return;
    const SpaceItem& item = m_items[std::size_t(*index)];
    QMenu* menu = m_explorer.finderMenu(item.location.url, item.isDirectory, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool SpaceTiles::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // A ToolTip event carries a help event, whose position finds the tile under the pointer,
        // so one widget can show a different text for each tile. Over a gap the old tooltip is
        // hidden. Returning true marks the event as handled and bypasses the default tooltip.
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto index = at(help->pos()))
            QToolTip::showText(help->globalPos(), Rules::details(m_items[std::size_t(*index)]), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

} // namespace molvik
