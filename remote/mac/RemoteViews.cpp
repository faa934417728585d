/*
 * Shows the window that fits the session's phase and connects the session's function slots to the
 * services given at construction. The session calls onPhase, which informs the display or the
 * hosting side and then runs update(); that closes what no longer fits before it opens anything.
 * Two ways of closing are kept apart: close() is for this class and leaves the session alone,
 * while a close by the user passes through CloseWatch to viewerClosed(), which ends it. Console
 * events arrive separately in handle(), which parks and restores the viewer.
 */
#include "remote/mac/RemoteViews.h"

#include "platform/Clock.h"
#include "platform/DisplayText.h"
#include "platform/FloatingWindow.h"
#include "platform/Look.h"
#include "platform/SessionEvents.h"
#include "platform/UserDefaults.h"
#include "remote/mac/host/MacAppBar.h"
#include "remote/mac/viewer/RemoteDesktop.h"
#include "remote/mac/host/RemoteSharing.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QWindow>
#include <QPainterPath>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace molvik {

using Phase = RemoteSession::Phase;
using namespace std::chrono_literals;

namespace {

// Without a clock the parked viewer is not polled.
QCoro::Task<bool> noWait(Duration, CancelToken)
{
    co_return false;
}

// Tells the owner about the viewer window's own close, the only close that
// ends the session; the owner removes it before closing the window itself.
class CloseWatch : public QObject {
public:
    // The window is passed as parent, so the watch dies with it, and close() can tell by the
    // parent whose watch it is.
    CloseWatch(QObject* parent, std::function<void()> closed) : QObject(parent), m_closed(std::move(closed)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close && event->isAccepted())
            m_closed();
        // False lets the event go on to the window, which still closes in the usual way.
        return false;
    }

private:
    std::function<void()> m_closed;
};

// A frameless panel the user moves by dragging its background.
class MovablePanel : public QWidget {
public:
    explicit MovablePanel(Qt::WindowFlags flags) : QWidget(nullptr, flags) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // startSystemMove() returns false where the platform cannot move windows for us; the press
        // then gets the normal handling.
        if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove())
            return;
        QWidget::mousePressEvent(event);
    }
};

