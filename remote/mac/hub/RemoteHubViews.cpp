/*
 * Builds the Remote page's views of saved computers: an editor, a list that swaps places with it,
 * and a chooser that connects by typed or saved address. The views share a RemoteMacStore and
 * redraw when it reports a change, except that a list view showing its editor waits until the
 * editor closes. Files and SSH go through RemoteSheets::open(), which refuses entries that are not
 * on the network route. Member state such as the route, the issue or the chosen tool is set first
 * and a reread() then brings the widgets into line, so a new state change needs that call too.
 */
#include "remote/mac/hub/RemoteHubViews.h"

#include "remote/mac/hub/WebDesktopCode.h"

#include "platform/ActionStyle.h"
#include "platform/Clipboard.h"
#include "platform/DisplayText.h"
#include "platform/Look.h"
#include "remote/mac/host/MacRemoteHosting.h"
#include "remote/mac/ssh/MolvikSSHView.h"
#include "remote/mac/files/RemoteFilesView.h"
#include "remote/mac/RemoteViews.h"
#include "remote/protocol/VoiceShortcut.h"
#include "setup/PermissionGuide.h"
#include "setup/SetupSession.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <QSaveFile>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace molvik {

using Phase = RemoteSession::Phase;

namespace {

// The text colour comes from the style sheet, which does not reach the icon, so the icon is drawn
// in the same colour separately. An empty symbolName gives a button with text only.
QPushButton* plainButton(const QString& text, const QString& symbolName, QWidget* parent, const QColor& color)
{
    auto* button = new QPushButton(look::buttonText(text), parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    if (!symbolName.isEmpty())
        button->setIcon(QIcon(look::symbol(symbolName, 16, color)));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 5px; }")
                              .arg(look::css(color)));
    return button;
}

// A width of 0 leaves the size to the layout. Otherwise it is a minimum: 145 asked with a size
// hint of 160 fixes the button at 160. The icon is set before measuring so that the hint can take
// it into account. It is black on a primary button and white on others.
ActionButton* actionButton(const QString& text, bool primary, qreal height, int width, QWidget* parent,
                           const QString& symbol = {})
{
    auto* button = new ActionButton(look::buttonText(text), ActionStyle{primary, height}, parent);
    if (!symbol.isEmpty())
        button->setIcon(QIcon(look::symbol(symbol, 14, primary ? Qt::black : Qt::white)));
    // Never narrower than its words in the font at hand.
    if (width > 0)
        button->setFixedWidth(std::max(width, button->sizeHint().width()));
    return button;
}

} // namespace

// Visibility follows whether a message is present, not its text: an empty optional hides the line,
// while a present but empty string leaves a blank line showing.
void showMessage(QLabel* line, const std::optional<QString>& message)
{
    line->setText(message ? displayText(*message) : QString());
    line->setVisible(message.has_value());
}

// The rule is tied to the object name, so the fill and border don't spread to child widgets. The
// name goes into the selector unchanged and must be a valid identifier. An invalid border colour
// means no border.
QWidget* roundedPanel(QWidget* parent, const QString& name, const QColor& fill, int radius, const QColor& border)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setAttribute(Qt::WA_StyledBackground);
    QString css = QStringLiteral("#%1 { background: %2; border-radius: %3px;").arg(name, look::css(fill)).arg(radius);
    if (border.isValid())
        css += QStringLiteral(" border: 1px solid %1;").arg(look::css(border));
    widget->setStyleSheet(css + QStringLiteral(" }"));
    return widget;
}

// Hands back two things: the scroll area as the result, and through rows the layout to fill.
// Widgets for the rows should be made as children of scroll->widget(). Without indicator the bar
// appears only when needed.
QScrollArea* scrollColumn(QWidget* parent, int spacing, QVBoxLayout*& rows, bool indicator)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    if (indicator)
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* list = new QWidget(scroll);
    rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(spacing);
    // The layout is installed before this call because QScrollArea needs the widget's layout in
    // place when it takes the widget over. The area owns the widget from here on.
    scroll->setWidget(list);
    return scroll;
}

// Checkable but not exclusive by itself; the caller puts the segments into a button group for
// that.
QPushButton* segmentButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(look::buttonText(text), parent);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: 1px solid %2; "
                                         "padding: 6px 14px; } QPushButton:checked { background: %3; }")
                              .arg(look::css(look::surface()), look::css(look::rule()), look::css(look::white(0.2))));
    return button;
}

