/*
 * Builds the application's parts in a fixed order at launch and afterwards turns menu choices,
 * window and screen events, notices and links into calls on the central model. Launch leaves the
 * tools' monitors for last; from then on updateTools() switches them and updateStage() brings the
 * panels and the tray icon in line with the model. A quit chosen by the user passes
 * applicationShouldTerminate(), which may refuse it. One from the platform's termination requests
 * passes terminationRequested(), which waits a bounded time for saves. Both end in terminate(),
 * which runs once.
 */
#include "app/AppDelegate.h"

#include "app/AfterFirstWindow.h"
#include "app/Brand.h"
#include "app/CaptureShortcuts.h"
#include "app/CountdownIndicator.h"
#include "app/Dashboard.h"
#include "app/MenuBarIcon.h"
#include "app/WorkshopBackend.h"
#include "edit/NarrationExcerpts.h"
#include "platform/Palette.h"
#include "app/Studio.h"
#include "account/QuenvarlinApp.h"
#include "account/QuenvarlinID.h"
#include "platform/Symbols.h"
#include "capture/CameraPreview.h"
#include "capture/CaptureEngine.h"
#include "app/RecorderHost.h"
#include "capture/PresenterCapture.h"
#include "capture/RecorderPanel.h"
#include "health/activity/ActivityQuitConfirmation.h"
#include "health/MacDisk.h"
#include "health/activity/MacHeat.h"
#include "health/activity/MacHeatWatch.h"
#include "health/MacStatusModel.h"
#include "health/storage/SpaceMap.h"
#include "library/Library.h"
#include "meetings/MeetingCenter.h"
#include "meetings/MeetingSession.h"
#include "meetings/MeetingStore.h"
#include "meetings/MeetingSignals.h"
#include "meetings/MeetingViews.h"
#include "platform/ActivationPolicy.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/Memory.h"
#include "platform/Notifications.h"
#include "platform/MolvikStorage.h"
#include "platform/Termination.h"
#include "platform/TrayHost.h"
#include "platform/UserDefaults.h"
#include "remote/mac/signin/LoginWindowHelper.h"
#include "remote/mac/signin/LoginWindowSetup.h"
#include "remote/mac/host/MacRemoteHosting.h"
#include "remote/mac/RemoteAccess.h"
#include "remote/mac/host/RemoteHost.h"
#include "remote/mac/host/VirtualMicPlayback.h"
#include "remote/mac/RemoteViews.h"
#include "remote/protocol/RemoteMac.h"
#include "remote/protocol/RemoteSession.h"
#include "setup/PermissionGuide.h"
#include "setup/PermissionPanel.h"
#include "setup/linux/PermissionProbes.h"
#include "platform/HoldKey.h"
#include "platform/ReducedMotion.h"
#include "voice/Dictation.h"
#include "voice/DictationTarget.h"
#include "voice/Insertion.h"
#include "voice/DictationPanel.h"
#include "voice/LocalWhisper.h"
#include "voice/VoicePreferences.h"
#include "voice/VoiceWorkspace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace molvik {

namespace {

const QString kSetupCompleteKey = QStringLiteral("molvik.setupComplete.v1");
// Notices are told apart by identifier: this one means heat, and otherwise the identifier is read
// as the UUID of a clip. See notificationResponse().
const QString kHeatNotice = QStringLiteral("molvik.mac.heat");
const QString kFinishFirst = QStringLiteral("Finish other tasks and close Settings in Molvik before restarting.");
const QString kReopenByHand = QStringLiteral("Quit Molvik, then open it again from Applications.");

// Waits for the old process to end (about 20 seconds at most), then starts
// the application; $1 is the old process, $2 the application.
const QString kRelaunchScript = QStringLiteral("n=0\n"
                                               "while kill -0 \"$1\" 2>/dev/null; do\n"
                                               "    n=$((n+1)); [ \"$n\" -lt 100 ] || exit 1\n"
                                               "    /bin/sleep 0.2\n"
                                               "done\n"
                                               "exec \"$2\"");
const QString kLocalPreviewUnavailable = QStringLiteral("Local preview unavailable · Check Node or port 47831");
constexpr int kStatusMenuWidth = 238;
// A window that never gets its first picture holds the tools' monitors back no longer.
constexpr Duration kToolsStartLimit = std::chrono::seconds(1);

RecordingPhase phaseOf(const Studio::State& state)
{
    switch (state.kind()) {
    case Studio::State::Kind::countdown:
        return RecordingPhase::countdown;
    case Studio::State::Kind::idle:
        return RecordingPhase::idle;
    case Studio::State::Kind::preparing:
        return RecordingPhase::preparing;
    case Studio::State::Kind::recording:
        return RecordingPhase::recording;
    case Studio::State::Kind::saving:
        return RecordingPhase::saving;
    }
    // Reached only by a kind the switch does not list, which then counts as idle.
    return RecordingPhase::idle;
}

// The pages that are in exactly one of the two sets: {notes, library} and {library, dictate} give
// {notes, dictate}. The algorithm needs sorted input, which std::set provides.
std::set<Page> symmetricDifference(const std::set<Page>& a, const std::set<Page>& b)
{
    std::set<Page> out;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

// The keys that controls of a window carry themselves.
QList<QKeySequence> controlKeys(const QWidget& window)
{
    QList<QKeySequence> keys;
    // findChildren() goes through the whole tree below the window, so keys of controls deep inside
    // a page count as well. Menu actions keep their keys in QAction, so the keys of the present
    // menu bar are not in the list.
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->shortcut().isEmpty())
            keys << button->shortcut();
    }
    for (const QShortcut* shortcut : window.findChildren<QShortcut*>())
        keys << shortcut->key();
    return keys;
}

// Renders a plain item list into a Qt menu; the menu holds no state of its own.
// An item whose key a control of the window already carries shows the key
// but takes it only while its menu is open: a window where two owners hold
// one key runs neither.
void render(QMenu& menu, const MenuItems& items, const std::function<void(MenuAction)>& perform, bool icons,
            const QList<QKeySequence>& ownedElsewhere = {})
{
    for (const MenuItem& item : items) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        // The right-hand column carries the subtitle, as menus have no
        // second line.
        const QString text = item.subtitle.isEmpty() ? item.title : item.title + QLatin1Char('\t') + item.subtitle;
        QAction* action = menu.addAction(text);
        action->setEnabled(item.enabled);
        if (!item.key.isEmpty()) {
            const QKeySequence key(item.key, QKeySequence::PortableText);
            action->setShortcut(key);
            if (ownedElsewhere.contains(key))
                action->setShortcutContext(Qt::WidgetShortcut);
        }
        if (icons && !item.symbol.isEmpty()) {
            // The bird picture goes to this one item, and only when it is there and not empty.
            // Otherwise the item falls back to its symbol, and without a known symbol it has no
            // icon.
            if (item.action == MenuAction::openMolvik && Brand::bird() && Brand::bird()->width() > 0)
                action->setIcon(QIcon(QPixmap::fromImage(*Brand::bird())));
            else if (Symbols::has(item.symbol))
                action->setIcon(Symbols::icon(item.symbol, Qt::white));
        }
        if (item.action != MenuAction::none) {
            const MenuAction what = item.action;
            // The callback and the action are copied into the connection, because the item list
            // may be a temporary that is gone by the time of a click. The menu is the context, so
            // the connection ends with it.
            QObject::connect(action, &QAction::triggered, &menu, [perform, what] { perform(what); });
        }
    }
}

} // namespace

// The argument has to match as a whole, at any position; a longer one such as --login-window=1
// starts the normal application.
ProcessRole processRole(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--login-window")) ? ProcessRole::loginWindow : ProcessRole::application;
}

// The order of the tests sets which reason wins. A remote copy comes before a meeting, and a
// meeting before a recording, so a recording during a busy meeting is answered for the meeting.
// Open notes matter only when idle: with notes open and a recording running the answer is still to
// stop the recording. What is left, such as a countdown, a save or a busy library, gets a beep.
QuitAnswer answerQuit(const QuitConditions& c)
{
    if (c.remoteCopyInProgress)
        return QuitAnswer::showWindowAndBeep;
    if (c.meetingBusy)
        return c.meetingTracked ? QuitAnswer::meetingPanel : QuitAnswer::meetingNotes;
    if (c.phase == RecordingPhase::idle && !c.libraryBusy && !c.notes && c.dictationIdle)
        return QuitAnswer::terminate;
    if (c.phase == RecordingPhase::recording)
        return QuitAnswer::stopRecording;
    return QuitAnswer::beep;
}

// A session that is not presenting is left alone in every phase, and a presenting one is ended
// only while it is live or being established.
bool endsRemoteSession(bool presenting, RemoteSession::Phase phase)
{
    return presenting && (phase == RemoteSession::Phase::live || phase == RemoteSession::Phase::establishing);
}

// Stricter than answerQuit(): an open edit, a preview, the settings, a busy account or a running
// permission request each refuse a relaunch, though an ordinary quit does not ask about any of
// them.
bool mayRelaunch(const RelaunchConditions& c)
{
    return c.idle && c.dictationIdle && !c.editing && !c.notes && !c.meetingBusy && !c.previewing &&
           !c.libraryBusy && !c.accountBusy && !c.settings && !c.permissionRequesting;
}

