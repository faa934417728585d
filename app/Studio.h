#pragma once

#include "platform/Page.h"
#include "capture/CameraShape.h"
#include "capture/CaptureEngine.h"
#include "capture/CaptureRecovery.h"
#include "health/ActivitySystem.h"
#include "library/Clip.h"
#include "platform/Cancel.h"
#include "platform/Observable.h"
#include "setup/MacPermission.h"
#include "setup/SetupSession.h"
#include "voice/DictationDevices.h"

#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScreen;

namespace molvik {

class CameraPreview;
class CaptureEngine;
class Clock;
class ClockTimer;
class Dictation;
class LanguageModel;
class Library;
class MacStatusModel;
class MeetingCenter;
class PermissionGuide;
class RemoteMacStore;
class UserDefaults;
struct RemoteRequest;
struct SpaceLocation;

// One screen as the display picker and the recorder see it.
struct DisplayScreen {
    quint32 displayID = 0;
    QString name;
    QRect frame;
    // The frame without panels and docks.
    QRect visibleFrame;
    bool operator==(const DisplayScreen&) const = default;
};

// A screen's display number: a stable 32-bit number derived from its output
// name, 0 when the screen has no name.
quint32 displayID(const QScreen& screen);
// The screens of this session, the primary one first.
std::vector<DisplayScreen> currentScreens();

// The one central model of the application: the enabled tools and remote
// roles, the page the main window shows, the recording state and the capture
// options. It owns the other tools' models and answers their questions
// (may a dictation begin, may a meeting be recorded); it reaches windows and
// menus only through the callbacks the application installs. Main thread only.
class Studio : public Observable {
    Q_OBJECT
public:
    // The recording state.
    class State {
    public:
        enum class Kind { countdown, idle, preparing, recording, saving };

        constexpr State() = default;
        static constexpr State countdown(int count) { return State(Kind::countdown, count); }
        static constexpr State idle() { return State(Kind::idle, 0); }
        static constexpr State preparing() { return State(Kind::preparing, 0); }
        static constexpr State recording() { return State(Kind::recording, 0); }
        static constexpr State saving() { return State(Kind::saving, 0); }

        constexpr Kind kind() const { return m_kind; }
        // The number a countdown shows; 0 in the other states.
        constexpr int count() const { return m_count; }
        constexpr bool isIdle() const { return m_kind == Kind::idle; }
        constexpr bool operator==(const State&) const = default;

    private:
        constexpr State(Kind kind, int count) : m_kind(kind), m_count(kind == Kind::countdown ? count : 0) {}
        Kind m_kind = Kind::idle;
        int m_count = 0;
    };

    // The global capture shortcuts as the model switches them.
    class Shortcuts {
    public:
        virtual ~Shortcuts() = default;
        // Registers the keys; throws when they cannot be registered.
        virtual void enable() = 0;
        virtual void disable() = 0;
    };

    using ScreenSource = std::function<std::vector<DisplayScreen>()>;

    static inline const QString kCameraShapeKey = QStringLiteral("cameraShape");
    static inline const QString kQuickKeysKey = QStringLiteral("quickKeys");
    static inline const QString kVoiceIsolationKey = QStringLiteral("voiceIsolation");
    static inline const QString kCountdownKey = QStringLiteral("countdown");
    static inline const QString kCountdownSoundKey = QStringLiteral("countdownSound");

    // The preferences are the application's user defaults; settings that
    // belong to the whole application (voice isolation, countdown) live there
    // too. Empty optional parts are created here; an empty screen source reads
    // the screens of this session. Dictation runs on the sound devices given
    // (its clock is this model's).
    Studio(Library& library, std::vector<SpaceLocation> spaceLocations, UserDefaults& preferences, Clock& clock,
           std::unique_ptr<PermissionGuide> access = {}, std::unique_ptr<CameraPreview> viewfinder = {},
           std::unique_ptr<MeetingCenter> meetings = {}, ScreenSource screens = {}, ActivitySystem activity = {},
           DictationDevices sound = {}, QObject* parent = nullptr);
    ~Studio() override;

