/*
 * Draws the storage page and the footer beneath it from two shared models: the folder audit in
 * MacStatusModel and the folder map, selection and message in SpaceMap. Buttons call a model and
 * leave the widgets alone; the model's changed signal leads to schedule(), and sync() compares the
 * new state with what is on screen and replaces the parts that differ. The page shows the explorer
 * while the audit is idle and otherwise one content widget for scanning, failure or results. The
 * footer shows the trash bar while something is selected in a known folder, and otherwise a status
 * and actions row. Handlers that may run after their widget is gone capture the models or a
 * QPointer, so both models have to outlive these widgets.
 */
#include "health/storage/MacStorageView.h"

#include "health/storage/DiskWalker.h"
#include "health/MacDisk.h"
#include "health/storage/SpaceExplorer.h"
#include "health/storage/SpaceMap.h"
#include "health/storage/StorageAdviceView.h"
#include "health/storage/StorageResults.h"
#include "health/storage/StorageTrashBar.h"
#include "health/storage/StorageWidgets.h"
#include "platform/Clock.h"
#include "platform/FileManager.h"
#include "platform/Folders.h"
#include "platform/Look.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace molvik {

using namespace storageui;
using State = MacStatusModel::Audit::State;

namespace {

// Uses lstat, so a symbolic link counts as present even when its target is gone. A path that
// cannot be looked up, for example because a parent folder denies access, counts as missing.
bool exists(const FileUrl& url)
{
    struct stat st;
    return !url.isEmpty() && ::lstat(url.path().constData(), &st) == 0;
}

// The Ignored width policy keeps a long name from widening its panel. The text is cut in the
// middle against a fixed 280 pixels, which fits the 320-pixel scanning panel, and the start and
// end of the name stay readable.
QLabel* elided(const QString& content, QWidget* parent, int pixels, QFont::Weight weight, const QColor& colour)
{
    QLabel* label = text(content, parent, pixels, weight, colour);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setAlignment(Qt::AlignCenter);
    // Drawn elided in the middle once the label knows its width.
    label->setText(label->fontMetrics().elidedText(content, Qt::ElideMiddle, 280));
    return label;
}

// A message on one line while the footer has room for it, else wrapped:
// a wrapping label alone asks for a narrow column, three lines in the footer.
class MessageLine final : public QLabel {
public:
    MessageLine(const QString& message, QWidget* parent) : QLabel(message, parent)
    {
        // Plain text keeps characters such as < in a message literal; with automatic detection
        // QLabel could read them as markup.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setFont(sized(12, QFont::Normal));
        QPalette p = palette();
        p.setColor(QPalette::WindowText, Qt::white);
        setPalette(p);
    }
    // Asks for the whole text on one line plus one spare pixel: a text 200 pixels wide without
    // margins asks for 201. Word wrap stays on, so when the layout grants less the label breaks
    // into lines and reports the greater height through heightForWidth.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        return {fontMetrics().horizontalAdvance(text()) + 1 + margins.left() + margins.right(),
                fontMetrics().height() + margins.top() + margins.bottom()};
    }
};

} // namespace

// Probes the folder at the moment of the call. A target without a key, or one that has fileBytes,
// is reported as unavailable. The folder can still disappear before the file manager gets to it;
// open() reports a failure at that stage.
StorageFinder::Destination StorageFinder::destination(const FileUrl& url)
{
    const DiskWalker::Target target(url);
    if (!target.key || target.fileBytes)
        return Destination::unavailable;
    return Destination::open;
}

// --- The page ---

