/*
 * Builds and keeps up to date a window that shows another computer's screen under a toolbar. The
 * free functions in viewer turn a session state and a size into plain decisions, and RemoteDesktop
 * applies those to its widgets. Session and app signals lead to reread(), which refreshes the
 * cached flags and then lays out toolbar and picture; a resize repeats only the two layouts. The
 * surface that takes input exists only while the picture shows, the session has control, the link
 * isn't recovering and the app editor is closed. Keyboard focus is reported by that surface and
 * mirrored in m_focused.
 */
#include "remote/mac/viewer/RemoteDesktop.h"

#include "platform/DisplayText.h"
#include "platform/Look.h"
#include "platform/Spinner.h"
#include "platform/Symbols.h"
#include "remote/mac/viewer/RemoteAppBar.h"
#include "remote/mac/viewer/RemoteLinkBadge.h"
#include "remote/mac/viewer/RemotePointer.h"
#include "remote/mac/viewer/RemoteVideo.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace molvik {

using Phase = RemoteSession::Phase;

namespace viewer {

// Each item has its own width limit, so the bar thins out step by step. At 680 px with the app bar
// showing, spacing is 5, the badge is compact, the title is gone and the app bar is still full
// size. At the same width without apps the title stays and the voice button gets its shortcut
// label, since 680 reaches 670.
Toolbar toolbar(double width, const State& state)
{
    Toolbar bar;
    const bool showApps = state.showApps();
    bar.spacing = width < 700 ? 5 : 10;
    bar.badge = state.live;
    bar.badgeCompact = width < 800;
    bar.title = !showApps || width >= 840;
    bar.titleMaxWidth = showApps ? 155 : 0;
    bar.appBar = showApps;
    bar.appBarCompact = width < 650;
    bar.voiceButton = state.interactive();
    bar.voiceShortcut = !showApps && width >= 670;
    bar.keyboardMenu = state.interactive();
    // Tests control by itself because interactive() is also false during recovery: a controlling
    // session that is recovering shows neither the keyboard menu nor the eye.
    bar.viewOnly = state.live && !state.interactive() && !state.control && width >= 670;
    bar.fullScreen = state.live;
    return bar;
}

// The order of the tests matters. A live session with a picture yields no text even while
// reconnecting, so the last frame stays and the overlay reports the trouble. A live session whose
// video size is still 0 x 0 falls through and gets a sentence.
std::optional<QString> waitingText(Phase phase, bool reconnecting, QSize video)
{
    if (phase == Phase::live && video.width() > 0 && video.height() > 0)
        return std::nullopt;
    if (reconnecting)
        return QStringLiteral("Reconnecting to your computer…");
    if (phase == Phase::requesting)
        return QStringLiteral("Connecting to your computer…");
    return QStringLiteral("Connecting to the display…");
}

// Recovery wins over control, so no input surface lies over a picture that is reconnecting. An
// open editor removes the surface too. Whether the session is live isn't tested here;
// layOutPicture() asks only when there is no waiting text.
Overlay overlay(const State& state, bool editing)
{
    if (state.recovering)
        return Overlay::reconnecting;
    if (state.control && !editing)
        return Overlay::pointer;
    return Overlay::none;
}

// The area starts at 0,0, so the result is in the content widget's own coordinates and serves
// directly as the geometry of its children.
QRect picture(QSize area, QSize video)
{
    return RemoteVideo::fit(video, QRect(QPoint(0, 0), area));
}

} // namespace viewer

namespace {

QToolButton* symbolButton(QWidget* parent, const QString& name, const QString& symbol)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(26, 28);
    button->setIconSize(QSize(16, 16));
    button->setIcon(Symbols::icon(symbol, look::quiet()));
    // Hides the arrow Qt draws on a button with a menu, which would crowd the 16 px icon.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                         "QToolButton::menu-indicator { image: none; width: 0; }"));
    return button;
}

} // namespace

