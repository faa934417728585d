/*
 * Builds the private cloud screens: a button opens a sheet, and the sheet holds either the copies
 * list of the signed-in owner or a notice above the account view. The list widget keeps no copy
 * data itself; clicks start operations on its PrivateCopies model, and the model's change signal
 * makes the widget build its page again from the model's current state. The sheet listens to the
 * identity object in a similar way and swaps its content when the owner or the signed-in state
 * changes. Showing and hiding the list starts and stops the model's work.
 */
#include "library/PrivateLibrary.h"

#include "account/AccountSheet.h"
#include "account/QuenvarlinID.h"
#include "library/ViewParts.h"
#include "library/Library.h"
#include "platform/Look.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace molvik {

namespace {

QLabel* text(const QString& s, QWidget* parent, int size, QFont::Weight weight, const QColor& color, bool wrap = true)
{
    return look::label(s, parent, size, weight, color, wrap);
}

QWidget* divider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(look::css(look::rule())));
    return line;
}

// The accessible name is separate from the tooltip so that it can carry an item's title: rows that
// share an icon and a tip can still be told apart by a screen reader.
QToolButton* iconButton(const QString& symbol, const QString& accessible, const QString& tip, const QColor& color,
                        QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setIcon(Symbols::icon(symbol, color));
    b->setIconSize(QSize(16, 16));
    b->setAccessibleName(accessible);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Without a fraction the bar shows an endless busy animation. With one it counts in thousandths,
// cut down to a whole number: 0.2567 becomes 256 of 1000. The fraction should lie between 0 and 1,
// since QProgressBar ignores a value outside its range.
QProgressBar* bar(std::optional<double> fraction, QWidget* parent)
{
    auto* p = new QProgressBar(parent);
    p->setTextVisible(false);
    p->setFixedHeight(6);
    if (fraction) {
        p->setRange(0, 1000);
        p->setValue(int(*fraction * 1000));
    } else {
        p->setRange(0, 0); // indeterminate
    }
    return p;
}

} // namespace

// An identity given explicitly wins. The shared one is asked for only after sharedInstalled() says
// it exists, so callers must handle a null result.
QuenvarlinID* CloudAccess::resolve() const
{
    if (identity)
        return identity;
    return QuenvarlinID::sharedInstalled() ? &QuenvarlinID::shared() : nullptr;
}

// --- PrivateCopiesView ---

PrivateCopiesView::PrivateCopiesView(Library& library, std::optional<Clip> clip, QuenvarlinID& identity,
                                     CloudOwner owner, PrivateCopies::ClientSource client, QWidget* parent)
    : QWidget(parent),
      m_model(std::make_unique<PrivateCopies>(library, std::move(clip), identity, std::move(owner), std::move(client)))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(m_scroll);
    // The first page is built by the direct call below, as nothing has signalled a change yet;
    // later pages come from this connection.
    connect(m_model.get(), &Observable::changed, this, &PrivateCopiesView::rebuild);
    rebuild();
}

PrivateCopiesView::~PrivateCopiesView()
{
    // The connection is cut before stop(), so that a change signalled while stopping cannot run
    // rebuild() on a widget that is being destroyed.
    disconnect(m_model.get(), nullptr, this, nullptr);
    m_model->stop();
}

QWidget* PrivateCopiesView::content() const
{
    return m_scroll->widget();
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored, and must not list the copies again. m_started limits the load to one for each time the
// view is shown by the program.
void PrivateCopiesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous() || m_started)
        return;
    m_started = true;
    m_model->start(PrivateCopies::Action::load(), false);
}

// Stops the running operation when the program hides the view, but not when the window is merely
// minimised. Clearing m_started lets the next show load the listing again.
void PrivateCopiesView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous() || !m_started)
        return;
    m_started = false;
    m_model->stop();
}

