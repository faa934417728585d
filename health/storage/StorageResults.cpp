/*
 * Lays out the results of a folder audit: a panel with totals and file kinds on the left, and a
 * header, a recommendation and a file list on the right. What is shown depends on two settings,
 * the kind in m_filter and the age flag held by the SpaceMap; files() and items() turn them into
 * the data to display. The actions that change a setting clear the map's selection and then call
 * rebuild(), which discards both columns and builds them again. StorageResultsRules holds the
 * ordering, labels, symbols and colours, separate from the widgets.
 */
#include "health/storage/StorageResults.h"

#include "health/storage/SpaceBreakdown.h"
#include "health/storage/SpaceMap.h"
#include "health/storage/StorageFileCheck.h"
#include "health/storage/StorageWidgets.h"
#include "platform/Look.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace molvik {

using namespace storageui;
using Rules = StorageResultsRules;
using Kind = MacStorageAudit::Kind;

// --- Rules ---

std::vector<Kind> Rules::categories(const MacStorageAudit::Files& files)
{
    std::vector<Kind> kinds;
    for (Kind kind : MacStorageAudit::allKinds())
        if (files.bytes(kind) > 0)
            kinds.push_back(kind);
    // A stable sort, so kinds of equal size stay in the order of allKinds(). Kinds without
    // allocated bytes were left out above and get neither a row nor a segment.
    std::stable_sort(kinds.begin(), kinds.end(), [&](Kind a, Kind b) { return files.bytes(a) > files.bytes(b); });
    return kinds;
}

std::optional<Kind> Rules::focus(const std::vector<Kind>& categories, std::optional<Kind> filter)
{
    // A chosen kind wins even if it isn't among the categories. Without one, the largest kind is
    // used, since categories() sorts by size.
    if (filter)
        return filter;
    if (categories.empty())
        return std::nullopt;
    return categories.front();
}

QString Rules::listLabel(std::size_t count)
{
    // The number is named just when the list is filled to its limit. A shorter list, including an
    // empty one, gets a label without a count.
    if (count == MacStorageAudit::kListed)
        return QStringLiteral("20 largest files");
    return count == 1 ? QStringLiteral("Largest file") : QStringLiteral("Largest files");
}

QString Rules::share(std::int64_t bytes, std::int64_t total)
{
    // An empty total counts as a share of 0 instead of dividing by zero, which gives "<1%". 5 of
    // 1000 gives the same, while 374 of 1000 gives "37%".
    const double part = total > 0 ? double(bytes) / double(total) : 0;
    if (part < 0.01)
        return QStringLiteral("<1%");
    return QLocale().toString(part * 100, 'f', 0) + QStringLiteral("%");
}

QString Rules::preciseShare(std::int64_t bytes, std::int64_t total)
{
    // One decimal and no lower limit, so 5 of 1000 appears as 0.5% here, with the decimal sign of
    // the user's locale. An empty total gives 0.0%.
    const double part = total > 0 ? double(bytes) / double(total) : 0;
    return QLocale().toString(part * 100, 'f', 1) + QStringLiteral("%");
}

QString Rules::location(const FileUrl& file, const FileUrl& folder)
{
    // Components with the root "/" counted as the first.
    const auto parts = [](const FileUrl& url) {
        QList<QByteArray> list{"/"};
        for (const QByteArray& part : url.path().split('/'))
            if (!part.isEmpty())
                list << part;
        return list;
    };
    QList<QByteArray> own = parts(file);
    // Drops the components above the folder but keeps the folder's own name. For the folder
    // /home/a/pics, which has four parts with the root, drop is 3.
    const qsizetype drop = parts(folder).size() - 1;
    // With nothing below the folder there is no path to cut, so the folder's name stands in.
    if (own.size() <= drop + 1)
        return folder.displayName();
    // The last component, the file's name, is left off too. /home/a/pics/trip/x.jpg becomes
    // "pics/trip", and /home/a/pics/x.jpg becomes "pics". Components are counted and not compared,
    // so the file has to lie inside the folder.
    own = own.mid(drop, own.size() - drop - 1);
    return QString::fromUtf8(own.join('/'));
}

