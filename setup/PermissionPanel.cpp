/*
 * Decides what the permission checklist says and draws it in a small floating window. The first
 * half is plain functions: a snapshot of the guide goes in and a complete view description comes
 * out, with no widgets involved. The panel then rebuilds its content from that description
 * whenever the guide publishes a change, and button clicks go back to the guide, whose next change
 * brings the new picture. The guide reaches the window through callbacks that the panel sets in
 * its constructor and clears in its destructor. A placing flag and a remembered user position keep
 * automatic placement from overriding where the user put the window.
 */
#include "setup/PermissionPanel.h"

#include "platform/Clock.h"

#include "platform/HoldKey.h"
#include "platform/UserDefaults.h"
#include "setup/PermissionGuide.h"
#include "platform/Look.h"
#include "platform/Spinner.h"

#include <QCloseEvent>
#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace molvik {

// --- What the checklist shows ---

ChecklistInput ChecklistInput::from(const PermissionGuide& guide, const std::optional<PermissionAppFile>& app)
{
    // The values are copied in one go, so the text functions below work from one consistent state
    // and need no guide. The derived answers, such as missing and dropTarget, are taken from the
    // guide rather than worked out a second time here.
    ChecklistInput in;
    in.session = guide.session();
    in.items = guide.items();
    in.missing = guide.missing();
    in.states = guide.states();
    in.requesting = guide.requesting();
    in.selected = guide.selected();
    in.repairTarget = guide.repairTarget();
    in.dropTarget = guide.dropTarget();
    in.message = guide.message();
    in.needsRelaunch = guide.needsRelaunch();
    in.showRestart = guide.showRestart();
    in.visitedLists = guide.visitedLists();
    // Without an application file appPath stays empty, and checklistView() then leaves out the
    // drop area and both secondary actions.
    if (app)
        in.appPath = app->url.toLocalFile();
    return in;
}

AccessStatus ChecklistInput::status(MacPermission p) const
{
    // An absent entry means not read yet, the same rule as in PermissionGuide::status(), so a new
    // row starts with the spinner rather than a button.
    const auto it = states.find(p);
    return it == states.end() ? AccessStatus::checking : it->second;
}

QString checklistSubtitle(MacPermission p)
{
    switch (p) {
    case MacPermission::screen: return QStringLiteral("Screenshots, videos and sound from apps");
    case MacPermission::microphone: return QStringLiteral("Narration and voice typing");
    case MacPermission::camera: return QStringLiteral("Camera bubble or separate presenter");
    case MacPermission::speech: return QStringLiteral("Turn speech into text on this computer");
    case MacPermission::accessibility: return QStringLiteral("Hold %1 and insert text in other apps").arg(holdKeyLabel());
    case MacPermission::notifications: return QStringLiteral("Heat alerts and shared link views");
    }
    return {};
}

QString checklistSymbol(MacPermission p)
{
    switch (p) {
    case MacPermission::screen: return QStringLiteral("display");
    case MacPermission::microphone: return QStringLiteral("mic");
    case MacPermission::camera: return QStringLiteral("video");
    case MacPermission::speech: return QStringLiteral("waveform");
    case MacPermission::accessibility: return QStringLiteral("accessibility");
    case MacPermission::notifications: return QStringLiteral("bell");
    }
    return {};
}

// The desktop has no per-application privacy lists: a permission is
// changed in the settings page that governs it, or (screen, camera,
// speech) by what the guide's sentence for it says.
QString settingsPath(MacPermission p)
{
    // For the microphone this gives "Settings → Sound". For the camera there is no page, so the
    // full guidance sentence takes its place; callers must therefore treat the result as text to
    // show, not as a path.
    const QString place = settingsPlace(p);
    return place.isEmpty() ? errorDescription(p) : QStringLiteral("Settings → ") + place;
}

QString checklistSummary(const ChecklistInput& in)
{
    // Readiness is tested before the goal, so a completed setup shows the same closing line
    // whatever it was opened for.
    if (in.ready())
        return QStringLiteral("You’re ready. Close this window to continue.");
    switch (in.session.goal) {
    case SetupGoal::overview: return QStringLiteral("Choose the features you want to use.");
    case SetupGoal::screenshot: return QStringLiteral("Screen access is needed for this screenshot.");
    case SetupGoal::recording: return QStringLiteral("Allow the highlighted items for this recording.");
    case SetupGoal::cameraPreview: return QStringLiteral("Allow camera access to see your live preview.");
    case SetupGoal::dictate: return QStringLiteral("Allow the highlighted items to dictate on this computer.");
    case SetupGoal::fn: return QStringLiteral("Allow the highlighted items to dictate in other apps.");
    case SetupGoal::notifications: return QStringLiteral("Allow notifications to get view alerts.");
    case SetupGoal::meeting: return QStringLiteral("Allow the highlighted items, then start meeting notes again.");
    case SetupGoal::remote:
        return QStringLiteral("Screen Recording shares this display. Accessibility enables control.");
    }
    return {};
}