// With sh -c the first argument after the script becomes $0, so a name fills that place and the
// process id and the path arrive as $1 and $2. The script gives up when its counter reaches 100,
// after 99 sleeps of 0.2 seconds, 19.8 in all, and then starts nothing.
RelaunchCommand relaunchCommand(qint64 pid, const QString& application)
{
    return {QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), kRelaunchScript, QStringLiteral("molvik-relaunch"), QString::number(pid),
             application}};
}

// The main window: forwards what the window system tells it to the delegate.
class AppDelegate::MainWindow final : public QMainWindow {
public:
    explicit MainWindow(AppDelegate& delegate)
        : QMainWindow(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                   Qt::WindowMinimizeButtonHint),
          m_delegate(delegate)
    {
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The question comes first, since an accepted event can no longer be taken back.
        // windowWillClose() runs while the window still counts as visible; Qt hides it after this
        // handler returns.
        if (!m_delegate.windowShouldClose()) {
            event->ignore();
            return;
        }
        event->accept();
        m_delegate.windowWillClose();
    }

    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange) {
            // This event also comes for maximising and full screen. Comparing the minimised bit
            // before and after reports only real changes of it, and each one once.
            const bool was = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
            const bool is = isMinimized();
            if (is && !was)
                m_delegate.windowDidMiniaturize();
            else if (was && !is)
                m_delegate.windowDidDeminiaturize();
        }
        QMainWindow::changeEvent(event);
    }

    void showEvent(QShowEvent* event) override
    {
        QMainWindow::showEvent(event);
        // The native window exists from the first show on; its exposure
        // says whether it can be seen (covered, on another desktop, mapped).
        if (QWindow* native = windowHandle(); native && !m_watchingExposure) {
            native->installEventFilter(this);
            m_watchingExposure = true;
        }
    }

    void hideEvent(QHideEvent* event) override
    {
        QMainWindow::hideEvent(event);
        // Covers every way of hiding, among them the model's hideWindow, which does not pass
        // through closeEvent().
        m_delegate.windowDidHide();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only listens: the event goes on to the native window, which still has to paint for it.
        if (event->type() == QEvent::Expose && watched == windowHandle())
            m_delegate.windowDidChangeExposure(windowHandle()->isExposed());
        return QMainWindow::eventFilter(watched, event);
    }

private:
    AppDelegate& m_delegate;
    bool m_watchingExposure = false;
};

// Hooks that arrive empty get a working default here, so the rest of the class calls them without
// a test. Only trace and permissionSource may stay empty, and they are tested where they are used.
// The remote access is made here too, so hosting() can be called before launch. It looks the
// account up at each call, as the shared one may be installed later, and gets null while there is
// none.
AppDelegate::AppDelegate(const Platform& platform, Hooks hooks, QObject* parent)
    : QObject(parent), m_platform(platform), m_hooks(std::move(hooks)), m_remoteAccess(std::make_unique<RemoteAccess>(RemoteAccess::setupFor(
          platform, [] { return QuenvarlinID::sharedInstalled() ? &QuenvarlinID::shared() : nullptr; })))
{
    if (!m_hooks.updatesAvailable)
        m_hooks.updatesAvailable = [] { return false; };
    if (!m_hooks.startUpdater)
        m_hooks.startUpdater = [](bool) {};
    if (!m_hooks.checkForUpdates)
        m_hooks.checkForUpdates = [] {};
    if (!m_hooks.refreshAccount)
        m_hooks.refreshAccount = []() -> QCoro::Task<> { co_return; };
    if (!m_hooks.thermal) {
        const Thermal* sensors = m_platform.thermal;
        // Captures only the sensor pointer, not the delegate. A heat that is unknown leaves the
        // switch and is reported as unknown, never as normal.
        m_hooks.thermal = [sensors] {
            switch (currentHeat(sensors)) {
            case MacHeat::normal: return ThermalState::nominal;
            case MacHeat::warm: return ThermalState::fair;
            case MacHeat::high: return ThermalState::serious;
            case MacHeat::critical: return ThermalState::critical;
            case MacHeat::unknown: break;
            }
            return ThermalState::unknown;
        };
    }
    if (!m_hooks.freeSpace) {
        // Without a startup disk to measure there is no value, rather than a zero that would read
        // as a full disk.
        m_hooks.freeSpace = []() -> std::optional<QString> {
            if (const auto disk = MacDisk::startup())
                return MacDisk::size(disk->available);
            return std::nullopt;
        };
    }
    if (!m_hooks.quit)
        // exit() rather than quit(): quitting asks every window to close
        // first, and a sheet that refuses would keep the process alive.
        m_hooks.quit = [] { QCoreApplication::exit(0); };
    if (!m_hooks.beep)
        m_hooks.beep = [] { QApplication::beep(); };
    if (!m_hooks.accountBusy)
        m_hooks.accountBusy = [] { return QuenvarlinID::sharedInstalled() && QuenvarlinID::shared().busy(); };
    if (!m_hooks.startDetached) {
        m_hooks.startDetached = [](const RelaunchCommand& command) {
            QProcess process;
            process.setProgram(command.program);
            process.setArguments(command.arguments);
            // The helper outlives this process, so its three standard streams go to the null
            // device and hold no terminal or pipe of this one open. The result is false when it
            // could not be started, which relaunchForAccess() reports to the user.
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            return process.startDetached();
        };
    }

    if (m_platform.termination)
        connect(m_platform.termination, &TerminationRequests::requested, this, &AppDelegate::terminationRequested);
    // Where the application object has no GUI, there are no screens or activations to follow and
    // this part is skipped.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationDidBecomeActive();
        });
        // Screens that come, go, trade the primary role or change size.
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            // Watched before the change is passed on, so that later changes in the size of the new
            // screen are heard as well.
            watchScreen(*screen);
            screensChanged();
        });
        connect(app, &QGuiApplication::screenRemoved, this, &AppDelegate::screensChanged);
        connect(app, &QGuiApplication::primaryScreenChanged, this, &AppDelegate::screensChanged);
        // screenAdded is sent only for screens that come later; those already there have to be
        // watched by hand.
        for (QScreen* screen : QGuiApplication::screens())
            watchScreen(*screen);
    }
    if (m_platform.activation) {
        connect(m_platform.activation, &ActivationPolicy::didHide, this, &AppDelegate::applicationDidHide);
        connect(m_platform.activation, &ActivationPolicy::didUnhide, this, &AppDelegate::applicationDidUnhide);
    }
}

AppDelegate::~AppDelegate()
{
    // The refresh loop ends before the library it reads goes away.
    m_libraryUpdates.reset();
    // The shared pointer is taken back only if it still names this delegate's object. Left in
    // place it would point at freed memory, and cleared without the test it could remove one that
    // somebody else has set.
    if (m_voicePreferences && &VoicePreferences::shared() == m_voicePreferences.get())
        VoicePreferences::setShared(nullptr);
    if (m_voiceWorkspace && &VoiceWorkspace::shared() == m_voiceWorkspace.get())
        VoiceWorkspace::setShared(nullptr);
}

// The hosting belongs to m_remoteAccess, which exists from the constructor on, so callers need no
// test for null here, unlike for the model or the window.
MacRemoteHosting& AppDelegate::hosting() const
{
    return m_remoteAccess->hosting();
}

QMainWindow* AppDelegate::window() const
{
    return m_window.get();
}

void AppDelegate::trace(const QString& step) const
{
    if (m_hooks.trace)
        m_hooks.trace(step);
}

