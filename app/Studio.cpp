/*
 * Holds the model's setup, its setters and the questions that decide what may run at a given
 * moment. The constructor creates the owned objects and then calls wire(), which gives them
 * callbacks into the model. Setters with follow-ups store the value first and then run what
 * depends on it, such as the viewfinder, the meeting invite and the application's callbacks. The
 * questions, from canChooseTools() to dictationMayBegin(), change nothing: they read the flags the
 * setters write, so a new flag for something under way has to be added to each question it should
 * block.
 */
#include "app/Studio.h"

#include "capture/CameraPreview.h"
#include "capture/CaptureEngine.h"
#include "capture/CaptureProblem.h"
#include "health/MacStatusModel.h"
#include "health/storage/SpaceMap.h"
#include "library/Library.h"
#include "meetings/MeetingCenter.h"
#include "meetings/MeetingSession.h"
#include "platform/Clock.h"
#include "platform/ScreenSource.h"
#include "platform/UserDefaults.h"
#include "remote/protocol/RemoteMac.h"
#include "remote/protocol/RemoteRequest.h"
#include "setup/PermissionGuide.h"
#include "setup/SystemPermissionSource.h"
#include "voice/Dictation.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace molvik {

quint32 displayID(const QScreen& screen)
{
    // The capture code numbers the displays it reads from the X server the same way.
    return displayNumber(screen.name().toUtf8());
}

std::vector<DisplayScreen> currentScreens()
{
    std::vector<DisplayScreen> result;
    QScreen* primary = QGuiApplication::primaryScreen();
    auto add = [&](QScreen* screen) {
        result.push_back(DisplayScreen{displayID(*screen), screen->name(), screen->geometry(),
                                       screen->availableGeometry()});
    };
    if (primary)
        add(primary);
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            add(screen);
    }
    return result;
}

namespace {

// A missing or unknown value gives circle, so that shape needs no test of its own.
CameraShape storedCameraShape(const UserDefaults& preferences)
{
    const QString raw = preferences.string(Studio::kCameraShapeKey).value_or(QString());
    if (raw == QLatin1String("rounded"))
        return CameraShape::rounded;
    if (raw == QLatin1String("square"))
        return CameraShape::square;
    return CameraShape::circle;
}

} // namespace

// The order of the body matters. The tools are loaded before home() picks the page from them, the
// permission guide exists before the activity system borrows its source, and wire() comes last
// because it dereferences the owned objects.
Studio::Studio(Library& library, std::vector<SpaceLocation> spaceLocations, UserDefaults& preferences, Clock& clock,
               std::unique_ptr<PermissionGuide> access, std::unique_ptr<CameraPreview> viewfinder,
               std::unique_ptr<MeetingCenter> meetings, ScreenSource screens, ActivitySystem activity,
               DictationDevices sound, QObject* parent)
    : Observable(parent),
      m_preferences(preferences),
      m_clock(clock),
      m_library(library),
      m_screenSource(screens ? std::move(screens) : ScreenSource(currentScreens)),
      m_self(std::make_shared<Studio*>(this))
{
    // Plain values first; no change action runs while the model is made.
    m_isolation = preferences.boolean(kVoiceIsolationKey).value_or(true);
    m_delay = preferences.boolean(kCountdownKey).value_or(true);
    m_countdownSound = preferences.boolean(kCountdownSoundKey).value_or(true);
    m_screens = m_screenSource();
    m_displayID = m_screens.empty() ? 0 : m_screens.front().displayID;
    m_started = clock.wallNow();

    // The model's clock replaces any the caller put in sound, while the activity fields further
    // down are filled only where empty.
    sound.clock = &clock;
    m_voice = std::make_unique<Dictation>(preferences, nullptr, Dictation::Clipboard{}, nullptr, nullptr, nullptr,
                                          sound);
    m_engine = std::make_unique<CaptureEngine>(clock);
    m_remoteMacs = std::make_unique<RemoteMacStore>(preferences);

    m_tools = toolSet::enabled(preferences);
    m_remoteRoles = remoteRoles::enabled(preferences);
    m_page = home(m_tools);

    m_meetings = meetings ? std::move(meetings) : std::make_unique<MeetingCenter>(preferences, clock);
    m_cameraShape = storedCameraShape(preferences);
    m_access = access ? std::move(access)
                      : std::make_unique<PermissionGuide>(std::make_unique<SystemPermissionSource>(), preferences,
                                                          clock);
    // The heat watch reads the notification permission as the guide does.
    if (!activity.clock)
        activity.clock = &clock;
    if (!activity.defaults)
        activity.defaults = &preferences;
    if (!activity.permissions)
        activity.permissions = &m_access->source();
    m_macStatus = std::make_unique<MacStatusModel>(library.files(), std::move(spaceLocations), activity);
    m_viewfinder = viewfinder ? std::move(viewfinder) : std::make_unique<CameraPreview>();

    wire();
}

