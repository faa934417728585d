#pragma once

#include "app/Links.h"
#include "app/MainMenu.h"
#include "app/MenuBarIcon.h"
#include "platform/Page.h"
#include "app/StatusMenu.h"
#include "platform/Cancel.h"
#include "platform/Platform.h"
#include "remote/protocol/RemoteRequest.h"
#include "remote/protocol/RemoteSession.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class QMainWindow;
class QMenu;
class QScreen;
class QSystemTrayIcon;

namespace molvik {

class PermissionSource;

class AfterFirstWindow;
class Dashboard;
class DictationPanel;
class Library;
class LoginWindowHelper;
class MacRemoteHosting;
class VoicePreferences;
class VoiceWorkspace;
class MeetingPanel;
class PermissionPanel;
class RecorderPanel;
class RemoteAccess;
class RemoteHost;
class RemoteWindows;
class Studio;

class ClockTimer;

// The executable's two roles, chosen by its arguments.
enum class ProcessRole { application, loginWindow };
ProcessRole processRole(const QStringList& arguments);

// "End remote session" ends only a session this machine hosts, and only
// once it is live or being established; a request or an invite is left alone.
bool endsRemoteSession(bool presenting, RemoteSession::Phase phase);

// What a request to quit meets, in the order it is asked.
struct QuitConditions {
    bool remoteCopyInProgress = false;
    bool meetingBusy = false;
    // The meeting centre follows the running meeting recording.
    bool meetingTracked = false;
    RecordingPhase phase = RecordingPhase::idle;
    bool libraryBusy = false;
    bool notes = false;
    bool dictationIdle = true;
};
enum class QuitAnswer {
    terminate,
    showWindowAndBeep, // a remote copy runs
    meetingPanel,      // bring the meeting panel forward
    meetingNotes,      // open the main window on the meeting notes
    stopRecording,     // stop and save the screen recording instead
    beep,
};
QuitAnswer answerQuit(const QuitConditions& conditions);

// A restart for a new permission goes ahead only when nothing is under way
// that a new process would lose.
struct RelaunchConditions {
    bool idle = true;
    bool dictationIdle = true;
    bool editing = false;
    bool notes = false;
    bool meetingBusy = false;
    bool previewing = false;
    bool libraryBusy = false;
    bool accountBusy = false;
    bool settings = false;
    bool permissionRequesting = false;
};
bool mayRelaunch(const RelaunchConditions& conditions);

// The restart: a shell script that waits for this process to end, then
// starts the application again. The process number and the application's
// path are the script's parameters, never part of its text.
struct RelaunchCommand {
    QString program;
    QStringList arguments;
};
RelaunchCommand relaunchCommand(qint64 pid, const QString& application);

// The one application delegate: builds every top-level object at launch, in
// a fixed order, and owns them for the life of the process (the model, the
// main window, the tray icon, the floating panels and the remote windows).
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // What the delegate asks of the world beyond the ports; tests replace
    // any of them. Unset members keep their defaults.
    struct Hooks {
        // The software updater: whether it can check, starting it, a check.
        std::function<bool()> updatesAvailable;
        std::function<void(bool enabled)> startUpdater;
        std::function<void()> checkForUpdates;
        // Refreshes the signed-in account in the background.
        std::function<QCoro::Task<>()> refreshAccount;
        // The machine's heat and the startup volume's free space as size text.
        std::function<ThermalState()> thermal;
        std::function<std::optional<QString>()> freeSpace;
        // Ends the event loop once termination has run.
        std::function<void()> quit;
        // The system beep for a refused action.
        std::function<void()> beep;
        // Whether the account is signing in, refreshing or signing out.
        std::function<bool()> accountBusy;
        // Starts a program that outlives this process, its standard streams
        // on the null device; false when it could not start.
        std::function<bool(const RelaunchCommand&)> startDetached;
        // The system's permission statuses; the Linux probes when unset.
        std::function<std::unique_ptr<PermissionSource>()> permissionSource;
        // Each launch step and each tool switch, by name, as it runs.
        std::function<void(const QString&)> trace;
    };