// The order of the steps matters. The shared voice settings and the library come before the model,
// the model before the dashboard and the panels that take references to it, and the remote host
// before the remote windows it supplies with services. Hosting is brought in line before the steps
// that read it. Whatever may show the window comes after all callbacks are set.
void AppDelegate::applicationDidFinishLaunching()
{
    // A second call does nothing; otherwise every model, panel and connection would be made twice.
    if (m_launched)
        return;
    m_launched = true;
    QPointer<AppDelegate> self(this);

    // 1. The user defaults, and the voice settings over them, following the
    // signed-in account.
    UserDefaults& defaults = *m_platform.defaults;
    trace(QStringLiteral("defaults"));
    m_voicePreferences = std::make_unique<VoicePreferences>(defaults);
    VoicePreferences::setShared(m_voicePreferences.get());
    if (QuenvarlinID::sharedInstalled())
        m_voicePreferences->follow(QuenvarlinID::shared());
    // The workspace folder's names are indexed again at each launch.
    m_voiceWorkspace = std::make_unique<VoiceWorkspace>(defaults);
    VoiceWorkspace::setShared(m_voiceWorkspace.get());

    // 2-3. The library and the places the storage tools measure.
    m_library = std::make_unique<Library>(Library::Setup::application(m_platform));
    trace(QStringLiteral("library"));
    // The storage tools get their places from the library's own files object, which is why the
    // library has to be there first.
    std::vector<SpaceLocation> locations = SpaceLocation::defaults(m_library->files());
    trace(QStringLiteral("spaceLocations"));

    // The dictation hold key the user chose.
    if (const std::optional<QString> key = defaults.string(kHoldKeyDefault))
        if (const std::optional<HoldKey> chosen = holdKeyNamed(*key))
            setCurrentHoldKey(*chosen);

    // Where dictation finds its speech helper, model and live recogniser.
    LocalWhisper::setPlaces(LocalWhisper::placesFor(m_platform.folders, m_platform.speech));
    // The workshop's narration excerpts hear scenes with the same ones.
    NarrationContext::setEngines({m_platform.speech, m_platform.clock, {}});

    // 4. The central model, which makes the other tools' models.
    // No guide is handed in unless the statuses come from elsewhere than the
    // system's probes, so the model makes its own as it always does.
    std::unique_ptr<PermissionGuide> guide;
    if (m_hooks.permissionSource)
        guide = std::make_unique<PermissionGuide>(m_hooks.permissionSource(), defaults, *m_platform.clock);
    // The services are handed over as plain pointers and may be null where the platform lacks one;
    // this class tests them itself before it uses them directly.
    ActivitySystem activity;
    activity.notifications = m_platform.notifications;
    activity.processes = m_platform.processes;
    activity.apps = m_platform.desktopApps;
    activity.thermal = m_platform.thermal;
    activity.files = m_platform.fileManager;
    // The meeting centre samples this session's call signals while Notes is on;
    // its notes live in the data home's meetings folder.
    MeetingSessionParts meetingParts;
    meetingParts.transcription = MeetingTranscription::onDevice(m_platform.speech, *m_platform.clock);
    auto meetingSession = std::make_shared<MeetingSession>(
        MeetingStore(MolvikStorage::meetings(m_platform.folders.applicationSupport)),
        MeetingRecorder::factory(m_platform), *m_platform.clock, defaults, std::move(meetingParts));
    auto meetings = std::make_unique<MeetingCenter>(defaults, *m_platform.clock, std::move(meetingSession), nullptr,
                                                    std::make_shared<MeetingSignals>(m_platform.audioStreams, m_platform.processes,
                                                                                     m_platform.windowTitles));
    // The locations, the guide and the meeting centre are moved in here, so these locals are spent
    // afterwards. Code further down reaches the guide through access() and the meetings through
    // meetings().
    m_studio = std::make_unique<Studio>(*m_library, std::move(locations), defaults, *m_platform.clock,
                                        std::move(guide),
                                        std::make_unique<CameraPreview>(CameraPreview::feedMaker(m_platform.camera)),
                                        std::move(meetings), Studio::ScreenSource{}, activity,
                                        DictationDevices{nullptr, m_platform.audioInput, m_platform.audioOutput,
                                                         m_platform.holdKey});
    m_studio->voice().speech = m_platform.speech;
    m_studio->languageModel = m_platform.languageModel;
    // Hold-key takes go into the focused field of the frontmost other
    // application, read through the accessibility service.
    useFocusedFields(m_studio->voice(), m_platform);
    useWorkspaceFiles(m_studio->voice());
    CaptureSystem capture{m_platform.screen, m_platform.systemSound, m_platform.audioInput, {}, {}};
    capture.isolation = m_platform.voiceIsolation;
    capture.speaker = m_platform.audioOutput;
    capture.camera = m_platform.camera;
    capture.cameraSpot = [](const CaptureDisplay& display) { return RecorderLayout::spotFor(display); };
    capture.presenter = [](CameraSession& session, const QString& output) {
        return std::make_shared<PresenterCapture>(session, output);
    };
    m_studio->useCapture(std::move(capture));
    // Before anything can record: what a crash cut short becomes a clip.
    m_studio->recoverCaptures();
    (void)m_studio->meetings().session().recoverTakes();
    removeWorkshopLeftovers(m_studio->library().files());
    Studio* studio = m_studio.get();
    m_studio->setShortcuts(
        std::make_unique<CaptureShortcuts>(m_platform.globalKeys, [studio](bool movie) { studio->performShortcut(movie); }));
    // Needs both the process table and the desktop's applications. The pointers are copied into
    // locals so that the stored client does not depend on the delegate, but the platform's
    // services have to outlive it.
    if (m_platform.processes && m_platform.desktopApps) {
        ProcessTable* processes = m_platform.processes;
        DesktopApps* apps = m_platform.desktopApps;
        Clock* clock = m_platform.clock;
        ActivityQuitConfirmation::setLiveClient(
            [processes, apps, clock] { return ActivityQuitClient::live(*processes, *apps, *clock); });
    }
    trace(QStringLiteral("studio"));

    // 5. The model's window and stage callbacks; each holds the delegate weakly.
    const auto weakly = [self](void (AppDelegate::*method)()) {
        // Turns a method into a callback that does nothing once the delegate is gone. The model
        // may keep such a callback longer than the delegate lives.
        return [self, method] {
            if (self)
                (self.data()->*method)();
        };
    };
    m_studio->resizeDashboard = weakly(&AppDelegate::resizeDashboard);
    m_studio->showWindow = weakly(&AppDelegate::show);
    // Hides rather than closes, so closeEvent() and its question do not run. The hide event still
    // reports through windowDidHide() that the window is no longer visible.
    m_studio->hideWindow = [self] {
        if (self && self->m_window)
            self->m_window->hide();
    };
    m_studio->closeMeetingDashboard = weakly(&AppDelegate::closeMeetingDashboard);
    m_studio->stageChanged = weakly(&AppDelegate::updateStage);
    trace(QStringLiteral("studioCallbacks"));

    // 6. Always dark.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        applyDarkAppearance(*app);
    trace(QStringLiteral("darkAppearance"));

    // 7-8. The main window around the dashboard; not shown yet.
    auto* dashboard = new Dashboard(*m_studio, *m_library, m_studio->voice(), nullptr, &m_remoteAccess->session(),
                                    m_platform.loginItems);
    dashboard->notesServices.clipboard = m_platform.clipboard;
    dashboard->notesServices.files = m_platform.fileManager;
    dashboard->remoteAccess = m_remoteAccess.get();
    // Read at each call, so a later change of the setting takes effect without building the
    // dashboard again.
    dashboard->notesServices.useModel = [] { return VoicePreferences::shared().useModel(); };
    {
        ThisMacSetup::Services& thisMac = dashboard->thisMacServices;
        thisMac.defaults = m_platform.defaults;
        thisMac.clipboard = m_platform.clipboard;
        thisMac.screen = m_platform.screen;
        const probes::Environment desktop = probes::Environment::fromProcess();
        thisMac.sharingSettings = probes::sharingSettingsCommand(desktop);
        thisMac.startupSettings = probes::startupSettingsCommand(desktop);
        thisMac.launch = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
        // A new microphone choice ends the voice playing into the old one.
        thisMac.microphone.stopVoice = [this] { m_remoteAccess->session().voice().stop(); };
        // The sound server's virtual microphones, through the host made below.
        thisMac.microphone.devices = [this] {
            std::vector<hostsetup::MicDevice> devices;
            // Before the remote host is made, or when it has no virtual microphones, the list is
            // simply empty. The host is looked up at each call, so the dashboard can be built
            // before it.
            if (VirtualMicrophones* mics = m_remoteHost ? m_remoteHost->microphones() : nullptr)
                for (const RemoteMicrophoneOutput::Device& d : mics->devices())
                    devices.push_back({d.id, d.name});
            return devices;
        };
        thisMac.microphone.defaultInputUID = [this] {
            VirtualMicrophones* mics = m_remoteHost ? m_remoteHost->microphones() : nullptr;
            return mics ? mics->defaultInputUID() : std::nullopt;
        };
        // The sign-in-screen section, where this computer's greeter can host.
        thisMac.signInScreen = [this](QWidget* parent) -> QWidget* {
            // Made when the section is first asked for and kept for the next time. The widget
            // returned below works on this object by reference, so it has to be a member and not a
            // local.
            if (!m_loginWindow)
                m_loginWindow = std::make_unique<LoginWindowHelper>(LoginWindowHelper::application(
                    m_platform.resources, m_platform.defaults, m_remoteAccess.get()));
            // A null widget tells the dashboard that there is no such section to show here.
            if (!m_loginWindow->supported())
                return nullptr;
            return new LoginWindowSetup(*m_loginWindow, *m_platform.clock, parent);
        };
    }
    trace(QStringLiteral("dashboard"));
    m_window = std::make_unique<MainWindow>(*this);
    m_window->setWindowTitle(QStringLiteral("Molvik"));
    m_window->setPalette(darkPalette());
    m_window->setAutoFillBackground(true);
    // The window takes ownership of the dashboard with this call; until then nothing would delete
    // it.
    m_window->setCentralWidget(dashboard);
    dashboard->setFixedSize(m_studio->dashboardSize());
    // Not resizable: the window is always as large as its content.
    m_window->layout()->setSizeConstraint(QLayout::SetFixedSize);
    m_window->adjustSize();
    // Centred in the area left free by panels and docks. Without a primary screen the place is
    // left to the window system.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    trace(QStringLiteral("window"));

    // 9. The software updater.
    m_hooks.startUpdater(true);
    trace(QStringLiteral("updater"));

    // 10. The main menu.
    installMainMenu();
    trace(QStringLiteral("mainMenu"));

    // 11-12. The tray icon, opened by either button; its first image. A
    // desktop whose tray starts later gets the icon then: one made before
    // would go nowhere.
    const bool trayAvailable = !m_platform.tray || m_platform.tray->available();
    // Without a tray host to ask, the tray counts as present. If it is missing, this step leaves
    // the window without an icon for now, and step 28 shows the window so that the application can
    // be reached.
    if (trayAvailable)
        makeStatusItem();
    else
        connect(m_platform.tray, &TrayHost::appeared, this, &AppDelegate::makeStatusItem, Qt::UniqueConnection);
    trace(QStringLiteral("statusItem"));
    // The recorder, the meeting panel and the dictation panel do not exist yet; updateStage()
    // tests each of them, so this first call mainly sets the tray icon.
    updateStage();
    trace(QStringLiteral("stage"));

    // 13-19. The remote windows and the floating panels.
    m_remoteHost = std::make_unique<RemoteHost>(*m_remoteAccess, m_platform);
    RemoteWindows::Services windowServices = m_remoteHost->windowServices();
    // The remote host fills in its own services; this one is added before the whole set is moved
    // into the windows.
    windowServices.desktopApps = m_platform.desktopApps;
    m_remoteWindows = std::make_unique<RemoteWindows>(m_remoteAccess->session(), std::move(windowServices));
    trace(QStringLiteral("remoteWindows"));
    RecorderPanel::Host recorder = recorderHost(*m_studio);
    ReducedMotion* motion = m_platform.reducedMotion;
    // The setting is asked each time it is needed, so a change while the application runs is
    // followed. Where the platform cannot tell, each panel keeps its own default.
    if (motion)
        recorder.reduceMotion = [motion] { return motion->reduced(); };
    m_recorder = std::make_unique<RecorderPanel>(std::move(recorder), *m_platform.clock);
    trace(QStringLiteral("recorderPanel"));
    MeetingPanel::Options meetingPanel{Brand::bird(), {}, {}};
    if (motion)
        meetingPanel.reduceMotion = [motion] { return motion->reduced(); };
    m_meetingPanel = std::make_unique<MeetingPanel>(m_studio->meetings(), *m_platform.clock, std::move(meetingPanel));
    trace(QStringLiteral("meetingPanel"));
    m_voicePanel = std::make_unique<DictationPanel>(
        m_studio->voice(), *m_platform.clock,
        [self](bool visible) {
            if (!self || !self->m_studio)
                return;
            // Its change action also hides a busy invite and syncs the space work.
            self->m_studio->setDictationPanelVisible(visible);
            // After the model has been told, since updateStage() reads the panel's visibility from
            // it for the tray icon.
            self->updateStage();
        },
        Brand::bird());
    if (motion)
        m_voicePanel->reduceMotion = [motion] { return motion->reduced(); };
    trace(QStringLiteral("dictationPanel"));
    m_studio->voice().hud = [self](bool show) {
        if (!self)
            return;
        if (self->m_voicePanel)
            self->m_voicePanel->update(show);
        // The dictation phase has changed by now as well, and the tray icon depends on it even
        // when no panel exists.
        self->updateStage();
    };
    trace(QStringLiteral("dictationHud"));
    // The permission panel is built when the guide first presents it: most
    // launches never show it.
    // The panel then replaces this hook with its own.
    m_studio->access().present = [self] {
        if (!self || !self->m_studio || self->m_permissionPanel)
            return;
        self->m_permissionPanel = std::make_unique<PermissionPanel>(self->m_studio->access());
        self->m_permissionPanel->present();
    };
    trace(QStringLiteral("permissionPanel"));
    m_studio->access().relaunch = weakly(&AppDelegate::relaunchForAccess);
    trace(QStringLiteral("relaunch"));

    // 20. Responses to the application's notices.
    if (m_platform.notifications)
        connect(m_platform.notifications, &Notifications::responded, this, &AppDelegate::notificationResponse,
                Qt::UniqueConnection);
    trace(QStringLiteral("notifications"));

    // 21-22. Tool and role changes.
    m_studio->toolsChanged = [self](const PageSet& previous) {
        if (!self)
            return;
        // An ordinary change once the monitors run: only the tools that differ from the previous
        // set are switched.
        if (self->m_toolsStarted) {
            self->updateTools(previous);
            return;
        }
        // A change before the monitors came on: they come on for the tools
        // as they are now.
        self->installMainMenu();
        self->startTools();
    };
    trace(QStringLiteral("toolsChanged"));
    m_studio->remoteRolesChanged = [self] {
        if (!self)
            return;
        self->syncHosting();
        // The menu depends on the control role, so a change of roles needs a new one even when the
        // set of tools stays the same.
        self->installMainMenu();
    };
    trace(QStringLiteral("remoteRolesChanged"));

    // 23. Hosting follows the enabled tools at once: the steps below read it.
    // Their monitors come on last (below).
    syncHosting();

    // 24. First run?
    const bool setupComplete = m_studio->preferences().boolean(kSetupCompleteKey).value_or(false);
    const std::optional<SetupSession> pending = m_studio->access().history().pending();
    // A waiting link or an unfinished permission setup means the user came for something definite,
    // so neither is covered by the tool choice. This has to be worked out before step 26, which
    // empties m_pendingRemote.
    const bool firstRun = !setupComplete && !m_pendingRemote && !pending;
    trace(QStringLiteral("setupComplete"));

    // 25. A pending permission setup for remote hosting resumes.
    if (pending && pending->goal == SetupGoal::remote && !m_pendingRemote) {
        // Skipped when a link waits, because the link decides what the window shows.
        m_studio->restorePermissions();
        trace(QStringLiteral("restorePermissions"));
    }

    // 26. A link that came before launch had finished.
    if (m_pendingRemote) {
        // The member is emptied before the request is used, so it cannot be reviewed twice. Links
        // that come from now on go straight to reviewRemote(), as the model exists.
        const RemoteRequest request = *std::exchange(m_pendingRemote, std::nullopt);
        reviewRemote(request);
        trace(QStringLiteral("reviewRemote"));
    }

    // 27. The account, in the background; its result is not used.
    startAccountRefresh();
    trace(QStringLiteral("accountRefresh"));

    // 28. The first-run tool choice, or the permission setup of a host.
    if (firstRun && m_studio->canChooseTools()) {
        // The flag tells this choice apart from the one opened from the menu, where chooseTools()
        // clears it.
        m_studio->setFirstRun(true);
        show();
        m_studio->setChoosingTools(true);
        trace(QStringLiteral("chooseTools"));
    } else if (m_studio->hostsThisMac() && hosting().choice() != MacRemoteHosting::Choice::off &&
               !m_studio->access().permits(MacPermission::screen) && !pending) {
        // This computer is meant to host but may not read its screen yet, so the remote page opens
        // with the permission setup. Any pending setup, whatever its goal, keeps this branch from
        // opening another.
        show();
        m_studio->setPage(Page::remote);
        m_studio->showPermissions();
        trace(QStringLiteral("hostPermissions"));
    } else if (!trayAvailable && !m_window->isVisible()) {
        // Without a tray the window is the only way in.
        show();
        trace(QStringLiteral("noTray"));
    }

    // 29. The monitors of every enabled tool: key grabs, the local player,
    // the watches. The window's first picture needs none of them, so a start
    // that shows the window begins them once that picture is up.
    if (m_window->isVisible())
        m_toolsStart = std::make_unique<AfterFirstWindow>(*m_platform.clock, kToolsStartLimit, [self] {
            // A tool change can start the tools before this task comes. startTools() then finds
            // its flag set and does nothing.
            if (self)
                self->startTools();
        });
    else
        startTools();

    // Settings that cannot be kept are said once, as the library's alert;
    // last, so that no other launch step's alert covers it.
    const auto unsaved = [library = m_library.get()](const QString& reason) {
        library->setIssue(QStringLiteral("Your settings can't be saved: %1").arg(reason));
    };
    connect(&defaults, &UserDefaults::writeFailed, m_library.get(), unsaved);
    // A write that failed earlier in the launch sent its signal before the connection above
    // existed, so that failure is read from the stored state and passed on by hand.
    if (defaults.writeFailure())
        unsaved(*defaults.writeFailure());
}