Studio::~Studio()
{
    // Tasks that wake while the parts go find the model gone.
    m_work.cancel();
    // Callbacks still held by anyone find the model gone from here on.
    m_self.reset();
}

// Calling an empty std::function throws, so callbacks without arguments go through here and an
// unset one is skipped.
void Studio::call(const std::function<void()>& callback) const
{
    if (callback)
        callback();
}

// The callbacks the owned objects use to ask and tell the model. Each holds
// the model weakly: once it is gone they do nothing and answer false.
void Studio::wire()
{
    // The shared cell holds a plain pointer to the model: locking it tells whether the model still
    // exists but does not prolong its life.
    std::weak_ptr<Studio*> weak = m_self;
    auto with = [weak](auto&& fn) {
        return [weak, fn](auto&&... args) {
            if (auto self = weak.lock())
                fn(**self, std::forward<decltype(args)>(args)...);
        };
    };
    auto ask = [weak](auto&& fn) {
        return [weak, fn](auto&&... args) -> bool {
            if (auto self = weak.lock())
                return fn(**self, std::forward<decltype(args)>(args)...);
            return false;
        };
    };

    m_viewfinder->onFailure = with([](Studio& s, std::exception_ptr error) {
        s.setCamera(false);
        s.report(error, SetupGoal::cameraPreview);
    });
    m_meetings->canOffer = ask([](Studio& s) { return s.canOfferNotes(); });
    m_meetings->allowAudio = ask([](Studio& s, bool systemAudio) { return s.allowMeetingAudio(systemAudio); });
    m_meetings->openNotes = with([](Studio& s) {
        s.call(s.showWindow);
        s.openNotes(std::nullopt);
    });
    // An open notes view is left through its setter, which also syncs the viewfinder and the
    // invite; otherwise the application is asked to close the dashboard.
    m_meetings->recordingBegan = with([](Studio& s) {
        if (s.m_notes)
            s.setNotes(false);
        else
            s.call(s.closeMeetingDashboard);
    });
    // The flags are copied before stageChanged runs, because showsRecorder() and
    // dictationMayBegin() read them. The syncs run on every call, whether or not a flag changed.
    m_meetings->changed = with([](Studio& s) {
        s.set(s.m_meetingPanelVisible, s.m_meetings->display().kind != MeetingDisplay::Kind::hidden);
        s.set(s.m_takingNotes, s.m_meetings->trackingRecording());
        s.syncViewfinder();
        s.call(s.stageChanged);
    });
    m_voice->canBegin = ask([](Studio& s, bool) { return s.dictationMayBegin(); });
    m_voice->checkPermissions = ask([](Studio& s, bool fn) { return s.checkDictationPermissions(fn); });
    m_voice->accessibilityTrusted = ask([](Studio& s) { return s.liveTest(MacPermission::accessibility); });
    m_voice->setupFn = with([](Studio& s) {
        if (s.m_state.isIdle())
            (void)s.m_access->check(s.setup(SetupGoal::fn));
    });
    // A refusal that arrives outside the idle state is dropped. In idle, an fn dictation gets a
    // hint from the dictation itself, any other the setup guide with the refused permission.
    m_voice->permissionDenied = with([](Studio& s, bool fn, MacPermission permission) {
        if (!s.m_state.isIdle())
            return;
        if (fn)
            s.m_voice->showFnPermissionHint();
        else
            s.showGuide(s.setup(SetupGoal::dictate), permission);
    });
    m_library.onAlertsNeeded = with([](Studio& s) { s.showGuide(s.setup(SetupGoal::notifications)); });
    m_access->changed = with(
        [](Studio& s, MacPermission permission, AccessStatus status) { s.permissionChanged(permission, status); });
    m_engine->onFailure = with([](Studio& s, std::exception_ptr error) { s.failed(error, SetupGoal::recording); });
}

// --- Tools, roles and pages ---

Page Studio::home(const PageSet& tools)
{
    if (tools.count(Page::capture))
        return Page::capture;
    // The first match in kAllPages order wins. Notes and Storage together give Storage; Notes
    // alone gives Notes, and so does an empty set.
    for (Page page : kAllPages) {
        if (page != Page::notes && tools.count(page))
            return page;
    }
    return Page::notes;
}

void Studio::setPage(Page page)
{
    const Page previous = m_page;
    set(m_page, page);
    pageChanged(previous);
}