// Creates the fixed widgets first and connects the signals last, because reread() touches nearly
// all of them. The voice button and the input surface are made later, when a layout first needs
// them. Session and defaults are held by reference and must outlive this widget.
RemoteDesktop::RemoteDesktop(RemoteSession& session, UserDefaults& defaults, Clock* clock,
                             std::function<void()> toggleFullScreen, QWidget* parent)
    : QWidget(parent), m_session(session), m_defaults(defaults), m_toggleFullScreen(std::move(toggleFullScreen))
{
    setObjectName(QStringLiteral("remoteDesktop"));
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("viewerToolbar"));
    m_toolbar->setFixedHeight(42);
    m_toolbar->setAutoFillBackground(true);
    QPalette bar = m_toolbar->palette();
    // The shared surface colour over the black window.
    bar.setColor(QPalette::Window, QColor(17, 17, 17));
    m_toolbar->setPalette(bar);
    m_row = new QHBoxLayout(m_toolbar);
    // The window manager draws the window's controls in its own frame, so
    // the row needs no room for them.
    m_row->setContentsMargins(12, 0, 12, 0);
    stack->addWidget(m_toolbar);

    m_badge = new RemoteLinkBadge(session, false, m_toolbar);
    m_row->addWidget(m_badge);

    m_title = new QWidget(m_toolbar);
    m_title->setObjectName(QStringLiteral("viewerTitle"));
    auto* title = new QHBoxLayout(m_title);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(6);
    auto* mark = new QLabel(m_title);
    mark->setPixmap(Symbols::pixmap(QStringLiteral("desktopcomputer"), 14, Qt::white, devicePixelRatioF()));
    title->addWidget(mark);
    m_name = look::label(QString(), m_title, 13, QFont::DemiBold, Qt::white);
    m_name->setObjectName(QStringLiteral("viewerName"));
    title->addWidget(m_name, 1);
    m_row->addWidget(m_title);

    m_appBar = new RemoteAppBar(session.apps(), session.voice(), defaults, false, [this] { openEditor(); }, m_toolbar);
    m_row->addWidget(m_appBar, 1);
    // Stands in for the app bar: layOutToolbar() shows exactly one of the two, and either one
    // takes the free width and keeps the later items at the right edge.
    m_spacer = new QWidget(m_toolbar);
    m_spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_row->addWidget(m_spacer, 1);

    m_keyboard = symbolButton(m_toolbar, QStringLiteral("keyboardMenu"), QStringLiteral("keyboard"));
    m_keyboard->setAccessibleName(QStringLiteral("Remote keyboard shortcuts"));
    m_keyboard->setPopupMode(QToolButton::InstantPopup);
    m_keyboardMenu = new QMenu(m_keyboard);
    m_keyboard->setMenu(m_keyboardMenu);
    // The entries depend on m_focused, so they are made anew each time the menu is about to open.
    connect(m_keyboardMenu, &QMenu::aboutToShow, this, &RemoteDesktop::rebuildKeyboardMenu);
    rebuildKeyboardMenu();

    m_viewOnly = new QLabel(m_toolbar);
    m_viewOnly->setObjectName(QStringLiteral("viewOnly"));
    m_viewOnly->setPixmap(Symbols::pixmap(QStringLiteral("eye"), 16, look::quiet(), devicePixelRatioF()));
    m_viewOnly->setToolTip(QStringLiteral("View only"));
    m_viewOnly->setAccessibleName(QStringLiteral("View only"));

    m_fullScreen = symbolButton(m_toolbar, QStringLiteral("fullScreen"), QStringLiteral("arrow.up.left.and.arrow.down.right"));
    m_fullScreen->setToolTip(QStringLiteral("Toggle full screen"));
    m_fullScreen->setAccessibleName(QStringLiteral("Toggle full screen"));
    connect(m_fullScreen, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a window without full screen support may
        // pass none.
        if (m_toggleFullScreen)
            m_toggleFullScreen();
    });

    m_disconnect = new QPushButton(QStringLiteral("Disconnect"), m_toolbar);
    m_disconnect->setObjectName(QStringLiteral("disconnect"));
    m_disconnect->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgba(255,59,48,200);"
                                               " border: 1px solid rgba(255,255,255,40); border-radius: 5px;"
                                               " padding: 3px 10px; }"));
    connect(m_disconnect, &QPushButton::clicked, this, [this] { m_session.end(std::nullopt); });

    // Has no layout of its own: the waiting sentence, video, reconnecting label and input surface
    // overlap, and layOutPicture() places them by hand.
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("viewerContent"));
    stack->addWidget(m_content, 1);

    m_waiting = new QWidget(m_content);
    auto* waiting = new QVBoxLayout(m_waiting);
    waiting->setSpacing(16);
    waiting->addStretch();
    // Without a clock there is no spinner, only the sentence.
    if (clock)
        waiting->addWidget(new Spinner(*clock, m_waiting), 0, Qt::AlignHCenter);
    m_waitingText = look::label(QString(), m_waiting, 20, QFont::DemiBold, Qt::white);
    m_waitingText->setObjectName(QStringLiteral("waitingText"));
    m_waitingText->setAlignment(Qt::AlignCenter);
    waiting->addWidget(m_waitingText);
    waiting->addStretch();

    m_video = new RemoteVideo(session, m_content);
    m_reconnecting = look::label(QStringLiteral("Reconnecting…"), m_content, 13, QFont::Medium, Qt::white);
    m_reconnecting->setObjectName(QStringLiteral("pictureReconnecting"));
    m_reconnecting->setStyleSheet(QStringLiteral("background: rgba(40,40,40,210); border-radius: 14px; padding: 12px;"));

    connect(&m_session, &Observable::changed, this, &RemoteDesktop::reread);
    connect(&m_session.apps(), &Observable::changed, this, &RemoteDesktop::reread);
    reread();
}