namespace {
QString repairEnding(MacPermission p)
{
    // Only the screen wording asks for a restart; the other list is read again by Recheck. The
    // text completes a sentence ending in "then ", so it starts in lower case and brings its own
    // full stop.
    return p == MacPermission::screen ? QStringLiteral("quit and reopen.") : QStringLiteral("click Recheck.");
}
} // namespace

QString checklistHint(const ChecklistInput& in)
{
    // The order sets the priority: an explicit message first, then a needed relaunch, then a
    // repair under way, and last the advice for the selected row. A later branch can rely on the
    // earlier ones not applying.
    if (in.message)
        return *in.message;
    if (in.needsRelaunch)
        return QStringLiteral(
            "The system reports screen access, but capture was declined. Quit and reopen Molvik to check again.");
    // The first test matters: two empty optionals compare equal, and the branch reads
    // *in.repairTarget. The comparison with dropTarget drops the repair text once the user has
    // selected another row.
    if (in.repairTarget && in.repairTarget == in.dropTarget)
        return QStringLiteral("Select Molvik in ") + permissionTitle(*in.repairTarget)
               + QStringLiteral(" and click −. Click + to add this copy from Applications, turn it on, then ")
               + repairEnding(*in.repairTarget);
    const auto g = in.selected;
    // With nothing selected, or a selection already granted, no single permission needs advice, so
    // the hint speaks about the whole setup instead. For the remote goal it names the next step,
    // because being ready does not yet turn remote access on.
    if (!g || in.status(*g) == AccessStatus::allowed) {
        if (in.ready() && in.session.goal == SetupGoal::remote)
            return QStringLiteral("Click Done, then turn on Allow remote access in Remote.");
        if (in.ready())
            return QStringLiteral(
                "Access confirmed by the system. Recording and dictation only start when you choose them.");
        return QStringLiteral("After a restart, choose Permissions from the Molvik tray icon to continue.");
    }
    // There is no system prompt and no privacy list to switch Molvik on
    // in: say what grants the permission here.
    return errorDescription(*g) + QStringLiteral(" This window checks for changes automatically.");
}

QString checklistDropHint(const ChecklistInput& in, MacPermission target)
{
    if (in.message)
        return *in.message;
    // Without a repair for this very target the user gets the normal instructions. During one, the
    // stale entry has to be removed before the application is dragged back in, so the steps
    // differ.
    if (!in.repairTarget || in.repairTarget != target)
        return target == MacPermission::screen
                   ? QStringLiteral("If Molvik is missing, drag it into the list or use +. Turn it on and choose "
                                    "Quit & Reopen if asked.")
                   : QStringLiteral(
                         "If Molvik is missing, drag it into the list or use +. Turn it on to dictate in other apps.");
    return QStringLiteral("Select Molvik and click −. Drag this app back into the list or use +. Turn it on, then ")
           + repairEnding(target);
}

// Turns one permission into a row whose control is chosen from its state. A tooltip is set for
// each row, but button text and the enabled flag are filled in only for the button control.
ChecklistRow checklistRow(const ChecklistInput& in, MacPermission p)
{
    ChecklistRow row;
    row.permission = p;
    row.title = permissionTitle(p);
    row.subtitle = checklistSubtitle(p);
    row.symbol = checklistSymbol(p);
    row.highlighted = std::find(in.missing.begin(), in.missing.end(), p) != in.missing.end();
    row.tooltip = settingsPath(p);
    const AccessStatus s = in.status(p);
    // The order of these tests matters. A granted row shows as allowed even while its request is
    // still finishing, and a row being requested shows progress instead of its old button. For
    // example, a requestable microphone with requesting set to microphone gets the spinner.
    if (s == AccessStatus::allowed) {
        row.control = ChecklistRow::Control::allowed;
        row.accessibleName = row.title + QStringLiteral(" allowed");
    } else if (s == AccessStatus::checking || in.requesting == p) {
        row.control = ChecklistRow::Control::progress;
    } else if (s == AccessStatus::restart) {
        row.control = ChecklistRow::Control::restartNeeded;
    } else if (s == AccessStatus::restricted) {
        row.control = ChecklistRow::Control::restricted;
    } else {
        row.control = ChecklistRow::Control::button;
        // The label follows the path enable() will take. Accessibility in the settings state reads
        // "Allow" on the first visit, because enable() then calls request(); once it is in
        // visitedLists the button reads "Open Settings". A microphone in the settings state reads
        // "Open Settings" from the start.
        row.prompts = s == AccessStatus::requestable
                      || (s == AccessStatus::settings && acceptsAppDrop(p) && !in.visitedLists.contains(p));
        row.buttonText = row.prompts ? QStringLiteral("Allow") : QStringLiteral("Open Settings");
        // enable() ignores calls while another request runs, so the buttons of the other rows are
        // disabled meanwhile rather than doing nothing when clicked.
        row.buttonEnabled = !in.requesting;
        row.accessibleName =
            (row.prompts ? QStringLiteral("Allow ") : QStringLiteral("Open Settings for ")) + row.title;
    }
    return row;
}