// Called at launch or when the desktop's tray appears later. The test for an existing icon makes a
// repeated appearance harmless.
void AppDelegate::makeStatusItem()
{
    if (m_status)
        return;
    m_status = new QSystemTrayIcon(this);
    connect(m_status, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click and the context click open the menu; double and middle clicks are
        // ignored.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            statusClick();
    });
    // The image is set before show(), so the icon does not appear empty. Until now
    // applyStatusIcon() returned early without noting a shown image, so this call does apply one.
    if (m_studio)
        applyStatusIcon();
    m_status->show();
}

// Builds a whole new bar from the present state. It does not follow the state by itself: whoever
// changes the tools or the roles has to call it, while the tray menu is made afresh at each click.
void AppDelegate::installMainMenu()
{
    if (!m_window)
        return;
    auto* bar = new QMenuBar;
    // Collected anew each time, since the controls in the window change with the tools. render()
    // needs the list to keep a key from having two owners.
    const QList<QKeySequence> owned = controlKeys(*m_window);
    for (const MenuSection& section : applicationMenu(mainMenuState())) {
        QMenu* menu = bar->addMenu(section.title);
        render(*menu, section.items, [this](MenuAction action) { perform(action); }, false, owned);
    }
    m_window->setMenuBar(bar); // replaces and deletes the previous bar
}

// Before the model exists every tool counts as enabled, so the menu is complete rather than empty.
MainMenuState AppDelegate::mainMenuState() const
{
    MainMenuState state;
    state.updatesAvailable = m_hooks.updatesAvailable();
    if (m_studio) {
        state.tools = m_studio->tools();
        state.controlRole = m_studio->remoteRoles().count(RemoteRole::control) > 0;
    } else {
        state.tools = toolSet::all();
    }
    return state;
}

