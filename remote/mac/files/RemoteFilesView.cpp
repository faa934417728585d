/*
 * Shows the browser's state in a fixed-size dialog and turns clicks, keys and table selections
 * into calls on the browser it owns. Control runs in a loop: a handler calls the browser, its
 * changed signal leads to reread(), and reread() writes the whole state back into the widgets, so
 * handlers rarely touch widgets themselves. The table model holds a copy of the visible items,
 * which also serves to turn row numbers into file URLs. Selection travels both ways, and
 * m_syncingSelection marks the writes that come from the browser so that they are not sent back.
 * build() has to run before the first reread(), which uses the widgets unconditionally.
 */
#include "remote/mac/files/RemoteFilesView.h"

#include "health/MacDisk.h"
#include "platform/ActionStyle.h"
#include "platform/DisplayText.h"
#include "platform/Look.h"
#include "platform/Palette.h"
#include "platform/Spinner.h"
#include "platform/Symbols.h"

#include <QAbstractTableModel>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace molvik {

namespace {

// The values are the section numbers that the model, the header and the delegate share.
// columnCount stays last so that it equals the number of real columns, 3.
enum Column { nameColumn, modifiedColumn, sizeColumn, columnCount };

// The date pattern is fixed apart from the month's name, while the time follows the locale. With
// an English locale that writes "h:mm AP", this gives for example "Mar 4, 2024, 3:07 PM".
QString dateText(const QDateTime& when)
{
    const QLocale locale;
    // Hours and minutes, with the locale's AM/PM marker where it uses one.
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // Turns a pattern such as "h:mm:ss AP" into "h:mm AP"; a pattern that has no seconds passes
    // through unchanged.
    time.remove(QStringLiteral(":ss"));
    return locale.toString(when.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ")
        + locale.toString(when.time(), time);
}

// The button shows only a symbol by default, so the accessible name is what a screen reader has to
// announce. The parent owns the button.
QToolButton* symbolButton(const QString& symbol, const QString& tooltip, const QString& accessible, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(Symbols::icon(symbol, look::quiet()));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(accessible);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Folder rows end in a small chevron, as a row that opens.
class NameDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the ordinary cell first and the chevron on top, because the base call fills the
    // background and would cover anything painted before it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        // The model answers this role with true only in the name column of a folder row; other
        // cells end here.
        if (!index.data(Qt::UserRole).toBool())
            return;
        const QPixmap chevron = Symbols::pixmap(QStringLiteral("chevron.right"), 9, look::quiet());
        const QRect r = option.rect;
        // Measured from the cell's right edge and vertical centre: a cell whose right edge is 399
        // gets the chevron's left edge at 385, whatever the column's width.
        painter->drawPixmap(QPoint(r.right() - 14, r.center().y() - 5), chevron);
    }
};

} // namespace

// The visible items as rows.
class RemoteFilesTable final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces all rows at once. The reset makes the view forget its selection and current row, so
    // reread() selects the browser's items again afterwards.
    void show(std::vector<RemoteFiles::Item> items)
    {
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
    }
    const std::vector<RemoteFiles::Item>& items() const { return m_items; }

    // A valid parent means the view asks for the children of a row. The table is flat, so the
    // answer is 0; without this check the tree view would find the same rows again under each row.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : Column::columnCount; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal)
            return {};
        // Matches the right alignment that data() gives the size cells, so that the heading stands
        // over its numbers.
        if (role == Qt::TextAlignmentRole && section == sizeColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        switch (section) {
        case nameColumn: return QStringLiteral("Name");
        case modifiedColumn: return QStringLiteral("Date Modified");
        case sizeColumn: return QStringLiteral("Size");
        }
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Guards the vector access below: the view may ask with an invalid index, and a row must
        // lie inside the list last shown.
        if (!index.isValid() || index.row() >= int(m_items.size()))
            return {};
        const RemoteFiles::Item& item = m_items[std::size_t(index.row())];
        const QString name = item.displayName();
        switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
            case nameColumn: return name;
            case modifiedColumn: return dateText(item.modifiedDate());
            case sizeColumn: return item.isFolder() ? QStringLiteral("—") : MacDisk::size(item.size());
            }
            return {};
        case Qt::DecorationRole:
            if (index.column() == nameColumn) {
                const RemoteFilesView::Icon icon = RemoteFilesView::icon(name, item.isFolder());
                return Symbols::icon(icon.symbol, icon.colour);
            }
            return {};
        case Qt::ToolTipRole: return index.column() == nameColumn ? QVariant(name) : QVariant();
        // Says aloud what sighted users get from the icon, for example "Folder, Photos".
        case Qt::AccessibleTextRole: return item.isFolder() ? QStringLiteral("Folder, ") + name : name;
        case Qt::ForegroundRole: return index.column() == modifiedColumn ? QVariant(look::quiet()) : QVariant();
        case Qt::TextAlignmentRole:
            return index.column() == sizeColumn ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
        // Private signal to NameDelegate: true asks for the chevron. Tying it to the name column
        // keeps the answer false for the other cells of a folder row.
        case Qt::UserRole: return index.column() == nameColumn && item.isFolder();
        }
        return {};
    }