// Returns null, with no message, when there is no clock, the entry isn't on the network route, the
// tool is desktop, or files lacks its clipboard or file manager. Callers must be ready for null.
QDialog* RemoteSheets::open(RemoteWorkspaceTool tool, const RemoteMac& mac, QWidget* over) const
{
    if (!clock || mac.route() != RemoteMacRoute::network)
        return nullptr;
    QDialog* sheet = nullptr;
    if (tool == RemoteWorkspaceTool::ssh) {
        sheet = new MolvikSSHView(mac, *clock, over);
    } else if (tool == RemoteWorkspaceTool::files && clipboard && fileManager) {
        sheet = new RemoteFilesView(mac, *clipboard, *fileManager, *clock,
                                    RemoteFilesBrowser::Copying{copying, setCopying}, over);
    }
    if (!sheet)
        return nullptr;
    // The sheet deletes itself when closed, so the returned pointer is valid only until then.
    // open() doesn't wait for the user, and the caller goes on while the sheet is showing.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    return sheet;
}

// ---- The editor ----

RemoteMacEditor::RemoteMacEditor(RemoteMacStore& store, std::optional<RemoteMac> mac, std::function<void()> close,
                                 ThisMacButton::ServicesSource thisMac, QWidget* parent)
    : QWidget(parent), m_store(store), m_mac(std::move(mac)), m_close(std::move(close))
{
    setObjectName(QStringLiteral("remoteMacEditor"));
    auto* row = new QHBoxLayout(this);
    row->setSpacing(28);

    QWidget* panel = roundedPanel(this, QStringLiteral("editorPanel"), look::surface(), 20);
    panel->setFixedWidth(300);
    auto* left = new QVBoxLayout(panel);
    left->setContentsMargins(21, 21, 21, 21);
    left->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->addWidget(look::label(QStringLiteral("Shortcuts"), panel, 22, QFont::Bold, Qt::white));
    header->addStretch();
    header->addWidget(new ThisMacButton(QStringLiteral("This computer"), std::move(thisMac), panel));
    left->addLayout(header);
    auto* art = new QLabel(panel);
    art->setPixmap(look::symbol(QStringLiteral("desktopcomputer.and.macbook"), 62, look::coral()));
    art->setAlignment(Qt::AlignCenter);
    left->addWidget(art, 1);
    m_routeLabel = look::label(QString(), panel, 14, QFont::DemiBold, Qt::white);
    left->addWidget(m_routeLabel);
    m_explanation = look::label(QString(), panel, 13, QFont::Normal, look::quiet(), true);
    left->addWidget(m_explanation);
    row->addWidget(panel);

    auto* form = new QVBoxLayout;
    form->setSpacing(12);
    form->addWidget(look::label(m_mac ? QStringLiteral("Edit computer") : QStringLiteral("Add a computer"), this, 20,
                                QFont::DemiBold, Qt::white));
    auto* routes = new QHBoxLayout;
    routes->setSpacing(0);
    // A QButtonGroup is exclusive by default, so checking one segment unchecks the other.
    auto* group = new QButtonGroup(this);
    for (RemoteMacRoute route : kRemoteMacRoutes) {
        QPushButton* segment = segmentButton(title(route), this);
        group->addButton(segment);
        routes->addWidget(segment);
        // Kept in the order of kRemoteMacRoutes, because reread() matches the buttons to the
        // routes by index.
        m_routes << segment;
        QObject::connect(segment, &QPushButton::clicked, this, [this, route] {
            m_route = route;
            edited();
        });
    }
    routes->addStretch();
    form->addLayout(routes);
    m_caption = look::label(QString(), this, 12, QFont::Normal, look::quiet());
    form->addWidget(m_caption);
    m_host = new QLineEdit(this);
    m_host->setObjectName(QStringLiteral("host"));
    form->addWidget(m_host);
    form->addWidget(look::label(QStringLiteral("Nickname (optional)"), this, 12, QFont::Normal, look::quiet()));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("nickname"));
    m_name->setPlaceholderText(QStringLiteral("Use the computer name"));
    m_name->setAccessibleName(QStringLiteral("Nickname"));
    form->addWidget(m_name);
    m_status = look::label(QString(), this, 12, QFont::Normal, look::quiet(), true);
    m_status->setObjectName(QStringLiteral("editorStatus"));
    form->addWidget(m_status);
    form->addStretch();
    auto* buttons = new QHBoxLayout;
    m_cancel = plainButton(QStringLiteral("Cancel"), QString(), this, Qt::white);
    m_cancel->setShortcut(Qt::Key_Escape);
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { m_close(); });
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    m_save = actionButton(m_mac ? QStringLiteral("Save changes") : QStringLiteral("Add computer"), false, 36, 145,
                          this);
    m_save->setObjectName(QStringLiteral("save"));
    QObject::connect(m_save, &QPushButton::clicked, this, &RemoteMacEditor::save);
    buttons->addWidget(m_save);
    form->addLayout(buttons);
    row->addLayout(form, 1);

    // The nickname stays blank when it only repeats the host. Otherwise changing studio.local to
    // another host would save the old host as a nickname.
    if (m_mac) {
        m_route = m_mac->route();
        m_host->setText(m_mac->host());
        // An entry saved without a nickname carries its host as its name.
        if (m_mac->name() != m_mac->host())
            m_name->setText(m_mac->name());
    }
    // Connected only after the fields are filled, so that loading an entry doesn't count as an
    // edit.
    QObject::connect(m_host, &QLineEdit::textChanged, this, &RemoteMacEditor::edited);
    QObject::connect(m_name, &QLineEdit::textChanged, this, &RemoteMacEditor::edited);
    // Return calls save() directly and not through the button, so it needs the same test that
    // disables the button.
    QObject::connect(m_host, &QLineEdit::returnPressed, this, [this] {
        if (hasAddress())
            save();
    });
    QObject::connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (hasAddress())
            save();
    });
    // Must come last, since it writes to the labels, fields and buttons created above.
    reread();
}