// A snapshot taken at the click; the menu does not change while it is open. Without a model it
// holds only the version, the update flag and the full set of tools, and the rest keeps its
// defaults.
StatusMenuState AppDelegate::statusMenuState() const
{
    StatusMenuState state;
    state.updatesAvailable = m_hooks.updatesAvailable();
    const QString version = QCoreApplication::applicationVersion();
    // With no version set the field stays empty, so the menu can leave the line out instead of
    // showing a blank one.
    if (!version.isEmpty())
        state.buildVersion = version;
    if (!m_studio) {
        state.tools = toolSet::all();
        return state;
    }
    state.phase = phaseOf(m_studio->state());
    state.tools = m_studio->tools();
    state.controlRole = m_studio->remoteRoles().count(RemoteRole::control) > 0;

    const RemoteSession& session = m_remoteAccess->session();
    state.remoteHosting = session.hosting();
    state.remotePresenting = session.presenting();
    state.hostingChoiceSaved = hosting().choice() == MacRemoteHosting::Choice::saved;

    const MeetingCenter& meetings = m_studio->meetings();
    const MeetingSession& meeting = meetings.session();
    state.trackingMeeting = meetings.trackingRecording();
    state.meetingClockStarted = meeting.clock().started.has_value();
    state.meetingPaused = meeting.clock().paused();
    state.meetingActivity = meeting.activity();

    const Dictation& voice = m_studio->voice();
    state.fnRecovery = voice.fnRecovery().has_value();
    state.dictationIdle = voice.phase() == Dictation::Phase::idle;

    // Heat and free space are asked for only when their tool is on, as each question goes to the
    // sensors or the disk while the user waits for the menu.
    if (state.tools.count(Page::activity))
        state.thermal = m_hooks.thermal();
    if (state.tools.count(Page::storage))
        state.freeSpace = m_hooks.freeSpace();
    return state;
}

// Each click builds a new menu, and the assignment deletes the one before. The menu has to be a
// member because popup() returns at once and a local would vanish while it is open.
void AppDelegate::statusClick()
{
    if (!m_status)
        return;
    m_statusMenu = std::make_unique<QMenu>();
    m_statusMenu->setTitle(QStringLiteral("Molvik"));
    m_statusMenu->setPalette(darkPalette());
    m_statusMenu->setMinimumWidth(kStatusMenuWidth);
    render(*m_statusMenu, statusMenu(statusMenuState()), [this](MenuAction action) { perform(action); }, true);

    const QRect button = m_status->geometry();
    QPoint anchor = QCursor::pos();
    // Some desktops do not report where the icon is; the menu then opens at the pointer.
    if (button.isValid()) {
        const bool rightToLeft = QGuiApplication::layoutDirection() == Qt::RightToLeft;
        // QRect's right() and bottom() are the last pixels inside. An icon of 24 by 24 at (1000,
        // 0) has its bottom at 23, so the menu starts at y 25, and at x 1000, or at 1023 where
        // text runs from right to left.
        anchor = QPoint(rightToLeft ? button.right() : button.left(), button.bottom() + 2);
    }
    m_statusMenu->popup(anchor);
}

// Both menus end up here. A menu shows what held when it was built, so the handlers that open
// pages, controls or settings test the state once more before they act.
void AppDelegate::perform(MenuAction action)
{
    switch (action) {
    case MenuAction::none:
        return;
    case MenuAction::openMolvik:
        return openMolvik();
    case MenuAction::show:
        return show();
    case MenuAction::showControls:
        return showControls();
    case MenuAction::openNotes:
        return openNotes();
    case MenuAction::toggleMeetingPause:
        return toggleMeetingPause();
    case MenuAction::finishMeeting:
        return finishMeeting();
    case MenuAction::openDictate:
        return openPage(Page::dictate);
    case MenuAction::copyFnRecovery:
        return copyFnRecovery();
    case MenuAction::openLibrary:
        return openPage(Page::library);
    case MenuAction::endRemoteSession:
        return endRemoteSession();
    case MenuAction::disableRemoteAccess:
        return disableRemoteAccess();
    case MenuAction::openRemote:
        return openPage(Page::remote);
    case MenuAction::chooseTools:
        return chooseTools();
    case MenuAction::settings:
        return settings();
    case MenuAction::permissions:
        return permissions();
    case MenuAction::record:
        return record();
    case MenuAction::grab:
        return grab();
    case MenuAction::stop:
        return stop();
    case MenuAction::openActivity:
        return openPage(Page::activity);
    case MenuAction::openStorage:
        return openPage(Page::storage);
    case MenuAction::cancelCountdown:
        return cancelCountdown();
    case MenuAction::checkForUpdates:
        return m_hooks.checkForUpdates();
    case MenuAction::quit:
        return requestQuit();
    case MenuAction::about:
        QMessageBox::about(m_window.get(), QStringLiteral("About Molvik"), QStringLiteral("Molvik"));
        return;
    case MenuAction::hide:
        if (m_platform.activation)
            m_platform.activation->hide();
        return;
    case MenuAction::undo:
    case MenuAction::redo:
    case MenuAction::cut:
    case MenuAction::copy:
    case MenuAction::paste:
    case MenuAction::selectAll: {
        // Edits go to the focused widget, as to a first responder.
        static const std::map<MenuAction, const char*> editSlots{
            {MenuAction::undo, "undo"}, {MenuAction::redo, "redo"},   {MenuAction::cut, "cut"},
            {MenuAction::copy, "copy"}, {MenuAction::paste, "paste"}, {MenuAction::selectAll, "selectAll"},
        };
        // The slot is looked up by name at run time. Text fields have these slots; a focused
        // widget without them makes the call fail and nothing changes. The map lists the same six
        // actions as the case labels, so at() always finds its entry.
        if (QWidget* focus = QApplication::focusWidget())
            QMetaObject::invokeMethod(focus, editSlots.at(action));
        return;
    }
    case MenuAction::close:
        // Acts on the window in front, which may be a dialog or a panel rather than the main
        // window. Closing the main one still goes through its question.
        if (QWidget* active = QApplication::activeWindow())
            active->close();
        return;
    case MenuAction::minimize:
        if (QWidget* active = QApplication::activeWindow())
            active->showMinimized();
        return;
    }
}

// --- Tools and stage ---

void AppDelegate::updateTools(const std::set<Page>& previous)
{
    if (!m_studio)
        return;
    const PageSet current = m_studio->tools();
    // An empty previous set marks the first start of the monitors. The menu for the present tools
    // was already built by then, at launch or in toolsChanged.
    if (!previous.empty())
        installMainMenu();
    // Only these pages are touched below. From {notes, library} to {library, dictate} notes is
    // shut down, dictation is started and the running library loop is left alone. From an empty
    // set every enabled tool counts as changed and starts.
    const std::set<Page> changed = symmetricDifference(previous, current);
    const auto on = [&](Page page) { return current.count(page) > 0; };

    syncHosting();

    if (changed.count(Page::notes)) {
        if (on(Page::notes))
            m_studio->meetings().monitor();
        else
            m_studio->meetings().shutdown();
        trace(on(Page::notes) ? QStringLiteral("notes on") : QStringLiteral("notes off"));
    }
    if (changed.count(Page::activity)) {
        MacHeatWatch& watch = m_studio->macStatus().watch();
        // The heat is watched even while the page is closed, since its notices have to come then
        // too.
        if (on(Page::activity))
            watch.start();
        else
            watch.stop();
        trace(on(Page::activity) ? QStringLiteral("activity on") : QStringLiteral("activity off"));
    }
    if (changed.count(Page::dictate)) {
        if (on(Page::dictate))
            m_studio->voice().installMonitors();
        else
            m_studio->voice().removeMonitors(true);
        trace(on(Page::dictate) ? QStringLiteral("dictate on") : QStringLiteral("dictate off"));
    }
    if (changed.count(Page::capture)) {
        // One call for both directions: the model reads its own tools and registers or drops the
        // keys to match.
        m_studio->refreshShortcuts();
        trace(QStringLiteral("capture shortcuts"));
    }
    if (changed.count(Page::library)) {
        m_libraryUpdates.reset(); // cancels the running loop
        if (on(Page::library)) {
            startLibraryRefresh();
        } else {
            // Only after the loop was cancelled above, as a pass still running could make the
            // player ready again.
            m_library->player().close();
        }
        trace(on(Page::library) ? QStringLiteral("library on") : QStringLiteral("library off"));
    }
    // Last, so that the panels and the icon are drawn from the tools as they now run.
    updateStage();
}

// Several paths lead here: the first picture of the window, a tool change before it, or a launch
// without a window. The flag is set before the work, so only the first of them starts the
// monitors.
void AppDelegate::startTools()
{
    if (m_toolsStarted)
        return;
    m_toolsStarted = true;
    updateTools({});
    trace(QStringLiteral("tools"));
}

// The task itself is not kept. The loop runs on its own and ends through its token, so resetting
// m_libraryUpdates is the way to stop it.
void AppDelegate::startLibraryRefresh()
{
    m_libraryUpdates = std::make_unique<CancelSource>();
    libraryRefresh(m_libraryUpdates->token());
}