// Replaces the whole page instead of updating single widgets. The member pointers to optional
// widgets are reset to null before their section is decided, so after a rebuild the accessors
// return null for whatever the current state leaves out. The delete dialog is matched to the model
// last, as it lives outside the page.
void PrivateCopiesView::rebuild()
{
    PrivateCopies& model = *m_model;
    QuenvarlinID& identity = model.identity();

    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(20, 20, 20, 20);
    auto* column = new QVBoxLayout;
    column->setSpacing(16);
    outer->addLayout(column, 1);
    outer->addStretch(0);
    page->setMaximumWidth(540);

    // 1. Who is signed in.
    auto* accountRow = new QHBoxLayout;
    const auto& account = identity.account();
    accountRow->addWidget(text(account && account->name ? *account->name : QStringLiteral("Quenvarlin ID"), page, 15,
                               QFont::DemiBold, Qt::white, false));
    accountRow->addStretch(1);
    m_refresh = new QPushButton(QStringLiteral("Refresh"), page);
    m_refresh->setEnabled(!identity.busy() && !model.running());
    // Passes true for refresh, unlike the load in showEvent().
    connect(m_refresh, &QPushButton::clicked, this, [this] { m_model->start(PrivateCopies::Action::load(), true); });
    accountRow->addWidget(m_refresh);
    column->addLayout(accountRow);

    // 2.
    column->addWidget(text(QStringLiteral("Private saves never create a sharing link. Downloads stay on this device "
                                          "after sign-out."),
                           page, 12, QFont::Normal, look::quiet()));

    // 3. The capture to save.
    m_save = nullptr;
    const std::optional<CloudSource> source = model.source();
    if (model.current() && source) {
        QLabel* title = text(source->title, page, 15, QFont::DemiBold, Qt::white);
        // Caps a wrapped title at about two lines: with a line spacing of 18 the limit is 38
        // pixels.
        title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
        column->addWidget(title);
        m_save = new QPushButton(Symbols::icon(QStringLiteral("icloud.and.arrow.up"), Qt::black),
                                 QStringLiteral("Save or resume in cloud"), page);
        m_save->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: black; border: none; "
                                             "border-radius: 6px; padding: 6px 12px; font-weight: 600; }"
                                             "QPushButton:disabled { background: %2; }")
                                  .arg(look::css(look::coral()), look::css(look::white(0.25))));
        m_save->setEnabled(!model.running());
        m_save->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        // The click handler outlives this function, so it holds its own copy of the source, not a
        // reference to the local optional.
        const CloudSource chosen = *source;
        connect(m_save, &QPushButton::clicked, this,
                [this, chosen] { m_model->start(PrivateCopies::Action::upload(chosen), false); });
        column->addWidget(m_save);
    }

    // 4. The running operation.
    m_cancel = nullptr;
    if (model.running()) {
        auto* statusRow = new QHBoxLayout;
        statusRow->addWidget(text(model.status(), page, 13, QFont::Normal, Qt::white, false));
        statusRow->addStretch(1);
        m_cancel = new QPushButton(QStringLiteral("Cancel"), page);
        connect(m_cancel, &QPushButton::clicked, this, [this] { m_model->cancel(); });
        statusRow->addWidget(m_cancel);
        column->addLayout(statusRow);
        // An operation that reports no fraction yet gets the busy form of the bar.
        column->addWidget(bar(model.fraction(), page));
    }

    // 5. The last outcome.
    m_message = nullptr;
    if (model.message()) {
        m_message = text(*model.message(), page, 12, QFont::Normal, Qt::white);
        m_message->setObjectName(QStringLiteral("cloudStatus"));
        m_message->setAccessibleName(QStringLiteral("cloudStatus"));
        column->addWidget(m_message);
    }

    // 6. The storage in use and the copies.
    if (model.inventory() && model.current()) {
        // This reference points into the model and serves only while the page is being built. The
        // handlers below capture each item by value, because a later listing can replace the
        // inventory.
        const PrivateCopies::Inventory& inventory = *model.inventory();
        auto* contents = new QWidget(page);
        contents->setObjectName(QStringLiteral("cloudContents"));
        auto* list = new QVBoxLayout(contents);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(12);
        list->addWidget(divider(contents));
        const CloudUsage usage = cloudUsage(inventory);
        list->addWidget(text(usage.used, contents, 15, QFont::DemiBold, Qt::white, false));
        list->addWidget(bar(usage.fraction, contents));
        if (!usage.reserved.isEmpty())
            list->addWidget(text(usage.reserved, contents, 12, QFont::Normal, Qt::white));
        if (inventory.items.empty())
            list->addWidget(text(QStringLiteral("No private copies yet."), contents, 13, QFont::Normal, look::quiet()));
        for (const PrivateCopies::Item& item : inventory.items) {
            auto* row = new QHBoxLayout;
            auto* words = new QVBoxLayout;
            words->setSpacing(4);
            QLabel* title = text(item.title, contents, 13, QFont::Normal, Qt::white);
            title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
            words->addWidget(title);
            words->addWidget(text(cloudItemDetail(item), contents, 11, QFont::Normal, look::quiet(), false));
            row->addLayout(words, 1);
            // An unfinished upload has no download button, but its delete button is still added
            // below.
            if (item.complete) {
                QToolButton* download =
                    iconButton(QStringLiteral("icloud.and.arrow.down"),
                               QStringLiteral("Download a new local copy of ") + item.title,
                               QStringLiteral("Download a new local copy"), Qt::white, contents);
                connect(download, &QToolButton::clicked, this,
                        [this, item] { m_model->start(PrivateCopies::Action::restore(item), false); });
                row->addWidget(download);
            }
            QToolButton* remove = iconButton(QStringLiteral("trash"), QStringLiteral("Delete cloud copy of ") + item.title,
                                             QStringLiteral("Delete cloud copy"), accountlook::destructive(), contents);
            // Only marks the item as pending. The dialog is opened by syncDeleteDialog() at the
            // end of the rebuild that follows the model's change.
            connect(remove, &QToolButton::clicked, this, [this, item] { m_model->setPendingDelete(item); });
            row->addWidget(remove);
            list->addLayout(row);
        }
        // Disabling the container disables the buttons of all rows at once, so no download or
        // delete can be started from the list while an operation runs.
        contents->setEnabled(!model.running());
        column->addWidget(contents);
    }
    column->addStretch(1);
    replaceScrolled(m_scroll, page);
    syncDeleteDialog();
}