void RemoteMacEditor::focusAddress()
{
    m_host->setFocus(Qt::OtherFocusReason);
}

// Only checks that something other than spaces was typed. Whether the address is acceptable is
// found out in save(), where a RemoteMacError reports it.
bool RemoteMacEditor::hasAddress() const
{
    return !m_host->text().trimmed().isEmpty();
}

// The old error belongs to the text or route as it was before the change, so it is dropped before
// the status line is drawn again.
void RemoteMacEditor::edited()
{
    m_issue.reset();
    reread();
}

void RemoteMacEditor::save()
{
    try {
        // An edited entry keeps its id, so a request that names it by id is still found by
        // RemoteMacView::review().
        const QUuid id = m_mac ? m_mac->id() : QUuid::createUuid();
        m_store.save(RemoteMac(id, m_name->text(), m_host->text(), m_route));
    } catch (const RemoteMacError& error) {
        // On failure the editor stays open with the typed text, and the status line shows the
        // reason until the next edit.
        m_issue = error.errorDescription();
        reread();
        return;
    }
    // Must be the last step: the callback given by RemoteMacView discards this editor, so no
    // member may be used after it.
    m_close();
}

// Derives the whole form from m_route, m_issue and the typed host. It changes neither text field,
// so it can run on each keystroke without moving the cursor or calling edited() again.
void RemoteMacEditor::reread()
{
    const bool web = m_route == RemoteMacRoute::web;
    // The checked button of an exclusive group ignores setChecked(false). The old segment is
    // released only when the new one is checked.
    for (int i = 0; i < m_routes.size(); ++i)
        m_routes[i]->setChecked(kRemoteMacRoutes[size_t(i)] == m_route);
    const QString caption = web ? QStringLiteral("Browser desktop domain") : QStringLiteral("Hostname or IPv4 address");
    m_caption->setText(caption);
    m_host->setAccessibleName(caption);
    m_host->setPlaceholderText(web ? QStringLiteral("desktop.example.com") : QStringLiteral("studio.local"));
    m_routeLabel->setText(web ? QStringLiteral("Opens in your browser") : QStringLiteral("Use with Files and SSH"));
    m_explanation->setText(
        web ? QStringLiteral("Use a desktop you already reach over HTTPS, such as a Cloudflare Access app. Saving "
                             "this address doesn’t enable remote access.")
            : QStringLiteral("Use a computer on your network or VPN. To browse folders, the computer needs File "
                             "Sharing. For SSH, it needs Remote Login."));
    m_status->setText(m_issue.value_or(QStringLiteral("Only the shortcut is saved on this computer.")));
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(look::css(m_issue ? look::coral() : look::quiet())));
    // With nothing saved there is no list to go back to, since RemoteMacView shows the editor
    // whenever the store is empty. A hidden button's shortcut doesn't fire either, so Escape is
    // off as well.
    m_cancel->setVisible(!m_store.macs().empty());
    m_save->setEnabled(hasAddress());
    // The button turns primary once there is an address. The 36 repeats the height given when it
    // was created, so change both together.
    m_save->setActionStyle(ActionStyle{hasAddress(), 36});
    m_save->setDefault(hasAddress());
}