MacStorageView::MacStorageView(MacStatusModel& model, Binding expanded, QWidget* parent)
    : QWidget(parent), m_model(model), m_expanded(std::move(expanded))
{
    // Set on the page so that child labels without a colour of their own inherit white.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    SpaceMap& space = model.space();
    // Made once and kept for the page's lifetime. sync() hides it during an audit and does not
    // delete it, so it is still there when the audit goes back to idle. Its model callbacks hold a
    // reference, not a copy.
    m_explorer = new SpaceExplorer(
        space,
        SpaceExplorer::Actions{
            [&model] { return model.disk(); },
            [this] { return m_expanded.get && m_expanded.get(); },
            [this](bool on) {
                // Both halves of the binding may be empty: without a getter the explorer reads
                // false, and without a setter the request is dropped.
                if (m_expanded.set)
                    m_expanded.set(on);
            },
            [this](const FileUrl& url) { reveal(url); },
            [this](const FileUrl& url) { openFolder(url); },
            [&model](const FileUrl& url) { model.scan(url); },
            [this](const FileUrl& file, const FileUrl& folder, const FileUrl& home) {
                // m_check is looked up at each call, so a check set after construction still takes
                // effect. Without one, StorageTrash::candidate decides.
                return m_check ? m_check(file, folder, home) : StorageTrash::candidate(file, folder, home);
            },
        },
        this);
    m_layout->addWidget(m_explorer, 1);
    connect(&model, &Observable::changed, m_explorer, &SpaceExplorer::schedule);
    connect(&model, &Observable::changed, this, &MacStorageView::schedule);
    // Builds the content for the state the model is in now; the signals connected above report
    // later changes alone.
    sync();
}

// The alert's parent is the window, not the page, so it would stay on screen after the page had
// gone if it were not deleted here.
MacStorageView::~MacStorageView()
{
    if (m_alert)
        m_alert->deleteLater();
}

// Connected to the model's changed signal. It asks m_turn for a turn and does not call sync()
// itself; a caller that needs the widgets up to date on return uses refreshNow().
void MacStorageView::schedule()
{
    m_turn.request();
}

void MacStorageView::refreshNow()
{
    sync();
}