// Opens the confirmation for the model's pending item. It runs after each rebuild, so the check on
// m_deleteDialog keeps further rebuilds from stacking a second box while one exists.
void PrivateCopiesView::syncDeleteDialog()
{
    const std::optional<PrivateCopies::Item>& item = m_model->pendingDelete();
    if (!item || m_deleteDialog)
        return;
    QMessageBox* box = confirmation(this, QStringLiteral("Delete this private copy?"),
                                    QStringLiteral("“") + item->title +
                                        QStringLiteral("” will be removed from your cloud library on all devices. "
                                                       "Local copies and shared links stay in place."),
                                    QStringLiteral("Delete cloud copy"));
    // item refers to the model's own optional, which the handler empties before it starts the
    // removal, hence the copy.
    const PrivateCopies::Item chosen = *item;
    connect(box, &QMessageBox::finished, this, [this, box, chosen] {
        const bool yes = confirmed(box);
        // The pending item is cleared for either answer, and before start(): a rebuild caused by
        // the new operation would otherwise still find it and could ask again.
        m_model->setPendingDelete(std::nullopt);
        if (yes)
            m_model->start(PrivateCopies::Action::remove(chosen), false);
    });
    // Stored before open(), so that a rebuild from here on already sees the dialog.
    m_deleteDialog = box;
    box->open();
}

// --- PrivateLibrary ---

PrivateLibrary::PrivateLibrary(Library& library, std::optional<Clip> clip, QuenvarlinID& identity, CloudAccess access,
                               QWidget* parent)
    : QDialog(parent), m_library(library), m_clip(std::move(clip)), m_identity(identity), m_access(std::move(access))
{
    setWindowTitle(kTitle);
    setWindowModality(Qt::WindowModal);
    look::applyDark(this);
    setFixedSize(520, 540);
    m_body = new QVBoxLayout(this);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    auto* icon = new QLabel(header);
    icon->setPixmap(Symbols::pixmap(QStringLiteral("lock.icloud"), 18, Qt::white, devicePixelRatioF()));
    row->addWidget(icon);
    row->addWidget(text(kTitle, header, 15, QFont::DemiBold, Qt::white, false));
    row->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Done"), header);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(m_done);
    m_body->addWidget(header);
    m_body->addWidget(divider(this));

    // Records the account the sheet opens with, so the first sync() sees no account change and
    // goes on to build the content.
    if (m_identity.account())
        m_subject = m_identity.account()->sub;
    connect(&m_identity, &Observable::changed, this, &PrivateLibrary::sync);
    sync();
}

