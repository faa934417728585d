// Permissions, the camera and microphone switches, the activity model, the
// notes view, the screens and the global shortcuts.

#include "app/Studio.h"

#include "app/CaptureShortcuts.h"
#include "capture/CameraPreview.h"
#include "capture/CaptureEngine.h"
#include "capture/CaptureProblem.h"
#include "health/MacStatusModel.h"
#include "library/Library.h"
#include "library/TrelvackError.h"
#include "meetings/MeetingCenter.h"
#include "meetings/MeetingSession.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "setup/PermissionGuide.h"
#include "voice/Dictation.h"
#include "voice/LocalWhisper.h"
#include "voice/VoicePreferences.h"

namespace molvik {

namespace {

// Turns a caught exception into text for the user. Handlers are tried from top to bottom, so the
// two types with their own wording stand before the general std::exception. The pointer must not
// be null, because rethrowing null is undefined; report() returns early on null and
// refreshShortcuts() calls from inside a catch block.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TrelvackError& e) {
        return e.detail();
    } catch (const CaptureProblem& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

} // namespace

// --- Sessions and the guide ---

std::vector<MacPermission> Studio::permissionItems(const PageSet& tools)
{
    // A permission is listed when at least one enabled tool needs it, and the list keeps the order
    // of kAllPermissions. With only Notes enabled, the screen and microphone tests match and the
    // other four fail, so two items come back; with only Storage enabled the list is empty.
    auto has = [&](std::initializer_list<Page> any) {
        return std::any_of(any.begin(), any.end(), [&](Page page) { return tools.count(page) > 0; });
    };
    std::vector<MacPermission> items;
    for (MacPermission permission : kAllPermissions) {
        bool include = false;
        switch (permission) {
        case MacPermission::screen: include = has({Page::capture, Page::notes, Page::remote}); break;
        case MacPermission::microphone: include = has({Page::capture, Page::notes, Page::dictate}); break;
        case MacPermission::camera: include = has({Page::capture}); break;
        case MacPermission::speech: include = has({Page::dictate}); break;
        case MacPermission::accessibility: include = has({Page::dictate, Page::remote}); break;
        case MacPermission::notifications: include = has({Page::library, Page::activity}); break;
        }
        if (include)
            items.push_back(permission);
    }
    return items;
}

// Takes a snapshot of the recording switches along with the goal. restorePermissions() applies the
// same four switches when it picks up a pending session.
SetupSession Studio::setup(SetupGoal goal) const
{
    SetupSession session;
    session.goal = goal;
    session.microphone = m_mic;
    session.camera = m_camera;
    session.separate = m_separatePresenter;
    session.systemAudio = m_sound;
    // Present only when true, so a stored session never says "no pack".
    if (goal == SetupGoal::dictate || goal == SetupGoal::fn) {
        const VoicePreferences& voice = m_voice->preferences();
        if (LocalWhisper::usesPack(voice.localeID(), voice.preferWhisper()))
            session.localSpeechPack = true;
    }
    return session;
}

void Studio::showGuide(const SetupSession& session, std::optional<MacPermission> refused)
{
    m_access->show(session, refused);
}

bool Studio::liveTest(MacPermission permission) const
{
    return m_access->permits(permission);
}

// An exception that is a bare MacPermission opens the guide for that permission; other errors
// become the library's issue text. The goal only matters in the first case, where it shapes the
// guide's session.
void Studio::report(std::exception_ptr error, SetupGoal goal)
{
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (MacPermission missing) {
        // The capture code names the permission it found missing; declining
        // screen capture arrives the same way, as the screen permission.
        showGuide(setup(goal), missing);
        return;
    } catch (...) {
    }
    // Reached when the error was not a permission. The empty handler above ended that rethrow, so
    // describe() rethrows the same pointer to find its text.
    m_library.setIssue(describe(error));
}

void Studio::showPermissions()
{
    if (!m_state.isIdle() || m_editing)
        return;
    if (m_access->visible()) {
        call(m_access->present);
        return;
    }
    m_access->setOverviewItems(permissionItems(m_tools));
    if (m_access->history().pending())
        restorePermissions();
    // restorePermissions() can return without opening anything, for instance when the pending
    // session belongs to a tool that is switched off. The overview is the fallback then.
    if (!m_access->visible())
        showGuide(setup(SetupGoal::overview));
}

// Handles two cases: a pending session is resumed, and without one the recording guide is offered
// at most once. With only Activity and Storage enabled it returns at once.
void Studio::restorePermissions()
{
    const auto has = [&](Page page) { return m_tools.count(page) > 0; };
    if (!has(Page::capture) && !has(Page::dictate) && !has(Page::notes) && !has(Page::library) &&
        !has(Page::remote))
        return;
    // Without Capture the screen counts as usable, so the one-time recording guide below is not
    // offered to someone who has no recording tool.
    const bool screenUsable = has(Page::capture) ? m_access->permits(MacPermission::screen) : true;

    SetupHistory& history = m_access->history();
    std::optional<SetupSession> session = history.pending();
    if (!session) {
        if (history.defaults().boolean(history.shown()).value_or(false))
            return;
        // The flag is written before the screen check, so the one-time offer is used up even when
        // the screen is already permitted and no guide appears.
        history.defaults().setBool(history.shown(), true);
        if (screenUsable)
            return;
        session = SetupSession{SetupGoal::recording, true, false, false, false, std::nullopt};
    } else {
        // A session whose tool is off is not forgotten here, so it can still be resumed after the
        // tool is enabled. The overview goal belongs to no tool and stays enabled.
        bool enabled = true;
        switch (session->goal) {
        case SetupGoal::screenshot:
        case SetupGoal::recording:
        case SetupGoal::cameraPreview: enabled = has(Page::capture); break;
        case SetupGoal::dictate:
        case SetupGoal::fn: enabled = has(Page::dictate); break;
        case SetupGoal::notifications: enabled = has(Page::library); break;
        case SetupGoal::meeting: enabled = has(Page::notes); break;
        case SetupGoal::remote: enabled = has(Page::remote); break;
        case SetupGoal::overview: break;
        }
        if (!enabled)
            return;
        // A meeting session returns before the switches are restored below, so it leaves the
        // user's recording choices alone.
        if (session->goal == SetupGoal::meeting) {
            showGuide(*session);
            return;
        }
        if (session->goal == SetupGoal::remote) {
            setPage(Page::remote);
            call(showWindow);
            // One missing permission is enough to show the guide again. Only when the loop finds
            // them all granted is the session forgotten.
            for (MacPermission permission : session->needs()) {
                if (!liveTest(permission)) {
                    showGuide(*session);
                    return;
                }
            }
            history.forget();
            return;
        }
    }
    // The switches are put back before the guide opens, so the studio already matches the session
    // it shows.
    setMic(session->microphone);
    assignCamera(session->camera);
    setSeparatePresenter(session->separate);
    setSound(session->systemAudio);
    showGuide(*session);
}

// Refuses while another activity or panel is in the way. The permission check comes last, so it is
// reached only when the meeting could otherwise start.
bool Studio::allowMeetingAudio(bool systemAudio)
{
    if (!m_tools.count(Page::notes) || m_choosingTools || !m_state.isIdle())
        return false;
    if (m_voice->phase() != Dictation::Phase::idle)
        return false;
    if (m_editing || m_previewing || m_settings)
        return false;
    if (m_access->visible() || m_voice->showSettings())
        return false;
    return m_access->check(SetupSession{SetupGoal::meeting, true, false, false, systemAudio, std::nullopt});
}

bool Studio::checkDictationPermissions(bool fn)
{
    if (!fn)
        return m_access->check(setup(SetupGoal::dictate));
    // A hold-key take is checked by the controller on the rules of its
    // readiness (trust comes from here), with a hint in the dictation panel.
    return true;
}

void Studio::permissionChanged(MacPermission permission, AccessStatus status)
{
    const bool granted = status == AccessStatus::allowed;
    if (permission == MacPermission::camera) {
        // A grant turns the camera on only if setCamera() left a request waiting, the guide is
        // still on the camera goal and Capture is the current page. A loss of access turns off a
        // camera that was armed for preview.
        if (granted && m_awaitingCameraApproval && m_access->session().goal == SetupGoal::cameraPreview &&
            m_page == Page::capture)
            setCamera(true);
        else if (!granted && m_camera && m_previewArmed)
            setCamera(false);
    }
    if (m_tools.count(Page::dictate) && permission == MacPermission::accessibility) {
        // The monitors are installed again only when the new status differs from the trust
        // dictation already holds, so a repeated report of the same status changes nothing.
        if (granted != m_voice->trusted())
            m_voice->installMonitors();
        return;
    }
    switch (permission) {
    case MacPermission::microphone:
    case MacPermission::speech: m_voice->refreshReadiness(); break;
    case MacPermission::notifications:
        // Notifications are switched on, live and in the stored settings, only if the guide was
        // opened for them. A grant during another goal leaves the setting alone.
        if (granted && m_access->session().goal == SetupGoal::notifications) {
            m_library.setNotifications(true);
            m_library.defaults().setBool(Library::kNotificationsKey, true);
        }
        break;
    default: break;
    }
}

// --- Camera and microphone ---

void Studio::setCamera(bool on)
{
    if (!m_state.isIdle())
        return;
    // Clears an earlier wait first, so turning the camera off while the guide is open keeps a
    // later grant from turning it on.
    m_awaitingCameraApproval = false;
    if (on && !m_access->permits(MacPermission::camera)) {
        m_awaitingCameraApproval = true;
        showGuide(setup(SetupGoal::cameraPreview));
        if (m_access->status(MacPermission::camera) == AccessStatus::requestable) {
            // The system prompt comes on the next turn, and only if the user is
            // still waiting for the camera then. The camera turns on when the
            // guide reports access granted.
            std::weak_ptr<Studio*> weak = m_self;
            // The callback holds a weak reference instead of this. If the studio is gone before
            // the turn comes, lock() fails and nothing is touched.
            m_cameraPrompt = m_clock.schedule(Duration::zero(), [weak] {
                auto self = weak.lock();
                if (!self)
                    return;
                Studio& studio = **self;
                if (!studio.m_awaitingCameraApproval || studio.m_access->session().goal != SetupGoal::cameraPreview)
                    return;
                QCoro::Task<> prompt = studio.m_access->enable(MacPermission::camera);
                (void)prompt;
            });
        }
        return;
    }
    set(m_camera, on);
    set(m_previewArmed, on);
    if (on)
        set(m_controlsDismissed, false);
    syncViewfinder();
}

// When idle this changes the microphone choice itself. During a recording made with the microphone
// on it only mutes or unmutes, and in other states it does nothing.
void Studio::toggleMicrophone()
{
    if (m_state.isIdle()) {
        setMic(!m_mic);
        return;
    }
    if (m_state.kind() != State::Kind::recording || !m_mic)
        return;
    setMicMuted(!m_micMuted);
    // Runs after setMicMuted(), so m_micMuted already holds the new value. The recording or its
    // narration may be absent, and then only the flag changes.
    if (RecordingSession* recording = m_engine->recording()) {
        if (recording->narration)
            recording->narration->recorder.setMuted(m_micMuted);
    }
}

// --- Derived activity ---

void Studio::syncViewfinder()
{
    syncSpaceWork();
    bool run = !m_takingNotes && m_camera && m_previewArmed && m_captureWindowVisible && m_page == Page::capture &&
               m_state.isIdle() && !m_choosingTools && !m_settings && !m_notes;
    // Permission is tested only when the preview would otherwise run. If it is missing, both
    // switches are cleared too, so later syncs do not try again until the camera is turned on
    // anew.
    if (run && !m_access->permits(MacPermission::camera)) {
        set(m_camera, false);
        set(m_previewArmed, false);
        run = false;
    }
    m_viewfinder->setActive(run);
}

void Studio::syncSpaceWork()
{
    const bool free = m_state.isIdle() && !m_takingNotes && !m_notes && !m_settings && !m_choosingTools &&
                      !m_dictationPanelVisible;
    // The busy mark goes first, so that syncMap() works from the current state.
    m_macStatus->setBusy(!free);
    m_macStatus->syncMap();
}

void Studio::syncActivity()
{
    // Activity and Storage share one model, which is reset on leaving both pages. Moving between
    // the two only changes its page.
    if (m_page != Page::activity && m_page != Page::storage) {
        m_macStatus->reset();
        return;
    }
    m_macStatus->setPage(m_page == Page::storage ? MacStatusModel::Page::storage : MacStatusModel::Page::activity);
    m_macStatus->open(m_captureWindowVisible);
}

// --- Notes ---

void Studio::openNotes(std::optional<Clip> clip)
{
    if (!m_tools.count(Page::notes) || m_remoteCopyInProgress || m_choosingTools || !m_state.isIdle())
        return;
    if (m_settings || m_editing || m_notes || m_voice->phase() != Dictation::Phase::idle)
        return;
    MeetingSession& session = m_meetings->session();
    // A clip cannot be brought in while the session is busy, but the notes can still be opened
    // without one.
    if (clip && session.busy())
        return;
    // Selection, answer and query belong to what was shown before, so they are cleared for a new
    // clip.
    if (clip) {
        session.setSelected(std::nullopt);
        session.setAnswer(std::nullopt);
        session.setQuery(QString());
    }
    set(m_noteClip, std::move(clip));
    if (m_meetings->display().kind == MeetingDisplay::Kind::result) {
        m_meetings->setDisplay(MeetingDisplay::hidden());
        call(m_meetings->changed);
    }
    setNotes(true);
}

// --- Screens ---

void Studio::updateScreens()
{
    set(m_screens, m_screenSource());
    // Falls back to the first screen when the chosen display no longer resolves, or to 0 when the
    // list is empty. The list must be refreshed before this test.
    if (!display())
        setDisplayID(m_screens.empty() ? 0 : m_screens.front().displayID);
    setPreview(std::nullopt);
}

// --- Global shortcuts ---

Studio::Shortcuts& Studio::shortcuts()
{
    if (!m_shortcuts)
        // Without the desktop's keys, turning them on fails with a sentence
        // the user can read; the application installs the real ones.
        m_shortcuts = std::make_unique<CaptureShortcuts>(nullptr, [this](bool movie) { performShortcut(movie); });
    return *m_shortcuts;
}

void Studio::setShortcuts(std::unique_ptr<Shortcuts> shortcuts)
{
    // The previous object is destroyed, so a reference obtained from shortcuts() must not be kept
    // across this call. The new one is not enabled here, and passing null makes shortcuts() build
    // its default again.
    m_shortcuts = std::move(shortcuts);
}

// The movie key works as a toggle: it starts a recording when idle and otherwise calls stop(). The
// screenshot key calls capture() in either case.
void Studio::performShortcut(bool movie)
{
    if (movie && !m_state.isIdle())
        stop();
    else
        capture(movie);
}

void Studio::useShortcuts(bool on)
{
    // enable() can throw, and the exception then leaves this method before the flag and the stored
    // preference change.
    if (on)
        shortcuts().enable();
    else
        shortcuts().disable();
    set(m_quickKeys, on);
    m_preferences.setBool(kQuickKeysKey, on);
}

void Studio::refreshShortcuts()
{
    // Starts from off, so each early return below leaves the keys disabled and the flag false.
    // Without Capture the stored choice is untouched and counts again when the tool returns.
    shortcuts().disable();
    set(m_quickKeys, false);
    if (!m_tools.count(Page::capture))
        return;
    // Only an explicit false means the user switched them off.
    if (m_preferences.boolean(kQuickKeysKey) == std::optional<bool>(false))
        return;
    try {
        shortcuts().enable();
    } catch (...) {
        // The preference is left as it was, so the next refresh tries again.
        m_library.setIssue(describe(std::current_exception()));
        return;
    }
    set(m_quickKeys, true);
    // An unset preference counts as on, and becomes an explicit true after the first successful
    // enable.
    m_preferences.setBool(kQuickKeysKey, true);
}

} // namespace molvik