    explicit AppDelegate(const Platform& platform, Hooks hooks = {}, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence; once, on the main thread, from the event loop.
    void applicationDidFinishLaunching();

    // Tools, stage and window.
    void updateTools(const std::set<Page>& previous);
    void syncHosting();
    void updateStage();
    void show();

    // Window events; the main window forwards them.
    bool windowShouldClose();
    void windowWillClose();
    void windowDidMiniaturize();
    void windowDidDeminiaturize();
    // Taken off screen, or its exposure changed (covered, mapped, unmapped).
    void windowDidHide();
    void windowDidChangeExposure(bool exposed);
    // Application events.
    void applicationDidHide();
    void applicationDidUnhide();
    void applicationDidChangeScreenParameters();

    // The quit gate: true when the application may end now. A refusal
    // brings forward what holds it, or stops and saves a recording.
    bool applicationShouldTerminate();
    // A quit from a menu or a key: through the gate, then terminate().
    void requestQuit();
    // Quits now: the cleanup of termination, then the end of the event loop.
    void terminate();
    // A quit from outside (logout, shutdown) that cannot be refused: what is
    // recording, or starts recording meanwhile, is stopped and saved first
    // (screen recordings and meetings), then the application ends.
    void terminationRequested();
    // Longest wait for everything to be saved before an unrefusable quit.
    static constexpr std::chrono::seconds kSaveGrace{20};
    // Starts the application anew once this process has ended, when nothing
    // is under way; otherwise says why in the permission guide.
    void relaunchForAccess();

    // URLs handed to the application (its command line, a later start).
    // Only exactly one is acted on: a sign-in callback goes to the sign-in
    // that waits for it, a "molvik" link to review.
    void openURLs(const QList<QUrl>& urls);
    // A "molvik" link: reviewed once launch has finished, kept until then.
    void open(const RemoteRequest& request);
    void reviewRemote(const RemoteRequest& request);
    // The application was started again while running.
    void reopen();
    void applicationDidBecomeActive();
    // The user acted on one of the application's notices.
    void notificationResponse(const QString& identifier, const QString& action);

    // The menus as plain lists, from the current state.
    StatusMenuState statusMenuState() const;
    MainMenuState mainMenuState() const;
    // Builds the status menu and shows it under the tray icon.
    void statusClick();
    void perform(MenuAction action);

    // Actions of the menus.
    void openMolvik();
    void openPage(Page page);
    void showControls();
    void openNotes();
    void toggleMeetingPause();
    void finishMeeting();
    void copyFnRecovery();
    void endRemoteSession();
    void disableRemoteAccess();
    void chooseTools();
    void settings();
    void permissions();
    void record();
    void grab();
    void stop();
    void cancelCountdown();

    Studio* studio() const { return m_studio.get(); }
    Library* library() const { return m_library.get(); }
    QMainWindow* window() const;
    // The permission panel, once the guide has first presented it.
    PermissionPanel* permissionPanel() const { return m_permissionPanel.get(); }
    QSystemTrayIcon* status() const { return m_status; }
    QMenu* lastStatusMenu() const { return m_statusMenu.get(); }
    bool libraryRefreshRunning() const { return m_libraryUpdates != nullptr; }
    bool hostingTool() const { return m_hostingTool; }

private:
    void startAccountRefresh();
    class MainWindow;

    void trace(const QString& step) const;
    MacRemoteHosting& hosting() const;
    // The tray icon, once a tray can show it, and its image for the stage.
    void makeStatusItem();
    void applyStatusIcon();
    void watchScreen(QScreen& screen);
    void screensChanged();
    void installMainMenu();
    void resizeDashboard();
    void closeMeetingDashboard();
    bool sheetAttached() const;
    void bringRecorderForward();
    void startTools();
    void startLibraryRefresh();
    QCoro::Task<> libraryRefresh(CancelToken token);
    void routeHeatAlert();
    void routeClipNotice(const QUuid& id);
    void stopWhatRuns();
    bool nothingToSave() const;
    void finishSaving();

    Platform m_platform;
    Hooks m_hooks;

    // Declared in the order they are made; the window goes before the model
    // whose views it holds. The remote session outlives everything that
    // holds it.
    std::unique_ptr<RemoteAccess> m_remoteAccess;
    // The sign-in-screen helper, made when the sheet first shows it; an
    // install outlives the sheet it was started from.
    std::unique_ptr<LoginWindowHelper> m_loginWindow;
    std::unique_ptr<VoicePreferences> m_voicePreferences;
    std::unique_ptr<VoiceWorkspace> m_voiceWorkspace;
    std::unique_ptr<Library> m_library;
    std::unique_ptr<Studio> m_studio;
    std::unique_ptr<MainWindow> m_window;
    QSystemTrayIcon* m_status = nullptr;
    // What the tray shows, so a stage update that keeps it sends nothing to the tray host.
    std::optional<MenuBarIcon> m_shownIcon;
    std::unique_ptr<PermissionPanel> m_permissionPanel;
    std::unique_ptr<RecorderPanel> m_recorder;
    std::unique_ptr<DictationPanel> m_voicePanel;
    std::unique_ptr<MeetingPanel> m_meetingPanel;
    // This computer's host side, which the remote windows are given.
    std::unique_ptr<RemoteHost> m_remoteHost;
    std::unique_ptr<RemoteWindows> m_remoteWindows;
    std::optional<RemoteRequest> m_pendingRemote;
    std::unique_ptr<CancelSource> m_libraryUpdates;
    bool m_hostingTool = false;
    // The tools' monitors, begun once the launch's window is up.
    std::unique_ptr<AfterFirstWindow> m_toolsStart;
    bool m_toolsStarted = false;

    std::unique_ptr<QMenu> m_statusMenu;
    bool m_launched = false;
    bool m_terminated = false;
    // An unrefusable quit waiting for what it stopped to be saved: the
    // bound, the watch on the models (owned by the delegate) and the meeting
    // it stopped, by the start of its clock.
    std::unique_ptr<ClockTimer> m_saveDeadline;
    QObject* m_saveWatch = nullptr;
    std::optional<QDateTime> m_stoppedMeeting;
};

} // namespace molvik