// Rebuilds the content when the state, folder or report differs from m_shown. The scanned count is
// left out of that key on purpose: when it goes from 100 to 200 the key still matches, and just
// the label's text changes, so the spinner and the Cancel button are not replaced at every
// progress step.
void MacStorageView::sync()
{
    const MacStatusModel::Audit& audit = m_model.audit();
    const bool results = audit.state == State::result && audit.report && !audit.report->all.items.empty();
    const Key key{audit.state, audit.folder, audit.report};
    if (m_shown == key) {
        if (audit.state == State::scanning && m_count)
            m_count->setText(checkedLabel(audit.count));
        return;
    }
    m_shown = key;
    if (m_content) {
        // Out of the page at once, deleted once the current event is done.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    // m_results and m_count point into the content just dropped. Left set, m_count would be
    // written to by the early return above after its label was deleted.
    m_content = nullptr;
    m_results = nullptr;
    m_count = nullptr;
    m_explorer->setVisible(audit.state == State::idle);
    if (audit.state == State::idle)
        return;

    MacStatusModel* model = &m_model;
    if (results) {
        // A copy, because audit refers to the model's own state, which a new scan replaces. The
        // callbacks below keep this value for as long as the results are shown.
        const FileUrl folder = audit.folder;
        m_results = new StorageResults(m_model.space(), folder, audit.report, m_model.disk(),
                                       StorageResults::Actions{
                                           [model] { model->cancelAudit(); },
                                           [model, folder] { model->scan(folder); },
                                           [this](const FileUrl& url) { reveal(url); },
                                           [this](const FileUrl& url) { openFolder(url); },
                                           m_check,
                                       },
                                       this);
        m_content = m_results;
    } else {
        // Every state but idle and a filled result comes here, including a finished audit whose
        // list of largest files is empty. The extra widget lets a small panel sit centred in the
        // page.
        m_content = new QWidget(this);
        auto* centre = new QVBoxLayout(m_content);
        centre->setContentsMargins(0, 0, 0, 0);
        QWidget* panel = nullptr;
        if (audit.state == State::scanning)
            panel = scanningPanel(audit.folder, audit.count);
        else if (audit.state == State::failed)
            panel = messagePanel(audit.folder, QStringLiteral("Can’t scan this folder"),
                                 QStringLiteral("Check that this folder is on your computer and that Molvik has "
                                                "permission to open it."),
                                 true);
        else
            panel = messagePanel(audit.folder, QStringLiteral("No large files to review"),
                                 checkedLabel(audit.report->all.scanned) + QStringLiteral(" · ")
                                     + grouped(audit.report->skipped)
                                     + QStringLiteral(" skipped\nTry another local folder to find large files."),
                                 false);
        // The panel functions return widgets without a parent; from here the content owns the
        // panel and takes it along when it is deleted.
        panel->setParent(m_content);
        centre->addWidget(panel, 0, Qt::AlignCenter);
    }
    m_layout->addWidget(m_content, 1);
    // A child added to a page that is already visible starts hidden, so it has to be shown
    // explicitly.
    m_content->show();
}

// Returns a panel without a parent for the caller to adopt. It also sets m_count, which sync()
// uses for progress, so it must run after sync() has cleared the old pointers.
QWidget* MacStorageView::scanningPanel(const FileUrl& folder, std::int64_t count)
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("scanningPanel"));
    panel->setFixedWidth(320);
    auto* column = new QVBoxLayout(panel);
    column->setSpacing(12);
    auto* spinner = new QProgressBar(panel);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator; the number of files
    // is not known in advance.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(140, 6);
    QPalette tint = spinner->palette();
    tint.setColor(QPalette::Highlight, ice());
    spinner->setPalette(tint);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel* title = elided(QStringLiteral("Scanning ") + folder.displayName(), panel, 20, QFont::Bold, Qt::white);
    title->setObjectName(QStringLiteral("scanningTitle"));
    column->addWidget(title);
    m_count = text(checkedLabel(count), panel, 13, QFont::Normal, Color::quiet());
    m_count->setObjectName(QStringLiteral("scanningCount"));
    m_count->setAlignment(Qt::AlignCenter);
    column->addWidget(m_count);
    column->addSpacing(6);
    QPushButton* cancel = action(QStringLiteral("Cancel"), false, 36, panel);
    cancel->setObjectName(QStringLiteral("cancelScan"));
    cancel->setFixedWidth(115);
    MacStatusModel* model = &m_model;
    connect(cancel, &QPushButton::clicked, this, [model] { model->cancelAudit(); });
    column->addWidget(cancel, 0, Qt::AlignHCenter);
    return panel;
}

// Shared by the failed and the empty outcome; failed selects the symbol and nothing else. Back
// makes the same cancelAudit() call as Cancel in the scanning panel, although the scan has already
// ended here. The returned panel has no parent.
QWidget* MacStorageView::messagePanel(const FileUrl& folder, const QString& title, const QString& message, bool failed)
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("messagePanel"));
    auto* column = new QVBoxLayout(panel);
    column->setSpacing(10);
    QLabel* symbol = icon(failed ? QStringLiteral("folder.badge.questionmark") : QStringLiteral("folder"), 29, ice(), panel);
    symbol->setObjectName(QStringLiteral("messageIcon"));
    // A drawn icon does not tell which symbol it came from, so the name is kept as a property that
    // can be read back.
    symbol->setProperty("symbol", failed ? QStringLiteral("folder.badge.questionmark") : QStringLiteral("folder"));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    QLabel* heading = text(title, panel, 20, QFont::Bold, Qt::white);
    heading->setObjectName(QStringLiteral("messageTitle"));
    column->addWidget(heading, 0, Qt::AlignHCenter);
    QLabel* name = elided(folder.displayName(), panel, 13, QFont::Normal, Qt::white);
    // The label may be shortened and shows the name alone, so the tooltip carries the path.
    name->setToolTip(folder.displayPath());
    column->addWidget(name);
    QLabel* body = text(message, panel, 13, QFont::Normal, Color::quiet());
    body->setObjectName(QStringLiteral("messageText"));
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);
    // A fixed width gives the wrapped text a definite measure from which its height follows;
    // otherwise the layout could settle on a narrow column.
    body->setFixedWidth(320);
    column->addWidget(body, 0, Qt::AlignHCenter);
    column->addSpacing(5);
    auto* buttons = new QWidget(panel);
    buttons->setFixedWidth(240);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    QPushButton* back = action(QStringLiteral("Back"), false, 36, buttons);
    back->setObjectName(QStringLiteral("back"));
    QPushButton* again = action(QStringLiteral("Scan again"), false, 36, buttons);
    again->setObjectName(QStringLiteral("scanAgain"));
    MacStatusModel* model = &m_model;
    connect(back, &QPushButton::clicked, this, [model] { model->cancelAudit(); });
    connect(again, &QPushButton::clicked, this, [model, folder] { model->scan(folder); });
    row->addWidget(back);
    row->addWidget(again);
    column->addWidget(buttons, 0, Qt::AlignHCenter);
    return panel;
}