ChecklistView checklistView(const ChecklistInput& in)
{
    ChecklistView v;
    v.ready = in.ready();
    v.badgeSymbol = v.ready ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("lock.shield.fill");
    v.title = in.session.goal == SetupGoal::remote ? QStringLiteral("Set up Remote")
                                                   : QStringLiteral("Molvik permissions");
    v.summary = checklistSummary(in);
    for (std::size_t i = 0; i < in.items.size(); ++i) {
        v.rows.push_back(checklistRow(in, in.items[i]));
        // Lines go between rows, not below the last: with three items i + 1 is 1, 2 and 3, and
        // only the first two are less than 3.
        v.rows.back().separatorAfter = i + 1 < in.items.size();
    }
    // The drop area needs both a list to drop into and a file to drag. dropFor is set here alone,
    // so when it has a value the panel can count on the drop texts being filled in.
    if (in.dropTarget && in.appPath) {
        const MacPermission t = *in.dropTarget;
        v.dropFor = t;
        v.dropLink = QStringLiteral("Open ") + permissionTitle(t);
        v.dropLinkTooltip = settingsPath(t);
        v.dropHint = checklistDropHint(in, t);
        v.tileTooltip = QStringLiteral("Drag ") + *in.appPath + QStringLiteral(" into the app list in Settings");
        v.tileAccessibleName = QStringLiteral("Drag Molvik into ") + permissionTitle(t);
    }
    v.showRestart = in.showRestart;
    v.hintSymbol = v.showRestart ? QStringLiteral("arrow.clockwise") : QStringLiteral("info.circle");
    v.hintAccent = v.showRestart;
    // The hint is filled in even when there is a drop area, where the panel shows dropHint
    // instead. Both texts start with the guide's message, so a failure to open the settings is
    // visible either way.
    v.hint = checklistHint(in);
    // Refreshing an entry of a list only helps where the application can
    // be dragged back in, so it needs the application file as well.
    if (in.dropTarget && in.appPath && in.repairTarget != in.dropTarget) {
        // With no repair yet, repairTarget is empty and differs from dropTarget, so this action is
        // offered first. Clicking it starts the repair, the two become equal, and the next view
        // offers to reveal the application instead.
        v.secondary = ChecklistView::Secondary::alreadyOn;
        v.secondaryText = QStringLiteral("Already on?");
        v.secondaryTooltip = QStringLiteral("Refresh Molvik’s entry in ") + permissionTitle(*in.dropTarget);
    } else if (in.dropTarget && in.repairTarget == in.dropTarget && in.appPath) {
        v.secondary = ChecklistView::Secondary::showApp;
        v.secondaryText = QStringLiteral("Show app");
        v.secondaryTooltip = QStringLiteral("Reveal the running copy of Molvik in the file manager");
    }
    // Mirrors the guard in PermissionGuide::done(), which refuses to close during a request.
    v.footerEnabled = !in.requesting;
    return v;
}

// Puts the window at the left edge of the screen and keeps its height where it can. With a visible
// area from y = 25 and 875 high, bottom is 900; a frame 500 high at y = 600 moves up to 400, and
// the result is (left + 12, 400). QRect::bottom() would be one less, so the sum is used. If the
// frame is taller than the area, the bottom edge wins and the top lies above the area.
QPoint settingsPosition(const QRect& frame, const QRect& visible)
{
    const int bottom = visible.top() + visible.height();
    const int top = std::min(bottom - frame.height(), std::max(frame.top(), visible.top()));
    return {visible.left() + 12, top};
}