QString Rules::symbol(Kind kind)
{
    // There is no default label, so a compiler that warns about unhandled enum values points here
    // when a kind is added. The same holds for colour().
    switch (kind) {
    case Kind::video: return QStringLiteral("film");
    case Kind::audio: return QStringLiteral("waveform");
    case Kind::images: return QStringLiteral("photo");
    case Kind::documents: return QStringLiteral("doc.text");
    case Kind::archives: return QStringLiteral("archivebox");
    case Kind::other: break;
    }
    return QStringLiteral("doc");
}

QColor Rules::colour(Kind kind)
{
    switch (kind) {
    case Kind::video: return ice();
    case Kind::audio: return Color::purple();
    case Kind::images: return Color::pink();
    case Kind::documents: return Color::mint();
    case Kind::archives: return Color::coral();
    case Kind::other: break;
    }
    return QColor(142, 142, 147);
}

// --- Pieces ---

namespace {

QString lowered(const QString& title)
{
    return title.toLower();
}

QString dateText(double seconds, QLocale::FormatType format)
{
    // The time is in seconds since the epoch, with a fraction. Multiplying before the conversion
    // keeps the milliseconds, and the date is the one in local time.
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000)).date(), format);
}

// The share bar: one segment per kind, side by side, in a capsule.
class ShareBar : public QWidget {
public:
    ShareBar(std::vector<std::pair<Kind, std::int64_t>> parts, std::int64_t total, std::optional<Kind> filter,
             QWidget* parent)
        : QWidget(parent), m_parts(std::move(parts)), m_total(total), m_filter(filter)
    {
        setObjectName(QStringLiteral("shareBar"));
        setFixedHeight(11);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Each segment's rectangle, in order.
    std::vector<QRectF> segments() const
    {
        std::vector<QRectF> out;
        double x = 0;
        for (const auto& [kind, bytes] : m_parts) {
            // Each width is a share of the total, not of the sum of the parts. With a width of 200
            // and a total of 1000, parts of 600 and 300 cover 0 to 120 and 120 to 180, and the
            // rest stays unpainted. A total of zero gives empty segments.
            const double w = m_total > 0 ? double(bytes) / double(m_total) * width() : 0;
            out.emplace_back(x, 0, w, height());
            x += w;
        }
        // The result has one rectangle per part in the same order, empty ones included. Painting
        // and tooltips rely on this when they use one index for both lists.
        return out;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        // A radius of half the height rounds the ends of the bar. The segments are plain
        // rectangles, and the clip cuts their outer corners.
        clip.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setClipPath(clip);
        const auto rects = segments();
        for (std::size_t i = 0; i < m_parts.size(); ++i) {
            QColor c = Rules::colour(m_parts[i].first);
            // With a filter set, the other kinds fade to 24% but keep their width, so the
            // proportions stay readable.
            if (m_filter && *m_filter != m_parts[i].first)
                c.setAlphaF(0.24f);
            p.fillRect(rects[i], c);
        }
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::ToolTip) {
            const auto* help = static_cast<QHelpEvent*>(e);
            // The rectangles are computed from the current width, so the tooltip matches what is
            // painted after a resize. On a shared edge the earlier segment wins.
            const auto rects = segments();
            for (std::size_t i = 0; i < rects.size(); ++i)
                if (rects[i].contains(help->pos())) {
                    QToolTip::showText(help->globalPos(), MacStorageAudit::title(m_parts[i].first) + QStringLiteral(" · ")
                                                              + Rules::preciseShare(m_parts[i].second, m_total),
                                       this);
                    return true;
                }
            // Between or beyond the segments an old tooltip would otherwise stay open. Returning
            // true marks the event as handled.
            QToolTip::hideText();
            return true;
        }
        return QWidget::event(e);
    }

private:
    std::vector<std::pair<Kind, std::int64_t>> m_parts;
    std::int64_t m_total;
    std::optional<Kind> m_filter;
};