private:
    // In display order: row n of the table is element n. reread() compares this list with the
    // browser's to decide whether a reset is needed.
    std::vector<RemoteFiles::Item> m_items;
};

// The order at the end matters: the widgets are built, then the change signal is connected, then
// one reread() fills them, since no change has been signalled yet to do it.
RemoteFilesView::RemoteFilesView(RemoteMac mac, Clipboard& clipboard, FileManager& fileManager, Clock& clock,
                                 RemoteFilesBrowser::Copying copying, QWidget* parent)
    : QDialog(parent), m_browser(std::move(mac), clipboard, fileManager, std::move(copying))
{
    setWindowTitle(QStringLiteral("Files"));
    setWindowModality(Qt::WindowModal);
    look::applyDark(this);
    setFixedSize(740, 510);
    // Held as a function, so chooseFolder() doesn't depend on which dialog asks. Its contract is
    // to return without waiting and to call chosen at most once, with nothing called on cancel.
    m_chooser = [](QWidget* over, std::function<void(QUrl)> chosen) {
        auto* dialog = new QFileDialog(over, QStringLiteral("Choose a folder on this computer or a mounted share under Locations."));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::ReadOnly);
        // The dialog is also the connection's context object, so the handler goes with it. It
        // deletes itself once closed, which is why the path is read here, while finished is being
        // delivered.
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
            const QStringList files = dialog->selectedFiles();
            if (result == QDialog::Accepted && !files.isEmpty())
                // A name that is not UTF-8 comes back decoded; its bytes are found again.
                chosen(FileUrl::fromDisplayedPath(files.front(), true).toUrl());
        });
        // open() returns at once instead of running a nested event loop; the answer arrives later
        // through finished.
        dialog->open();
    };
    build(clock);
    // reread() can set off a further change while it runs: disabling the content takes the focus
    // from the search field, and eventFilter() then calls setFinding(false). Calls therefore pass
    // through m_rereading instead of going straight to reread().
    connect(&m_browser, &Observable::changed, this, [this] { m_rereading.run([this] { reread(); }); });
    reread();
}

RemoteFilesView::~RemoteFilesView()
{
    // The browser is a member and is destroyed after this body, while QObject would cut the
    // connections only later, in the base destructor. Cutting them here keeps a late signal from
    // running reread() on a view that is already partly torn down.
    m_browser.disconnect(this);
}