// ---- The saved computers ----

RemoteMacView::RemoteMacView(RemoteMacStore& store, RemoteSheets sheets, QWidget* parent)
    : QWidget(parent), m_store(store), m_sheets(std::move(sheets))
{
    setObjectName(QStringLiteral("remoteMacView"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    auto* addShortcut = new QAction(this);
    addShortcut->setShortcut(QKeySequence::New);
    // The shortcut works only while the focus is in this view or one of its children, so it leaves
    // the same keys free elsewhere in the window. It takes effect through addAction() below.
    addShortcut->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(addShortcut, &QAction::triggered, this, [this] {
        if (!m_editor)
            add();
    });
    addAction(addShortcut);
    // A change that arrives while the editor is open isn't lost: closing the editor calls
    // reread(), which builds the list from the store as it is then.
    QObject::connect(&m_store, &Observable::changed, this, [this] {
        // The editor keeps its typed text; only the list follows the store.
        if (!m_editor)
            reread();
    });
    reread();
}

void RemoteMacView::add()
{
    m_adding = true;
    reread();
}

// Copies the entry before reread() discards the row whose menu passed it in.
void RemoteMacView::edit(const RemoteMac& mac)
{
    m_editing = mac;
    reread();
}

// Chooses between editor and list and builds the chosen one from scratch. An empty store forces
// the editor even if nobody asked to add, so removing the last entry leads there.
void RemoteMacView::reread()
{
    const bool editorMode = m_store.macs().empty() || m_adding || m_editing;
    // An editor that is already showing is kept as it is. Rebuilding it would lose the typed text.
    if (editorMode && m_editor && m_content)
        return;
    if (m_content)
        look::discard(m_content);
    m_content = nullptr;
    m_editor = nullptr;
    if (editorMode) {
        // Runs when the user cancels or after a successful save. The flags and both pointers are
        // cleared before reread(); if they stayed set, it would take the editor as still open and
        // return early. After a save the store has entries and the list appears.
        m_editor = new RemoteMacEditor(m_store, m_editing, [this] {
            m_adding = false;
            m_editing.reset();
            m_editor = nullptr;
            if (m_content)
                look::discard(m_content);
            m_content = nullptr;
            reread();
        }, m_sheets.thisMac);
        m_content = m_editor;
        m_layout->addWidget(m_content);
        // The address is what the user came to type.
        m_editor->focusAddress();
        return;
    }
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->addWidget(look::label(QStringLiteral("Shortcuts"), m_content, 23, QFont::Bold, Qt::white));
    header->addStretch();
    header->addWidget(new ThisMacButton(QStringLiteral("This computer"), m_sheets.thisMac, m_content));
    QPushButton* exportButton =
        plainButton(QStringLiteral("Voice shortcuts"), QStringLiteral("waveform"), m_content, look::quiet());
    exportButton->setToolTip(QStringLiteral("Export a local list of nicknames and IDs for an MCP voice client"));
    QObject::connect(exportButton, &QPushButton::clicked, this, &RemoteMacView::exportShortcuts);
    header->addWidget(exportButton);
    ActionButton* addButton = actionButton(QStringLiteral("Add computer"), true, 34, 140, m_content, QStringLiteral("plus"));
    QObject::connect(addButton, &QPushButton::clicked, this, &RemoteMacView::add);
    header->addWidget(addButton);
    column->addLayout(header);

    QVBoxLayout* rows = nullptr;
    QScrollArea* scroll = scrollColumn(m_content, 6, rows);
    QWidget* list = scroll->widget();
    // The route decides the row's buttons: a web entry gets a QR code and Open, a network entry
    // gets Files and SSH. The handlers capture mac by value, because the reference points into the
    // store's list, which can change while the row is on screen.
    for (const RemoteMac& mac : m_store.macs()) {
        QWidget* row = roundedPanel(list, QStringLiteral("savedRow"), look::surface(), 14);
        row->setFixedHeight(62);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 0, 14, 0);
        line->setSpacing(14);
        const bool web = mac.route() == RemoteMacRoute::web;
        auto* tile = new QLabel(row);
        tile->setFixedSize(42, 42);
        tile->setAlignment(Qt::AlignCenter);
        tile->setPixmap(look::symbol(web ? QStringLiteral("globe") : QStringLiteral("apple.logo"), 19, look::coral()));
        // A faint wash of the icon's own colour, at 9 percent opacity, lies behind it.
        QColor tint = look::coral();
        tint.setAlphaF(0.09);
        tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 11px;").arg(look::css(tint)));
        line->addWidget(tile);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        QLabel* name = look::label(displayText(mac.name()), row, 15, QFont::DemiBold, Qt::white);
        QLabel* subtitle = look::label(displayText(savedSubtitle(mac)), row, 12, QFont::Normal, look::quiet());
        for (QLabel* text : {name, subtitle})
            text->setToolTip(mac.host());
        texts->addWidget(name);
        texts->addWidget(subtitle);
        line->addLayout(texts);
        line->addStretch();
        if (web) {
            QPushButton* qr = plainButton(QStringLiteral("QR code"), QStringLiteral("qrcode"), row, Qt::white);
            qr->setToolTip(QStringLiteral("Open this browser address on another device"));
            QObject::connect(qr, &QPushButton::clicked, this, [this, mac] {
                auto* sheet = new WebDesktopCode(mac, m_sheets.clipboard, m_sheets.fileManager, this);
                sheet->setAttribute(Qt::WA_DeleteOnClose);
                sheet->setWindowModality(Qt::WindowModal);
                sheet->open();
                // Remembered so that review() drops requests while this sheet is open.
                m_sheet = sheet;
            });
            line->addWidget(qr);
            ActionButton* open = actionButton(QStringLiteral("Open"), false, 33, 112, row);
            open->setIcon(QIcon(look::symbol(QStringLiteral("arrow.up.right"), 14, Qt::white)));
            open->setAccessibleName(QStringLiteral("Open ") + mac.host() + QStringLiteral(" in browser"));
            open->setToolTip(QStringLiteral("Open https://") + mac.host() + QStringLiteral(" in your browser"));
            QObject::connect(open, &QPushButton::clicked, this, [this, mac] { openWebsite(mac); });
            line->addWidget(open);
        } else {
            QPushButton* files = plainButton(QStringLiteral("Files"), QStringLiteral("folder"), row, Qt::white);
            files->setToolTip(QStringLiteral("Copy files to or from a shared folder"));
            QObject::connect(files, &QPushButton::clicked, this,
                             [this, mac] { showSheet(RemoteWorkspaceTool::files, mac); });
            line->addWidget(files);
            QPushButton* ssh = plainButton(QStringLiteral("SSH"), QStringLiteral("terminal"), row, Qt::white);
            ssh->setToolTip(QStringLiteral("Open an interactive terminal to run remote commands"));
            QObject::connect(ssh, &QPushButton::clicked, this,
                             [this, mac] { showSheet(RemoteWorkspaceTool::ssh, mac); });
            line->addWidget(ssh);
        }
        auto* options = new QToolButton(row);
        options->setIcon(QIcon(look::symbol(QStringLiteral("ellipsis.circle"), 20, Qt::white)));
        options->setFixedSize(26, 32);
        options->setAutoRaise(true);
        options->setPopupMode(QToolButton::InstantPopup);
        // Hides the small arrow that Qt draws on a tool button with a menu, leaving only the
        // symbol.
        options->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
        options->setAccessibleName(QStringLiteral("Options for ") + mac.name());
        // setMenu() doesn't take ownership, so the button is made the menu's parent and the menu
        // goes when the row does.
        auto* menu = new QMenu(options);
        menu->addAction(QStringLiteral("Edit…"), this, [this, mac] { edit(mac); });
        menu->addAction(QStringLiteral("Remove…"), this, [this, mac] { remove(mac); });
        options->setMenu(menu);
        line->addWidget(options);
        rows->addWidget(row);
    }
    // Takes up the spare height, so a few rows stay at the top and aren't spread over the area.
    rows->addStretch();
    column->addWidget(scroll, 1);
    m_layout->addWidget(m_content);
}

// The result may be null if the sheet could not be made, and m_sheet then counts as no sheet open.
void RemoteMacView::showSheet(RemoteWorkspaceTool tool, const RemoteMac& mac)
{
    m_sheet = m_sheets.open(tool, mac, this);
}

// yes is the index in buttons of the one that runs onYes, or -1 if none does. With -1 onYes may be
// empty, as in alert(), because it is never called. Without confirm the question is asked in a box
// that doesn't block, so onYes can run long after this returns and must own what it uses.
void RemoteMacView::ask(const QString& title, const QString& message, const QStringList& buttons, int yes,
                        std::function<void()> onYes, bool destructive)
{
    // When set, confirm replaces the message box: it answers at once, and true stands for the yes
    // button.
    if (confirm) {
        if (confirm(title, message, buttons) && yes >= 0)
            onYes();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::NoButton, this);
    // Messages contain saved names, which must appear as typed and not be read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QList<QPushButton*> added;
    for (int i = 0; i < buttons.size(); ++i)
        added << box->addButton(look::buttonText(buttons[i]), i == yes ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    // Return never removes: a removal's default is the way back.
    if (destructive && yes >= 0)
        for (int i = 0; i < added.size(); ++i)
            if (i != yes) {
                // The first button that isn't yes becomes the default. remove() passes Remove and
                // Cancel with yes 0, so index 0 is skipped and Cancel is chosen.
                box->setDefaultButton(added[i]);
                break;
            }
    QObject::connect(box, &QMessageBox::buttonClicked, this, [added, yes, onYes](QAbstractButton* clicked) {
        if (yes >= 0 && static_cast<QAbstractButton*>(added.value(yes)) == clicked)
            onYes();
    });
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void RemoteMacView::alert(const QString& message)
{
    ask(QStringLiteral("My computers"), message, {QStringLiteral("OK")}, -1, {});
}

void RemoteMacView::remove(const RemoteMac& mac)
{
    const QString message =
        QStringLiteral("This removes “") + displayText(mac.name()) + QStringLiteral("” from Shortcuts on this computer.");
    // The callback holds the store's address and a copy of the entry, so it doesn't depend on the
    // row that was clicked. The store must still exist when the answer comes.
    RemoteMacStore* store = &m_store;
    ask(QStringLiteral("Remove this shortcut?"), message, {QStringLiteral("Remove"), QStringLiteral("Cancel")}, 0,
        [store, mac] { store->remove(mac); }, true);
}

void RemoteMacView::openWebsite(const RemoteMac& mac)
{
    const std::optional<QUrl> url = mac.webURL();
    // A missing URL, a missing opener and an opener that reports failure all end in the same
    // alert. The tests run left to right, so the opener is called only with a URL in hand.
    if (!url || !m_sheets.openUrl || !m_sheets.openUrl(*url))
        alert(QStringLiteral("Couldn’t open this address in your browser."));
}

// Handles a request from outside by asking, not acting: a web entry opens only after the user
// agrees, and a network entry gets only a notice, with no sheet opened.
void RemoteMacView::review(const RemoteRequest& request)
{
    // A request is never held for later: the editor or a sheet drops it.
    if (m_adding || m_editing || m_sheet)
        return;
    if (request.kind == RemoteRequest::Kind::list)
        return;
    const auto& macs = m_store.macs();
    const auto found = std::find_if(macs.begin(), macs.end(), [&](const RemoteMac& m) { return m.id() == request.id; });
    // An unknown id is reported to the user, because an exported list can still name an entry that
    // was removed later.
    if (found == macs.end()) {
        alert(QStringLiteral("That shortcut is no longer saved here. Export your shortcuts again to update your "
                             "voice assistant."));
        return;
    }
    // A copy, since found points into the store's list and that may change before the box is
    // answered.
    const RemoteMac mac = *found;
    const bool web = mac.route() == RemoteMacRoute::web;
    // The shown text uses the name after displayText(), while the callback below keeps the entry
    // as it was saved.
    const QString message = reviewMessage(RemoteMac(mac.id(), displayText(mac.name()), mac.host(), mac.route()));
    // The answer can come after this view is gone, so the callback checks a guarded pointer before
    // using it.
    QPointer<RemoteMacView> self(this);
    if (web)
        ask(QStringLiteral("Review shortcut"), message, {QStringLiteral("Cancel"), QStringLiteral("Open in browser")}, 1,
            [self, mac] {
                if (self)
                    self->openWebsite(mac);
            });
    else
        ask(QStringLiteral("Review shortcut"), message, {QStringLiteral("OK")}, -1, {});
}

void RemoteMacView::exportShortcuts()
{
    // Having no path chooser and getting an empty path from it are treated alike: nothing is
    // written and nothing is said.
    const QString path = m_sheets.exportPath ? m_sheets.exportPath(this) : QString();
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // export leaves an earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        alert(file.errorString());
        return;
    }
    const QByteArray data = VoiceShortcut::exportData(m_store.macs());
    // A short write skips commit(), and the unfinished file is then thrown away.
    if (file.write(data) != data.size() || !file.commit())
        alert(file.errorString());
}

// ---- The chooser ----

RemoteNetworkHosts::RemoteNetworkHosts(RemoteWorkspaceTool tool, RemoteMacStore& store, RemoteSheets sheets,
                                       QWidget* parent)
    : QWidget(parent), m_tool(tool), m_store(store), m_sheets(std::move(sheets))
{
    setObjectName(QStringLiteral("remoteNetworkHosts"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 8, 0, 0);
    m_layout->setSpacing(14);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_address = new QLineEdit(this);
    m_address->setPlaceholderText(QStringLiteral("Hostname or IPv4 address"));
    m_continue = new QPushButton(QStringLiteral("Continue"), this);
    row->addWidget(m_address, 1);
    row->addWidget(m_continue);
    m_layout->addLayout(row);
    m_errorLine = look::label(QString(), this, 13, QFont::Normal, look::coral(), true);
    m_errorLine->setObjectName(QStringLiteral("chooserError"));
    m_layout->addWidget(m_errorLine);
    m_description = look::label(QString(), this, 13, QFont::Normal, look::quiet(), true);
    m_layout->addWidget(m_description);
    QObject::connect(m_address, &QLineEdit::returnPressed, this, &RemoteNetworkHosts::openAddress);
    QObject::connect(m_continue, &QPushButton::clicked, this, &RemoteNetworkHosts::openAddress);
    // An error about the previous address disappears with the first change to the text.
    QObject::connect(m_address, &QLineEdit::textChanged, this, [this] {
        m_error.reset();
        reread();
    });
    // Only the saved part is rebuilt when the store changes, so a half-typed address survives.
    QObject::connect(&m_store, &Observable::changed, this, &RemoteNetworkHosts::rebuildSaved);
    reread();
    rebuildSaved();
}

// Keeps the typed address but drops the error that came from the other tool. The saved rows are
// rebuilt because the symbol at their end depends on the tool.
void RemoteNetworkHosts::setTool(RemoteWorkspaceTool tool)
{
    m_tool = tool;
    m_error.reset();
    reread();
    rebuildSaved();
}

// The typed address becomes a temporary entry with a fresh id and no nickname, and it is not added
// to the store. A RemoteMacError raised on the way becomes the error line. Return in the field
// leads here even while Continue is disabled.
void RemoteNetworkHosts::openAddress()
{
    try {
        connectTo(RemoteMac(QUuid::createUuid(), QString(), m_address->text(), RemoteMacRoute::network));
    } catch (const RemoteMacError& error) {
        m_error = error.errorDescription();
        reread();
    }
}

// Common end of both ways in, the typed address and a saved row. The desktop tool has no sheet, so
// it stops here, as does an entry that isn't on the network route.
void RemoteNetworkHosts::connectTo(const RemoteMac& mac)
{
    if (m_tool == RemoteWorkspaceTool::desktop || mac.route() != RemoteMacRoute::network)
        return;
    m_error.reset();
    m_selected = mac;
    reread();
    m_sheet = m_sheets.open(m_tool, mac, this);
    // The connection is made only if a sheet exists. When it finishes, the selection is cleared
    // again.
    if (m_sheet)
        QObject::connect(m_sheet, &QDialog::finished, this, [this] { m_selected.reset(); });
}

void RemoteNetworkHosts::reread()
{
    // Spaces alone don't count as an address, so they leave the button disabled.
    m_continue->setEnabled(!m_address->text().trimmed().isEmpty());
    showMessage(m_errorLine, m_error);
    switch (m_tool) {
    case RemoteWorkspaceTool::files:
        m_description->setText(
            QStringLiteral("Browse a shared folder on your network or VPN. The other computer needs File Sharing."));
        break;
    case RemoteWorkspaceTool::ssh:
        m_description->setText(
            QStringLiteral("Use Remote Login on your network or VPN. Sign in with the account on the other computer."));
        break;
    case RemoteWorkspaceTool::desktop: m_description->clear(); break;
    }
}

// Replaces the whole saved section rather than updating its rows, so it can be called at any time,
// including the first time, when m_saved is still null.
void RemoteNetworkHosts::rebuildSaved()
{
    if (m_saved)
        look::discard(m_saved);
    m_saved = new QWidget(this);
    auto* column = new QVBoxLayout(m_saved);
    column->setContentsMargins(0, 0, 0, 0);
    std::vector<RemoteMac> saved;
    // Web entries are left out, since connectTo() would ignore a click on them.
    for (const RemoteMac& mac : m_store.macs())
        if (mac.route() == RemoteMacRoute::network)
            saved.push_back(mac);
    if (saved.empty()) {
        QLabel* hint = look::label(QStringLiteral("Save addresses in Shortcuts"), m_saved, 13, QFont::Normal,
                                   look::quiet());
        hint->setObjectName(QStringLiteral("savedHint"));
        column->addWidget(hint);
    } else {
        column->addSpacing(6);
        column->addWidget(look::label(QStringLiteral("Saved addresses"), m_saved, 14, QFont::DemiBold, Qt::white));
        QVBoxLayout* rows = nullptr;
        QScrollArea* scroll = scrollColumn(m_saved, 0, rows);
        QWidget* list = scroll->widget();
        for (const RemoteMac& mac : saved) {
            auto* divider = new QFrame(list);
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: %1;").arg(look::css(look::rule())));
            rows->addWidget(divider);
            auto* button = new QPushButton(list);
            button->setObjectName(QStringLiteral("savedHost"));
            button->setFlat(true);
            button->setToolTip(mac.host());
            // The button has no text of its own, only labels laid over it, so a screen reader
            // needs the name set here.
            button->setAccessibleName(mac.name());
            auto* line = new QHBoxLayout(button);
            line->setContentsMargins(4, 12, 4, 12);
            line->setSpacing(12);
            auto* logo = new QLabel(button);
            logo->setPixmap(look::symbol(QStringLiteral("apple.logo"), 20, Qt::white));
            line->addWidget(logo);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(3);
            texts->addWidget(look::label(displayText(mac.name()), button, 14, QFont::DemiBold, Qt::white));
            // An entry without a nickname has its host as its name and gets a single line.
            if (mac.name() != mac.host())
                texts->addWidget(look::label(mac.host(), button, 13, QFont::Normal, look::quiet()));
            line->addLayout(texts);
            line->addStretch();
            auto* end = new QLabel(button);
            end->setObjectName(symbol(m_tool));
            end->setPixmap(look::symbol(symbol(m_tool), 18, look::coral()));
            line->addWidget(end);
            // QPushButton works out its size from its own text and icon and takes no account of a
            // layout placed inside it. Without this minimum the rows would be too low for their
            // labels.
            button->setMinimumHeight(line->sizeHint().height());
            QObject::connect(button, &QPushButton::clicked, this, [this, mac] { connectTo(mac); });
            rows->addWidget(button);
        }
        rows->addStretch();
        column->addWidget(scroll, 1);
    }
    // The stretch gives the section the height left under the address field. It is added last on
    // each rebuild, so it stays below the description.
    m_layout->addWidget(m_saved, 1);
}

} // namespace molvik