// Assigning the current page again only syncs the viewfinder. Going from Storage to Capture also
// collapses the expanded storage view and then syncs the activity.
void Studio::pageChanged(Page previous)
{
    syncViewfinder();
    if (m_page == previous)
        return;
    if (m_page != Page::storage)
        setExpandedStorage(false);
    syncActivity();
}

// One thing under way is enough to refuse. m_choosingTools is not among the conditions, so
// setTools() can succeed while that flag is set.
bool Studio::canChooseTools() const
{
    if (m_remoteCopyInProgress)
        return false;
    if (!m_state.isIdle())
        return false;
    if (m_voice->phase() != Dictation::Phase::idle)
        return false;
    if (m_voice->showSettings())
        return false;
    if (m_notes || m_settings || m_editing || m_takingNotes)
        return false;
    if (m_meetings->session().busy())
        return false;
    if (m_previewing)
        return false;
    if (m_access->visible())
        return false;
    return !m_library.active() && m_library.queue().empty() && !m_library.busy();
}

bool Studio::hostsThisMac() const
{
    return m_tools.count(Page::remote) && m_remoteRoles.count(RemoteRole::host);
}

// The refusals come before the first write, so false leaves tools, roles and preferences as they
// were. On success the fields and the page are settled before toolsChanged and remoteRolesChanged
// run, and toolsChanged gets the old set to compare with.
bool Studio::setTools(const PageSet& tools, std::optional<RemoteRoleSet> roles)
{
    if (!canChooseTools() || tools.empty() || (roles && roles->empty()))
        return false;
    const PageSet previous = m_tools;
    if (roles && *roles != m_remoteRoles) {
        set(m_remoteRoles, *roles);
        remoteRoles::store(m_preferences, m_remoteRoles);
    }
    set(m_tools, tools);
    toolSet::store(m_preferences, m_tools);
    // The notes view is never a home of its own: leave it too.
    if (!m_tools.count(m_page) || m_page == Page::notes)
        setPage(home(m_tools));
    if (!m_tools.count(Page::capture)) {
        setCamera(false);
        setPreview(std::nullopt);
    }
    if (toolsChanged)
        toolsChanged(previous);
    call(remoteRolesChanged);
    return true;
}

// Works on a copy, so Dictate stays enabled and only the page moves. Dictate with Library goes to
// Library; Dictate alone leaves nothing remaining and the page stays.
void Studio::prepareDashboardReopen()
{
    PageSet remaining = m_tools;
    remaining.erase(Page::dictate);
    if (m_page != Page::dictate || remaining.empty() || !m_state.isIdle())
        return;
    if (m_choosingTools || m_settings || m_voice->showSettings() || m_notes || m_editing)
        return;
    setPage(home(remaining));
}

// --- Fields with change actions ---

void Studio::setRemoteRequest(std::optional<RemoteRequest> request)
{
    const bool had = m_remoteRequest != nullptr;
    if (!had && !request)
        return;
    if (had && request && *m_remoteRequest == *request)
        return;
    mutate([&] { m_remoteRequest = request ? std::make_unique<RemoteRequest>(*request) : nullptr; });
}

void Studio::setChoosingTools(bool value)
{
    set(m_choosingTools, value);
    syncViewfinder();
    hideInviteIfBusy();
}

// pageChanged() calls this with false on a switch to any page but Storage, so the resize must
// depend on a real change; otherwise each such switch would ask for one.
void Studio::setExpandedStorage(bool value)
{
    if (set(m_expandedStorage, value))
        call(resizeDashboard);
}

void Studio::setNotes(bool value)
{
    set(m_notes, value);
    syncViewfinder();
    hideInviteIfBusy();
}

void Studio::setSettings(bool value)
{
    set(m_settings, value);
    syncViewfinder();
    hideInviteIfBusy();
}

// The count is part of the state, so a countdown going from 3 to 2 is a change. The follow-ups run
// even for an equal state, and after the assignment, because canOfferNotes() and showsRecorder()
// read m_state.
void Studio::setState(State state)
{
    set(m_state, state);
    syncViewfinder();
    hideInviteIfBusy();
    call(stageChanged);
}

void Studio::setDictationPanelVisible(bool value)
{
    set(m_dictationPanelVisible, value);
    hideInviteIfBusy();
    syncSpaceWork();
}

void Studio::setDelay(bool value)
{
    set(m_delay, value);
    m_preferences.setBool(kCountdownKey, value);
}

void Studio::setCountdownSound(bool value)
{
    set(m_countdownSound, value);
    m_preferences.setBool(kCountdownSoundKey, value);
}

