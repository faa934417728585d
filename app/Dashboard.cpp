/*
 * Builds the main window's content and keeps it in step with three observed models: the studio,
 * the library and dictation. Any change in them leads to one refresh, which compares what should
 * be on screen with what is there and replaces the page, footer, sheets or alert only where they
 * differ. The free functions at the top make those choices from plain values, and the widgets
 * merely carry them out. Sheets are driven by flags in the studio, and a dismissal by the user
 * writes the flag back. Dialogs are parked while the window is hidden and return with it.
 */
#include "app/Dashboard.h"

#include "account/QuenvarlinID.h"
#include "app/MolvikAccountView.h"
#include "platform/Palette.h"
#include "app/Studio.h"
#include "app/WorkshopBackend.h"
#include "platform/Symbols.h"
#include "app/ToolHeader.h"
#include "app/pages/CapturePage.h"
#include "app/pages/NotesPlaceholder.h"
#include "app/pages/Preferences.h"
#include "app/pages/VoicePage.h"
#include "health/HealthViews.h"
#include "health/MacStatusModel.h"
#include "platform/HoldKey.h"
#include "library/Library.h"
#include "library/LibraryPage.h"
#include "meetings/MeetingCenter.h"
#include "meetings/MeetingViews.h"
#include "remote/mac/host/MacRemoteHosting.h"
#include "remote/mac/RemoteAccess.h"
#include "remote/mac/RemoteViews.h"
#include "remote/protocol/VoiceShortcut.h"
#include "setup/PermissionGuide.h"
#include "setup/PermissionSource.h"
#include "setup/SetupWizard.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace molvik {

// --- Decisions ---

PageView pageView(bool takingNotes, Page page)
{
    // A meeting in progress takes over whichever page is selected; the selection itself is left
    // alone and shows again afterwards.
    if (takingNotes)
        return PageView::meetingInProgress;
    switch (page) {
    case Page::dictate: return PageView::voice;
    case Page::capture: return PageView::capture;
    case Page::notes: return PageView::notesPlaceholder;
    case Page::activity: return PageView::activity;
    case Page::storage: return PageView::storage;
    case Page::library: return PageView::library;
    case Page::remote: return PageView::remote;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a page is added without a view.
    return PageView::capture;
}

FooterView footerView(bool takingNotes, Page page)
{
    if (takingNotes)
        return FooterView::general;
    switch (page) {
    case Page::activity: return FooterView::activity;
    case Page::storage: return FooterView::storage;
    case Page::remote: return FooterView::remote;
    // Dictation, capture, notes and library share the general footer, whose contents then depend
    // on the chosen tools instead of the page.
    default: return FooterView::general;
    }
}

GeneralFooter generalFooter(const PageSet& tools, const std::optional<QString>& toast)
{
    GeneralFooter f;
    // A toast takes the left side from the dictation status for as long as it is there.
    if (toast) {
        f.left = GeneralFooter::Left::toast;
        f.toast = *toast;
    } else if (tools.contains(Page::dictate)) {
        f.left = GeneralFooter::Left::dictation;
    }
    // The library outranks capture, and capture outranks the rest. With dictation and capture but
    // no library the right side opens the captures folder; with dictation alone it is empty; with
    // notes alone it says the work stays on this computer.
    if (tools.contains(Page::library))
        f.right = GeneralFooter::Right::sharing;
    else if (!tools.contains(Page::capture))
        f.right = tools.contains(Page::dictate) ? GeneralFooter::Right::none : GeneralFooter::Right::onThisMac;
    else
        f.right = GeneralFooter::Right::openCaptures;
    return f;
}

FooterLabel sharingLabel(const QString& site)
{
    // Compared as text: a trailing slash or a path makes it another site.
    if (site == Library::kLocalSite)
        return {QStringLiteral("Local previews"), QStringLiteral("lock")};
    return {QStringLiteral("Quenvarlin sharing"), QStringLiteral("link")};
}

FooterLabel onThisMacLabel()
{
    return {QStringLiteral("On this computer"), QStringLiteral("lock")};
}

FooterLabel openCapturesLabel()
{
    return {QStringLiteral("Open Captures in the file manager"), QStringLiteral("folder")};
}

DictationStatus dictationStatus(Dictation::Phase phase, FnReadiness readiness)
{
    const bool ready = readiness == FnReadiness::ready;
    const QString key = holdKeyLabel();
    // While a dictation runs, its phase alone picks the text. Readiness counts only at idle, where
    // it separates the hint to hold the key from the prompt to set it up.
    switch (phase) {
    case Dictation::Phase::gettingReady: return {Qt::black, Color::coral(), QStringLiteral("Preparing…"), key};
    case Dictation::Phase::listening: return {Qt::black, Color::coral(), QStringLiteral("Listening…"), key};
    case Dictation::Phase::finishing: return {Qt::black, Color::coral(), QStringLiteral("Finishing…"), key};
    case Dictation::Phase::idle: break;
    }
    return {ready ? Color::coral() : Color::quiet(), Color::surface(),
            ready ? QStringLiteral("Hold to dictate anywhere") : QStringLiteral("Set up hold-to-dictate"), key};
}

bool showsLibraryAlert(const std::optional<QString>& issue, bool sheetUp)
{
    // An issue hidden by a sheet is not lost: it stays in the library, and the refresh after the
    // sheet closes asks again.
    return issue.has_value() && !sheetUp;
}

// --- Small widgets ---

namespace {

// The margin on both sides of the page and of the footer. The room for a toast is worked out from
// it too, so the two stay in agreement.
constexpr int kSide = 26;

QFont footerFont()
{
    // Used both to measure the footer's labels and to paint them. Measuring with another font
    // would clip the text or leave gaps, since the buttons fix their size from the measurement.
    QFont f;
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    return f;
}

void makeDark(QWidget* w)
{
    w->setPalette(darkPalette());
    // A palette alone does not make a child widget paint its background; this does.
    w->setAutoFillBackground(true);
}

// The one-point line between the page and the footer.
class Rule : public QWidget {
public:
    explicit Rule(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Color::rule());
    }
};

// A symbol drawn at a size in a colour.
class SymbolLabel : public QWidget {
public:
    SymbolLabel(QString symbol, int size, QColor color, QWidget* parent)
        : QWidget(parent)
        , m_symbol(std::move(symbol))
        , m_size(size)
        , m_color(std::move(color))
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The pixmap is requested at the screen's pixel ratio on each paint, so it stays sharp
        // when the window moves to a screen with another density.
        QPainter(this).drawPixmap(0, 0, Symbols::pixmap(m_symbol, m_size, m_color, devicePixelRatioF()));
    }

private:
    QString m_symbol;
    int m_size;
    QColor m_color;
};