QCoro::Task<> AppDelegate::libraryRefresh(CancelToken token)
{
    // What the loop needs is taken from the members before its first wait. After each wait it
    // tests the token before it goes on with the library, because the delegate may have been
    // destroyed meanwhile.
    Library& library = *m_library;
    Clock& clock = *m_platform.clock;
    const auto trace = m_hooks.trace;

    while (!token.cancelled()) {
        // Each pass makes the local player ready while anything uses it, so
        // a player that stopped is started again.
        const auto& clips = library.clips();
        // The player is needed when the library shows the local site or when at least one clip
        // links to it. Otherwise the pass leaves the player alone.
        const bool local = library.site() == Library::kLocalSite ||
                           std::any_of(clips.begin(), clips.end(), [](const Clip& clip) {
                               return clip.link && clip.link->site == Library::kLocalSite;
                           });
        if (local) {
            // No client and a thrown error count the same. The message is shown, the refresh below
            // still runs, and the next pass tries the player again 15 seconds later.
            bool failed = false;
            try {
                const auto client = co_await library.api(Library::kLocalSite);
                failed = !client;
                if (token.cancelled())
                    co_return;
                if (!failed)
                    co_await library.prepareTour();
            } catch (...) {
                failed = true;
            }
            // The catch block also leads here, so a failure that came from cancelling puts no
            // message on the screen.
            if (token.cancelled())
                co_return;
            if (failed)
                library.show(kLocalPreviewUnavailable);
        }
        if (trace)
            trace(QStringLiteral("library refresh"));
        co_await library.refresh(false, token);
        if (token.cancelled())
            co_return;
        const bool elapsed = co_await clock.sleep(15s, token);
        // The sleep reports false when it was cut short by the token instead of running its full
        // time.
        if (!elapsed)
            co_return;
    }
}

void AppDelegate::syncHosting()
{
    if (!m_studio)
        return;
    const bool hosts = m_studio->hostsThisMac();
    // Called from many places, so it acts only when the answer differs from the last one.
    if (hosts == m_hostingTool)
        return;
    m_hostingTool = hosts;
    MacRemoteHosting& hosting = this->hosting();
    // Turning the tool off also turns hosting off, and does so first. Turning the tool on does not
    // enable hosting; that remains a separate choice.
    if (!hosts)
        hosting.setEnabled(false);
    hosting.setToolEnabled(hosts);
    trace(hosts ? QStringLiteral("hosting on") : QStringLiteral("hosting off"));
}

// Brings everything that floats beside the window in line with the model. It may be called after
// any change and at any point of the launch, as each panel is tested before use.
void AppDelegate::updateStage()
{
    if (!m_studio)
        return;
    Studio& studio = *m_studio;
    // The dictation panel gives way as soon as a countdown, a recording or a save is under way.
    if (!studio.state().isIdle() && studio.dictationPanelVisible() && m_voicePanel)
        m_voicePanel->dismiss();
    MeetingCenter& meetings = studio.meetings();
    meetings.hideInviteIfBusy();
    // A meeting result still on display goes away once notes cannot be offered. This comes before
    // refresh() below, so the panel already sees the hidden state.
    if (!studio.canOfferNotes() && meetings.display().kind == MeetingDisplay::Kind::result) {
        meetings.setDisplay(MeetingDisplay::hidden());
        if (meetings.changed)
            meetings.changed();
    }
    if (m_meetingPanel)
        m_meetingPanel->refresh();

    applyStatusIcon();
    if (m_recorder)
        m_recorder->update();
}

void AppDelegate::applyStatusIcon()
{
    if (!m_status)
        return;
    // Callers must make sure that the model exists: makeStatusItem() tests it, and updateStage()
    // returns early without it.
    Studio& studio = *m_studio;
    const MeetingElapsedClock& clock = studio.meetings().session().clock();
    const MenuBarIcon kind = menubar::choose({
        .recording = studio.state().kind() == Studio::State::Kind::recording,
        .meetingClockStarted = clock.started.has_value(),
        .meetingPaused = clock.paused(),
        .dictationPanelVisible = studio.dictationPanelVisible(),
        .dictationIdle = studio.voice().phase() == Dictation::Phase::idle,
    });
    // The stage is updated far more often than the kind of icon changes, so the tray is touched
    // only when there is a new image to show.
    if (m_shownIcon != kind) {
        menubar::apply(kind, *m_status);
        m_shownIcon = kind;
    }
}

void AppDelegate::bringRecorderForward()
{
    if (!m_recorder)
        return;
    // Updated first, so that the question whether there is a panel to raise is answered for the
    // present state.
    m_recorder->update();
    if (m_studio->showsRecorder() && m_recorder->panel())
        m_recorder->panel()->raise();
}

void AppDelegate::show()
{
    if (!m_studio || !m_window)
        return;
    Studio& studio = *m_studio;
    // During a countdown, a recording or a save the main window stays away, and the request brings
    // the recorder to the front instead. Callers that set a page first therefore test for idle
    // themselves.
    if (!studio.state().isIdle()) {
        bringRecorderForward();
        return;
    }
    if (ActivationPolicy* activation = m_platform.activation) {
        // Closing the window turned the application into one that lives in the tray. It has to be
        // a regular one again before its window comes up.
        if (activation->policy() != ActivationPolicy::Policy::regular)
            activation->setPolicy(ActivationPolicy::Policy::regular);
        // Bringing the application forward also ends its hiding.
        if (activation->hidden())
            activation->unhide();
    }
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // The model is told directly instead of through an event, as the exposure event may arrive
    // only later.
    studio.setCaptureWindowVisible(m_window->isVisible() && !m_window->isMinimized());
    if (studio.page() == Page::activity || studio.page() == Page::storage)
        studio.syncActivity();
    if (m_platform.activation)
        m_platform.activation->activate();
    // Last of all, so that an open permission panel ends up above the main window raised before
    // it. The placing flag covers the whole move and has to be cleared again afterwards.
    if (studio.access().visible() && m_permissionPanel && m_permissionPanel->panel()) {
        QWidget* panel = m_permissionPanel->panel();
        m_permissionPanel->placing = true;
        panel->adjustSize();
        panel->show();
        panel->raise();
        panel->activateWindow();
        m_permissionPanel->placing = false;
    }
}

void AppDelegate::resizeDashboard()
{
    if (!m_window || !m_studio)
        return;
    QWidget* content = m_window->centralWidget();
    // The old frame is read before the size changes, because the window is to keep its centre
    // while it grows or shrinks.
    const QRect old = m_window->frameGeometry();
    content->setFixedSize(m_studio->dashboardSize());
    // Applies the fixed-size constraint now. Without it the frame read in the next line would
    // still have the old size.
    m_window->layout()->activate();
    QRect frame = m_window->frameGeometry();
    frame.moveCenter(old.center());
    if (QScreen* screen = m_window->screen()) {
        const QRect bounds = screen->availableGeometry();
        // right() is the last pixel inside: on a screen from 0 to 1919 a frame 1000 wide may start
        // at 1919 - 1000 + 1 = 920 at most. For a frame wider than the screen the max() makes both
        // limits equal, so the left edge stays visible and clamp() never gets its limits in the
        // wrong order.
        frame.moveLeft(std::clamp(frame.left(), bounds.left(), std::max(bounds.left(), bounds.right() - frame.width() + 1)));
        frame.moveTop(std::clamp(frame.top(), bounds.top(), std::max(bounds.top(), bounds.bottom() - frame.height() + 1)));
    }
    m_window->move(frame.topLeft());
}

bool AppDelegate::sheetAttached() const
{
    // A sheet is a window-modal dialog of the main window; a window that is
    // off screen holds none until it comes back.
    if (!m_window || (!m_window->isVisible() && !m_window->isMinimized()))
        return false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The dialog's parent may be any widget inside the main window, so it is the parent's
        // window that is compared. Dialogs of other windows and hidden ones do not count.
        if (widget != m_window.get() && widget->isVisible() && widget->windowModality() == Qt::WindowModal &&
            widget->parentWidget() && widget->parentWidget()->window() == m_window.get())
            return true;
    }
    return false;
}

void AppDelegate::closeMeetingDashboard()
{
    if (!m_window || !m_studio)
        return;
    // A request that comes while a sheet, the notes or a remote copy is open is dropped, not kept
    // for later. close() then goes through closeEvent() like a click by the user.
    if ((m_window->isVisible() || m_window->isMinimized()) && !sheetAttached() && !m_studio->notes() &&
        !m_studio->remoteCopyInProgress())
        m_window->close();
}

// --- Window and application events ---

bool AppDelegate::windowShouldClose()
{
    // A remote copy in progress is the only thing that holds the window open.
    return !m_studio || !m_studio->remoteCopyInProgress();
}

void AppDelegate::windowWillClose()
{
    if (!m_studio)
        return;
    // Said by hand, because this runs from closeEvent(), before the window is really hidden.
    m_studio->setCaptureWindowVisible(false);
    m_studio->macStatus().reset();
    // After the close has finished: back to the tray unless the window is
    // up again or minimised.
    QTimer::singleShot(0, this, [this] {
        if (m_window && !m_window->isVisible() && !m_window->isMinimized() && m_platform.activation)
            m_platform.activation->setPolicy(ActivationPolicy::Policy::accessory);
        // What the pages held (a movie's player and pictures among them) is freed by now.
        memory::releaseFreed();
    });
}