// Input is released here because the surface's callbacks capture this object. QWidget destroys the
// children only after the members used by those callbacks are gone.
RemoteDesktop::~RemoteDesktop()
{
    if (m_pointer)
        m_pointer->releaseInput();
}

// Reads the session directly except for hasApps, which is the value cached by the last reread().
viewer::State RemoteDesktop::state() const
{
    viewer::State s;
    s.live = m_session.phase() == Phase::live;
    s.control = m_session.control();
    s.recovering = m_session.recovering();
    s.hasApps = m_hasApps;
    return s;
}

// Records and displays the focus but doesn't move it; claimFocus() and releaseFocus() on the
// surface do that.
void RemoteDesktop::setFocused(bool focused)
{
    if (m_focused == focused)
        return;
    m_focused = focused;
    m_keyboard->setIcon(Symbols::icon(QStringLiteral("keyboard"), focused ? look::mint() : look::quiet()));
    m_keyboard->setToolTip(focused ? QStringLiteral("Send Super+Space · Ctrl+Alt+Esc to release")
                                   : QStringLiteral("Send Super+Space or click the screen to type"));
}

void RemoteDesktop::reread()
{
    // The keyboard is dropped when the link starts recovering.
    const bool recovering = m_session.recovering();
    if (recovering && !m_wasRecovering)
        setFocused(false);
    // Remembered so that only the step from false to true drops the keyboard, not every change
    // signal during a recovery.
    m_wasRecovering = recovering;

    // Must be set before the layouts below, which read it through state().
    m_hasApps = !m_session.apps().available().empty();
    // With no apps left there is nothing to edit. Rejecting emits finished, whose handler clears
    // m_editor and lays the picture out again.
    if (!m_hasApps && m_editor)
        m_editor->reject();

    // The tooltip keeps the whole name, since the label may show it shortened.
    m_name->setToolTip(displayText(m_session.peerName()));
    layOutToolbar();
    layOutPicture();
}

// Applies viewer::toolbar() to the widgets for the current width. It runs on every session change
// and resize, so it has to give the same result when repeated.
void RemoteDesktop::layOutToolbar()
{
    const viewer::State s = state();
    const viewer::Toolbar bar = viewer::toolbar(m_toolbar->width(), s);
    m_row->setSpacing(bar.spacing);
    m_badge->setVisible(bar.badge);
    m_badge->setCompact(bar.badgeCompact);
    m_title->setVisible(bar.title);
    m_title->setMaximumWidth(bar.titleMaxWidth > 0 ? bar.titleMaxWidth : QWIDGETSIZE_MAX);
    m_appBar->setVisible(bar.appBar);
    m_appBar->setCompact(bar.appBarCompact);
    m_spacer->setVisible(!bar.appBar);

    // The voice button's layout is fixed when it is made: a new one for a
    // change of its shortcut label.
    if (bar.voiceButton && (!m_voiceButton || m_voiceShortcut != bar.voiceShortcut)) {
        delete m_voiceButton;
        // The new button is in no layout yet; the loops below put it in its place. The first time
        // round there is no old one, and deleting null does nothing.
        m_voiceButton = new RemoteVoiceButton(m_session.voice(), m_defaults, bar.voiceShortcut, m_toolbar);
        m_voiceShortcut = bar.voiceShortcut;
    }
    if (m_voiceButton)
        m_voiceButton->setVisible(bar.voiceButton);
    m_keyboard->setVisible(bar.keyboardMenu);
    m_viewOnly->setVisible(bar.viewOnly);
    m_fullScreen->setVisible(bar.fullScreen);

    // Items after the bar, in their order.
    QWidget* trailing[] = {m_voiceButton, m_keyboard, m_viewOnly, m_fullScreen, m_disconnect};
    // A layout appends at its end, so a voice button made just now would land behind Disconnect.
    // Taking all items out and adding them again restores the order; removeWidget() neither hides
    // nor deletes them. The voice button may still be null.
    for (QWidget* item : trailing)
        if (item)
            m_row->removeWidget(item);
    for (QWidget* item : trailing)
        if (item)
            m_row->addWidget(item);

    // The name gives way in its middle.
    const int room = bar.titleMaxWidth > 0 ? bar.titleMaxWidth - 20 : 400;
    // Next to the app bar the title is at most 155 px wide; the 14 px mark and the 6 px gap leave
    // 135 for the text.
    m_name->setText(QFontMetrics(m_name->font()).elidedText(displayText(m_session.peerName()), Qt::ElideMiddle, room));
}