// What the wizard may read and change of the central model, the account,
// hosting and open at login.
SetupWizard::Host wizardHost(Studio& studio, LoginItems* loginItems, QPointer<QDialog>& accountSheet)
{
    // The closures hold references to the studio and to the caller's account sheet slot, so both
    // must outlive the wizard that receives this host.
    SetupWizard::Host host;
    host.preferences = &studio.preferences();
    host.firstRun = [&studio] { return studio.firstRun(); };
    host.setFirstRun = [&studio](bool on) { studio.setFirstRun(on); };
    host.setChoosingTools = [&studio](bool on) { studio.setChoosingTools(on); };
    host.tools = [&studio] { return studio.tools(); };
    host.roles = [&studio] { return studio.remoteRoles(); };
    host.setTools = [&studio](const PageSet& tools, const RemoteRoleSet& roles) {
        return studio.setTools(tools, roles);
    };
    host.canChooseTools = [&studio] { return studio.canChooseTools(); };
    host.hostsThisMac = [&studio] { return studio.hostsThisMac(); };
    host.showRemotePage = [&studio] {
        // The page is chosen before the window is raised, so the window comes up on the remote
        // page already. showWindow is optional and is tested before the call.
        studio.setPage(Page::remote);
        if (studio.showWindow)
            studio.showWindow();
    };
    host.showPermissions = [&studio] { studio.showPermissions(); };
    host.syncViewfinder = [&studio] { studio.syncViewfinder(); };
    host.permits = [&studio](MacPermission p) { return studio.access().permits(p); };
    host.fnEnabled = [&studio] { return studio.voice().fnEnabled(); };
    host.setFnEnabled = [&studio](bool on) { studio.voice().setFnEnabled(on); };
    host.setupFn = [&studio] {
        if (studio.voice().setupFn)
            studio.voice().setupFn();
    };
    host.installMonitors = [&studio] { studio.voice().installMonitors(); };
    host.hideInviteIfBusy = [&studio] { studio.meetings().hideInviteIfBusy(); };
    host.hostingSaved = [] { return MacRemoteHosting::shared().choice() == MacRemoteHosting::Choice::saved; };
    // Whether an identity is installed is asked first, so shared() is not reached without one; the
    // answer is then simply signed out.
    host.signedIn = [] { return QuenvarlinID::sharedInstalled() && QuenvarlinID::shared().account().has_value(); };
    host.showAccount = [&accountSheet](QWidget* over) { MolvikAccountView::presentOnce(accountSheet, over); };
    host.loginItems = loginItems;
    return host;
}

// What the Library page reads and writes of the central model.
LibraryPage::Host libraryHost(Studio& studio)
{
    // Like the wizard's host, this keeps references to the studio, which must outlive the page.
    // The answers are functions instead of values, so the page reads the current state each time
    // it asks.
    LibraryPage::Host host;
    host.changes = &studio;
    host.notesTool = [&studio] { return studio.tools().contains(Page::notes); };
    host.notesOpen = [&studio] { return studio.notes(); };
    host.setEditing = [&studio](bool on) { studio.setEditing(on); };
    host.openNotes = [&studio](const Clip& clip) { studio.openNotes(clip); };
    host.workshop = workshopWindows(studio.clock(), studio.languageModel);
    return host;
}

} // namespace