void AppDelegate::windowDidMiniaturize()
{
    // A minimised window still counts as visible for Qt, so the model is told outright instead of
    // being given isVisible().
    if (m_studio)
        m_studio->setCaptureWindowVisible(false);
}

void AppDelegate::windowDidDeminiaturize()
{
    if (m_studio && m_window)
        m_studio->setCaptureWindowVisible(m_window->isVisible());
}

void AppDelegate::windowDidHide()
{
    if (m_studio)
        m_studio->setCaptureWindowVisible(false);
}

void AppDelegate::windowDidChangeExposure(bool exposed)
{
    // Exposure alone is not enough: the window must also be shown and not minimised. A window
    // covered completely or on another desktop counts as not visible when the window system
    // reports it as not exposed.
    if (m_studio && m_window)
        m_studio->setCaptureWindowVisible(exposed && m_window->isVisible() && !m_window->isMinimized());
}

void AppDelegate::applicationDidHide()
{
    if (!m_studio)
        return;
    m_studio->setCaptureWindowVisible(false);
    if (!m_remoteWindows)
        return;
    RemoteSession& session = m_remoteWindows->session();
    // While this side presents, hiding the application pauses hosting. Otherwise the viewer's
    // input is released, since the window that took it is gone from the screen.
    if (session.presenting()) {
        hosting().setPaused(true);
    } else {
        session.releaseViewerInput();
    }
}

void AppDelegate::applicationDidUnhide()
{
    if (!m_studio)
        return;
    // Lifted without asking whether a session still presents, because the one that caused the
    // pause may have ended while the application was hidden.
    if (m_remoteWindows)
        hosting().setPaused(false);
    if (m_window)
        m_studio->setCaptureWindowVisible(m_window->isVisible() && !m_window->isMinimized());
}

void AppDelegate::applicationDidChangeScreenParameters()
{
    if (m_studio)
        m_studio->updateScreens();
}

void AppDelegate::watchScreen(QScreen& screen)
{
    // These connections need no clean-up: Qt drops them when the screen object is destroyed.
    connect(&screen, &QScreen::geometryChanged, this, &AppDelegate::screensChanged);
    connect(&screen, &QScreen::availableGeometryChanged, this, &AppDelegate::screensChanged);
}

// A single change can send several signals, for instance for the full and the available area. Each
// queues its own update, so the model may read the screens more than once.
void AppDelegate::screensChanged()
{
    // Read on the next turn, once the change has settled: a removal is
    // announced while the screen is still being taken down.
    QMetaObject::invokeMethod(this, &AppDelegate::applicationDidChangeScreenParameters, Qt::QueuedConnection);
}

// --- Termination ---

bool AppDelegate::applicationShouldTerminate()
{
    // Once terminate() has begun there is nothing left to ask, and a second quit must not start it
    // again.
    if (m_terminated)
        return false;
    if (!m_studio)
        return true;
    Studio& studio = *m_studio;
    MeetingCenter& meetings = studio.meetings();
    // The library needs no test here, as launch makes it before the model.
    const QuitConditions conditions{
        .remoteCopyInProgress = studio.remoteCopyInProgress(),
        .meetingBusy = meetings.session().busy(),
        .meetingTracked = meetings.trackingRecording(),
        .phase = phaseOf(studio.state()),
        .libraryBusy = m_library->busy().has_value(),
        .notes = studio.notes(),
        .dictationIdle = studio.voice().phase() == Dictation::Phase::idle,
    };
    switch (answerQuit(conditions)) {
    case QuitAnswer::terminate:
        return true;
    case QuitAnswer::showWindowAndBeep:
        show();
        m_hooks.beep();
        return false;
    case QuitAnswer::meetingPanel:
        // A tracked meeting already has its panel, so that panel is refreshed and the main window
        // stays as it is.
        if (m_meetingPanel)
            m_meetingPanel->refresh();
        return false;
    case QuitAnswer::meetingNotes:
        show();
        studio.openNotes(std::nullopt);
        return false;
    case QuitAnswer::stopRecording:
        // Saved rather than cut off; the user quits again once it is.
        studio.stop();
        return false;
    case QuitAnswer::beep:
        m_hooks.beep();
        return false;
    }
    return false;
}

// The user's way out, from the menu or after a relaunch was prepared. A refusal has already been
// shown or sounded by the time this returns.
void AppDelegate::requestQuit()
{
    if (applicationShouldTerminate())
        terminate();
}

// Takes everything down in order and runs once. Hosting ends first, then the window's work, the
// heat watch and the meetings. The refresh loop stops before the player closes, so it cannot start
// the player again. The hook that ends the process comes last.
void AppDelegate::terminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    // Destroys the timer, so this must not run from inside that timer's own callback;
    // finishSaving() takes care of that by deferring the call.
    m_saveDeadline.reset();
    if (m_saveWatch) {
        m_saveWatch->deleteLater();
        m_saveWatch = nullptr;
    }
    if (m_remoteWindows) {
        hosting().setToolEnabled(false);
        trace(QStringLiteral("terminate hosting"));
    }
    if (m_studio) {
        m_studio->setCaptureWindowVisible(false);
        trace(QStringLiteral("terminate captureWindow"));
        m_studio->macStatus().reset();
        trace(QStringLiteral("terminate activity"));
        m_studio->macStatus().watch().stop();
        trace(QStringLiteral("terminate heatWatch"));
        m_studio->meetings().shutdown();
        trace(QStringLiteral("terminate meetings"));
    }
    m_libraryUpdates.reset();
    trace(QStringLiteral("terminate libraryRefresh"));
    if (m_library) {
        m_library->player().close();
        trace(QStringLiteral("terminate player"));
    }
    m_hooks.quit();
}

void AppDelegate::terminationRequested()
{
    // A set deadline means that a wait is already under way. A repeated request neither restarts
    // it nor makes it longer.
    if (m_terminated || m_saveDeadline)
        return;
    if (!m_studio)
        return terminate();
    // What can be stopped is stopped first, and the test after it decides whether there is
    // anything to wait for. With nothing running the process ends without a wait.
    stopWhatRuns();
    if (nothingToSave())
        return terminate();
    // Until everything is saved, whatever starts meanwhile is stopped too;
    // one bound for the whole wait, counted from the request.
    trace(QStringLiteral("terminate waitForSave"));
    m_saveWatch = new QObject(this);
    MeetingCenter& meetings = m_studio->meetings();
    // A save can finish in the model, in the meeting centre or in its session, so a change in any
    // of them repeats the test. The watch object is the context of all three connections, and
    // deleting it cuts them together.
    for (Observable* model : std::initializer_list<Observable*>{m_studio.get(), &meetings, &meetings.session()}) {
        connect(model, &Observable::changed, m_saveWatch, [this] {
            stopWhatRuns();
            if (nothingToSave())
                finishSaving();
        });
    }
    QPointer<AppDelegate> self(this);
    // When the time is up the quit goes ahead, even if something is still being saved.
    m_saveDeadline = m_platform.clock->schedule(kSaveGrace, [self] {
        if (self)
            self->finishSaving();
    });
}

// Runs at the request and again at every change during the wait, so it has to bear repetition:
// each part looks at the present state before it acts.
void AppDelegate::stopWhatRuns()
{
    Studio& studio = *m_studio;
    // A countdown is cancelled; a recording is stopped and saved. While it
    // is prepared or saved there is nothing to stop yet.
    const Studio::State::Kind kind = studio.state().kind();
    if (kind == Studio::State::Kind::recording || kind == Studio::State::Kind::countdown) {
        trace(QStringLiteral("terminate stopRecording"));
        studio.stop();
    }
    // A meeting being recorded is stopped once and its file finished; its
    // transcription, running or still to come, waits for a later start.
    MeetingSession& meeting = studio.meetings().session();
    const std::optional<QDateTime> started = meeting.clock().started;
    // The start time identifies the meeting, so the trace names each one once. The call below
    // depends only on whether the session is busy and may come on several passes.
    if (started && started != m_stoppedMeeting) {
        m_stoppedMeeting = started;
        trace(QStringLiteral("terminate stopMeeting"));
    }
    if (meeting.busy())
        meeting.finishForQuit();
}

// Only a recording and a meeting hold up this kind of quit. Open notes, a busy library or a
// dictation are not waited for, though they do hold up a quit chosen by the user. The model must
// exist.
bool AppDelegate::nothingToSave() const
{
    return m_studio->state().isIdle() && !m_studio->meetings().session().busy();
}

void AppDelegate::finishSaving()
{
    // Once, from the last save or the deadline, whichever comes first; the
    // deadline's timer is not destroyed from inside its own call.
    if (!m_saveWatch)
        return;
    // deleteLater() because this may run inside a connection that has the watch as its context.
    // The pointer is cleared at once, so a further call returns early, while the deadline stays
    // set until terminate() and keeps new requests out.
    m_saveWatch->deleteLater();
    m_saveWatch = nullptr;
    QTimer::singleShot(0, this, [this] { terminate(); });
}