    // --- Tools, roles and pages ---

    const PageSet& tools() const { return m_tools; }
    const RemoteRoleSet& remoteRoles() const { return m_remoteRoles; }
    Page page() const { return m_page; }
    // Runs the page observer after every assignment.
    void setPage(Page page);

    // The page to show for a tool set: Capture when enabled, else the first
    // enabled page that is not Notes, else Notes.
    static Page home(const PageSet& tools);
    // Whether the tool set may be changed now.
    bool canChooseTools() const;
    // The Remote tool with the host role.
    bool hostsThisMac() const;
    // Applies and stores a new tool set (and roles when given); false when
    // the tools may not change now or a set is empty.
    bool setTools(const PageSet& tools, std::optional<RemoteRoleSet> roles = std::nullopt);
    // Before the main window comes back: leave the Dictate page when another
    // tool is enabled and nothing is under way.
    void prepareDashboardReopen();

    // --- Flags of the windows and panels ---

    bool firstRun() const { return m_firstRun; }
    void setFirstRun(bool value) { set(m_firstRun, value); }
    const RemoteRequest* remoteRequest() const { return m_remoteRequest.get(); }
    void setRemoteRequest(std::optional<RemoteRequest> request);
    bool remoteCopyInProgress() const { return m_remoteCopyInProgress; }
    void setRemoteCopyInProgress(bool value) { set(m_remoteCopyInProgress, value); }
    bool choosingTools() const { return m_choosingTools; }
    void setChoosingTools(bool value);
    bool expandedStorage() const { return m_expandedStorage; }
    void setExpandedStorage(bool value);
    bool meetingPanelVisible() const { return m_meetingPanelVisible; }
    bool takingNotes() const { return m_takingNotes; }
    bool notes() const { return m_notes; }
    void setNotes(bool value);
    const std::optional<Clip>& noteClip() const { return m_noteClip; }
    void setNoteClip(std::optional<Clip> clip) { set(m_noteClip, std::move(clip)); }
    bool settings() const { return m_settings; }
    void setSettings(bool value);
    bool captureWindowVisible() const { return m_captureWindowVisible; }
    void setCaptureWindowVisible(bool value);
    bool controlsDismissed() const { return m_controlsDismissed; }
    void setControlsDismissed(bool value) { set(m_controlsDismissed, value); }
    bool dictationPanelVisible() const { return m_dictationPanelVisible; }
    void setDictationPanelVisible(bool value);
    bool controlsReady() const { return m_controlsReady; }
    void setControlsReady(bool value) { set(m_controlsReady, value); }
    bool editing() const { return m_editing; }
    void setEditing(bool value) { set(m_editing, value); }

    // --- Recording state and capture options ---

    const State& state() const { return m_state; }
    // The recording flow writes it; every assignment re-syncs the preview,
    // lets the meeting centre hide its invite and calls stageChanged.
    void setState(State state);

    bool camera() const { return m_camera; }
    // Plain assignment, without the permission check of setCamera().
    void assignCamera(bool value) { set(m_camera, value); }
    CameraShape cameraShape() const { return m_cameraShape; }
    void setCameraShape(CameraShape shape);
    bool previewArmed() const { return m_previewArmed; }
    void setPreviewArmed(bool value) { set(m_previewArmed, value); }
    bool micMuted() const { return m_micMuted; }
    void setMicMuted(bool value) { set(m_micMuted, value); }
    bool isolation() const { return m_isolation; }
    void setIsolation(bool value);
    bool separatePresenter() const { return m_separatePresenter; }
    void setSeparatePresenter(bool value) { set(m_separatePresenter, value); }
    bool mic() const { return m_mic; }
    void setMic(bool value) { set(m_mic, value); }
    bool sound() const { return m_sound; }
    void setSound(bool value) { set(m_sound, value); }
    bool region() const { return m_region; }
    void setRegion(bool value) { set(m_region, value); }
    bool quickKeys() const { return m_quickKeys; }
    bool delay() const { return m_delay; }
    void setDelay(bool value);
    bool countdownSound() const { return m_countdownSound; }
    void setCountdownSound(bool value);
    quint32 displayID() const { return m_displayID; }
    void setDisplayID(quint32 value) { set(m_displayID, value); }
    const QDateTime& started() const { return m_started; }
    void setStarted(const QDateTime& value) { set(m_started, value); }
    const std::vector<DisplayScreen>& screens() const { return m_screens; }
    // The screen whose number is displayID, if any.
    std::optional<DisplayScreen> display() const;
    const std::optional<QImage>& preview() const { return m_preview; }
    void setPreview(std::optional<QImage> image) { set(m_preview, std::move(image)); }
    bool previewing() const { return m_previewing; }