QPushButton* circleButton(QWidget* parent, const char* name, const QString& symbol, const QColor& tint, bool filled,
                          const QString& tip, const QString& accessible, std::function<void()> act)
{
    QPushButton* button = symbolButton(parent, name, symbol, tip, accessible, std::move(act));
    // Replaces the icon with one in the requested tint.
    button->setIcon(Symbols::icon(symbol, tint));
    if (filled)
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 14px; background: %1; }")
                                  .arg(look::css(Color::surface())));
    return button;
}

} // namespace

// --- The view ---

StorageResults::StorageResults(SpaceMap& space, FileUrl folder, std::shared_ptr<const MacStorageAudit::Report> report,
                               std::optional<MacDisk> disk, Actions actions, QWidget* parent)
    : QWidget(parent),
      m_space(&space),
      m_folder(std::move(folder)),
      m_report(std::move(report)),
      m_disk(disk),
      m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("storageResults"));
    auto* body = new QHBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(28);
    auto* panel = new StoragePanel(this);
    m_breakdown = new QVBoxLayout(panel);
    m_breakdown->setContentsMargins(18, 14, 18, 14);
    m_breakdown->setSpacing(10);
    body->addWidget(panel, 0, Qt::AlignTop);
    m_main = new QVBoxLayout;
    m_main->setContentsMargins(0, 3, 0, 3);
    m_main->setSpacing(12);
    body->addLayout(m_main, 1);
    // Changes of the map go through schedule() and not directly to rebuild(). The map can report
    // one while a click on a row's check box is still being handled, and a rebuild then would
    // delete that box.
    connect(&space, &Observable::changed, this, &StorageResults::schedule);
    rebuild();
}

StorageResults::~StorageResults()
{
    // Leaving the results turns the age filter off for the next ones.
    if (m_space)
        m_space->setUnchangedOnly(false);
}

const MacStorageAudit::Files& StorageResults::files() const
{
    // Falls back to the full set once the map is gone. The reference points into m_report, so it
    // is valid for as long as the report is held; the report must not be null.
    return m_space && m_space->unchangedOnly() ? m_report->unchanged : m_report->all;
}

std::vector<Kind> StorageResults::categories() const
{
    return Rules::categories(files());
}

const std::vector<MacStorageAudit::Item>& StorageResults::items() const
{
    // A filter switches to the kind's own list of largest files instead of narrowing the general
    // list.
    return m_filter ? files().largest(*m_filter) : files().items;
}

void StorageResults::showAll()
{
    // The selection is emptied before the list changes, so no file stays chosen for the Trash
    // after its row has disappeared. The other methods that change a setting start the same way.
    m_space->clearSelection();
    m_filter.reset();
    rebuild();
}

void StorageResults::chooseKind(Kind kind)
{
    m_space->clearSelection();
    // A second click on the chosen kind removes the filter. review() differs in that it sets the
    // kind and never clears it.
    if (m_filter == kind)
        m_filter.reset();
    else
        m_filter = kind;
    rebuild();
}

void StorageResults::review(Kind kind)
{
    m_space->clearSelection();
    m_filter = kind;
    rebuild();
}

void StorageResults::toggleAge()
{
    m_space->clearSelection();
    // The other set may hold nothing of the chosen kind, so the list starts again with all kinds.
    m_filter.reset();
    // The flag has to change before rebuild(), because files() reads it from the map. rebuild()
    // also records the new value in m_built, so a later spaceChanged() for this same change finds
    // no difference and doesn't build a second time.
    m_space->setUnchangedOnly(!m_space->unchangedOnly());
    rebuild();
}

void StorageResults::schedule()
{
    m_turn.request();
}

void StorageResults::spaceChanged()
{
    // The Trash choice redraws its own boxes; only the age filter changes
    // what is listed.
    if (m_space && (!m_built || m_built->second != m_space->unchangedOnly()))
        rebuild();
}

void StorageResults::refreshNow()
{
    rebuild();
}

void StorageResults::rebuild()
{
    if (!m_space)
        return;
    // Remembers which settings the widgets are built for. spaceChanged() compares the age flag
    // with this record.
    m_built = std::make_pair(m_filter, m_space->unchangedOnly());
    // Controls rebuild from a turn of their own, never inside their click.
    clear(m_breakdown);
    clear(m_main);
    buildBreakdown();
    buildMain();
}