Sheet::Sheet(QWidget* content, const QString& title, QSize size, QWidget* parent)
    : QDialog(parent)
    , m_content(content)
{
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    // The sheet must survive its own closing: the dashboard's finished handler still uses it and
    // then deletes it with deleteLater.
    setAttribute(Qt::WA_DeleteOnClose, false);
    makeDark(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    content->setParent(this);
    layout->addWidget(content);
    // At least the given size, and as large as the view asks to be.
    resize(size.expandedTo(layout->sizeHint()));
}

void Sheet::reject()
{
    // Escape and the window's close button arrive here, so mayDismiss can refuse them. done() does
    // not pass through this method, which lets the dashboard close a sheet whose flag went off
    // whatever mayDismiss says.
    if (mayDismiss && !mayDismiss())
        return;
    QDialog::reject();
}

FooterItem::FooterItem(QWidget* parent)
    : QAbstractButton(parent)
{
    // Hover tracking makes Qt repaint when the pointer enters or leaves; without it the lighter
    // colour from underMouse() would appear late or stick.
    setAttribute(Qt::WA_Hover);
    setFont(footerFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FooterItem::setLabel(const FooterLabel& label, bool chevron)
{
    // The label and chevron are stored before the size is set, because sizeHint() measures them.
    // The text is also handed to the button, although paintEvent draws from the stored label.
    m_label = label;
    m_chevron = chevron;
    setText(label.text);
    setAccessibleName(label.text);
    setFixedSize(sizeHint());
    update();
}

QSize FooterItem::sizeHint() const
{
    // Symbol, gap and text, then gap and chevron when there is one. A text 60 wide gives 79, or 94
    // with the chevron. paintEvent places things by the same numbers, so change both together.
    int w = 13 + 6 + QFontMetrics(footerFont()).horizontalAdvance(m_label.text);
    if (m_chevron)
        w += 6 + 9;
    return {w, 22};
}

void FooterItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(!isEnabled() ? 0.45 : isDown() ? 0.6 : 1.0);
    // An item that lets the mouse through is a plain label, so it must not light up as if it could
    // be clicked.
    const bool lit = underMouse() && isEnabled() && !testAttribute(Qt::WA_TransparentForMouseEvents);
    const QColor color = lit ? QColor(Qt::white) : Color::quiet();
    const qreal ratio = devicePixelRatioF();
    painter.drawPixmap(QPoint(0, (height() - 13) / 2), Symbols::pixmap(m_label.symbol, 13, color, ratio));
    painter.setFont(footerFont());
    painter.setPen(color);
    const int textX = 13 + 6;
    const int textW = QFontMetrics(footerFont()).horizontalAdvance(m_label.text);
    painter.drawText(QRect(textX, 0, textW + 2, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_label.text);
    if (m_chevron)
        painter.drawPixmap(QPoint(textX + textW + 6, (height() - 9) / 2),
                           Symbols::pixmap(QStringLiteral("chevron.right"), 9, color, ratio));
}

DictationStatusButton::DictationStatusButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setFont(footerFont());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DictationStatusButton::setStatus(const DictationStatus& status)
{
    m_status = status;
    setText(status.text);
    setAccessibleName(status.text);
    // The size follows the new status, since both the key's label and the sentence can change
    // width; the row then lays itself out again.
    setFixedSize(sizeHint());
    update();
}

namespace {
// The 26-point key cap grows with a label longer than it holds.
int capWidth(const QString& key)
{
    // Six points of padding on each side: a label 10 wide would need 22 and stays at 26, while one
    // 30 wide makes the cap 42.
    return std::max(26, QFontMetrics(footerFont()).horizontalAdvance(key) + 12);
}
} // namespace

QSize DictationStatusButton::sizeHint() const
{
    return {capWidth(m_status.key) + 8 + QFontMetrics(footerFont()).horizontalAdvance(m_status.text) + 2, 24};
}

void DictationStatusButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(!isEnabled() ? 0.45 : isDown() ? 0.6 : 1.0);
    const int side = capWidth(m_status.key);
    // The half-point inset keeps the one-point outline within the cap's width: a cap of 26 is
    // outlined from 0.5 to 25.5 and is not cut at the widget's left edge.
    const QRectF cap(0.5, (height() - 21) / 2.0 + 0.5, side - 1, 20);
    QPainterPath shape;
    shape.addRoundedRect(cap, 5, 5);
    painter.fillPath(shape, m_status.keyBackground);
    QPen outline(Color::rule());
    outline.setWidthF(1);
    painter.setPen(outline);
    painter.drawPath(shape);
    painter.setFont(footerFont());
    painter.setPen(m_status.keyText);
    painter.drawText(cap, Qt::AlignCenter, m_status.key);
    painter.setPen(underMouse() && isEnabled() ? QColor(Qt::white) : Color::quiet());
    painter.drawText(QRect(side + 8, 0, width() - side - 8, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_status.text);
}

// --- Dashboard ---

Dashboard::Dashboard(Studio& studio, Library& library, Dictation& voice, QWidget* parent, RemoteSession* session,
                     LoginItems* loginItems)
    : QWidget(parent)
    , m_studio(studio)
    , m_library(library)
    , m_voice(voice)
    , m_session(session)
    , m_loginItems(loginItems)
{
    // The default hands the folder to the desktop's own handler. It is a replaceable function, and
    // the footer's click tests that it is set.
    openFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    makeDark(this);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_header = new ToolHeader(studio, voice, this);
    stack->addWidget(m_header);

    auto* area = new QWidget(this);
    m_pageArea = new QVBoxLayout(area);
    m_pageArea->setContentsMargins(kSide, 3, kSide, 24);
    m_pageArea->setSpacing(0);
    stack->addWidget(area, 1);

    stack->addWidget(new Rule(this));

    auto* footerBand = new QWidget(this);
    footerBand->setFixedHeight(50);
    m_footerRow = new QHBoxLayout(footerBand);
    m_footerRow->setContentsMargins(kSide, 0, kSide, 0);
    m_footerRow->setSpacing(0);
    stack->addWidget(footerBand);

    // All three models lead to the same refresh, because the page, footer and sheets each draw on
    // more than one of them. The direct call at the end fills the window before any model has
    // changed.
    connect(&m_studio, &Observable::changed, this, &Dashboard::refresh);
    connect(&m_library, &Observable::changed, this, &Dashboard::refresh);
    connect(&m_voice, &Observable::changed, this, &Dashboard::refresh);
    refresh();
}

ThisMacButton::ServicesSource Dashboard::thisMacSource()
{
    return [this] {
        // Runs each time the services are asked for, so later changes to thisMacServices are seen.
        // Values set there win; the login items and session given to the constructor only fill the
        // gaps. The closure holds this and must not be called once the dashboard is gone.
        ThisMacSetup::Services filled = thisMacServices;
        if (!filled.loginItems)
            filled.loginItems = m_loginItems;
        if (!filled.session)
            filled.session = m_session;
        return filled;
    };
}

Dashboard::~Dashboard()
{
    // The child widgets are destroyed by the base class, after this class's own members. A model
    // that changed during that time would call refresh() on members that no longer exist, so the
    // models are cut off first.
    disconnect(&m_studio, nullptr, this, nullptr);
    disconnect(&m_library, nullptr, this, nullptr);
    disconnect(&m_voice, nullptr, this, nullptr);
    // Closing the sheets here must not write back into the models.
    for (QDialog* sheet : presented())
        sheet->disconnect(this);
}

void Dashboard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // What went off screen with the window comes back with it, outer
    // dialogs first; what waited for the window opens now.
    for (const Parked& parked : std::exchange(m_parked, {})) {
        // The list was emptied before the loop, so a dialog that finishes or hides while others
        // are being shown cannot alter what is being walked. The watcher has done its work once
        // the dialog is back.
        disconnect(parked.finished);
        if (parked.dialog)
            parked.dialog->show();
    }
    // Last, so that parked dialogs return before any sheet or alert that was waiting for the
    // window is made.
    refresh();
}

void Dashboard::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous event comes from the window system, such as minimising, which is not the
    // application putting the window away; dialogs are left alone then.
    if (event->spontaneous())
        return;
    // Qt leaves a window's dialogs up when the window goes: a sheet or an
    // alert, or a dialog opened from one, never stands on its own, so it
    // leaves with the window.
    QWidget* home = window();
    std::vector<std::pair<int, QDialog*>> leaving; // by the parents between it and the window
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (!dialog || dialog == home || !dialog->isVisible())
            continue;
        int depth = 0;
        // Climbs the parents until it meets this window; a dialog that belongs elsewhere never
        // does and is skipped. With the dashboard one level inside the window, a sheet has depth 1
        // and a dialog opened from that sheet has depth 2.
        for (const QWidget* w = dialog->parentWidget(); w; w = w->parentWidget(), ++depth) {
            if (w == home) {
                leaving.emplace_back(depth, dialog);
                break;
            }
        }
    }
    // Parents come before the dialogs opened from them, and showEvent relies on this order to
    // bring them back. Dialogs of equal depth keep the order they were found in.
    std::stable_sort(leaving.begin(), leaving.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : leaving) {
        QDialog* const dialog = entry.second;
        // Hiding does not emit finished, so the studio's flag stays on and the slot stays filled.
        // syncSheets therefore neither closes the sheet nor makes a second one while it is parked.
        dialog->hide();
        // One that is finished meanwhile stays closed.
        const auto finished = connect(dialog, &QDialog::finished, this, [this, dialog] {
            // Drops the entry, so a dialog closed while the window was away, for instance because
            // its flag went off, is not shown again by showEvent.
            m_parked.removeIf([dialog](const Parked& parked) {
                if (parked.dialog != dialog)
                    return false;
                disconnect(parked.finished);
                return true;
            });
        });
        m_parked.append({dialog, finished});
    }
}