// Brings the sheet in line with the identity, in two stages. The subject decides whether the sheet
// stays open: from none to "a" it stays, from "a" to "b" or to none it is rejected. Then the owner
// and the signed-out flag decide whether the content must be replaced.
void PrivateLibrary::sync()
{
    const std::optional<QString> subject =
        m_identity.account() ? std::optional<QString>(m_identity.account()->sub) : std::nullopt;
    if (subject != m_subject) {
        // The new subject is stored before reject(), so a sync() that arrives while the sheet is
        // closing finds no difference and does not reject again.
        const std::optional<QString> old = std::exchange(m_subject, subject);
        // A sign-in here only fills the sheet; losing or changing the account closes it.
        if (old) {
            reject();
            return;
        }
    }
    // The owner can be empty although an account is signed in. signedOut tells the two cases
    // apart, since each has its own notice and tint.
    const std::optional<CloudOwner> owner = CloudOwner::make(m_identity.app(), m_identity.account());
    const bool signedOut = !m_identity.account();
    // The list is keyed by its owner: a new owner gets a fresh list.
    if (m_hasContent && owner == m_owner && signedOut == m_signedOut)
        return;
    // The initial m_owner and m_signedOut equal the state "signed in without an owner". Without
    // this flag the first call in that state would return early and leave the sheet without
    // content.
    m_hasContent = true;
    m_owner = owner;
    m_signedOut = signedOut;
    if (m_content) {
        // Hiding takes the old content off the sheet at once, and a visible copies list stops its
        // operation through hideEvent(). Deletion waits for the event loop, because this function
        // may be running inside a signal that the old content set off.
        m_content->hide();
        m_content->deleteLater();
    }
    m_copies = nullptr;
    m_account = nullptr;
    m_notice = nullptr;
    if (owner) {
        // The clip and the client are passed as copies, not moved, because a later owner change
        // builds another list from them.
        m_copies = new PrivateCopiesView(m_library, m_clip, m_identity, *owner, m_access.client, this);
        m_content = m_copies;
    } else {
        m_content = new QWidget(this);
        auto* column = new QVBoxLayout(m_content);
        column->setContentsMargins(16, 16, 16, 16);
        m_notice = text(signedOut ? kSignedOut : kUnavailable, m_content, 12, QFont::Normal, look::quiet());
        column->addWidget(m_notice);
        m_account = new AccountSheet(m_identity, m_content);
        m_account->setTint(signedOut ? accountlook::signedOutTint() : look::coral());
        column->addWidget(m_account);
        column->addStretch(1);
    }
    m_body->addWidget(m_content, 1);
    // In a sheet already on screen this delivers the show event at once, which makes a new copies
    // list load. When called from the constructor, the event waits until the sheet is opened.
    m_content->show();
}

// --- CloudLibraryButton ---

CloudLibraryButton::CloudLibraryButton(Library& library, std::optional<Clip> clip, CloudAccess access, QWidget* parent,
                                       std::function<void()> beforeOpen)
    : QToolButton(parent),
      m_library(library),
      m_clip(std::move(clip)),
      m_access(std::move(access)),
      m_beforeOpen(std::move(beforeOpen))
{
    setText(PrivateLibrary::kTitle);
    setIcon(Symbols::icon(QStringLiteral("lock.icloud"), Qt::white));
    setIconSize(QSize(16, 16));
    // A button that stands for a clip shows just the icon. The choice is made here once, so
    // setClip() does not alter it.
    setToolButtonStyle(m_clip ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setToolTip(QStringLiteral("Open your private cloud library"));
    setAccessibleName(PrivateLibrary::kTitle);
    setCursor(Qt::PointingHandCursor);
    // Without an account object there is no cloud library to open.
    setVisible(m_access.resolve());
    connect(this, &QToolButton::clicked, this, &CloudLibraryButton::openSheet);
}

// Resolves the identity again instead of relying on the check in the constructor, and does nothing
// while a sheet is still there.
void CloudLibraryButton::openSheet()
{
    QuenvarlinID* identity = m_access.resolve();
    if (!identity || m_sheet)
        return;
    // Runs after the checks, so the callback is called only when a sheet is about to open.
    if (m_beforeOpen)
        m_beforeOpen();
    m_sheet = new PrivateLibrary(m_library, m_clip, *identity, m_access, window());
    // Closing deletes the sheet, which empties the QPointer and lets the next click open a new
    // one. Each sheet copies the clip when it is made, so setClip() affects the next sheet and not
    // an open one.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

} // namespace molvik