// Starts a helper that waits for this process to end and then opens the application again. The
// conditions are tested before that, because a helper once started is not called back.
void AppDelegate::relaunchForAccess()
{
    if (!m_studio)
        return;
    Studio& studio = *m_studio;
    PermissionGuide& guide = studio.access();
    const RelaunchConditions conditions{
        .idle = studio.state().isIdle(),
        .dictationIdle = studio.voice().phase() == Dictation::Phase::idle,
        .editing = studio.editing(),
        .notes = studio.notes(),
        .meetingBusy = studio.meetings().session().busy(),
        .previewing = studio.previewing(),
        .libraryBusy = m_library->busy().has_value(),
        .accountBusy = m_hooks.accountBusy(),
        .settings = studio.settings(),
        .permissionRequesting = guide.requesting().has_value(),
    };
    if (!mayRelaunch(conditions)) {
        guide.setMessage(kFinishFirst);
        return;
    }
    const RelaunchCommand command =
        relaunchCommand(QCoreApplication::applicationPid(), QCoreApplication::applicationFilePath());
    // If the helper does not start, the application keeps running and asks the user to reopen it
    // by hand; quitting now would leave them with nothing.
    if (!m_hooks.startDetached(command)) {
        guide.setMessage(kReopenByHand);
        return;
    }
    trace(QStringLiteral("relaunch started"));
    requestQuit();
}

// --- Links ---

void AppDelegate::open(const RemoteRequest& request)
{
    // Before the model exists the request is kept for step 26 of the launch. Only one fits, so a
    // later link replaces an earlier one.
    if (m_studio)
        reviewRemote(request);
    else
        m_pendingRemote = request;
}

void AppDelegate::reviewRemote(const RemoteRequest& request)
{
    if (!m_studio)
        return;
    Studio& studio = *m_studio;
    // The request is dropped, not kept, when the remote tool is off, the tools cannot be changed
    // now, their choice is open or a sheet is up.
    if (!studio.tools().count(Page::remote) || !studio.canChooseTools() || studio.choosingTools() || sheetAttached())
        return;
    // Set before the page and the window, so that the page opens with the request already in
    // place.
    studio.setRemoteRequest(request);
    studio.setPage(Page::remote);
    show();
}

void AppDelegate::openURLs(const QList<QUrl>& urls)
{
    // Anything but exactly one URL is ignored as a whole.
    if (urls.size() != 1)
        return;
    const QUrl& url = urls.first();
    // An address with this scheme never goes on to the remote links below, even when no sign-in
    // takes it.
    if (url.scheme() == QuenvarlinApp::vennaro().scheme()) {
        // Only a sign-in that waits takes its callback; otherwise it is dropped.
        if (m_platform.deliverSignIn && m_platform.deliverSignIn(QString::fromUtf8(url.toEncoded())) && m_window &&
            m_window->isVisible()) {
            // Only a window that is already visible comes forward. A callback does not open a
            // window that is closed.
            m_window->raise();
            m_window->activateWindow();
            if (m_platform.activation)
                m_platform.activation->activate();
        }
        return;
    }
    // Text that is not a remote request gives no value and is ignored without a message.
    if (const std::optional<RemoteRequest> request = RemoteRequest::from(QString::fromUtf8(url.toEncoded())))
        open(*request);
}

void AppDelegate::reopen()
{
    openMolvik();
}

// The account refreshes in the background; the task ends on its own and its
// result is not used.
void AppDelegate::startAccountRefresh()
{
    [[maybe_unused]] auto task = m_hooks.refreshAccount();
}

// Runs each time the application comes to the front, so everything it calls is repeated often,
// installMonitors() included. The account is refreshed even before the model exists.
void AppDelegate::applicationDidBecomeActive()
{
    startAccountRefresh();
    if (!m_studio)
        return;
    Studio& studio = *m_studio;
    // Permissions the user granted meanwhile take effect now.
    if (studio.tools().count(Page::dictate))
        studio.voice().installMonitors();
    studio.macStatus().watch().refreshPermission();
    studio.syncViewfinder();
    if (studio.access().visible())
        studio.access().refresh();
}

void AppDelegate::notificationResponse(const QString& identifier, const QString& action)
{
    // Buttons and dismissals do nothing; only a click on the notice routes.
    if (action != Notifications::kDefaultAction)
        return;
    // The heat notice has a fixed name and is tested first. An identifier that is neither that
    // name nor a UUID leads nowhere.
    if (identifier == kHeatNotice) {
        routeHeatAlert();
        return;
    }
    if (const std::optional<QUuid> id = json::parseUuid(identifier))
        routeClipNotice(*id);
}

void AppDelegate::routeHeatAlert()
{
    if (!m_studio)
        return;
    Studio& studio = *m_studio;
    // openPage() asks neither about dictation nor about an open edit, so both are tested here.
    // Without that, a click on the notice would change the page in the middle of either.
    if (!studio.tools().count(Page::activity) || studio.choosingTools() || !studio.state().isIdle() ||
        studio.voice().phase() != Dictation::Phase::idle || studio.editing())
        return;
    openPage(Page::activity);
    MacHeatWatch& watch = studio.macStatus().watch();
    watch.setShowLastAlert(watch.lastAlert().has_value());
}

void AppDelegate::routeClipNotice(const QUuid& id)
{
    if (!m_studio)
        return;
    Studio& studio = *m_studio;
    if (!studio.tools().count(Page::library) || studio.remoteCopyInProgress() || studio.choosingTools() ||
        !studio.state().isIdle() || studio.editing())
        return;
    // The page opens only if the clip could be selected, so a notice for a clip that is no longer
    // there does nothing.
    if (m_library->selectViewedClip(id))
        openPage(Page::library);
}

// --- Menu actions ---

void AppDelegate::openMolvik()
{
    if (!m_window || !m_studio)
        return;
    // Only for a window that was closed or hidden. A minimised one comes back as the user left it.
    if (!m_window->isVisible() && !m_window->isMinimized())
        m_studio->prepareDashboardReopen();
    show();
}

void AppDelegate::openPage(Page page)
{
    if (!m_studio)
        return;
    Studio& studio = *m_studio;
    // All tests come before setPage(), so a refused request leaves the present page as it was.
    // When the model is not idle, show() would only raise the recorder, and the new page would go
    // unseen.
    if (!studio.state().isIdle() || !studio.tools().count(page) || studio.choosingTools() ||
        studio.remoteCopyInProgress() || sheetAttached())
        return;
    studio.setPage(page);
    show();
}

void AppDelegate::showControls()
{
    // Unlike openPage() this does not ask for an idle model, so the controls can be called up
    // during a recording.
    if (!m_studio || !m_studio->tools().count(Page::capture) || sheetAttached())
        return;
    m_studio->setPage(Page::capture);
    m_studio->setControlsDismissed(false);
    show();
    // show() raises the recorder by itself only while something is under way. This call covers the
    // idle case, after the dismissal was cleared above.
    bringRecorderForward();
}

void AppDelegate::openNotes()
{
    if (!m_studio)
        return;
    // While a recording runs this only raises the recorder, but the notes are still opened in the
    // model.
    show();
    m_studio->openNotes(std::nullopt);
}

void AppDelegate::toggleMeetingPause()
{
    if (m_studio)
        m_studio->meetings().togglePause();
}

void AppDelegate::finishMeeting()
{
    if (m_studio)
        m_studio->meetings().stop();
}

void AppDelegate::copyFnRecovery()
{
    if (!m_studio)
        return;
    Dictation& voice = m_studio->voice();
    // Tested again because a dictation may have begun, or the text may be gone, since the menu was
    // built.
    if (voice.phase() != Dictation::Phase::idle || !voice.fnRecovery())
        return;
    voice.copyFnRecovery();
    if (m_voicePanel) {
        // A panel that is not up is shown first, so the false that follows has something to
        // finish; a visible one gets only the second call.
        if (!m_studio->dictationPanelVisible())
            m_voicePanel->update(true);
        m_voicePanel->update(false);
    }
}

void AppDelegate::endRemoteSession()
{
    if (!m_remoteWindows)
        return;
    RemoteSession& session = m_remoteWindows->session();
    if (endsRemoteSession(session.presenting(), session.phase()))
        session.end();
}

void AppDelegate::disableRemoteAccess()
{
    // Needs no test for a finished launch, as hosting exists from the constructor on.
    hosting().setEnabled(false);
}

void AppDelegate::chooseTools()
{
    if (!m_studio)
        return;
    // A refusal sounds here, while settings() and openPage() ignore the request silently.
    if (!m_studio->canChooseTools() || sheetAttached()) {
        m_hooks.beep();
        return;
    }
    show();
    // Cleared because this choice was asked for from a menu, whereas the launch sets the flag for
    // its own.
    m_studio->setFirstRun(false);
    m_studio->setChoosingTools(true);
}

void AppDelegate::settings()
{
    if (!m_studio || m_studio->choosingTools() || sheetAttached())
        return;
    show();
    m_studio->setSettings(true);
}

void AppDelegate::permissions()
{
    // Does not call show(); bringing up the permission panel is left to the guide's callbacks.
    if (m_studio)
        m_studio->showPermissions();
}

void AppDelegate::record()
{
    if (m_studio)
        m_studio->capture(true);
}

void AppDelegate::grab()
{
    if (m_studio)
        m_studio->capture(false);
}

void AppDelegate::stop()
{
    if (m_studio)
        m_studio->stop();
}

void AppDelegate::cancelCountdown()
{
    // stop() would end a recording as well. The countdown may have run out while the menu was
    // open, so without this test a late click would cut off the recording that has just begun.
    if (m_studio && m_studio->state().kind() == Studio::State::Kind::countdown)
        m_studio->stop();
}

} // namespace molvik
