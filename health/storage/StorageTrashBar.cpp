/*
 * Shows how many files are chosen for the Trash and how large they are, and has the user confirm
 * the move in a sheet. openReview copies the selection into m_review, showSheet builds the sheet
 * from that copy, and the confirm button passes the review's id to submit, which sets m_busy and
 * starts the coroutine run. When the mover answers, run calls done, which clears m_busy and closes
 * the sheet, then hands the moved URLs to the finished callback. While m_busy is set the bar is
 * disabled, the sheet refuses to close and a new selection leaves the review open.
 */
#include "health/storage/StorageTrashBar.h"

#include "health/MacDisk.h"
#include "health/storage/StorageResults.h"
#include "health/storage/StorageWidgets.h"
#include "platform/Look.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <limits>

namespace molvik {

using namespace storageui;

namespace {

const QColor kTrashRed = QColor::fromRgbF(1.0f, 0.49f, 0.47f);

// The review sheet: it cannot be dismissed while its move runs.
class ReviewSheet : public QDialog {
public:
    // busy is asked again at each attempt to close, so the sheet follows the bar's current state.
    // It is called without a null test and must hold a callable.
    ReviewSheet(std::function<bool()> busy, QWidget* parent) : QDialog(parent), m_busy(std::move(busy)) {}
    // Escape arrives here. Without the base call the dialog stays open and rejected() is not
    // emitted, so the bar's handler does not run.
    void reject() override
    {
        if (!m_busy())
            QDialog::reject();
    }

protected:
    // Closing through the window's own controls arrives as an event, which has to be ignored to
    // keep the sheet on screen.
    void closeEvent(QCloseEvent* event) override
    {
        if (m_busy())
            event->ignore();
        else
            QDialog::closeEvent(event);
    }

private:
    std::function<bool()> m_busy;
};

} // namespace

StorageTrashBar::StorageTrashBar(std::vector<StorageTrash::Candidate> selection, FileUrl folder,
                                 std::function<void()> clear, Finished finished, StorageTrash::Mover mover,
                                 QWidget* parent)
    : QWidget(parent),
      m_selection(std::move(selection)),
      m_folder(std::move(folder)),
      m_clear(std::move(clear)),
      m_finished(std::move(finished)),
      m_mover(std::move(mover))
{
    setObjectName(QStringLiteral("trashBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    QLabel* mark = icon(QStringLiteral("checkmark.circle.fill"), 14, Color::coral(), this);
    mark->setAccessibleName({});
    row->addWidget(mark);
    m_count = text({}, this, 13, QFont::Normal, Qt::white);
    m_count->setObjectName(QStringLiteral("trashCount"));
    row->addWidget(m_count);
    m_total = text({}, this, 13, QFont::Normal, Color::quiet());
    m_total->setObjectName(QStringLiteral("trashTotal"));
    row->addWidget(m_total);
    row->addSpacing(8);
    row->addStretch(1);
    QPushButton* clearButton = plain(this);
    clearButton->setObjectName(QStringLiteral("clearSelection"));
    clearButton->setText(QStringLiteral("Clear selection"));
    // setStyleSheet replaces the whole sheet, so the colour is appended to the rules from plain()
    // to keep its borderless look.
    clearButton->setStyleSheet(clearButton->styleSheet() + QStringLiteral("QPushButton { color: white; }"));
    // The button only calls back; after construction m_selection changes in setSelection alone.
    connect(clearButton, &QPushButton::clicked, this, [this] {
        if (m_clear)
            m_clear();
    });
    row->addWidget(clearButton);
    QPushButton* move = plain(this);
    move->setObjectName(QStringLiteral("moveToTrash"));
    move->setText(QStringLiteral("Move to Trash…"));
    move->setIcon(Symbols::icon(QStringLiteral("trash"), kTrashRed));
    move->setFont(sized(12, QFont::DemiBold));
    move->setFixedHeight(30);
    move->setAccessibleDescription(QStringLiteral("Review the selected files before moving them."));
    move->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 15px; "
                                       "padding: 0 13px; }")
                            .arg(look::css(kTrashRed), look::css(QColor(255, 59, 48, 33))));
    connect(move, &QPushButton::clicked, this, [this] { openReview(); });
    row->addWidget(move);
    // Both labels were created empty; this fills them and sets the enabled state.
    sync();
}

// The sheet is parented to window(), not to the bar, so it would otherwise outlive the bar.
// m_sheet is a QPointer and is null if the window has already deleted it.
StorageTrashBar::~StorageTrashBar()
{
    if (m_sheet)
        m_sheet->deleteLater();
}

QString StorageTrashBar::countWords(std::int64_t count)
{
    return fileCount(count);
}

QString StorageTrashBar::total(const std::vector<StorageTrash::Candidate>& items)
{
    std::int64_t sum = 0;
    for (const StorageTrash::Candidate& item : items) {
        // Tests before adding, because signed overflow is undefined. With sum at the maximum minus
        // 10, an item of 11 bytes exceeds the 10 left and gives the text instead of a wrapped
        // number.
        if (item.bytes > std::numeric_limits<std::int64_t>::max() - sum)
            return QStringLiteral("Size unavailable");
        sum += item.bytes;
    }
    return MacDisk::size(sum);
}

// Allows 54 pixels a file plus 14, capped at 222: one file gives 68, three give 176, and four
// would need 230, so from there the list scrolls.
int StorageTrashBar::listHeight(std::size_t count)
{
    return int(std::min<std::size_t>(54 * count + 14, 222));
}

void StorageTrashBar::sync()
{
    m_count->setText(countWords(std::int64_t(m_selection.size())) + QStringLiteral(" selected"));
    m_total->setText(total(m_selection));
    // Disables both of the bar's buttons at once. The sheet is a window of its own and is not
    // reached by this, so submit disables its buttons separately.
    setEnabled(!m_busy && !m_selection.empty());
}

void StorageTrashBar::setSelection(std::vector<StorageTrash::Candidate> selection, FileUrl folder)
{
    // Compared before the moves below overwrite the old values. The same selection in another
    // order also counts as changed.
    const bool changed = !(selection == m_selection) || !(folder == m_folder);
    m_selection = std::move(selection);
    m_folder = std::move(folder);
    // A review shows a copy of the old choice, so it must not stay open for confirmation once the
    // choice differs. During a move it stays, and done closes it.
    if (changed && !m_busy)
        closeReview();
    sync();
}

void StorageTrashBar::openReview()
{
    if (m_busy || m_review || m_selection.empty())
        return;
    // The fresh id marks this opening of the review; the copied items keep the list shown and the
    // list moved identical.
    m_review = Review{QUuid::createUuid(), m_selection, m_folder};
    showSheet();
}

// Does nothing harmful when no review is open. It does not test m_busy itself; the handlers that
// lead here do, or have their button disabled.
void StorageTrashBar::closeReview()
{
    m_review.reset();
    if (m_sheet) {
        m_sheet->hide();
        // Deletion is deferred because this can run inside a signal of the sheet or of its Cancel
        // button, whose sender must survive the handler. Clearing m_sheet lets the next review
        // start with a new sheet.
        m_sheet->deleteLater();
        m_sheet = nullptr;
    }
}

// Needs m_review to be set, as openReview does just before the call.
void StorageTrashBar::showSheet()
{
    const Review& review = *m_review;
    auto* sheet = new ReviewSheet([this] { return m_busy; }, window());
    m_sheet = sheet;
    sheet->setObjectName(QStringLiteral("trashReview"));
    sheet->setWindowTitle(QStringLiteral("Move to Trash"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setPalette(look::palette());
    sheet->setAutoFillBackground(true);
    sheet->setFixedWidth(510);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(icon(QStringLiteral("trash"), 18, Qt::white, sheet));
    QLabel* title = text(QStringLiteral("Move ") + countWords(std::int64_t(review.items.size()))
                             + QStringLiteral(" to the Trash?"),
                         sheet, 18, QFont::DemiBold, Qt::white);
    title->setObjectName(QStringLiteral("reviewTitle"));
    title->setWordWrap(true);
    heading->addWidget(title, 1);
    column->addLayout(heading);
    QLabel* note = text(QStringLiteral("You can put these files back in the file manager while they’re still in the Trash."),
                        sheet, 13, QFont::Normal, Color::quiet());
    note->setWordWrap(true);
    column->addWidget(note);

    const ScrollingList scroll = scrollingList(sheet, {14, 0, 14, 0});
    QScrollArea* list = scroll.area;
    list->setObjectName(QStringLiteral("reviewList"));
    list->setFixedHeight(listHeight(review.items.size()));
    QWidget* rows = scroll.body;
    rows->setObjectName(QStringLiteral("reviewRows"));
    rows->setAttribute(Qt::WA_StyledBackground);
    rows->setStyleSheet(QStringLiteral("#reviewRows { background: %1; border-radius: 12px; }")
                            .arg(look::css(look::white(0.055))));
    QVBoxLayout* stack = scroll.rows;
    for (const StorageTrash::Candidate& item : review.items) {
        // Puts a divider above each row except those whose URL equals the first one's, so none
        // sits at the top of the list.
        if (!(item.url == review.items.front().url))
            stack->addWidget(divider(rows));
        auto* line = new QWidget(rows);
        line->setObjectName(QStringLiteral("reviewRow"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 9, 0, 9);
        row->setSpacing(14);
        auto* names = new QVBoxLayout;
        names->setSpacing(3);
        QLabel* name = text(item.url.displayName(), line, 13, QFont::Medium, Qt::white);
        // Ignoring the label's preferred width keeps a long name from pushing the size column out
        // of the fixed-width sheet.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(name);
        QLabel* where = text(StorageResultsRules::location(item.url, review.folder), line, 11, QFont::Normal, Color::quiet());
        where->setObjectName(QStringLiteral("reviewLocation"));
        where->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(where);
        row->addLayout(names, 1);
        row->addSpacing(4);
        QLabel* size = text(MacDisk::size(item.bytes), line, 13, QFont::Normal, Qt::white);
        row->addWidget(size);
        // Gives the row one spoken name made of file name, location and size.
        line->setAccessibleName(item.url.displayName() + QStringLiteral(", ") + where->text() + QStringLiteral(", ")
                                + size->text());
        stack->addWidget(line);
    }
    stack->addStretch(1);
    column->addWidget(list);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* progress = new QProgressBar(sheet);
    progress->setObjectName(QStringLiteral("moving"));
    // An empty range makes the bar show activity without a percentage, since the mover reports no
    // progress.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(40, 6);
    progress->setAccessibleName(QStringLiteral("Moving files to Trash"));
    progress->hide();
    buttons->addWidget(progress);
    QLabel* state = text(total(review.items) + QStringLiteral(" selected"), sheet, 13, QFont::Normal, Color::quiet());
    state->setObjectName(QStringLiteral("reviewState"));
    buttons->addWidget(state);
    buttons->addStretch(1);
    QPushButton* cancel = action(QStringLiteral("Cancel"), false, 30, sheet);
    cancel->setObjectName(QStringLiteral("reviewCancel"));
    // Push buttons in a dialog are auto-default, so Enter could press one. Turning it off here and
    // on the confirm button means Enter alone does not start a move.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { closeReview(); });
    buttons->addWidget(cancel);
    QPushButton* confirm = new QPushButton(QStringLiteral("Move to Trash"), sheet);
    confirm->setObjectName(QStringLiteral("reviewConfirm"));
    confirm->setAutoDefault(false);
    confirm->setFont(sized(13, QFont::DemiBold));
    confirm->setFixedHeight(30);
    confirm->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(255,59,48); border: none; "
                                          "border-radius: 8px; padding: 0 14px; }"));
    // Captured by value, since m_review may be reset or replaced before the click arrives.
    const QUuid id = review.id;
    connect(confirm, &QPushButton::clicked, this, [this, id] { submit(id); });
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // Escape closes the review, only while nothing moves.
    connect(sheet, &QDialog::rejected, this, [this] {
        if (!m_busy)
            closeReview();
    });
    // open() returns at once, so the outcome comes through the connected signals and not as a
    // result here.
    sheet->open();
}

// Accepts only the review that is open now: a second click finds m_busy set, and an id from an
// earlier sheet no longer matches.
void StorageTrashBar::submit(const QUuid& id)
{
    if (m_busy || !m_review || m_review->id != id)
        return;
    // Set before run is called, because the coroutine starts executing immediately and its mover
    // may do so too.
    m_busy = true;
    sync();
    if (m_sheet) {
        for (QPushButton* button : m_sheet->findChildren<QPushButton*>())
            button->setEnabled(false);
        if (auto* progress = m_sheet->findChild<QProgressBar*>(QStringLiteral("moving")))
            progress->show();
        if (auto* state = m_sheet->findChild<QLabel*>(QStringLiteral("reviewState")))
            state->setText(QStringLiteral("Moving files…"));
    }
    // A QCoro task keeps running after its handle is dropped, so nothing needs to hold it. The
    // review, mover and callback are passed as copies because the bar may be gone before the move
    // ends.
    auto task = run(QPointer<StorageTrashBar>(this), *m_review, m_mover, m_finished);
    Q_UNUSED(task);
}

// Static, with all its state in parameters, so that it touches the bar only through self. Without
// a mover nothing moves and finished still gets an empty list.
QCoro::Task<> StorageTrashBar::run(QPointer<StorageTrashBar> self, Review review, StorageTrash::Mover mover,
                                   Finished finished)
{
    std::vector<FileUrl> moved;
    if (mover) {
        QCoro::Task<std::vector<FileUrl>> work = mover(review.items, review.folder);
        moved = co_await std::move(work);
    }
    // The await may have outlasted the bar. The bar is settled first, so finished finds it no
    // longer busy; finished runs even when the bar is gone.
    if (self)
        self->done(moved);
    if (finished)
        finished(review.folder, moved, int(review.items.size()));
}

// The moved URLs are not used here and m_selection stays as it was. m_busy must be cleared before
// sync, which would otherwise leave the bar disabled.
void StorageTrashBar::done(const std::vector<FileUrl>&)
{
    m_busy = false;
    closeReview();
    sync();
}

} // namespace molvik