void StorageResults::buildBreakdown()
{
    QWidget* panel = m_breakdown->parentWidget();
    // The set for the current age setting. The total, the bar and the rows below read from it, so
    // their figures belong together.
    const MacStorageAudit::Files& set = files();
    const bool age = m_space->unchangedOnly();

    auto* total = new QHBoxLayout;
    total->setSpacing(6);
    QLabel* size = text(SpaceItem::size(set.totalBytes), panel, 20, QFont::Bold, Qt::white);
    size->setObjectName(QStringLiteral("totalSize"));
    size->setToolTip(QStringLiteral("Allocated file sizes. Shared blocks can reduce what you could free."));
    total->addWidget(size);
    // With the age filter on, the caption gives the number of files checked in that set; otherwise
    // it just says what the size measures.
    QLabel* caption = text(age ? fileCount(set.scanned) : QStringLiteral("on disk"), panel, 12, QFont::Normal, Color::quiet());
    caption->setObjectName(QStringLiteral("totalCaption"));
    total->addWidget(caption, 0, Qt::AlignBottom);
    total->addStretch(1);
    // No filter means all kinds, and the button is then drawn in the accent colour with dark text.
    const bool all = !m_filter;
    QPushButton* allButton = plain(panel);
    allButton->setObjectName(QStringLiteral("allKinds"));
    allButton->setText(QStringLiteral("All"));
    allButton->setFont(sized(12, QFont::DemiBold));
    allButton->setToolTip(QStringLiteral("Show the 20 largest files of any type"));
    allButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 11px; "
                                            "padding: 5px 12px; }")
                                 .arg(look::css(all ? Color::ink() : QColor(Qt::white)),
                                      look::css(all ? ice() : Color::surface())));
    // showAll() deletes this button through rebuild(), so it is queued until the click has been
    // fully handled. Using this as the receiver also drops the call if the view is destroyed
    // first.
    connect(allButton, &QPushButton::clicked, this, [this] { QMetaObject::invokeMethod(this, [this] { showAll(); }, Qt::QueuedConnection); });
    total->addWidget(allButton);
    m_breakdown->addLayout(total);

    const std::vector<Kind> kinds = categories();
    std::vector<std::pair<Kind, std::int64_t>> parts;
    for (Kind kind : kinds)
        parts.emplace_back(kind, set.bytes(kind));
    // The parts follow the order of the rows below, so the first segment belongs to the first row.
    // The bar gets the set's total as its whole.
    m_breakdown->addWidget(new ShareBar(parts, set.totalBytes, m_filter, panel));

    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    for (Kind kind : kinds) {
        // The kind is captured by value, since the row is clicked long after this loop has ended.
        // The call is queued because chooseKind() replaces the row itself.
        auto* row = new StorageRow([this, kind] { QMetaObject::invokeMethod(this, [this, kind] { chooseKind(kind); }, Qt::QueuedConnection); },
                                   panel);
        row->setObjectName(QStringLiteral("kind:") + MacStorageAudit::title(kind));
        // Comparing an empty filter with a kind gives false, so without a filter no row is marked.
        row->setSelected(m_filter == kind);
        row->setToolTip(QStringLiteral("Filter by ") + lowered(MacStorageAudit::title(kind)));
        row->setAccessibleName(MacStorageAudit::title(kind));
        row->setFixedHeight(30);
        auto* label = new QHBoxLayout(row);
        label->setContentsMargins(2, 4, 2, 4);
        label->setSpacing(9);
        QLabel* symbol = icon(Rules::symbol(kind), 14, Rules::colour(kind), row);
        symbol->setFixedWidth(16);
        label->addWidget(symbol);
        label->addWidget(text(MacStorageAudit::title(kind), row, 12, QFont::Medium, Qt::white));
        label->addStretch(1);
        QLabel* bytes = text(MacDisk::size(set.bytes(kind)), row, 12, QFont::Normal, Color::quiet());
        label->addWidget(bytes);
        rows->addWidget(row);
    }
    m_breakdown->addLayout(rows);
    m_breakdown->addStretch(1);

    // The disk line is left out when no disk was passed in. It describes the startup disk and
    // doesn't change with the filters.
    if (m_disk) {
        m_breakdown->addWidget(divider(panel));
        auto* disk = new QHBoxLayout;
        disk->setSpacing(6);
        disk->addWidget(icon(QStringLiteral("internaldrive"), 12, Color::quiet(), panel));
        disk->addWidget(text(QStringLiteral("Startup disk"), panel, 12, QFont::Medium, Color::quiet()));
        disk->addStretch(1);
        QLabel* free = text(MacDisk::size(m_disk->available) + QStringLiteral(" free"), panel, 12, QFont::Medium, Color::quiet());
        free->setObjectName(QStringLiteral("diskFree"));
        disk->addWidget(free);
        m_breakdown->addLayout(disk);
    }
}