// Shows an issue, or closes the alert when given none. An issue that arrives while the alert is
// open replaces its text, so at most one alert from this page is up at a time.
void MacStorageView::setIssue(std::optional<QString> issue)
{
    m_issue = std::move(issue);
    if (!m_issue) {
        if (m_alert)
            m_alert->close();
        return;
    }
    if (!m_alert) {
        // The page's alert: a sheet on the main window.
        m_alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Storage"), QString(), QMessageBox::Ok, window());
        m_alert->setObjectName(QStringLiteral("storageAlert"));
        // Issues can contain folder names and the file manager's error text, which must appear
        // literally and not as markup.
        m_alert->setTextFormat(Qt::PlainText);
        m_alert->setWindowModality(Qt::WindowModal);
        // Runs however the alert is closed, by its button or by setIssue() with no value, so the
        // stored issue and the pointer are cleared in one place.
        connect(m_alert, &QMessageBox::finished, this, [this] {
            m_issue.reset();
            // A later issue gets a new alert; this one goes once it has closed.
            if (QMessageBox* closed = m_alert) {
                m_alert = nullptr;
                closed->setParent(nullptr);
                closed->deleteLater();
            }
        });
    }
    m_alert->setText(*m_issue);
    // open() returns at once, unlike exec(), so no nested event loop runs inside the click that
    // led here.
    m_alert->open();
}

// Checks the file at the time of the click, since the list may be older than the disk. With no
// file manager the request ends without a message, unlike openFolder().
void MacStorageView::reveal(const FileUrl& url)
{
    if (!exists(url)) {
        setIssue(QStringLiteral("This file may have moved. Scan the folder again."));
        return;
    }
    if (FileManager* files = m_model.system().files)
        files->showItems({url.toUrl()});
}

void MacStorageView::openFolder(const FileUrl& url)
{
    switch (StorageFinder::destination(url)) {
    case StorageFinder::Destination::reveal: reveal(url); return;
    case StorageFinder::Destination::unavailable:
        setIssue(QStringLiteral("This folder may have moved or become unavailable. Refresh Storage and try again."));
        return;
    case StorageFinder::Destination::open: break;
    }
    // open() uses the file manager without testing it, so this check has to come first.
    if (!m_model.system().files) {
        setIssue(QStringLiteral("Molvik couldn’t find the file manager."));
        return;
    }
    // A QCoro task starts at once and runs on after its Task object is destroyed, so the request
    // is not cut short when this function returns.
    auto task = open(url);
    Q_UNUSED(task);
}

// Takes the folder by value because the caller's reference may be gone by the time the coroutine
// resumes and names the folder in an error.
QCoro::Task<> MacStorageView::open(FileUrl folder)
{
    // The page can be destroyed while the file manager answers. After the co_await no member may
    // be touched until this pointer has been tested.
    QPointer<MacStorageView> self(this);
    QCoro::Task<FileManager::Opened> request = m_model.system().files->openFolder(folder.toUrl());
    const FileManager::Opened opened = co_await std::move(request);
    if (!self)
        co_return;
    switch (opened.result) {
    case FileManager::Opened::Result::opened: break;
    case FileManager::Opened::Result::noFileManager: setIssue(QStringLiteral("Molvik couldn’t find the file manager.")); break;
    case FileManager::Opened::Result::failed:
        setIssue(QStringLiteral("The file manager couldn’t open “") + folder.displayName() + QStringLiteral("”. ")
                 + opened.error);
        break;
    }
}

