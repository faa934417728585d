#pragma once

#include "app/MainMenu.h"
#include "platform/Page.h"
#include "app/StatusMenu.h"
#include "platform/Cancel.h"
#include "platform/Platform.h"
#include "remote/protocol/RemoteRequest.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QMainWindow;
class QMenu;
class QSystemTrayIcon;

namespace molvik {

class Dashboard;
class DictationPanel;
class Library;
class MeetingPanel;
class PermissionPanel;
class RecorderPanel;
class RemoteWindows;
class Studio;

// The executable's two roles, chosen by its arguments.
enum class ProcessRole { application, loginWindow };
ProcessRole processRole(const QStringList& arguments);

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
        // Whether the desktop shows tray icons.
        std::function<bool()> trayAvailable;
        // The machine's heat and the startup volume's free space as size text.
        std::function<ThermalState()> thermal;
        std::function<std::optional<QString>()> freeSpace;
        // Ends the event loop once termination has run.
        std::function<void()> quit;
        // The system beep for a refused action.
        std::function<void()> beep;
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
    // Application events.
    void applicationDidHide();
    void applicationDidUnhide();
    void applicationDidChangeScreenParameters();

    // Quits now: the cleanup of termination, then the end of the event loop.
    void terminate();

    // A "molvik" link: reviewed once launch has finished, kept until then.
    void open(const RemoteRequest& request);
    void reviewRemote(const RemoteRequest& request);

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
    QSystemTrayIcon* status() const { return m_status; }
    QMenu* lastStatusMenu() const { return m_statusMenu.get(); }
    bool libraryRefreshRunning() const { return m_libraryUpdates != nullptr; }
    bool hostingTool() const { return m_hostingTool; }

private:
    class MainWindow;

    void trace(const QString& step) const;
    void installMainMenu();
    void resizeDashboard();
    void closeMeetingDashboard();
    bool sheetAttached() const;
    void bringRecorderForward();
    void startLibraryRefresh();
    QCoro::Task<> libraryRefresh(CancelToken token);

    Platform m_platform;
    Hooks m_hooks;

    // Declared in the order they are made; the window goes before the model
    // whose views it holds.
    std::unique_ptr<Library> m_library;
    std::unique_ptr<Studio> m_studio;
    std::unique_ptr<MainWindow> m_window;
    QSystemTrayIcon* m_status = nullptr;
    std::unique_ptr<PermissionPanel> m_permissionPanel;
    std::unique_ptr<RecorderPanel> m_recorder;
    std::unique_ptr<DictationPanel> m_voicePanel;
    std::unique_ptr<MeetingPanel> m_meetingPanel;
    std::unique_ptr<RemoteWindows> m_remoteWindows;
    std::optional<RemoteRequest> m_pendingRemote;
    std::unique_ptr<CancelSource> m_libraryUpdates;
    bool m_hostingTool = false;

    std::unique_ptr<QMenu> m_statusMenu;
    bool m_launched = false;
    bool m_terminated = false;
};

} // namespace molvik