void StorageResults::buildMain()
{
    QWidget* host = this;
    m_main->addWidget(header(host));
    // An empty set without a filter has no kind to recommend, so the box is omitted. The age
    // button below is still added, which leaves a way back to the other set.
    if (const auto kind = Rules::focus(categories(), m_filter))
        m_main->addWidget(recommendation(*kind, host));

    auto* list = new QVBoxLayout;
    list->setSpacing(5);
    auto* head = new QHBoxLayout;
    QLabel* label = text(Rules::listLabel(items().size()), host, 12, QFont::DemiBold, Qt::white);
    label->setObjectName(QStringLiteral("listLabel"));
    head->addWidget(label);
    head->addStretch(1);
    head->addWidget(ageFilter(host));
    list->addLayout(head);
    list->addWidget(divider(host));

    const ScrollingList scroll = scrollingList(host, {0, 0, 10, 0});
    scroll.area->setObjectName(QStringLiteral("fileList"));
    // Each row creates a StorageFileCheck that starts its own eligibility test, so building the
    // list also starts one background check per file.
    for (const MacStorageAudit::Item& item : items())
        scroll.rows->addWidget(fileRow(item, scroll.body));
    scroll.rows->addStretch(1);
    list->addWidget(scroll.area, 1);
    m_main->addLayout(list, 1);
}

QWidget* StorageResults::header(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(circleButton(bar, "resultsBack", QStringLiteral("chevron.left"), Qt::white, true,
                                QStringLiteral("Back to the folder"), QStringLiteral("Back to the folder"),
                                [this] { if (m_actions.back) m_actions.back(); }));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    QLabel* name = text(m_folder.displayName(), bar, 18, QFont::Bold, Qt::white);
    name->setObjectName(QStringLiteral("folderName"));
    name->setToolTip(m_folder.displayPath());
    // An ignored horizontal size keeps a long folder name from widening the window; the label
    // takes the space that is left.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(name);
    // Counts the whole scan even with the age filter on, unlike the caption in the left panel,
    // which follows the filter.
    QLabel* counts = text(checkedLabel(m_report->all.scanned) + QStringLiteral(" · ") + grouped(m_report->skipped)
                              + QStringLiteral(" skipped"),
                          bar, 12, QFont::Normal, Color::quiet());
    counts->setObjectName(QStringLiteral("folderCounts"));
    counts->setToolTip(QStringLiteral("Skipped items include hidden files, links, mount points and unreadable folders."));
    names->addWidget(counts);
    row->addLayout(names, 1);
    QPushButton* open = circleButton(bar, "openFolder", QStringLiteral("folder"), ice(), false,
                                     QStringLiteral("Open ") + m_folder.displayPath() + QStringLiteral(" in the file manager"),
                                     QStringLiteral("Open ") + m_folder.displayName() + QStringLiteral(" in the file manager"),
                                     [this] { if (m_actions.openFolder) m_actions.openFolder(m_folder); });
    row->addWidget(open);
    row->addWidget(circleButton(bar, "scanAgain", QStringLiteral("arrow.clockwise"), Qt::white, true,
                                QStringLiteral("Scan this folder again"), QStringLiteral("Scan again"),
                                [this] { if (m_actions.refresh) m_actions.refresh(); }));
    return bar;
}