// --- The footer ---

StorageFooter::StorageFooter(MacStatusModel& model, SpaceMap& space, QWidget* parent)
    : QWidget(parent), m_model(model), m_space(space)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The footer depends on both models: the audit decides the actions and part of the status, the
    // map supplies the selection, the message and the measuring state.
    connect(&m_space, &Observable::changed, this, &StorageFooter::schedule);
    connect(&m_model, &Observable::changed, this, &StorageFooter::schedule);
    sync();
}

void StorageFooter::schedule()
{
    m_turn.request();
}

void StorageFooter::refreshNow()
{
    sync();
}

// A finished audit takes precedence. In the other audit states, scanning and failed included, the
// map's current folder is used, and with neither there is no folder and sync() shows no trash bar.
std::optional<FileUrl> StorageFooter::reviewFolder() const
{
    const MacStatusModel::Audit& audit = m_model.audit();
    if (audit.state == State::result)
        return audit.folder;
    if (const auto current = m_space.current())
        return current->url;
    return std::nullopt;
}

// Orders candidates by the code points of their composed path, independent of locale. Composing
// first makes an accented letter compare the same whether stored as one character or two. Code
// points differ from QString's UTF-16 order: U+1F600 starts with the unit D83D and would sort
// before U+FF21 there, but sorts after it here. Each key is computed once, ahead of the sort.
std::vector<StorageTrash::Candidate>
StorageFooter::ordered(const std::map<FileUrl, StorageTrash::Candidate>& selection)
{
    std::vector<std::pair<std::vector<char32_t>, StorageTrash::Candidate>> keyed;
    for (const auto& [url, candidate] : selection) {
        const QList<uint> scalars = candidate.url.displayPath().normalized(QString::NormalizationForm_C).toUcs4();
        keyed.emplace_back(std::vector<char32_t>(scalars.begin(), scalars.end()), candidate);
    }
    // Different URLs can yield equal keys after composing; a stable sort leaves those in the map's
    // order, so the list does not shuffle between calls.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<StorageTrash::Candidate> list;
    for (auto& [key, candidate] : keyed)
        list.push_back(std::move(candidate));
    return list;
}

// Static and given both models, so it works when the footer or the bar has gone before the move
// ends. The folder is scanned again just when its result is the one on show, since that report
// still lists the moved files. If the user has gone on to another folder, the map alone is told.
void StorageFooter::finished(MacStatusModel& model, SpaceMap& space, const FileUrl& folder,
                             const std::vector<FileUrl>& moved, int selected)
{
    const MacStatusModel::Audit& audit = model.audit();
    // Decided before the map is updated: audit is a reference into the model, and the answer must
    // describe the state the move finished in.
    const bool audited = audit.state == State::result && audit.folder == folder;
    space.updatedAfterTrash(moved, selected);
    if (audited)
        model.scan(folder);
}