// Runs once, from the constructor, and stacks four rows: header, content, status line and footer.
// Labels made with an empty text, and the choose button, get theirs from reread(). Widgets have a
// Qt parent that deletes them.
void RemoteFilesView::build(Clock& clock)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(Symbols::pixmap(QStringLiteral("folder.fill"), 22, look::coral()));
    header->addWidget(icon);
    header->addWidget(look::label(QStringLiteral("Files"), this, 20, QFont::Bold, Qt::white));
    m_title = look::label(QString(), this, 14, QFont::DemiBold, look::quiet());
    // The same 220 pixels to which reread() shortens the computer's name; change both together.
    m_title->setMaximumWidth(220);
    header->addWidget(m_title);
    header->addStretch(1);
    // Without a share there is no button at all, so reread() tests m_connect before using it.
    if (const std::optional<QUrl> share = m_browser.share()) {
        m_connect = new QPushButton(QStringLiteral("Connect in file manager"), this);
        m_connect->setToolTip(QStringLiteral("Open ") + share->toString() + QStringLiteral(" in file manager"));
        // The returned task is dropped on purpose, here and in the other handlers: a QCoro task
        // starts when called and carries on without its handle.
        connect(m_connect, &QPushButton::clicked, this, [this] { m_browser.connectShare(); });
        header->addWidget(m_connect);
    }
    m_choose = new QPushButton(this);
    connect(m_choose, &QPushButton::clicked, this, [this] { chooseFolder(); });
    // The sheet's own key: a button's shortcut goes with its next setText.
    auto* chooseKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    connect(chooseKey, &QShortcut::activated, this, [this] { chooseFolder(); });
    header->addWidget(m_choose);
    column->addLayout(header);

    // Content: the placeholder, or the toolbar and the table.
    m_content = new QStackedWidget(this);
    // The placeholder is added to the stack first and becomes page 0, the browsing page second and
    // becomes page 1. reread() switches by these numbers, so the order of the two addWidget()
    // calls counts.
    auto* placeholder = new QFrame(m_content);
    placeholder->setObjectName(QStringLiteral("placeholder"));
    placeholder->setStyleSheet(QStringLiteral("#placeholder { background: %1; border-radius: 14px; }").arg(look::css(look::surface())));
    auto* middle = new QVBoxLayout(placeholder);
    middle->setSpacing(12);
    middle->addStretch(1);
    auto* badge = new QLabel(placeholder);
    badge->setPixmap(Symbols::pixmap(QStringLiteral("folder.badge.plus"), 38, look::coral()));
    badge->setAlignment(Qt::AlignCenter);
    middle->addWidget(badge);
    QLabel* heading = look::label(QStringLiteral("Choose a folder to browse"), placeholder, 17, QFont::Bold, Qt::white);
    heading->setAlignment(Qt::AlignCenter);
    middle->addWidget(heading);
    QLabel* hint = look::label(QStringLiteral("For a shared folder, connect in file manager first. Then choose a folder "
                                              "under Locations. You can also choose a folder on this computer."),
                               placeholder, 13, QFont::Normal, look::quiet(), true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setFixedWidth(390);
    // A wrapped label's height depends on its width. Fixing the width at 390 and asking for the
    // matching height keeps the layout from squeezing out the last lines.
    hint->setMinimumHeight(hint->heightForWidth(390));
    middle->addWidget(hint, 0, Qt::AlignHCenter);
    middle->addStretch(1);
    m_content->addWidget(placeholder);

    auto* browsing = new QWidget(m_content);
    auto* stack = new QVBoxLayout(browsing);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(10);
    m_parentButton = symbolButton(QStringLiteral("chevron.left"), QStringLiteral("Parent folder (Ctrl+↑)"),
                                  QStringLiteral("Parent folder"), browsing);
    // The key belongs to the button, so it does nothing while reread() has the button, or the
    // content around it, disabled.
    m_parentButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    connect(m_parentButton, &QToolButton::clicked, this, [this] { m_browser.up(); });
    m_forwardButton = symbolButton(QStringLiteral("chevron.right"), QStringLiteral("Forward (Ctrl+])"),
                                   QStringLiteral("Forward"), browsing);
    m_forwardButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketRight));
    connect(m_forwardButton, &QToolButton::clicked, this, [this] { m_browser.goForward(); });
    m_path = symbolButton(QStringLiteral("folder"), QString(), QString(), browsing);
    m_path->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_path, &QToolButton::clicked, this, [this] { m_browser.showFolder(); });
    m_refresh = symbolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh (Ctrl+R)"),
                             QStringLiteral("Refresh files"), browsing);
    m_refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_browser.refresh(); });
    toolbar->addWidget(m_parentButton);
    toolbar->addWidget(m_forwardButton);
    toolbar->addWidget(m_path);
    toolbar->addStretch(1);
    toolbar->addSpacing(2);
    toolbar->addWidget(m_refresh);

    m_searchBox = new QFrame(browsing);
    m_searchBox->setObjectName(QStringLiteral("search"));
    m_searchBox->setFixedSize(190, 29);
    auto* box = new QHBoxLayout(m_searchBox);
    box->setContentsMargins(9, 0, 9, 0);
    box->setSpacing(6);
    m_find = symbolButton(QStringLiteral("magnifyingglass"), QString(), QStringLiteral("Find in this folder"), m_searchBox);
    m_find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    m_search = new QLineEdit(m_searchBox);
    m_search->setPlaceholderText(QStringLiteral("Search this folder"));
    m_search->setFrame(false);
    m_search->setStyleSheet(QStringLiteral("background: transparent;"));
    // Lets eventFilter() see the field's focus changes and its Escape key.
    m_search->installEventFilter(this);
    m_clear = symbolButton(QStringLiteral("xmark.circle.fill"), QString(), QStringLiteral("Clear search"), m_searchBox);
    box->addWidget(m_find);
    box->addWidget(m_search, 1);
    box->addWidget(m_clear);
    connect(m_find, &QToolButton::clicked, this, [this] { m_search->setFocus(Qt::ShortcutFocusReason); });
    // Clears only the browser's query; reread() then empties the field to match.
    connect(m_clear, &QToolButton::clicked, this, [this] { m_browser.setQuery(QString()); });
    // textEdited reports typing but not setText(), so the text that reread() writes into the field
    // does not come back as a new query.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) { m_browser.setQuery(text); });
    toolbar->addWidget(m_searchBox);
    stack->addLayout(toolbar);

    m_table = new QTreeView(browsing);
    m_model = new RemoteFilesTable(m_table);
    m_table->setModel(m_model);
    // The view doesn't take ownership of a delegate, so the table is passed as its parent to have
    // it deleted.
    m_table->setItemDelegateForColumn(nameColumn, new NameDelegate(m_table));
    m_table->setRootIsDecorated(false);
    // Lets the view measure one row and reuse the height, which matters for long folders; it holds
    // only while rows share one height.
    m_table->setUniformRowHeights(true);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSortingEnabled(true);
    m_table->setIconSize(QSize(18, 18));
    m_table->header()->setStretchLastSection(false);
    // The name column takes what the others leave. The dialog's 740 less two margins of 20 is 700,
    // and less 194 and 100 that leaves 406 for names, minus a scroll bar when one shows.
    m_table->header()->setSectionResizeMode(nameColumn, QHeaderView::Stretch);
    m_table->header()->resizeSection(modifiedColumn, 194);
    m_table->header()->resizeSection(sizeColumn, 100);
    m_table->header()->setMinimumSectionSize(85);
    // Set before the connection below, so the opening arrow sends no setOrder() and the browser
    // keeps the order it starts with.
    m_table->header()->setSortIndicator(nameColumn, Qt::AscendingOrder);
    m_table->setStyleSheet(QStringLiteral("QTreeView { background: %1; alternate-background-color: %2; color: white; "
                                          "border: none; border-radius: 11px; } QTreeView::item { padding: 5px 0; }")
                               .arg(look::css(look::surface()), look::css(look::white(0.03))));
    m_table->header()->setStyleSheet(QStringLiteral("QHeaderView { background: transparent; } QHeaderView::section { "
                                                    "background: transparent; color: %1; border: none; "
                                                    "border-bottom: 1px solid %2; padding: 4px 6px; }")
                                         .arg(look::css(look::quiet()), look::css(look::rule())));
    // The model has no sort() of its own, so a click on a heading moves the arrow and sends the
    // order to the browser; the rows come back through reread(). The new order holds a single key:
    // clicking Size for ascending sends size with true.
    connect(m_table->header(), &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        using Field = RemoteFiles::SortKey::Field;
        const Field field = section == sizeColumn ? Field::size : section == modifiedColumn ? Field::modified : Field::name;
        m_browser.setOrder({RemoteFiles::SortKey{field, order == Qt::AscendingOrder}});
    });
    // setModel() creates the selection model, so this connection has to come after it; a later
    // setModel() would leave it attached to the old one.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionFromTable(); });
    // Fires on Return and on a double click, or a single one where the desktop style says so. The
    // index is ignored because activate() works from the selection.
    connect(m_table, &QTreeView::activated, this, [this] { activate(); });
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The selection when the click is on it, else the row clicked, else none.
        const QModelIndex row = m_table->indexAt(at);
        QSet<FileUrl> concerned;
        if (row.isValid())
            concerned = m_table->selectionModel()->isRowSelected(row.row()) ? m_browser.selected()
                                                                           : selectionOf({row.row()});
        QMenu* menu = contextMenu(concerned);
        // popup() returns while the menu is still open, so the menu has to delete itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // A scrolling view reports the click in its viewport's coordinates, not its own; mapping
        // from the table would shift the menu by the header's height.
        menu->popup(m_table->viewport()->mapToGlobal(at));
    });
    stack->addWidget(m_table, 1);
    m_empty = look::label(QString(), m_table->viewport(), 13, QFont::Normal, look::quiet());
    // The label covers the whole viewport, so without this it would swallow clicks, and the
    // context menu could not be opened over an empty folder.
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_empty->setAlignment(Qt::AlignCenter);
    m_content->addWidget(browsing);
    column->addWidget(m_content, 1);

    // Status line.
    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    m_spinner = new Spinner(clock, this);
    status->addWidget(m_spinner);
    m_message = look::label(QString(), this, 12, QFont::Normal, look::coral(), true);
    // Room for two lines and 2 pixels: a line spacing of 15 gives 32. A longer message is cut off,
    // and reread() puts its full text in the tooltip.
    m_message->setMaximumHeight(2 * m_message->fontMetrics().lineSpacing() + 2);
    status->addWidget(m_message, 1);
    m_summary = look::label(QString(), this, 12, QFont::Normal, Qt::white);
    status->addWidget(m_summary);
    status->addStretch(1);
    m_keys = look::label(QStringLiteral("Ctrl+C Copy   Ctrl+V Paste"), this, 12, QFont::Normal, look::quiet());
    status->addWidget(m_keys);
    m_info = new QWidget(this);
    auto* info = new QHBoxLayout(m_info);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(6);
    auto* infoIcon = new QLabel(m_info);
    infoIcon->setPixmap(Symbols::pixmap(QStringLiteral("info.circle"), 13, look::quiet()));
    info->addWidget(infoIcon);
    info->addWidget(look::label(QStringLiteral("Files use file manager shares or local folders. Remote Desktop carries no files."),
                                m_info, 12, QFont::Normal, look::quiet()));
    status->addWidget(m_info);
    auto* statusRow = new QWidget(this);
    // 22 px for one line; a two-line message takes what it needs.
    statusRow->setMinimumHeight(22);
    statusRow->setLayout(status);
    status->setContentsMargins(0, 0, 0, 0);
    column->addWidget(statusRow);

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(12);
    m_copy = new QPushButton(Symbols::icon(QStringLiteral("doc.on.doc"), Qt::white), QStringLiteral("Copy Files"), this);
    // The selection is read at the click, not when the connection is made.
    connect(m_copy, &QPushButton::clicked, this, [this] { m_browser.copy(m_browser.selected()); });
    m_paste = new QPushButton(Symbols::icon(QStringLiteral("doc.on.clipboard"), Qt::white), QStringLiteral("Paste Files…"), this);
    m_paste->setToolTip(QStringLiteral("Review files copied in file manager before copying them into this folder"));
    connect(m_paste, &QPushButton::clicked, this, [this] { m_browser.paste(); });
    // The keys go to the search text while it has the focus.
    m_copyKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_C), this);
    // Goes through the button because click() does nothing on a disabled one, so the key follows
    // the button's own conditions.
    connect(m_copyKey, &QShortcut::activated, m_copy, &QPushButton::click);
    m_pasteKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_V), this);
    connect(m_pasteKey, &QShortcut::activated, m_paste, &QPushButton::click);
    footer->addWidget(m_copy);
    footer->addWidget(m_paste);
    footer->addStretch(1);
    // One button for two jobs: reread() names it Stop while work runs and Done otherwise, and
    // reject() serves both.
    m_done = new ActionButton(QStringLiteral("Done"), ActionStyle{true, 32}, this);
    m_done->setFixedWidth(84);
    connect(m_done, &QPushButton::clicked, this, [this] { reject(); });
    footer->addWidget(m_done);
    column->addLayout(footer);

    // Return belongs to the table's rows, never to a button.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
}