QWidget* StorageResults::recommendation(Kind kind, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("recommendation"));
    box->setAttribute(Qt::WA_StyledBackground);
    // The selector names the box's object name, so the background isn't passed on to the labels
    // and the button inside. The name and the selector have to be changed together.
    box->setStyleSheet(QStringLiteral("#recommendation { background: %1; border-radius: 12px; }")
                           .arg(look::css(QColor(ice().red(), ice().green(), ice().blue(), 18))));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    QLabel* symbol = icon(Rules::symbol(kind), 17, Rules::colour(kind), box);
    symbol->setFixedWidth(26);
    row->addWidget(symbol);
    const MacStorageAudit::Files& set = files();
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // The share is taken from the current set and the wording follows it: 374 of 1000 reads "37%
    // of folder", or "37% of older files" with the age filter on.
    QLabel* title = text(MacStorageAudit::title(kind) + QStringLiteral(" · ") + Rules::share(set.bytes(kind), set.totalBytes)
                             + QStringLiteral(" of ")
                             + (m_space->unchangedOnly() ? QStringLiteral("older files") : QStringLiteral("folder")),
                         box, 13, QFont::DemiBold, Qt::white);
    title->setObjectName(QStringLiteral("recommendationTitle"));
    texts->addWidget(title);
    const std::vector<MacStorageAudit::Item>& largest = set.largest(kind);
    // The largest file of this kind, if there is one, goes into the suggestion. An empty list is
    // tested first, since front() on it is undefined.
    QLabel* hint = text(MacStorageAudit::suggestion(kind, largest.empty() ? std::nullopt : std::optional(largest.front().url)),
                        box, 12, QFont::Normal, Color::quiet());
    hint->setObjectName(QStringLiteral("recommendationHint"));
    hint->setWordWrap(true);
    texts->addWidget(hint);
    row->addLayout(texts, 1);

    // Captures by reference, which holds because the lambda is called just within this function.
    // What outlives it, the action, is moved into the click handler.
    const auto button = [&](const QString& title, const QString& tip, std::function<void()> act) {
        QPushButton* b = plain(box);
        b->setObjectName(QStringLiteral("recommendationAction"));
        b->setText(title);
        b->setToolTip(tip);
        b->setFont(sized(12, QFont::Medium));
        // Appends to the style that plain() has set, where a new sheet alone would replace it.
        b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { color: %1; }").arg(look::css(ice())));
        // Queued like the other controls, because review() rebuilds the column that holds this
        // button.
        connect(b, &QPushButton::clicked, this, [this, act = std::move(act)] { QMetaObject::invokeMethod(this, act, Qt::QueuedConnection); });
        row->addWidget(b);
    };
    // First step: with several kinds and no filter, the button narrows the view to the recommended
    // kind. After that rebuild a filter is set, so the same box offers the next step below. A
    // folder with a single kind goes straight there.
    if (!m_filter && categories().size() > 1) {
        button(QStringLiteral("Review"), QStringLiteral("Review ") + lowered(MacStorageAudit::title(kind)),
               [this, kind] { review(kind); });
    } else if (!items().empty()) {
        // The first item of the list on display, so with a filter it belongs to that kind. An
        // empty list gets no button.
        const FileUrl first = items().front().url;
        button(QStringLiteral("Show largest"),
               QStringLiteral("Show ") + first.displayName() + QStringLiteral(" in the file manager"),
               [this, first] { if (m_actions.reveal) m_actions.reveal(first); });
    }
    return box;
}