// Shows either the trash bar or the row, and takes the other down first. An existing bar gets the
// new selection instead of being rebuilt. In the row the status is made anew at each call, while
// the actions stay unless actions() returns a replacement.
void StorageFooter::sync()
{
    const auto folder = reviewFolder();
    if (folder && !m_space.selection().empty()) {
        if (m_row) {
            m_row->hide();
            m_row->setParent(nullptr);
            m_row->deleteLater();
            m_row = nullptr;
            // The plan button and the menu live inside the row, so their pointers go with it.
            m_plan = nullptr;
            m_menu = nullptr;
        }
        const std::vector<StorageTrash::Candidate> chosen = ordered(m_space.selection());
        if (!m_bar) {
            MacStatusModel* model = &m_model;
            SpaceMap* space = &m_space;
            // The mover is fixed when the bar is built; changing m_mover later affects the next
            // bar, not this one.
            StorageTrash::Mover mover = m_mover;
            if (!mover) {
                Clock* clock = m_model.system().clock;
                mover = [clock](std::vector<StorageTrash::Candidate> candidates, FileUrl reviewed) {
                    StorageTrash::MoveOptions options;
                    // Read when the move starts, not when the bar appears, so the deletion time is
                    // that of the move. Without a clock the option keeps its default.
                    if (clock)
                        options.deleted = clock->wallNow();
                    return StorageTrash::move(std::move(candidates), std::move(reviewed), std::move(options));
                };
            }
            m_bar = new StorageTrashBar(
                chosen, *folder, [space] { space->clearSelection(); },
                // The models outlive the bar: the result lands even when the
                // bar has gone meanwhile.
                [model, space](const FileUrl& reviewed, const std::vector<FileUrl>& moved, int selected) {
                    finished(*model, *space, reviewed, moved, selected);
                },
                std::move(mover), this);
            m_layout->addWidget(m_bar);
        } else {
            m_bar->setSelection(chosen, *folder);
        }
        return;
    }
    if (m_bar) {
        m_bar->hide();
        m_bar->setParent(nullptr);
        m_bar->deleteLater();
        m_bar = nullptr;
    }
    if (!m_row) {
        m_row = buildRow();
        m_layout->addWidget(m_row);
    }
    // Relies on buildRow() for the layout type and the slots: 0 is the status, 1 the stretch, 2
    // the actions.
    auto* row = static_cast<QHBoxLayout*>(m_row->layout());
    // The status part is redrawn each time; the actions only when they change,
    // so an open cleanup plan keeps its answer.
    if (QLayoutItem* old = row->takeAt(0)) {
        // takeAt() takes the item out of the layout but leaves the widget a child of the row, so
        // both have to be deleted.
        delete old->widget();
        delete old;
    }
    row->insertWidget(0, status(m_row));
    // Null means that the actions on show still fit. A state without buttons returns an empty
    // widget instead, which clears out the old ones.
    QWidget* actionsNow = actions(m_row);
    if (actionsNow) {
        // Removes whatever follows the status and the stretch. On a new row the count is 2, so
        // nothing is removed and the actions become the third item.
        while (row->count() > 2) {
            QLayoutItem* old = row->takeAt(2);
            if (QWidget* w = old->widget()) {
                w->hide();
                w->setParent(nullptr);
                w->deleteLater();
            }
            delete old;
        }
        row->addWidget(actionsNow);
    }
}

QWidget* StorageFooter::buildRow()
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("footerRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new QWidget(row));
    layout->addStretch(1);
    return row;
}