// Chooses between waiting sentence and picture, then brings the overlay in line with that choice.
// This is the one place that creates or removes the input surface, so a change in what overlay()
// depends on must be followed by a call to it.
void RemoteDesktop::layOutPicture()
{
    const viewer::State s = state();
    const QSize area = m_content->size();
    const std::optional<QString> waiting =
        viewer::waitingText(m_session.phase(), m_session.reconnecting(), m_session.videoSize());
    m_waiting->setGeometry(QRect(QPoint(0, 0), area));
    m_waiting->setVisible(waiting.has_value());
    m_waitingText->setText(waiting.value_or(QString()));
    m_video->setVisible(!waiting);

    const viewer::Overlay over = waiting ? viewer::Overlay::none : viewer::overlay(s, editingApps());
    const QRect frame = viewer::picture(area, m_session.videoSize());
    m_video->setGeometry(frame);

    m_reconnecting->setVisible(over == viewer::Overlay::reconnecting);
    if (over == viewer::Overlay::reconnecting) {
        // The label is sized to its text first, as centring it uses its width and height.
        m_reconnecting->adjustSize();
        m_reconnecting->move(frame.center() - QPoint(m_reconnecting->width() / 2, m_reconnecting->height() / 2));
        m_reconnecting->raise();
    }

    if (over == viewer::Overlay::pointer) {
        // An existing surface is kept and only moved, so a resize doesn't interrupt the keyboard
        // or a held button.
        if (!m_pointer) {
            auto* surface = new RemotePointer(m_content);
            surface->setObjectName(QStringLiteral("remotePointer"));
            surface->send = [this](const QJsonObject& event) { m_session.sendInteractiveInput(event); };
            surface->focusChanged = [this](bool on) { setFocused(on); };
            m_pointer = surface;
            // A child made after its parent was shown stays hidden until it is shown itself.
            surface->show();
        }
        // Exactly over the picture, never over the bars around it.
        m_pointer->setGeometry(frame);
        m_pointer->raise();
    } else if (m_pointer) {
        // Its removal lets go of everything held on the host.
        RemotePointer* surface = m_pointer;
        // Cleared before the release, so that anything called back from it already finds no
        // surface.
        m_pointer = nullptr;
        surface->releaseInput();
        surface->hide();
        // Deletion waits for the event loop, so a surface still inside one of its own callbacks
        // isn't destroyed under it.
        surface->deleteLater();
        setFocused(false);
    }
}

void RemoteDesktop::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutToolbar();
    layOutPicture();
}

void RemoteDesktop::rebuildKeyboardMenu()
{
    // Clearing deletes the old actions, which the menu owns, and their connections go with them.
    m_keyboardMenu->clear();
    QAction* send = m_keyboardMenu->addAction(QStringLiteral("Send Super+Space"));
    connect(send, &QAction::triggered, this, &RemoteDesktop::sendSuperSpace);
    if (m_focused) {
        QAction* release = m_keyboardMenu->addAction(QStringLiteral("Release keyboard"));
        connect(release, &QAction::triggered, this, [this] {
            // Looked up when the entry is chosen, since the surface can vanish while the menu is
            // open.
            if (m_pointer)
                m_pointer->releaseFocus();
        });
    } else {
        QAction* use = m_keyboardMenu->addAction(QStringLiteral("Use keyboard on remote computer"));
        connect(use, &QAction::triggered, this, [this] {
            if (m_pointer && m_pointer->send)
                m_pointer->claimFocus();
        });
    }
}

// Public, so it checks for itself that there is a surface and no editor. The shortcut goes out
// only if the surface accepts the focus; otherwise nothing is sent.
void RemoteDesktop::sendSuperSpace()
{
    if (editingApps() || !m_pointer)
        return;
    if (m_pointer->focusFromToolbar(true))
        m_session.sendCommandSpace();
}

// Does nothing while an editor is open. m_editor is set before layOutPicture(), which then sees
// editingApps() as true and removes the input surface before the dialog appears.
void RemoteDesktop::openEditor()
{
    if (m_editor)
        return;
    setFocused(false);
    auto* editor = new RemoteAppEditor(m_session.apps(), m_defaults, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = editor;
    connect(editor, &QDialog::finished, this, [this] {
        // Cleared by hand because the dialog still exists at this point and the QPointer would
        // empty only on its deletion. The layout that follows can then bring the input surface
        // back.
        m_editor = nullptr;
        layOutPicture();
    });
    layOutPicture();
    // Returns at once, unlike exec(); the rest happens in the finished handler.
    editor->open();
}

} // namespace molvik