// Tracks whether the search field has the focus, which decides its border and whether the copy and
// paste keys are on. Focus events are only observed and still reach the field.
bool RemoteFilesView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search) {
        switch (event->type()) {
        case QEvent::FocusIn: m_browser.setFinding(true); break;
        case QEvent::FocusOut: m_browser.setFinding(false); break;
        case QEvent::KeyPress:
            // Escape clears the search and leaves it; the sheet's Escape is Done.
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                m_browser.setQuery(QString());
                // Moving the focus sends the field a FocusOut, which comes back through this
                // filter and ends finding, so no separate call is needed.
                m_table->setFocus(Qt::OtherFocusReason);
                // Consumes the key; passed on, it would reach the dialog and close it.
                return true;
            }
            break;
        default: break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Writes the complete state each time instead of tracking what changed, so it can run at any
// moment after build(). Steps that would disturb the user, such as replacing the search text or
// resetting the rows, are done only when the content differs.
void RemoteFilesView::reread()
{
    const RemoteFilesBrowser& b = m_browser;
    const bool busy = b.busy();
    const bool hasFolder = b.folder() != nullptr;
    m_title->setText(m_title->fontMetrics().elidedText(displayText(b.mac().name()), Qt::ElideMiddle, 220));
    m_choose->setText(hasFolder ? QStringLiteral("Change Folder…") : QStringLiteral("Choose Folder…"));
    m_content->setCurrentIndex(hasFolder ? 1 : 0);
    // A first pass for everything that rests while work runs. The copy button gets its stricter
    // condition further down, so that line has to stay after this loop.
    for (QWidget* w : std::initializer_list<QWidget*>{m_choose, m_content, m_copy, m_paste})
        w->setEnabled(!busy);
    if (m_connect)
        m_connect->setEnabled(!busy);

    if (hasFolder) {
        const QString path = displayText(b.folder()->url().displayPath());
        const QFontMetrics metrics = m_path->fontMetrics();
        // The symbol and the button's own margins, as its style measures them.
        m_path->setText(path);
        // The hint is measured with the full path already set, so subtracting the text's width
        // leaves the icon and margins. A path of 120 with a hint of 160 gives chrome 40, width 160
        // and room 120, and shows whole. A path of 500 with a hint of 540 is capped at 300,
        // leaving room 260, and is shortened in the middle.
        const int chrome = std::max(34, m_path->sizeHint().width() - metrics.horizontalAdvance(path));
        const int width = std::min(300, metrics.horizontalAdvance(path) + chrome);
        m_path->setFixedWidth(width);
        // Rounding inside the elision cuts a path that fits exactly.
        const int room = width - chrome;
        m_path->setText(metrics.horizontalAdvance(path) <= room ? path : metrics.elidedText(path, Qt::ElideMiddle, room));
        m_path->setToolTip(QStringLiteral("Show in Folder\n") + path);
        m_parentButton->setEnabled(b.folder()->parent() != nullptr);
        m_forwardButton->setEnabled(!b.forward().empty());
    }
    m_searchBox->setStyleSheet(QStringLiteral("#search { background: %1; border-radius: 8px; border: 1px solid %2; }")
                                   .arg(look::css(look::surface()), b.finding() ? look::css(look::coral()) : QStringLiteral("transparent")));
    // setText() moves the cursor to the end and clears the undo history, so it is skipped when the
    // text already agrees, as it does after ordinary typing.
    if (m_search->text() != b.query())
        m_search->setText(b.query());
    m_clear->setVisible(!b.query().isEmpty());

    std::vector<RemoteFiles::Item> shown = b.visibleItems();
    // Equal rows need no reset, which would lose the scroll position and current row. The sizes
    // are compared first because this form of std::equal doesn't check where the second list ends.
    const bool sameRows = shown.size() == m_model->items().size()
        && std::equal(shown.begin(), shown.end(), m_model->items().begin(),
                      [](const RemoteFiles::Item& x, const RemoteFiles::Item& y) {
                          return x.id == y.id && x.modified == y.modified && x.bytes == y.bytes;
                      });
    if (!sameRows) {
        // While the flag is set, selectionFromTable() ignores the table, so a selection lost in
        // the reset does not overwrite the browser's.
        m_syncingSelection = true;
        m_model->show(std::move(shown));
        m_syncingSelection = false;
    }
    // The table shows the browser's selection.
    {
        // Adds one full-width range for each visible selected item. A selected URL without a
        // visible row is passed over, and the flag keeps that from removing it in the browser.
        m_syncingSelection = true;
        QItemSelection selection;
        const std::vector<RemoteFiles::Item>& rows = m_model->items();
        for (int row = 0; row < int(rows.size()); ++row)
            if (b.selected().contains(rows[std::size_t(row)].id))
                selection.select(m_model->index(row, 0), m_model->index(row, columnCount - 1));
        // This compares ranges, not rows: rows 2 to 4 can be one range in the view and are three
        // here. They then count as different, and the call merely selects the same rows again.
        if (selection != m_table->selectionModel()->selection())
            m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        m_syncingSelection = false;
    }
    const std::optional<QString> empty = hasFolder ? b.emptyText() : std::nullopt;
    m_empty->setVisible(empty.has_value());
    if (empty) {
        m_empty->setText(*empty);
        // The label is in no layout, so it takes the viewport's size here whenever it is shown.
        m_empty->setGeometry(m_table->viewport()->rect());
    }

    m_spinner->setVisible(busy);
    // A message has priority over the rest of the line. Without one, an open folder shows the
    // summary and the key hints, and no folder shows the general note; these three never appear
    // together.
    const bool said = b.message().has_value();
    m_message->setVisible(said);
    if (said) {
        m_message->setText(*b.message());
        m_message->setToolTip(*b.message());
    }
    m_summary->setVisible(!said && hasFolder);
    m_keys->setVisible(!said && hasFolder);
    if (!said && hasFolder)
        m_summary->setText(b.summary());
    m_info->setVisible(!said && !hasFolder);

    m_copy->setVisible(hasFolder);
    m_paste->setVisible(hasFolder);
    // Narrows what the loop above set: being idle is not enough, the selection must also be one
    // the browser can copy.
    m_copy->setEnabled(!busy && b.canCopy(b.selected()));
    m_copyKey->setEnabled(hasFolder && !b.finding());
    m_pasteKey->setEnabled(hasFolder && !b.finding());
    m_done->setText(busy ? QStringLiteral("Stop") : QStringLiteral("Done"));

    if (!b.review() && m_review) {
        // Answered elsewhere: the box goes without answering again.
        QMessageBox* box = std::exchange(m_review, nullptr);
        // Disconnects before closing, because close() emits finished, and the handler would then
        // answer a review that is already gone.
        box->disconnect(this);
        box->close();
        box->deleteLater();
    }
    // The test on m_review keeps repeated rereads from opening a second box for the same paste.
    if (b.review() && !m_review) {
        const RemoteFiles::Paste paste = *b.review();
        m_review = new QMessageBox(QMessageBox::NoIcon, RemoteFilesBrowser::reviewTitle(),
                                   RemoteFilesBrowser::reviewMessage(paste), QMessageBox::NoButton, this);
        m_review->setTextFormat(Qt::PlainText);
        m_review->setWindowModality(Qt::WindowModal);
        m_review->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        QPushButton* go = m_review->addButton(RemoteFilesBrowser::reviewButton(paste), QMessageBox::AcceptRole);
        m_review->setDefaultButton(go);
        // The handler clears m_review, so it holds the box through its own pointer.
        QMessageBox* box = m_review;
        connect(box, &QMessageBox::finished, this, [this, box, go] {
            // Only the copy button counts as consent; Cancel, Escape and closing the box all give
            // false.
            const bool copy = box->clickedButton() == go;
            // Cleared before answerReview(), which can change the browser and lead to reread(): a
            // pointer still set would be taken for a box to dismiss, or would hold back the next
            // review.
            m_review = nullptr;
            // The box is still emitting finished, so it must not be deleted directly here.
            box->deleteLater();
            m_browser.answerReview(copy);
        });
        box->open();
    }
}

// Does nothing while work runs or when no chooser is set. The choice can arrive long after this
// returns, so the callback holds a QPointer, which turns null if the view has gone by then.
void RemoteFilesView::chooseFolder()
{
    if (m_browser.busy() || !m_chooser)
        return;
    QPointer<RemoteFilesView> self(this);
    m_chooser(this, [self](QUrl url) {
        if (self)
            self->m_browser.choose(std::move(url));
    });
}

// Turns row numbers into the URLs the browser works with, since rows shift with sorting and
// searching. Numbers outside the list are skipped, and repeated ones collapse in the set.
QSet<FileUrl> RemoteFilesView::selectionOf(const QList<int>& rows) const
{
    QSet<FileUrl> out;
    for (const int row : rows)
        if (row >= 0 && row < int(m_model->items().size()))
            out.insert(m_model->items()[std::size_t(row)].id);
    return out;
}

void RemoteFilesView::selectionFromTable()
{
    // The change came from reread(), so the browser already knows it.
    if (m_syncingSelection)
        return;
    QList<int> rows;
    // selectedRows() gives one index per selected row, where the plain list of indexes would give
    // one for each of its three cells.
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows << index.row();
    m_browser.setSelected(selectionOf(rows));
}

// Folders are decided first, so a folder named "Trip.zip" still looks like a folder. Otherwise the
// lower-cased text after the last dot counts: "Photo.HEIC" gives "heic" and a photo,
// "backup.tar.gz" gives "gz" and an archive. Names without a dot, or with an unlisted ending, get
// the plain document.
RemoteFilesView::Icon RemoteFilesView::icon(const QString& name, bool folder)
{
    if (folder)
        return {QStringLiteral("folder.fill"), Color::cyan()};
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const QStringList photos{"heic", "jpg", "jpeg", "png", "gif", "webp", "tiff"};
    static const QStringList films{"mov", "mp4", "m4v"};
    static const QStringList sounds{"m4a", "wav", "mp3", "flac"};
    static const QStringList archives{"zip", "gz", "tar"};
    if (photos.contains(extension))
        return {QStringLiteral("photo"), look::mint()};
    if (films.contains(extension))
        return {QStringLiteral("film"), look::purple()};
    if (sounds.contains(extension))
        return {QStringLiteral("waveform"), look::orange()};
    if (extension == QLatin1String("pdf"))
        return {QStringLiteral("doc.richtext"), look::pink()};
    if (archives.contains(extension))
        return {QStringLiteral("doc.zipper"), QColor(255, 214, 10)};
    return {QStringLiteral("doc.text"), look::quiet()};
}

// Builds the menu but neither shows nor deletes it; that is the caller's part. The actions keep
// their own copy of the concerned files, so a selection that changes while the menu is open does
// not alter what they act on. With an empty set only Paste and Refresh remain.
QMenu* RemoteFilesView::contextMenu(const QSet<FileUrl>& concerned)
{
    auto* menu = new QMenu(this);
    if (const std::optional<RemoteFiles::FolderRef> folder = singleFolder(concerned)) {
        connect(menu->addAction(QStringLiteral("Open Folder")), &QAction::triggered, this,
                [this, target = *folder] { m_browser.open(target); });
    }
    if (!concerned.isEmpty()) {
        connect(menu->addAction(QStringLiteral("Show in Folder")), &QAction::triggered, this,
                [this, concerned] { m_browser.reveal(concerned); });
        QAction* copy = menu->addAction(QStringLiteral("Copy Files"));
        copy->setEnabled(m_browser.canCopy(concerned));
        connect(copy, &QAction::triggered, this, [this, concerned] { m_browser.copy(concerned); });
        menu->addSeparator();
    }
    connect(menu->addAction(QStringLiteral("Paste Files…")), &QAction::triggered, this, [this] { m_browser.paste(); });
    connect(menu->addAction(QStringLiteral("Refresh")), &QAction::triggered, this, [this] { m_browser.refresh(); });
    return menu;
}

// Gives the folder when the set is exactly one listed folder, and nothing for a file, several
// items or a URL not in the listing. It searches the browser's full listing, so an item hidden by
// the search is found too.
std::optional<RemoteFiles::FolderRef> RemoteFilesView::singleFolder(const QSet<FileUrl>& concerned) const
{
    if (concerned.size() != 1)
        return std::nullopt;
    for (const RemoteFiles::Item& item : m_browser.items())
        if (item.id == *concerned.begin() && item.directory)
            return item.directory;
    return std::nullopt;
}

// Opens a single folder and shows anything else in the file manager, including several folders
// selected together.
void RemoteFilesView::activate()
{
    QSet<FileUrl> concerned = m_browser.selected();
    // The current row can be unselected, for example after a Ctrl+click takes it out of the
    // selection; Return then acts on that row.
    if (concerned.isEmpty() && m_table->currentIndex().isValid())
        concerned = selectionOf({m_table->currentIndex().row()});
    if (const std::optional<RemoteFiles::FolderRef> folder = singleFolder(concerned)) {
        m_browser.open(*folder);
        return;
    }
    m_browser.reveal(concerned);
}

// The common exit: the Done or Stop button, Escape and the window's close button all arrive here,
// so running work is ended whichever way the dialog closes.
void RemoteFilesView::reject()
{
    // Stop: the work ends at its next stopping point, and the sheet closes.
    m_browser.stop();
    QDialog::reject();
}

} // namespace molvik