// Shows the first that applies: a message, the note for an audit, the measuring state, the time of
// the last check. A message therefore covers the pause button until it is dismissed. When none
// applies the part stays blank.
QWidget* StorageFooter::status(QWidget* parent)
{
    auto* part = new QWidget(parent);
    part->setObjectName(QStringLiteral("footerStatus"));
    auto* row = new QHBoxLayout(part);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const MacStatusModel::Audit& audit = m_model.audit();
    const auto lock = [&](const QString& title) {
        row->addWidget(icon(QStringLiteral("lock"), 12, Color::quiet(), part));
        QLabel* label = text(title, part, 12, QFont::Normal, Color::quiet());
        label->setObjectName(QStringLiteral("statusText"));
        row->addWidget(label);
    };
    if (const auto& message = m_space.message()) {
        QLabel* line = new MessageLine(*message, part);
        line->setObjectName(QStringLiteral("statusText"));
        // Room for two lines at most: with a line spacing of 15 pixels the limit is 32.
        line->setMaximumHeight(line->fontMetrics().lineSpacing() * 2 + 2);
        // No stretch: a stretching line would share the room with the
        // part's end and wrap long before it must.
        row->addWidget(line);
        QPushButton* dismiss = plain(part);
        dismiss->setObjectName(QStringLiteral("dismissMessage"));
        dismiss->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), Color::quiet()));
        dismiss->setAccessibleName(QStringLiteral("Dismiss"));
        dismiss->setToolTip(QStringLiteral("Dismiss"));
        SpaceMap* space = &m_space;
        connect(dismiss, &QPushButton::clicked, this, [space] { space->setMessage(std::nullopt); });
        row->addWidget(dismiss);
    } else if (audit.state != State::idle) {
        lock(QStringLiteral("On this computer only"));
    } else if (m_space.running() || m_space.paused()) {
        const bool paused = m_space.paused();
        QPushButton* pause = plain(part);
        pause->setObjectName(QStringLiteral("pauseButton"));
        pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
        pause->setIcon(Symbols::icon(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"), Qt::white));
        pause->setStyleSheet(pause->styleSheet() + QStringLiteral("QPushButton { color: white; }"));
        pause->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        SpaceMap* space = &m_space;
        connect(pause, &QPushButton::clicked, this, [space] { space->togglePause(); });
        row->addWidget(pause);
        // There may be no active folder while measuring; the line then says folders in place of a
        // name.
        const auto active = m_space.activeFolder();
        QLabel* line = text(paused ? QStringLiteral("Measurement paused")
                                   : QStringLiteral("Measuring ") + (active ? active->name : QStringLiteral("folders"))
                                         + QStringLiteral("…"),
                            part, 12, QFont::Normal, Color::quiet());
        line->setObjectName(QStringLiteral("statusText"));
        row->addWidget(line, 1);
    } else if (const auto& updated = m_space.updated()) {
        lock(QStringLiteral("Checked ") + QLocale().toString(updated->toLocalTime().time(), QLocale::ShortFormat)
             + QStringLiteral(" · On this computer"));
    }
    row->addStretch(1);
    return part;
}

// Describes the wanted actions as a string, stores it on the row and returns null while it stays
// the same. For the plan the string includes the unchangedOnly setting and the folder's path, so
// changing either builds a new button. A result of 0 bytes gets no plan. Needs m_row and its
// layout to exist.
QWidget* StorageFooter::actions(QWidget* parent)
{
    const MacStatusModel::Audit& audit = m_model.audit();
    // What the right-hand side shows, and for the plan button what it is
    // keyed by.
    const QString want = audit.state == State::result && audit.report && audit.report->all.totalBytes >= 1
        ? QStringLiteral("plan|%1|").arg(m_space.unchangedOnly()) + audit.folder.displayPath()
        : audit.state == State::idle ? QStringLiteral("idle")
                                     : QStringLiteral("none");
    if (m_row->property("actions").toString() == want && m_row->layout()->count() > 2)
        return nullptr;
    m_row->setProperty("actions", want);
    // Both may point into the part that sync() is about to remove; the branches below set
    // whichever applies again.
    m_plan = nullptr;
    m_menu = nullptr;
    auto* part = new QWidget(parent);
    part->setObjectName(QStringLiteral("footerActions"));
    auto* row = new QHBoxLayout(part);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    if (want.startsWith(QLatin1String("plan"))) {
        m_plan = new CleanupPlanButton(*audit.report, m_space.unchangedOnly(), {}, part);
        row->addWidget(m_plan);
        return part;
    }
    if (want != QLatin1String("idle"))
        return part;

    QPushButton* overviewButton = plain(part);
    overviewButton->setObjectName(QStringLiteral("storageOverview"));
    overviewButton->setText(QStringLiteral("Computer Storage"));
    overviewButton->setIcon(Symbols::icon(QStringLiteral("arrow.up.right"), Qt::white));
    // Puts the icon after the text instead of before it.
    overviewButton->setLayoutDirection(Qt::RightToLeft);
    overviewButton->setStyleSheet(overviewButton->styleSheet() + QStringLiteral("QPushButton { color: white; }"));
    overviewButton->setToolTip(QStringLiteral("Open the desktop’s storage overview"));
    overviewButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(overviewButton, &QPushButton::clicked, this, [this] { overview(); });
    row->addWidget(overviewButton);

    auto* add = new QToolButton(part);
    add->setObjectName(QStringLiteral("addFolder"));
    add->setText(QStringLiteral("Add folder"));
    add->setIcon(Symbols::icon(QStringLiteral("folder.badge.plus"), Qt::black));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button has no action of its own: a press opens the menu at once, and the style sheet
    // below hides the usual arrow.
    add->setPopupMode(QToolButton::InstantPopup);
    add->setToolTip(QStringLiteral("Choose a folder to measure and review personal files"));
    add->setFont(sized(13, QFont::DemiBold));
    add->setFixedHeight(32);
    add->setCursor(Qt::PointingHandCursor);
    add->setStyleSheet(QStringLiteral("QToolButton { color: black; background: %1; border: none; border-radius: 16px; "
                                      "padding: 0 13px; } QToolButton::menu-indicator { image: none; width: 0; }")
                           .arg(look::css(Color::coral())));
    m_menu = new QMenu(add);
    SpaceMap* space = &m_space;
    // The user's folders as the XDG user directories name them.
    using UK = UserFolders::Kind;
    const QByteArray home = FileUrl::home().path();
    for (const UK kind : {UK::downloads, UK::documents, UK::desktop, UK::videos, UK::pictures, UK::music}) {
        const QByteArray path = UserFolders::path(kind, home);
        if (path.isEmpty())
            continue;
        // The label comes from the path, not from the kind. The path is captured by value because
        // the loop variable is gone when the entry is chosen.
        m_menu->addAction(UserFolders::name(path), this,
                          [space, path] { space->browse(FileUrl::fromPath(path, true)); });
    }
    m_menu->addSeparator();
    MacStatusModel* model = &m_model;
    // Goes straight to an audit, where the entries above open their folder in the map. The
    // captures folder is looked up when the entry is chosen, not when the menu is built.
    m_menu->addAction(QStringLiteral("Molvik captures"), this,
                      [model] { model->scan(FileUrl::fromLocalFile(model->captures(), true)); });
    m_menu->addAction(QStringLiteral("Other folder…"), this, [this] { choose(); });
    add->setMenu(m_menu);
    row->addWidget(add);
    return part;
}

const QString StorageFooter::kOverviewUnavailable =
    QStringLiteral("Open a disk usage tool or the file manager.");

// A missing file manager and one that cannot open an overview end in the same message, which goes
// through the map and so appears in the footer's status.
void StorageFooter::overview()
{
    FileManager* files = m_model.system().files;
    if (!files || !files->openStorageOverview())
        m_space.setMessage(kOverviewUnavailable);
}

// Opens the folder dialog without waiting for it; the choice arrives in the accepted handler. Does
// nothing while the window is hidden, as a window-modal dialog needs a visible window to belong
// to.
void StorageFooter::choose()
{
    QWidget* main = window();
    if (!main || !main->isVisible())
        return;
    // A child of the window, not of the footer, so the dialog survives if the footer is replaced
    // while it is open.
    auto* panel = new QFileDialog(main);
    panel->setObjectName(QStringLiteral("chooseFolder"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    // Keeps a chosen link as the path the user picked instead of turning it into its target.
    panel->setOption(QFileDialog::DontResolveSymlinks);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Review folder"));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> shown(main);
    MacStatusModel* model = &m_model;
    SpaceMap* space = &m_space;
    // The models outlive the footer; the window is checked as it is then.
    connect(panel, &QFileDialog::accepted, main, [panel, shown, model, space] {
        // Things may have changed while the dialog was open, so the choice is dropped when the
        // list is empty, the window is gone or hidden, or another page is showing.
        const QStringList chosen = panel->selectedFiles();
        if (chosen.isEmpty() || !shown || !shown->isVisible() || model->page() != MacStatusModel::Page::storage)
            return;
        space->browse(FileUrl::fromDisplayedPath(chosen.front(), true));
    });
    panel->open();
}

} // namespace molvik