QPoint restoredPosition(const QRect& saved, const QSize& size, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return saved.topLeft();
    // Only the saved corner is kept. The size is the present one, since the number of rows may
    // have changed since the frame was stored.
    const QRect placed(saved.topLeft(), size);
    QRect area = screens.front();
    // Starting at -1 lets the first screen win with an overlap of 0, so a frame that lies on no
    // screen still gets an area. On a tie the earlier screen stays.
    qint64 best = -1;
    for (const QRect& screen : screens) {
        const QRect common = screen.intersected(placed);
        const qint64 overlap = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (overlap > best) {
            best = overlap;
            area = screen;
        }
    }
    // Take a single screen 1920 wide and a frame saved at x = 2500 with a width of 504: the right
    // limit is 1416, so x becomes 1416. The outer max() is applied last, so a window wider than
    // the screen keeps its left edge visible. The next line does the same for the height.
    const int x = std::max(area.left(), std::min(placed.left(), area.left() + area.width() - size.width()));
    const int y = std::max(area.top(), std::min(placed.top(), area.top() + area.height() - size.height()));
    return {x, y};
}

// --- The panel ---

namespace {

// The width is fixed so that wrapped texts decide the height, which adjustSize() then gives to the
// window.
constexpr int kContentWidth = 504;


QLabel* symbolLabel(const QString& name, int size, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setPixmap(look::symbol(name, size, color));
    return l;
}

// A filled rounded rectangle behind its children.
class Card final : public QWidget {
public:
    Card(QColor fill, qreal radius, QWidget* parent, QColor border = {}, bool dashed = false)
        : QWidget(parent), m_fill(fill), m_border(border), m_radius(radius), m_dashed(dashed)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards keeps the one-pixel outline inside the widget, where it would
        // otherwise be cut at the edges.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A default-constructed QColor is invalid, so leaving out the border argument means no
        // outline.
        if (m_border.isValid()) {
            QPen pen(m_border, 1);
            if (m_dashed)
                pen.setDashPattern({4, 3});
            p.setPen(pen);
        } else {
            p.setPen(Qt::NoPen);
        }
        p.setBrush(m_fill);
        p.drawRoundedRect(r, m_radius, m_radius);
    }

private:
    QColor m_fill;
    QColor m_border;
    qreal m_radius;
    bool m_dashed;
};

// A line of the given colour, as thick as its height.
QWidget* ruleLine(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(look::css(look::rule())));
    return line;
}

QPushButton* pill(const QString& label, QWidget* parent, const QColor& fill, const QColor& ink, int px, int radius,
                  int height, int padding)
{
    auto* b = new QPushButton(look::buttonText(label), parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedHeight(height);
    b->setAutoDefault(false);
    // Without focus, a click leaves the keyboard where it was, and turning off autoDefault keeps
    // Return from pressing whichever button was used last.
    b->setFocusPolicy(Qt::NoFocus);
    // Each arg() call fills the lowest markers still open, so the calls must follow the order %1
    // to %7. The pressed colour is the fill at 100/130 of its brightness, and disabled text keeps
    // the ink colour at an alpha of 110 out of 255.
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                                    " padding: 0 %4px; font-size: %5px; font-weight: 600; }"
                                    "QPushButton:pressed { background: %6; }"
                                    "QPushButton:disabled { color: %7; }")
                         .arg(look::css(fill), look::css(ink))
                         .arg(radius)
                         .arg(padding)
                         .arg(px)
                         .arg(look::css(fill.darker(130)), look::css(QColor(ink.red(), ink.green(), ink.blue(), 110))));
    return b;
}

QPushButton* link(const QString& label, QWidget* parent, const QColor& color, int px, QFont::Weight weight)
{
    auto* b = new QPushButton(look::buttonText(label), parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
    // The weight is not passed through: Medium becomes 500 and any other value becomes 600.
    b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 0;"
                                    " font-size: %2px; font-weight: %3; text-align: left; }"
                                    "QPushButton:disabled { color: %4; }")
                         .arg(look::css(color))
                         .arg(px)
                         .arg(weight == QFont::Medium ? 500 : 600)
                         .arg(look::css(look::white(0.3))));
    return b;
}

// The panel's window: frameless, on top, never taking focus, movable by
// its background; the window's close asks the guide.
class PanelWindow final : public QWidget {
public:
    std::function<void()> closeRequested;
    std::function<void()> movedByUser;