// The sharing bar's window: cut to the capsule's outline (no compositor
// is needed) and told when its content wants another size.
class SharingPanel : public MovablePanel {
public:
    explicit SharingPanel(RemoteSession& session) : MovablePanel(look::kFloatingPanelFlags)
    {
        setObjectName(QStringLiteral("sharingPanel"));
        setWindowTitle(QStringLiteral("Sharing your display"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        look::applyDark(this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The owner sizes the window about its top centre, not the layout
        // about its top-left corner.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        m_status = new RemoteSharingStatus(session, this);
        layout->addWidget(m_status);
        m_status->installEventFilter(this);
    }
    std::function<void(QSize)> contentResized;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The layout puts no limit on the panel, so a change in the content's wishes has to be
        // passed on by hand. Resizing the panel resizes the status widget and comes back here, but
        // reframed() returns an unchanged frame once the sizes agree, which ends the round.
        if (watched == m_status && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
            && contentResized)
            contentResized(m_status->sizeHint());
        return false;
    }
    void resizeEvent(QResizeEvent*) override
    {
        QPainterPath outline;
        // A radius of half the height makes the ends semicircles: a bar 40 px high gets corners of
        // 20 px. The mask must be cut again at each resize or it would keep the old outline.
        outline.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }

private:
    RemoteSharingStatus* m_status = nullptr;
};

// Centred on the primary screen, in front and active.
void showCentred(QWidget* window)
{
    // The window needs its final size before this call, as the position is worked out from it.
    // Without a primary screen it is shown where the system puts it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

RemoteWindows::RemoteWindows(RemoteSession& session, QObject* parent) : RemoteWindows(session, Services(), parent) {}

RemoteWindows::RemoteWindows(RemoteSession& session, Services services, QObject* parent)
    : QObject(parent), m_session(session), m_services(std::move(services))
{
    // From here on defaults is not null, which the microphone, consent and viewer code rely on
    // when they use it unchecked.
    if (!m_services.defaults) {
        m_ownDefaultsStore = std::make_unique<MemoryDefaults>();
        m_services.defaults = m_ownDefaultsStore.get();
    }
    const Services::Display display = m_services.display;
    // Apps are served only while the shared display allows them.
    if (m_services.desktopApps)
        MacAppBar(*m_services.desktopApps).serve(m_session.apps(), [display] {
            return display.canOpenApps && display.canOpenApps();
        });

    const Services::Output output = m_services.output;
    // Runs before the voice slots are filled, so an input still borrowed from an earlier run is
    // given back before a new one can be taken.
    if (output.returnBorrowedInput)
        output.returnBorrowedInput();
    UserDefaults* defaults = m_services.defaults;
    remote::RemoteVoice& voice = m_session.voice();
    // Returns false when there is no output to start. The stored settings are read at each start,
    // so a changed microphone choice applies from the next one; switching the input counts as
    // wanted until a setting says otherwise.
    voice.beginOutput = [output, defaults](std::function<void()> ended) {
        if (!output.start)
            return false;
        const std::optional<QString> stored = defaults->string(QLatin1String(kMicrophoneKey));
        const bool switchInput = defaults->boolean(QLatin1String(kSwitchInputKey)).value_or(true);
        const QStringList available = output.devices ? output.devices() : QStringList();
        const QString device = output.device ? output.device(stored, available) : QString();
        return output.start(device, switchInput, std::move(ended));
    };
    voice.pushOutput = [output](const QByteArray& frame) {
        if (output.push)
            output.push(frame);
    };
    voice.outputHasRendered = [output] { return output.hasRenderedVoice && output.hasRenderedVoice(); };
    voice.pellucorInputReady = [output] { return output.isSelectedInput && output.isSelectedInput(); };
    voice.endOutput = [output] {
        if (output.stop)
            output.stop();
    };

    const Services::Hosting hosting = m_services.hosting;
    // The display speaks first and the hosting controller may then replace its answer. With
    // neither set, the result is unknown.
    m_session.displayAvailability = [hosting, display] {
        const RemoteAvailability own = display.availability ? display.availability() : RemoteAvailability::unknown;
        return hosting.advertisedAvailability ? hosting.advertisedAvailability(own) : own;
    };
    m_session.canRenewHosting = [hosting] { return hosting.canRenewHosting && hosting.canRenewHosting(); };
    m_session.startDisplay = display.start;
    m_session.stopDisplay = [display] {
        if (display.stop)
            display.stop();
    };
    m_session.receiveInput = [display](const QByteArray& data) {
        if (display.receive)
            display.receive(data);
    };

    QPointer<RemoteWindows> self(this);
    RemoteSession* shared = &m_session;
    // Order matters: the activity log sees the phase first, then the display or the hosting side,
    // and the windows change last. self is tested again at the end because the calls in between
    // run outside code.
    m_session.onPhase = [self, shared, display, hosting](Phase phase) {
        if (self && hosting.activity)
            hosting.activity(phase);
        // Only the hosting side of a presentation has a viewer to greet.
        if (phase == Phase::live && shared->presenting() && shared->hosting()) {
            if (display.viewerConnected)
                display.viewerConnected();
        } else if (phase == Phase::online && !shared->hosting()) {
            // Back online and not hosting: the hosting side gets a check event, so that it looks
            // at the console again without waiting for a real change.
            if (hosting.consoleChanged)
                hosting.consoleChanged(ConsoleEvent::check());
        }
        if (self)
            self->update();
    };

    observeAvailability();
}

RemoteWindows::~RemoteWindows()
{
    close(m_prompt);
    close(m_indicator);
    close(m_viewer);
}

void RemoteWindows::observeAvailability()
{
    if (!m_services.events)
        return;
    // Delivered on the main thread; the connection ends with this object.
    QObject::connect(m_services.events, &SessionEvents::changed, this,
                     [this](const ConsoleEvent& event) { handle(event); });
}

// Can run any number of times in one phase. The first three tests close what does not fit, and the
// rest opens at most one window: consent while incoming, the sharing bar while presenting, the
// viewer otherwise. The tests on m_indicator and m_viewer keep a repeated call from opening a
// second copy.
void RemoteWindows::update()
{
    const Phase phase = m_session.phase();
    const bool busy = m_session.busy();
    const bool presenting = m_session.presenting();
    if (phase != Phase::incoming)
        close(m_prompt);
    if (!busy || !presenting || phase == Phase::incoming)
        close(m_indicator);
    if (!busy || presenting)
        close(m_viewer);
    if (!busy)
        return;
    if (phase == Phase::incoming) {
        const Admission answer =
            m_services.hosting.handleIncoming ? m_services.hosting.handleIncoming() : Admission::settled;
        // The other two answers need no window: approved was let in by the controller, and settled
        // leaves nothing to ask.
        if (answer == Admission::needsConsent)
            showConsent();
    } else if (presenting) {
        if (!m_indicator)
            showIndicator();
    } else if (!m_viewer) {
        showViewer();
    }
}

// Takes the member itself, so that it can be emptied before the window closes. A nested call
// during closing then finds null and returns.
void RemoteWindows::close(QPointer<QWidget>& window)
{
    if (!window)
        return;
    QWidget* closing = window;
    window = nullptr;
    // The close handler goes first, so a close from here never ends the session.
    if (m_closeWatch && m_closeWatch->parent() == closing)
        delete m_closeWatch.data();
    closing->close();
    // Deleted later and not at once, as the call may come from a handler of a widget inside this
    // very window.
    closing->deleteLater();
}

bool RemoteWindows::canControl() const
{
    // Three things must hold: the host's availability allows control, input may be driven, and
    // events may be posted. The sign-in screen stands in for the second only. A function left
    // unset counts as no.
    if (!molvik::canControl(m_session.hostAvailability()))
        return false;
    const bool driveInput = m_services.signInScreen || (m_services.inputTrusted && m_services.inputTrusted());
    return driveInput && m_services.mayPostEvents && m_services.mayPostEvents();
}

void RemoteWindows::showConsent()
{
    // Another run of the handler in the same request replaces the panel
    // rather than stacking a second one.
    close(m_prompt);
    const QString stored = m_services.defaults->string(QLatin1String(kSharedDisplayKey)).value_or(QString());
    const QString label = m_services.display.label ? m_services.display.label(stored)
                                                   : QStringLiteral("Main display");
    auto* panel = new MovablePanel(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel->setObjectName(QStringLiteral("consentPanel"));
    panel->setWindowTitle(QStringLiteral("Molvik Remote"));
    look::applyDark(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // canControl() is read once, as the panel is built, so what the panel offers does not follow
    // later changes while it is open.
    layout->addWidget(new BrowserGuestConsent(m_session, canControl(), label, panel));
    floatOnEveryWorkspace(panel);
    m_prompt = panel;
    // The size must be settled before showCentred() halves it.
    panel->adjustSize();
    showCentred(panel);
}

QRect RemoteWindows::reframed(const QRect& frame, QSize content, std::optional<QRect> screen)
{
    // An empty size or an unchanged one leaves the frame alone, which also ends the resize round
    // started by SharingPanel.
    if (content.width() <= 0 || content.height() <= 0 || content == frame.size())
        return frame;
    // Example: a frame at x 100, 200 wide, has its centre at 200; content 300 wide moves x to 200
    // - 150 = 50. Half pixels round down, so 0.5 becomes 0.
    const int w = content.width();
    const int h = content.height();
    // Integer pixels: the centre is left + width / 2 on the same grid.
    int x = int(std::floor(frame.x() + frame.width() / 2.0 - w / 2.0));
    // The right edge is held first and the left edge second, so the left one wins when the content
    // is too wide. With 1200 px on a screen from 0 to 1000, x becomes -200 and then 0.
    if (screen) {
        x = std::min(x, screen->x() + screen->width() - w);
        x = std::max(x, screen->x());
    }
    // Qt's y grows downwards: the top edge stays where it is.
    return QRect(x, frame.y(), w, h);
}

QPoint RemoteWindows::sharingPlacement(QSize panel, const QRect& available)
{
    // Example: an area starting at 0, 25 and 1440 wide puts a 300 px bar at x 720 - 150 = 570 and
    // y 33.
    return QPoint(available.x() + available.width() / 2 - panel.width() / 2, available.y() + 8);
}

void RemoteWindows::showIndicator()
{
    auto* panel = new SharingPanel(m_session);
    floatOnEveryWorkspace(panel);
    m_indicator = panel;
    // Sized and placed before contentResized is set, so this first resize does not run through
    // reframed().
    panel->resize(panel->sizeHint());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        panel->move(sharingPlacement(panel->size(), screen->availableGeometry()));
    QPointer<QWidget> guard(panel);
    panel->contentResized = [guard](QSize size) {
        if (!guard)
            return;
        std::optional<QRect> area;
        // The screen the bar is on now, as the user may have dragged it off the primary one.
        if (QScreen* screen = guard->screen())
            area = screen->availableGeometry();
        const QRect next = reframed(guard->geometry(), size, area);
        if (next != guard->geometry())
            guard->setGeometry(next);
    };
    panel->show();
}

void RemoteWindows::showViewer()
{
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("viewerWindow"));
    // Named once, as the window opens.
    window->setWindowTitle(displayText(m_session.peerName()) + QStringLiteral(" — Molvik Remote"));
    look::applyDark(window);
    window->setMinimumSize(480, 290);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The full-screen function lives inside a child of this window, so it holds a guarded pointer
    // and does nothing once the window is gone.
    QPointer<QWidget> held(window);
    UserDefaults& defaults = *m_services.defaults;
    layout->addWidget(new RemoteDesktop(m_session, defaults, m_services.clock, [held] {
        if (!held)
            return;
        if (held->isFullScreen())
            held->showNormal();
        else
            held->showFullScreen();
    }));
    m_viewer = window;
    // Set after m_viewer, because viewerClosed() ignores any window that is not the current
    // viewer.
    m_closeWatch = new CloseWatch(window, [this, window] { viewerClosed(window); });
    window->installEventFilter(m_closeWatch);
    window->resize(1040, 690);
    showCentred(window);
}

void RemoteWindows::viewerClosed(QWidget* window)
{
    if (window != m_viewer)
        return;
    // Cleared before the session ends, so that an update() set off by end() finds no viewer and
    // does not close this window a second time.
    m_viewer = nullptr;
    window->deleteLater();
    m_session.end(std::nullopt);
}

void RemoteWindows::handle(const ConsoleEvent& event)
{
    // The voice stops before the viewer is parked and before the hosting side hears of the event.
    if (event.kind == ConsoleEvent::Kind::suspend)
        m_session.voice().stop();
    // Only the viewing side of a running session has a connection to park; a presenting computer
    // passes false here.
    const bool viewing = m_session.busy() && !m_session.presenting();
    RemoteSession* session = &m_session;
    const std::function<bool()> ready = m_services.hosting.consoleReady;
    ConsoleSleep sleep = m_services.clock ? continuousSleep(*m_services.clock) : ConsoleSleep(noWait);
    // m_viewerReturn decides between parking, returning and waiting; the lambdas give it the
    // means. ready answers false when no consoleReady was supplied.
    m_viewerRetry = m_viewerReturn.receive(
        event, viewing, [session] { session->backgroundViewer(); }, [session] { session->foregroundViewer(); },
        [ready] { return ready && ready(); }, std::move(sleep));
    if (m_services.hosting.consoleChanged)
        m_services.hosting.consoleChanged(event);
}

} // namespace molvik