QList<QDialog*> Dashboard::presented() const
{
    QList<QDialog*> dialogs;
    // The slots are guarded pointers that turn null when their dialog is deleted, so only dialogs
    // that still exist are returned.
    for (QDialog* dialog : {static_cast<QDialog*>(m_notesSheet.data()), static_cast<QDialog*>(m_chooserSheet.data()),
                            static_cast<QDialog*>(m_settingsSheet.data()), static_cast<QDialog*>(m_alert.data())}) {
        if (dialog)
            dialogs << dialog;
    }
    return dialogs;
}

RemoteSession& Dashboard::remoteSession()
{
    // A session passed to the constructor replaces the application's shared one.
    return m_session ? *m_session : RemoteAccess::shared().session();
}

RemoteDashboard::Hub Dashboard::remoteHub(Studio& studio)
{
    // notesServices and remoteAccess are read now, while the hub is being filled; the studio's
    // roles, tools and copying state are read later, through the closures.
    RemoteDashboard::Hub hub;
    hub.studio = &studio;
    hub.roles = [&studio] { return studio.remoteRoles(); };
    hub.remoteTool = [&studio] { return studio.tools().count(Page::remote) > 0; };
    hub.takeRequest = [&studio]() -> std::optional<RemoteRequest> {
        const RemoteRequest* pending = studio.remoteRequest();
        if (!pending)
            return std::nullopt;
        // Copied before it is cleared, because the pointer leads into the studio's own state.
        // Clearing it makes each request count once: a second call finds nothing unless a new one
        // has been set.
        const RemoteRequest request = *pending;
        studio.setRemoteRequest(std::nullopt);
        return request;
    };
    hub.macs = &studio.remoteMacs();
    hub.sheets.thisMac = thisMacSource();
    hub.sheets.clock = &studio.clock();
    hub.sheets.clipboard = notesServices.clipboard;
    hub.sheets.fileManager = notesServices.files;
    hub.sheets.copying = [&studio] { return studio.remoteCopyInProgress(); };
    hub.sheets.setCopying = [&studio](bool on) { studio.setRemoteCopyInProgress(on); };
    hub.sheets.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    hub.sheets.exportPath = [](QWidget* over) {
        QFileDialog dialog(over, QStringLiteral("Export voice shortcuts"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Export"));
        dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
        dialog.setDefaultSuffix(QStringLiteral("json"));
        dialog.selectFile(VoiceShortcut::kFileName);
        dialog.setToolTip(QStringLiteral("For a local MCP voice client. Exports nicknames and IDs for all saved "
                                         "computers. Addresses and credentials stay out of the file. Computers "
                                         "without nicknames get a number."));
        // Cancelling gives an empty string, which stands for no path chosen.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };
    // An access set by the owner comes first. Otherwise the shared one is used, but only if no
    // session was passed in; with a session and no access, the shared session, hosting, open and
    // message entries are left as they are.
    RemoteAccess* access = remoteAccess;
    if (!access && !m_session)
        access = &RemoteAccess::shared();
    if (access) {
        hub.shared = &access->session();
        hub.hosting = &access->hosting();
        hub.open = [access] { access->open(false); };
        hub.accessMessage = [access] { return access->message(); };
    }
    if (QuenvarlinID::sharedInstalled()) {
        QuenvarlinID* identity = &QuenvarlinID::shared();
        hub.account = identity;
        hub.subject = [identity]() -> std::optional<QString> {
            // The account is looked up at each call, so signing in or out shows without rebuilding
            // the hub.
            if (const auto& account = identity->account())
                return account->sub;
            return std::nullopt;
        };
        hub.refreshAccount = [identity] { return identity->refresh(); };
    }
    // Uses the same slot as the setup wizard, so both places refer to one account sheet.
    hub.showAccount = [this](QWidget* over) { MolvikAccountView::presentOnce(m_accountSheet, over); };
    PermissionGuide* guide = &studio.access();
    hub.guide = guide;
    // The system's preflights, as the source answers them; none while the
    // launch's screen probe is still on its way.
    hub.screenAccess = [guide]() -> std::optional<bool> {
        const AccessStatus screen = guide->source().status(MacPermission::screen);
        if (screen == AccessStatus::checking)
            return std::nullopt;
        return screen == AccessStatus::allowed;
    };
    // Control as hosting offers it; without the application's hosting, the
    // guide's XTEST answer.
    if (access)
        hub.inputTrusted = [access] { return access->offersControl(); };
    else
        hub.inputTrusted = [guide] {
            return guide->source().status(MacPermission::accessibility) == AccessStatus::allowed;
        };
    // Posting events and offering control rest on the same question, so the page cannot get two
    // different answers.
    hub.mayPostEvents = hub.inputTrusted;
    hub.openSettings = [guide](MacPermission permission) { return guide->source().openSettings(permission); };
    hub.clipboard = notesServices.clipboard;
    return hub;
}

void Dashboard::refresh()
{
    // A change made while re-reading (a sheet closing clears its flag)
    // re-reads once more afterwards instead of nesting.
    m_reread.run([this] {
        // The size is set first because the footer shortens a toast to the dashboard's width.
        // Disabling the dashboard outside the idle state also disables the page and footer inside
        // it.
        setFixedSize(m_studio.dashboardSize());
        setEnabled(m_studio.state().isIdle());
        syncPage();
        syncFooter();
        syncSheets();
        syncAlert();
    });
}

void Dashboard::syncPage()
{
    const PageView wanted = pageView(m_studio.takingNotes(), m_studio.page());
    // The view is compared, not the page, so a refresh for an unrelated change keeps the page with
    // its scroll position and input.
    if (m_hasPage && wanted == m_pageView)
        return;
    if (m_page) {
        m_page->hide();
        // Deleted later, since the refresh may have been started by a click inside this very page.
        // Hiding it at once takes it out of the layout before the new page goes in.
        m_page->deleteLater();
    }
    QWidget* page = nullptr;
    Studio& studio = m_studio;
    switch (wanted) {
    case PageView::meetingInProgress:
        page = new MeetingInProgress(studio.meetings(), [&studio] {
            if (studio.closeMeetingDashboard)
                studio.closeMeetingDashboard();
        });
        break;
    case PageView::voice: page = new VoicePage(m_voice, studio.clock(), studio.preferences()); break;
    case PageView::capture: page = new CapturePage(studio); break;
    case PageView::notesPlaceholder:
        // Opens the notes without a clip, so the window starts with neither a source file nor a
        // title.
        page = new NotesPlaceholder([&studio] { studio.openNotes(std::nullopt); });
        break;
    case PageView::activity: page = new MacActivityView(studio.macStatus()); break;
    case PageView::storage:
        page = new MacStorageView(studio.macStatus(),
                                  MacStorageView::Binding{[&studio] { return studio.expandedStorage(); },
                                                          [&studio](bool on) { studio.setExpandedStorage(on); }});
        break;
    case PageView::library: page = new LibraryPage(m_library, libraryHost(studio)); break;
    case PageView::remote:
        page = new RemoteDashboard(remoteHub(studio), remoteSession());
        break;
    }
    page->setParent(this);
    m_pageArea->addWidget(page);
    page->show();
    m_page = page;
    m_pageView = wanted;
    m_hasPage = true;
}

void Dashboard::clearFooter()
{
    if (m_footer) {
        // The same care as with the page: the click that led here may still be running inside the
        // old footer.
        m_footer->hide();
        m_footer->deleteLater();
    }
    m_footer = nullptr;
    // These widgets are children of the footer and go with it; left set, the pointers would
    // dangle. They stay null under the footers that do not use them.
    m_toastIcon = nullptr;
    m_toastText = nullptr;
    m_dictation = nullptr;
    m_right = nullptr;
}

void Dashboard::syncFooter()
{
    const FooterView wanted = footerView(m_studio.takingNotes(), m_studio.page());
    const bool host = m_studio.remoteRoles().contains(RemoteRole::host);
    // The host role only decides whether the remote footer has its button, so changing it rebuilds
    // that footer and no other. On the activity page, for example, gaining the role changes
    // nothing here.
    const bool rebuild = !m_hasFooter || wanted != m_footerView || (wanted == FooterView::remote && host != m_footerHostRole);
    if (rebuild) {
        clearFooter();
        Studio& studio = m_studio;
        switch (wanted) {
        case FooterView::activity: m_footer = new MacActivityFooter(studio.macStatus().watch()); break;
        case FooterView::storage:
            m_footer = new StorageFooter(studio.macStatus(), studio.macStatus().space());
            break;
        case FooterView::remote: {
            m_footer = new QWidget;
            auto* row = new QHBoxLayout(m_footer);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(10);
            if (host) {
                row->addWidget(new ThisMacButton(QStringLiteral("This computer…"), thisMacSource(), m_footer));
            }
            row->addStretch(1);
            auto* sentence = new QLabel(QStringLiteral("Disconnect at any time from either device."), m_footer);
            sentence->setTextFormat(Qt::PlainText);
            row->addWidget(sentence);
            break;
        }
        case FooterView::general: buildGeneralFooter(); break;
        }
        m_footer->setParent(this);
        m_footer->setFont(footerFont());
        // Set on the footer as a whole, so labels and buttons inside it inherit the quiet colour
        // without being styled one by one.
        QPalette quiet = m_footer->palette();
        quiet.setColor(QPalette::WindowText, Color::quiet());
        quiet.setColor(QPalette::ButtonText, Color::quiet());
        m_footer->setPalette(quiet);
        m_footerRow->addWidget(m_footer);
        m_footer->show();
        m_footerView = wanted;
        m_footerHostRole = host;
        m_hasFooter = true;
    }
    // Runs on every refresh, rebuilt or not: the toast, the tools and the dictation phase all
    // change while the view stays general.
    if (wanted == FooterView::general)
        syncGeneralFooter();
}

void Dashboard::buildGeneralFooter()
{
    m_footer = new QWidget;
    auto* row = new QHBoxLayout(m_footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    // Every widget the general footer may need is made once here; syncGeneralFooter then shows
    // those that apply, so a toast coming or going does not rebuild the row.
    m_toastIcon = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 14, Color::coral(), m_footer);
    m_toastText = new QLabel(m_footer);
    m_toastText->setTextFormat(Qt::PlainText);
    m_toastText->setWordWrap(false);
    m_dictation = new DictationStatusButton(m_footer);
    connect(m_dictation, &QAbstractButton::clicked, this, [this] { m_studio.setPage(Page::dictate); });
    m_right = new FooterItem(m_footer);
    m_right->setCursor(Qt::PointingHandCursor);
    connect(m_right, &QAbstractButton::clicked, this, [this] {
        // Decided again at the moment of the click, because one button serves several purposes and
        // its meaning changes with the tools. The plain label and the empty case fall through and
        // do nothing.
        const GeneralFooter now = generalFooter(m_studio.tools(), m_library.toast());
        if (now.right == GeneralFooter::Right::sharing)
            m_studio.setSettings(true);
        else if (now.right == GeneralFooter::Right::openCaptures && openFolder)
            openFolder(m_library.files());
    });

    row->addWidget(m_toastIcon);
    row->addWidget(m_toastText);
    row->addWidget(m_dictation);
    row->addStretch(1);
    row->addWidget(m_right);
}

void Dashboard::syncGeneralFooter()
{
    const GeneralFooter f = generalFooter(m_studio.tools(), m_library.toast());
    const bool toast = f.left == GeneralFooter::Left::toast;
    m_toastIcon->setVisible(toast);
    m_toastText->setVisible(toast);
    if (toast) {
        // One line: the toast is cut short rather than wrapped.
        const int room = qMax(120, width() - 2 * kSide - 260);
        // The room is the width less both margins and 260 for the rest of the row, but at least
        // 120. A dashboard 800 wide leaves 800 − 52 − 260 = 488. The tooltip keeps the full text.
        m_toastText->setText(QFontMetrics(footerFont()).elidedText(f.toast, Qt::ElideRight, room));
        m_toastText->setToolTip(f.toast);
    }
    const bool dictation = f.left == GeneralFooter::Left::dictation;
    m_dictation->setVisible(dictation);
    if (dictation)
        m_dictation->setStatus(dictationStatus(m_voice.phase(), m_voice.readiness()));

    // One item is reused for all cases, so each visible case sets the mouse and focus behaviour
    // anew. Otherwise a button that had been a plain label would stay dead to clicks and to the
    // Tab key.
    switch (f.right) {
    case GeneralFooter::Right::none: m_right->hide(); break;
    case GeneralFooter::Right::sharing:
        m_right->setLabel(sharingLabel(m_library.site()), true);
        m_right->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        m_right->setFocusPolicy(Qt::TabFocus);
        m_right->show();
        break;
    case GeneralFooter::Right::onThisMac:
        // A plain label: it does nothing when clicked.
        m_right->setLabel(onThisMacLabel());
        m_right->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        m_right->setFocusPolicy(Qt::NoFocus);
        m_right->show();
        break;
    case GeneralFooter::Right::openCaptures:
        m_right->setLabel(openCapturesLabel());
        m_right->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        m_right->setFocusPolicy(Qt::TabFocus);
        m_right->show();
        break;
    }
}

void Dashboard::notesDismissed()
{
    // Runs after the notes flag was cleared. If it is on again by now, the notes have been asked
    // for anew and their clip must stay.
    if (m_studio.notes())
        return;
    // Forgetting the clip keeps the next notes window from opening with this one's file and title.
    // If the meeting recording is still being tracked, the meeting dashboard is closed as well.
    m_studio.setNoteClip(std::nullopt);
    if (m_studio.meetings().trackingRecording() && m_studio.closeMeetingDashboard)
        m_studio.closeMeetingDashboard();
}

void Dashboard::syncSheets()
{
    Studio& studio = m_studio;
    // A sheet opens when its flag turns on and closes when it turns off;
    // a dismissal by the user turns the flag off.
    // Sheets are presented inside the main window, so one asked for while it
    // is off screen waits until it is shown.
    const bool presentable = window()->isVisible();
    auto sync = [this, presentable](QPointer<Sheet>& slot, bool wanted, auto make, std::function<void()> clearFlag,
                                    std::function<void()> afterDismiss) {
        // A filled slot means the sheet is already open or parked, so repeated refreshes make only
        // one. A sheet that cannot be presented yet is not made at all, and its flag stays on for
        // the refresh in showEvent.
        if (wanted && !slot && presentable) {
            Sheet* sheet = make();
            slot = sheet;
            // Order matters here. The slot is emptied before the flag is cleared, so a re-read
            // caused by the flag finds no open sheet. The sheet is deleted later because its own
            // signal is running. The last refresh lets whatever waited behind the sheet, such as
            // the alert, open. The slot is a member, so the reference outlives this call.
            connect(sheet, &QDialog::finished, this, [this, &slot, sheet, clearFlag, afterDismiss] {
                if (slot == sheet)
                    slot = nullptr;
                sheet->deleteLater();
                clearFlag();
                if (afterDismiss)
                    afterDismiss();
                refresh();
            });
            // open() returns at once, unlike exec(), so the refresh is not held inside the
            // dialog's event loop.
            sheet->open();
        } else if (!wanted && slot) {
            // Takes the same finished path as a dismissal by the user, so slot, flag and follow-up
            // are handled in one place.
            slot->done(QDialog::Rejected);
        }
    };

    sync(
        m_notesSheet, studio.notes(),
        [this, &studio] {
            std::optional<QString> source;
            std::optional<QString> title;
            // Notes opened from a clip get its full path and title; without a clip both stay
            // empty.
            if (const auto& clip = studio.noteClip()) {
                source = m_library.files() + QLatin1Char('/') + clip->filename;
                title = clip->title;
            }
            // A copy is filled in, so a clock set by the owner is kept and the stored services are
            // not changed.
            MeetingNotesServices services = notesServices;
            if (!services.clock)
                services.clock = &studio.clock();
            auto* view = new MeetingNotesView(studio.meetings(), std::move(services), source, title);
            view->dismiss = [&studio] { studio.setNotes(false); };
            auto* sheet = new Sheet(view, QStringLiteral("Meeting notes"), view->size(), this);
            // The window is its content, edge to edge, at its one size.
            sheet->layout()->setContentsMargins(0, 0, 0, 0);
            sheet->setFixedSize(view->size());
            // The view is a child of the sheet and lives as long as it does, so the plain pointer
            // may be captured.
            sheet->mayDismiss = [view] { return view->mayDismiss(); };
            return sheet;
        },
        [&studio] { studio.setNotes(false); }, [this] { notesDismissed(); });

    sync(
        m_chooserSheet, studio.choosingTools(),
        [this, &studio] {
            // Opens straight at the choice of features instead of at the wizard's start.
            auto* wizard = new SetupWizard(wizardHost(studio, m_loginItems, m_accountSheet), m_library,
                                           SetupWizard::Step::features);
            // Signing in or out shows at once in the upload caption.
            if (QuenvarlinID::sharedInstalled())
                connect(&QuenvarlinID::shared(), &Observable::changed, wizard, &SetupWizard::reload);
            auto* sheet = new Sheet(wizard, QStringLiteral("Choose tools"), QSize(), this);
            // The first run's choice cannot be waved away.
            sheet->mayDismiss = [&studio] { return !studio.firstRun(); };
            return sheet;
        },
        [&studio] { studio.setChoosingTools(false); }, {});

    sync(
        m_settingsSheet, studio.settings(),
        [this, &studio] {
            auto* prefs = new Preferences(studio, m_library);
            prefs->dismiss = [&studio] { studio.setSettings(false); };
            // A size of zero leaves the sheet at what the settings view asks for, since the sheet
            // takes the larger of the two.
            return new Sheet(prefs, QStringLiteral("Settings"), {0, 0}, this);
        },
        [&studio] { studio.setSettings(false); }, {});
}

void Dashboard::syncAlert()
{
    // One sheet at a time: the alert waits for the notes, the tool chooser
    // and the settings to close, rather than open behind them.
    const bool sheetUp = m_studio.settings() || m_studio.choosingTools() || m_studio.notes();
    const bool wanted = showsLibraryAlert(m_library.issue(), sheetUp);
    if (wanted && !m_alert && window()->isVisible()) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Molvik"), *m_library.issue(),
                                    QMessageBox::Ok, this);
        box->setTextFormat(Qt::PlainText);
        box->setWindowModality(Qt::WindowModal);
        m_alert = box;
        // Closing the alert is what acknowledges the issue. The slot is emptied before the issue
        // is cleared, so a re-read started by that finds no box to close a second time.
        connect(box, &QDialog::finished, this, [this, box] {
            if (m_alert == box)
                m_alert = nullptr;
            box->deleteLater();
            m_library.setIssue(std::nullopt);
        });
        box->open();
    } else if (wanted && m_alert) {
        // A newer issue replaces the text of the open box instead of stacking another one on it.
        m_alert->setText(*m_library.issue());
    } else if (!wanted && m_alert) {
        // Gone or covered by the settings: close without touching the issue,
        // which shows again once the settings close.
        QMessageBox* box = m_alert;
        m_alert = nullptr;
        // Without this, done() would run the finished handler and wipe the issue. That handler
        // would also have deleted the box, so it has to be deleted here.
        box->disconnect(this);
        box->done(QMessageBox::Ok);
        box->deleteLater();
    }
}

} // namespace molvik