    PanelWindow()
        : QWidget(nullptr, look::kFloatingPanelFlags)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(QStringLiteral("Molvik Permissions"));
        setObjectName(QStringLiteral("permissionPanel"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), look::ink());
        p.setPen(look::rule());
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    void closeEvent(QCloseEvent* event) override
    {
        // The window does not close by itself. The request goes to the guide, which may refuse
        // while a permission is being asked for, and hiding comes back through the guide's close
        // callback.
        event->ignore();
        if (closeRequested)
            closeRequested();
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            // The distance from the window's corner to the pointer stays the same during the move.
            // Pressed at (130, 110) with the corner at (100, 100), it is (30, 10); with the
            // pointer at (230, 160) the corner goes to (200, 150).
            m_grab = event->globalPosition().toPoint() - frameGeometry().topLeft();
            m_moved = false;
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_grab)
            return;
        move(event->globalPosition().toPoint() - *m_grab);
        m_moved = true;
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        m_grab.reset();
        // A plain click does not count as a move, so it neither stores a position nor stops the
        // automatic placement.
        if (m_moved && movedByUser)
            movedByUser();
        m_moved = false;
    }

private:
    std::optional<QPoint> m_grab;
    bool m_moved = false;
};

} // namespace

// Builds the window and its first content before placing it, and connects to the guide last. The
// application file is looked up once here; setApp() can replace it later.
PermissionPanel::PermissionPanel(PermissionGuide& guide, QObject* parent)
    : QObject(parent), m_guide(guide), m_app(PermissionAppFile::running())
{
    auto* window = new PanelWindow;
    m_panel = window;
    look::applyDark(m_panel);
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    window->closeRequested = [this] { m_guide.done(); };
    window->movedByUser = [this] { userMoved(); };

    // Restore a frame the user chose; otherwise centre.
    const auto saved = m_guide.history().defaults().string(kFrameKey);
    // The stored form is "x y width height". Any other number of parts is treated like no saved
    // frame, and the window is centred.
    const QStringList parts = saved ? saved->split(QLatin1Char(' ')) : QStringList{};
    // The content must exist before adjustSize(), because both restoring and centring use the
    // resulting size.
    reload();
    m_panel->adjustSize();
    if (parts.size() == 4) {
        // Saved on another screen layout, it may lie mostly off this one.
        const QRect frame(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
        // The primary screen goes in first because restoredPosition() falls back to the first
        // entry when the saved frame overlaps none. The loop below skips it so that it is not
        // listed twice.
        QList<QRect> screens;
        if (const QScreen* primary = QGuiApplication::primaryScreen())
            screens << primary->availableGeometry();
        for (const QScreen* screen : QGuiApplication::screens())
            if (screen != QGuiApplication::primaryScreen())
                screens << screen->availableGeometry();
        m_panel->move(restoredPosition(frame, m_panel->frameGeometry().size(), screens));
        // A restored position counts as the user's choice, so positionForSettings() will not move
        // the window in this run either.
        m_placedByUser = true;
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_panel->move(area.center() - QPoint(m_panel->width() / 2, m_panel->height() / 2));
    }

    // The signal is named through Observable because the guide has a callback member of its own
    // called changed, which hides it. Connecting after the first reload() also avoids a second
    // build for it.
    connect(&m_guide, &Observable::changed, this, &PermissionPanel::scheduleReload);
    // The callbacks are stored in the guide, so they hold the panel weakly and do nothing once it
    // is gone.
    QPointer<PermissionPanel> self(this);
    m_guide.present = [self] {
        if (self)
            self->present();
    };
    m_guide.positionForSettings = [self] {
        if (self)
            self->positionForSettings();
    };
    m_guide.close = [self] {
        if (self && self->m_panel)
            self->m_panel->hide();
    };
}

PermissionPanel::~PermissionPanel()
{
    // The callbacks are removed before the window is deleted. The window has no parent widget, so
    // it must be deleted here; its content goes with it as a child.
    m_guide.present = nullptr;
    m_guide.close = nullptr;
    m_guide.positionForSettings = nullptr;
    delete m_panel;
}

void PermissionPanel::setApp(std::optional<PermissionAppFile> app)
{
    m_app = std::move(app);
    reload();
}

void PermissionPanel::scheduleReload()
{
    // Several changes in a row lead to one rebuild. enable(), for instance, can publish the
    // request, the selection and the message together, and only the first of these queues a call.
    if (m_reloadPending)
        return;
    m_reloadPending = true;
    QMetaObject::invokeMethod(this, [this] {
        // A direct reload(), such as the one in present(), may have run in the meantime. It
        // cleared the flag, so the queued call finds nothing left to do.
        if (m_reloadPending)
            reload();
    }, Qt::QueuedConnection);
}

void PermissionPanel::present()
{
    // The flag marks moves and size changes made by code, so userMoved() does not store them as
    // the user's choice.
    placing = true;
    // The rebuild runs now rather than waiting for the queued one, so the window appears with the
    // current rows and is measured from them.
    reload();
    m_panel->adjustSize();
    m_panel->show();
    m_panel->raise();
    placing = false;
}

void PermissionPanel::positionForSettings()
{
    // Once the user has chosen a place, opening the settings no longer moves the window aside.
    if (m_placedByUser)
        return;
    placing = true;
    QScreen* screen = m_panel->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        m_panel->move(settingsPosition(m_panel->frameGeometry(), screen->availableGeometry()));
    placing = false;
}

void PermissionPanel::userMoved()
{
    if (placing || !m_panel->isVisible())
        return;
    m_placedByUser = true;
    // The four numbers are written in the order the constructor reads them, separated by single
    // spaces; "120 80 504 560" restores to the corner (120, 80).
    const QRect f = m_panel->geometry();
    m_guide.history().defaults().setString(
        kFrameKey, QStringLiteral("%1 %2 %3 %4").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height()));
}