    // --- Derived ---

    // The recording controls panel shows.
    bool showsRecorder() const;
    // The panel shows the camera bubble controls.
    bool showsRecorderCamera() const;
    // The meeting invite may be offered now.
    bool canOfferNotes() const;
    // The main window's content size for the key window's screen.
    QSize dashboardSize() const;
    // The same for a given visible frame of that screen.
    static QSize dashboardSize(bool expanded, const QRect& visibleFrame);

    // --- Owned objects ---

    UserDefaults& preferences() const { return m_preferences; }
    Clock& clock() const { return m_clock; }
    Library& library() const { return m_library; }
    PermissionGuide& access() const { return *m_access; }
    Dictation& voice() const { return *m_voice; }
    CaptureEngine& engine() const { return *m_engine; }
    CameraPreview& viewfinder() const { return *m_viewfinder; }
    MeetingCenter& meetings() const { return *m_meetings; }
    MacStatusModel& macStatus() const { return *m_macStatus; }
    RemoteMacStore& remoteMacs() const { return *m_remoteMacs; }

    // --- Callbacks the application installs; each does nothing until set ---

    std::function<void()> showWindow;
    std::function<void()> hideWindow;
    std::function<void()> stageChanged;
    // The on-device model the editing workshop asks; none: unavailable.
    LanguageModel* languageModel = nullptr;
    std::function<void(const PageSet& previous)> toolsChanged;
    std::function<void()> remoteRolesChanged;
    std::function<void()> resizeDashboard;
    std::function<void()> closeMeetingDashboard;

    // --- Permissions, camera and activity ---

    // The permissions the overview lists for a tool set, in checklist order.
    static std::vector<MacPermission> permissionItems(const PageSet& tools);
    // The permission session for a goal with the current capture options.
    SetupSession setup(SetupGoal goal) const;
    // Shows the guide for a missing permission, else the error's text as
    // the library's problem.
    void report(std::exception_ptr error, SetupGoal goal);
    // The "Permissions…" command.
    void showPermissions();
    // Resumes a pending permission setup at launch.
    void restorePermissions();
    // Turns the camera bubble on or off; asks for camera access first.
    void setCamera(bool on);
    // The recording controls' microphone button.
    void toggleMicrophone();
    void syncViewfinder();
    void syncActivity();
    void openNotes(std::optional<Clip> clip);
    void updateScreens();

    // --- Global capture shortcuts ---

    // Created on first use.
    Shortcuts& shortcuts();
    // Replaces the shortcuts object (for another backend or a test).
    void setShortcuts(std::unique_ptr<Shortcuts> shortcuts);
    // A shortcut was pressed: the movie key starts or stops a recording.
    void performShortcut(bool movie);
    // Throws the registration's error when turning on fails.
    void useShortcuts(bool on);
    // After a tool change: on when Capture is enabled and the user left them on.
    void refreshShortcuts();

    // --- Recording and screenshots ---