QWidget* StorageResults::ageFilter(QWidget* parent)
{
    const bool on = m_space->unchangedOnly();
    // Read from the older set whether the filter is on or off, so the button tells beforehand how
    // much it would show.
    const std::int64_t older = m_report->unchanged.totalBytes;
    QPushButton* button = plain(parent);
    button->setObjectName(QStringLiteral("ageFilter"));
    button->setText(QStringLiteral("Unchanged 90+ days · ") + SpaceItem::size(older));
    button->setIcon(Symbols::icon(on ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("clock"),
                                  on ? Color::ink() : QColor(Qt::white)));
    button->setCheckable(true);
    // A click flips the button by itself, but the rebuild that follows replaces it with a new one
    // that takes its state from the map.
    button->setChecked(on);
    button->setFont(sized(12, QFont::Medium));
    button->setFixedHeight(25);
    button->setToolTip(QStringLiteral("Filter by last modification date across all file types. Older files may still be in use."));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 12px; "
                                         "padding: 0 10px; }")
                              .arg(look::css(on ? Color::ink() : QColor(Qt::white)), look::css(on ? ice() : Color::surface())));
    // With no older bytes the filter would lead to an empty list, so the button is disabled and
    // faded. The button owns the opacity effect and deletes it.
    button->setEnabled(older > 0);
    if (older <= 0) {
        auto* faint = new QGraphicsOpacityEffect(button);
        faint->setOpacity(0.55);
        button->setGraphicsEffect(faint);
    }
    connect(button, &QPushButton::clicked, this, [this] { QMetaObject::invokeMethod(this, [this] { toggleAge(); }, Qt::QueuedConnection); });
    return button;
}

QWidget* StorageResults::fileRow(const MacStorageAudit::Item& item, QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("fileRow"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    // Placed beside the row's button and not inside it, so a click on the box doesn't also open
    // the file manager. Without a known candidate it begins as a lock. item.bytes is the size the
    // candidate must still have.
    row->addWidget(new StorageFileCheck(*m_space, item.url, item.bytes, m_folder, std::nullopt, m_actions.check, line));

    const FileUrl url = item.url;
    // The URL is copied into the handler. Revealing a file doesn't rebuild the view, so this call
    // isn't queued as the filter actions are.
    auto* button = new StorageRow([this, url] { if (m_actions.reveal) m_actions.reveal(url); }, line);
    button->setObjectName(QStringLiteral("fileButton"));
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(qint64(item.modified * 1000));
    button->setToolTip(QStringLiteral("Show in Folder\n") + item.url.displayPath() + QStringLiteral("\nModified ")
                       + QLocale().toString(modified, QLocale::ShortFormat));
    button->setAccessibleDescription(QStringLiteral("Shows this file in the file manager"));
    button->setFixedHeight(46);
    auto* content = new QHBoxLayout(button);
    content->setContentsMargins(4, 4, 4, 4);
    content->setSpacing(10);
    // Taken from the file and not from m_filter, because the unfiltered list mixes kinds.
    const Kind kind = MacStorageAudit::kindOf(item.url);
    QLabel* symbol = icon(Rules::symbol(kind), 14, Rules::colour(kind), button);
    symbol->setFixedWidth(16);
    content->addWidget(symbol);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    QLabel* name = text(item.url.displayName(), button, 13, QFont::Medium, Qt::white);
    name->setObjectName(QStringLiteral("fileName"));
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(name);
    // Shows the path from the scanned folder down, without the file's name, which stands in the
    // line above.
    QLabel* where = text(Rules::location(item.url, m_folder), button, 11, QFont::Normal, Color::quiet());
    where->setObjectName(QStringLiteral("fileLocation"));
    where->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(where);
    content->addLayout(names, 1);
    auto* figures = new QVBoxLayout;
    figures->setSpacing(2);
    QLabel* size = text(MacDisk::size(item.bytes), button, 13, QFont::Normal, Qt::white);
    size->setAlignment(Qt::AlignRight);
    figures->addWidget(size);
    QLabel* date = text(QStringLiteral("Modified ") + dateText(item.modified, QLocale::ShortFormat), button, 11,
                        QFont::Normal, Color::quiet());
    // Screen readers get the long form of the date, while the row shows the short one to save
    // width.
    date->setAccessibleName(QStringLiteral("Modified ") + dateText(item.modified, QLocale::LongFormat));
    date->setAlignment(Qt::AlignRight);
    figures->addWidget(date);
    content->addLayout(figures);
    content->addWidget(icon(QStringLiteral("arrow.up.right"), 11, Color::quiet(), button));
    // The button takes the remaining width, so nearly the whole row can be clicked.
    row->addWidget(button, 1);
    return line;
}

} // namespace molvik