void PermissionPanel::revealApp()
{
    if (!m_app)
        return;
    // The file manager selects the file; without one, its folder opens.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{m_app->url.toString()} << QString();
    // The call blocks the interface until the file manager answers, for at most 3000 milliseconds.
    // A missing service and a timeout both come back as an error message and lead to the folder
    // being opened.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_app->url.toLocalFile()).path()));
}

void PermissionPanel::reload()
{
    // Cleared before the guide is read, so a change published after this point queues a new
    // rebuild instead of being lost.
    m_reloadPending = false;
    // The whole content is made anew from this description. Widgets therefore keep no state
    // between rebuilds, and anything that must last belongs in the guide or in the panel's
    // members.
    const ChecklistView v = checklistView(ChecklistInput::from(m_guide, m_app));

    if (m_content) {
        // deleteLater() keeps the old content until the event loop runs. Hiding it takes it out of
        // the layout at once, so the size worked out below counts the new content alone.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(m_panel);
    m_content->setFixedWidth(kContentWidth);
    m_panel->layout()->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(22, 7, 22, 21);
    column->setSpacing(0);

    // Top bar: the window's close button.
    auto* top = new QHBoxLayout;
    top->addStretch();
    auto* close = link(QStringLiteral("✕"), m_content, look::quiet(), 13, QFont::DemiBold);
    close->setObjectName(QStringLiteral("panelClose"));
    close->setToolTip(QStringLiteral("Close"));
    close->setEnabled(v.footerEnabled);
    connect(close, &QPushButton::clicked, this, [this] { m_guide.done(); });
    top->addWidget(close);
    column->addLayout(top);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(13);
    const QColor badgeColour = v.ready ? look::green() : look::coral();
    QColor badgeFill = badgeColour;
    // The badge background is the icon colour at 13 percent, so it turns from coral to green
    // together with the icon when the setup is ready.
    badgeFill.setAlphaF(0.13f);
    auto* badge = new Card(badgeFill, 14, m_content);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setFixedSize(44, 44);
    auto* badgeLayout = new QVBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    auto* badgeIcon = symbolLabel(v.badgeSymbol, 22, badgeColour, badge);
    badgeIcon->setAlignment(Qt::AlignCenter);
    badgeLayout->addWidget(badgeIcon);
    header->addWidget(badge, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(look::label(v.title, m_content, 21, QFont::Bold, Qt::white));
    auto* summary = look::label(v.summary, m_content, 12, QFont::Normal, look::quiet(), true);
    summary->setObjectName(QStringLiteral("summary"));
    titles->addWidget(summary);
    header->addLayout(titles, 1);
    column->addLayout(header);
    column->addSpacing(16);

    // Rows.
    auto* box = new Card(look::surface(), 15, m_content);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const ChecklistRow& r : v.rows) {
        auto* row = new QWidget(box);
        row->setFixedHeight(55);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(15, 0, 15, 0);
        h->setSpacing(11);
        auto* icon = symbolLabel(r.symbol, 17, r.highlighted ? look::coral() : look::white(0.82), row);
        icon->setFixedWidth(26);
        icon->setAlignment(Qt::AlignCenter);
        h->addWidget(icon);
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        block->addStretch();
        block->addWidget(look::label(r.title, row, 13, QFont::DemiBold, Qt::white));
        block->addWidget(look::label(r.subtitle, row, 11, QFont::Normal, look::quiet()));
        block->addStretch();
        h->addLayout(block, 2);
        h->addStretch();
        switch (r.control) {
        case ChecklistRow::Control::allowed: {
            auto* allowed = new QWidget(row);
            auto* a = new QHBoxLayout(allowed);
            a->setContentsMargins(0, 0, 0, 0);
            a->setSpacing(6);
            a->addWidget(symbolLabel(QStringLiteral("checkmark.square.fill"), 17, look::green(), allowed));
            a->addWidget(look::label(QStringLiteral("Allowed"), allowed, 12, QFont::Medium, look::green()));
            allowed->setAccessibleName(r.accessibleName);
            h->addWidget(allowed);
            break;
        }
        // The spinner runs on the guide's clock, so its animation and the polling share one source
        // of time.
        case ChecklistRow::Control::progress: h->addWidget(new Spinner(m_guide.clock(), row)); break;
        case ChecklistRow::Control::restartNeeded:
            h->addWidget(look::label(QStringLiteral("Restart needed"), row, 11, QFont::Normal, look::coral()));
            break;
        case ChecklistRow::Control::restricted:
            h->addWidget(look::label(QStringLiteral("Restricted"), row, 11, QFont::Normal, look::quiet()));
            break;
        case ChecklistRow::Control::button: {
            auto* b = r.prompts ? pill(r.buttonText, row, look::coral(), Qt::black, 12, 8, 28, 11)
                                : pill(r.buttonText + QStringLiteral("  ↗"), row, look::white(0.1), Qt::white, 12,
                                       8, 28, 11);
            // The name is built from the raw identifier, as in "row:microphone", and so stays the
            // same when the button's text changes.
            b->setObjectName(QStringLiteral("row:") + rawName(r.permission));
            b->setEnabled(r.buttonEnabled);
            b->setToolTip(r.tooltip);
            b->setAccessibleName(r.accessibleName);
            // The value is copied because r refers to an entry of the local view, which is gone by
            // the time the button is clicked. The task that enable() returns is not kept; the
            // request goes on by itself.
            const MacPermission p = r.permission;
            connect(b, &QPushButton::clicked, this, [this, p] { m_guide.enable(p); });
            h->addWidget(b);
            break;
        }
        }
        rows->addWidget(row);
        if (r.separatorAfter) {
            auto* sep = new QHBoxLayout;
            // The line starts where the row's text does: 15 for the margin, 26 for the icon and 11
            // for the spacing make 52.
            sep->setContentsMargins(52, 0, 0, 0);
            sep->addWidget(ruleLine(box));
            rows->addLayout(sep);
        }
    }
    column->addWidget(box);

    // Lower area: drop instructions or the hint line.
    auto* lower = new QWidget(m_content);
    // Both variants of this area get the same height, so the footer stays in place when the drop
    // tile gives way to the hint.
    lower->setFixedHeight(94);
    auto* lowerLayout = new QHBoxLayout(lower);
    // The branch reads m_app, so it is tested here as well as dropFor.
    if (v.dropFor && m_app) {
        lowerLayout->setContentsMargins(0, 0, 0, 0);
        lowerLayout->setSpacing(14);
        QColor tileFill = look::coral();
        tileFill.setAlphaF(0.08f);
        QColor tileBorder = look::coral();
        tileBorder.setAlphaF(0.63f);
        auto* tile = new Card(tileFill, 12, lower, tileBorder, true);
        tile->setObjectName(QStringLiteral("dropTile"));
        tile->setFixedSize(150, 60);
        auto* tileLayout = new QHBoxLayout(tile);
        tileLayout->setContentsMargins(10, 0, 8, 0);
        tileLayout->setSpacing(6);
        tileLayout->addWidget(look::label(QStringLiteral("⠿"), tile, 12, QFont::Bold, look::coral()));
        auto* appIcon = new QLabel(tile);
        appIcon->setPixmap(m_app->icon.pixmap(42, 42));
        appIcon->setFixedSize(42, 42);
        appIcon->setScaledContents(true);
        tileLayout->addWidget(appIcon);
        auto* names = new QVBoxLayout;
        names->setSpacing(3);
        names->addWidget(look::label(QStringLiteral("Molvik"), tile, 13, QFont::DemiBold, Qt::white));
        names->addWidget(look::label(QStringLiteral("Drag to add →"), tile, 11, QFont::Medium, look::coral()));
        tileLayout->addLayout(names);
        // The drag source covers the whole tile.
        auto* drag = new AppDragView(tile);
        drag->setApp(m_app);
        // The view is not part of the tile's layout, so its size is given by hand and must match
        // the tile's 150 by 60. Raised above the labels, it receives presses anywhere on the tile.
        drag->setGeometry(0, 0, 150, 60);
        drag->raise();
        drag->setToolTip(v.tileTooltip);
        drag->setAccessibleName(v.tileAccessibleName);
        drag->setAccessibleDescription(QStringLiteral("You can also use the Add button in Settings."));
        lowerLayout->addWidget(tile, 0, Qt::AlignVCenter);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(5);
        auto* open = link(v.dropLink + QStringLiteral(" ↗"), lower, look::coral(), 12, QFont::DemiBold);
        open->setObjectName(QStringLiteral("dropLink"));
        open->setToolTip(v.dropLinkTooltip);
        const MacPermission t = *v.dropFor;
        // Passing false opens the list without starting a repair, while one already running for
        // the same list continues.
        connect(open, &QPushButton::clicked, this, [this, t] { m_guide.openDropSettings(t, false); });
        texts->addWidget(open);
        auto* dropHint = look::label(v.dropHint, lower, 12, QFont::Normal, look::quiet(), true);
        dropHint->setObjectName(QStringLiteral("dropHint"));
        texts->addWidget(dropHint);
        lowerLayout->addLayout(texts, 1);
    } else {
        lowerLayout->setContentsMargins(0, 12, 0, 0);
        lowerLayout->setSpacing(9);
        auto* symbol = symbolLabel(v.hintSymbol, 13, v.hintAccent ? look::coral() : look::quiet(), lower);
        lowerLayout->addWidget(symbol, 0, Qt::AlignTop);
        auto* hint = look::label(v.hint, lower, 12, QFont::Normal, look::quiet(), true);
        hint->setObjectName(QStringLiteral("hint"));
        hint->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        lowerLayout->addWidget(hint, 1, Qt::AlignTop);
    }
    column->addWidget(lower);

    // Footer.
    auto* footerWidget = new QWidget(m_content);
    // Disabling the container disables the buttons in it, so Recheck, the secondary action, the
    // restart and Done need no test of their own during a request.
    footerWidget->setEnabled(v.footerEnabled);
    auto* footer = new QHBoxLayout(footerWidget);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(10);
    auto* recheck = link(QStringLiteral("⟳  Recheck"), footerWidget, Qt::white, 13, QFont::Medium);
    recheck->setObjectName(QStringLiteral("recheck"));
    recheck->setToolTip(QStringLiteral("Check system permissions again"));
    connect(recheck, &QPushButton::clicked, this, [this] { m_guide.refresh(); });
    footer->addWidget(recheck);
    if (v.secondary != ChecklistView::Secondary::none) {
        auto* second = link(v.secondaryText, footerWidget, look::coral(), 12, QFont::DemiBold);
        second->setObjectName(QStringLiteral("secondary"));
        second->setToolTip(v.secondaryTooltip);
        // Both values are captured by copy, since the view they come from ends with this function.
        // The same button serves both secondary actions, and repair tells them apart.
        const auto target = v.dropFor;
        const bool repair = v.secondary == ChecklistView::Secondary::alreadyOn;
        connect(second, &QPushButton::clicked, this, [this, target, repair] {
            if (repair && target)
                m_guide.openDropSettings(*target, true);
            else
                revealApp();
        });
        footer->addWidget(second);
    }
    footer->addStretch();
    if (v.showRestart) {
        auto* restart = pill(QStringLiteral("Quit & Reopen"), footerWidget, look::surface(), Qt::white, 14, 12, 36, 0);
        restart->setObjectName(QStringLiteral("quitReopen"));
        restart->setFixedWidth(138);
        connect(restart, &QPushButton::clicked, this, [this] {
            // The callback is looked up at the click, so it may be set after the panel was built;
            // until then the button does nothing.
            if (m_guide.relaunch)
                m_guide.relaunch();
        });
        footer->addWidget(restart);
    }
    auto* doneButton = pill(QStringLiteral("Done"), footerWidget, look::coral(), Qt::black, 14, 12, 36, 0);
    doneButton->setObjectName(QStringLiteral("done"));
    doneButton->setFixedWidth(86);
    // The panel's buttons take no focus and none is a default button, so Return has to be bound to
    // Done as a shortcut.
    doneButton->setShortcut(QKeySequence(Qt::Key_Return));
    connect(doneButton, &QPushButton::clicked, this, [this] { m_guide.done(); });
    footer->addWidget(doneButton);
    column->addWidget(footerWidget);
    // A child made after its window was shown stays hidden until told.
    m_content->show();

    // A visible window is fitted again because the number of rows or the wrapped text may have
    // changed. A hidden one is left alone, as the constructor and present() size it themselves.
    if (m_panel->isVisible()) {
        placing = true;
        m_panel->adjustSize();
        placing = false;
    }
}

} // namespace molvik