void Studio::setIsolation(bool value)
{
    set(m_isolation, value);
    m_preferences.setBool(kVoiceIsolationKey, value);
    // The preference is stored either way; a recording under way takes the new value at once only
    // while the microphone is on.
    if (m_mic) {
        if (RecordingSession* recording = m_engine->recording())
            recording->isolateVoice = value;
    }
}

void Studio::setCameraShape(CameraShape shape)
{
    if (!set(m_cameraShape, shape))
        return;
    // storedCameraShape() compares this string at the next start, so rawValue() and the literals
    // there have to agree; one it does not know comes back as circle.
    m_preferences.setString(kCameraShapeKey, rawValue(shape));
    m_engine->setCameraShape(shape);
}

void Studio::setCaptureWindowVisible(bool value)
{
    set(m_captureWindowVisible, value);
    syncViewfinder();
    // The status model is touched only when it is presented and its visibility differs, so
    // repeated calls neither sync nor reopen it.
    if (m_macStatus->presented() && m_macStatus->visible() != value) {
        m_macStatus->setVisible(value);
        m_macStatus->syncMap();
        // Coming back on screen resumes the periodic reading.
        if (value)
            m_macStatus->open(true);
    }
}

void Studio::hideInviteIfBusy()
{
    m_meetings->hideInviteIfBusy();
}

// --- Derived ---

std::optional<DisplayScreen> Studio::display() const
{
    for (const DisplayScreen& screen : m_screens) {
        if (screen.displayID == m_displayID)
            return screen;
    }
    return std::nullopt;
}

// Countdown, recording and saving show the recorder whatever views are open; preparing waits for
// m_controlsReady. Only idle reaches the final return, where open settings, for example, hide it.
bool Studio::showsRecorder() const
{
    switch (m_state.kind()) {
    case State::Kind::countdown:
    case State::Kind::recording:
    case State::Kind::saving: return true;
    case State::Kind::preparing: return m_controlsReady;
    case State::Kind::idle: break;
    }
    return m_captureWindowVisible && m_page == Page::capture && !m_choosingTools && !m_settings && !m_notes &&
           !m_editing && !m_controlsDismissed && !m_dictationPanelVisible && !m_meetingPanelVisible;
}

// In idle the camera alone is not enough, the preview must be armed too. Countdown, preparing and
// recording need only the camera; saving hides the controls.
bool Studio::showsRecorderCamera() const
{
    if (!m_camera || m_state.kind() == State::Kind::saving)
        return false;
    return m_state.isIdle() ? m_previewArmed : true;
}

bool Studio::canOfferNotes() const
{
    if (!m_tools.count(Page::notes))
        return false;
    if (m_remoteCopyInProgress || m_choosingTools)
        return false;
    if (!m_state.isIdle())
        return false;
    if (m_notes || m_settings || m_editing || m_previewing || m_dictationPanelVisible)
        return false;
    if (m_voice->phase() != Dictation::Phase::idle)
        return false;
    if (m_access->visible())
        return false;
    return !m_voice->showSettings();
}

// Answers the dictation's canBegin the same way for both values of its argument, since wire()
// drops it. The dictation's own phase and a remote copy are not tested here, unlike in
// canOfferNotes().
bool Studio::dictationMayBegin() const
{
    if (!m_tools.count(Page::dictate))
        return false;
    if (m_choosingTools)
        return false;
    if (!m_state.isIdle())
        return false;
    if (m_settings || m_editing || m_notes || m_takingNotes)
        return false;
    if (m_access->visible())
        return false;
    return !m_voice->showSettings();
}

QSize Studio::dashboardSize(bool expanded, const QRect& visibleFrame)
{
    constexpr QSize compact(820, 472);
    if (!expanded)
        return compact;
    // The margins come off the frame, 1120 by 720 is the cap and the compact size the floor. A
    // 1024 by 600 frame gives 964 by 520; an 800 by 500 frame gives 740 by 420, raised to 820 by
    // 472.
    const int width = std::max(compact.width(), std::min(1120, visibleFrame.width() - 60));
    const int height = std::max(compact.height(), std::min(720, visibleFrame.height() - 80));
    return QSize(width, height);
}

QSize Studio::dashboardSize() const
{
    if (!m_expandedStorage)
        return dashboardSize(false, QRect());
    // The focused window's screen wins, then the primary one. With neither, the empty QRect gives
    // negative sizes that the floor turns into the compact size.
    QScreen* screen = nullptr;
    if (QWindow* key = QGuiApplication::focusWindow())
        screen = key->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return dashboardSize(true, screen ? screen->availableGeometry() : QRect());
}

} // namespace molvik