    // Starts a recording (movie) or a screenshot when nothing else runs.
    void capture(bool movie);
    // Cancels a countdown or ends a recording.
    void stop();
    // Takes the screen preview, or removes the one shown.
    void snapshot();
    // Files what was recorded and returns to idle.
    void failed(std::exception_ptr error, SetupGoal goal);
    // At start: the movies a crash cut short are finished and listed as
    // interrupted captures, in the background.
    void recoverCaptures();
    // Files a finished capture and returns to idle; false when the file was
    // no capture (empty or unreadable) and went through failed() instead.
    bool complete(const QString& file, bool movie);
    // The files of the capture under way.
    const std::optional<QString>& output() const { return m_output; }
    const std::optional<QString>& presenterOutput() const { return m_presenterOutput; }
    // Gives the capture engine the screen and sound it records; the
    // permission guide answers what the user allows.
    void useCapture(CaptureSystem system);

private:
    void pageChanged(Page previous);
    void syncSpaceWork();
    void hideInviteIfBusy();
    void wire();
    void permissionChanged(MacPermission permission, AccessStatus status);
    bool checkDictationPermissions(bool fn);
    bool allowMeetingAudio(bool systemAudio);
    bool dictationMayBegin() const;
    bool liveTest(MacPermission permission) const;
    void showGuide(const SetupSession& session, std::optional<MacPermission> refused = std::nullopt);
    void call(const std::function<void()>& callback) const;
    QCoro::Task<> captureTask(bool movie, DisplayScreen screen, std::shared_ptr<CancelSource> flow);
    QCoro::Task<> countdownStep(CancelToken flow);
    QCoro::Task<> stopTask(QString output);
    QCoro::Task<> previewTask(quint32 displayID);
    QCoro::Task<> recoveryTask(CaptureRecovery found);

    // Tools and pages.
    PageSet m_tools;
    RemoteRoleSet m_remoteRoles;
    bool m_firstRun = false;
    std::unique_ptr<RemoteRequest> m_remoteRequest;
    bool m_remoteCopyInProgress = false;
    bool m_choosingTools = false;
    Page m_page = Page::capture;
    bool m_expandedStorage = false;
    State m_state;
    bool m_meetingPanelVisible = false;
    bool m_takingNotes = false;
    bool m_notes = false;
    std::optional<Clip> m_noteClip;
    bool m_settings = false;
    bool m_camera = false;
    CameraShape m_cameraShape = CameraShape::circle;
    bool m_previewArmed = false;
    bool m_captureWindowVisible = false;
    bool m_controlsDismissed = false;
    bool m_dictationPanelVisible = false;
    bool m_controlsReady = false;
    bool m_micMuted = false;
    bool m_isolation = true;
    bool m_awaitingCameraApproval = false;
    bool m_separatePresenter = false;
    bool m_editing = false;
    bool m_mic = true;
    bool m_sound = false;
    bool m_region = false;
    bool m_quickKeys = false;
    bool m_delay = true;
    bool m_countdownSound = true;
    quint32 m_displayID = 0;
    QDateTime m_started;
    std::vector<DisplayScreen> m_screens;
    std::optional<QImage> m_preview;
    bool m_previewing = false;

    // Ports and owned objects.
    UserDefaults& m_preferences;
    Clock& m_clock;
    Library& m_library;
    ScreenSource m_screenSource;
    std::unique_ptr<Dictation> m_voice;
    std::unique_ptr<CaptureEngine> m_engine;
    std::unique_ptr<RemoteMacStore> m_remoteMacs;
    std::unique_ptr<MeetingCenter> m_meetings;
    std::unique_ptr<MacStatusModel> m_macStatus;
    std::unique_ptr<PermissionGuide> m_access;
    std::unique_ptr<CameraPreview> m_viewfinder;
    std::unique_ptr<Shortcuts> m_shortcuts;

    // The recording flow's files and task.
    std::optional<QString> m_output;
    std::optional<QString> m_presenterOutput;
    CancelSource m_work;
    // The running capture task's own cancellation: stop() ends a countdown
    // through it. A new capture replaces it without cancelling the old one.
    std::shared_ptr<CancelSource> m_countdown;
    // The deferred camera prompt of setCamera().
    std::unique_ptr<ClockTimer> m_cameraPrompt;

    // Lets callbacks installed in the owned objects notice that the model
    // is gone.
    std::shared_ptr<Studio*> m_self;
};

} // namespace molvik
