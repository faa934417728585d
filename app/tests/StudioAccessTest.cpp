/*
 * Drives a Studio from StudioFixture through permission requests, saved setup sessions, the camera
 * preview, shortcuts and requests to record. A test first stores tools or a pending session in the
 * defaults, then calls make() to build the studio, then sets the fake permissions and acts.
 * Calling make() again stands for a restart: defaults and library keep their contents, while
 * studio and permissions start afresh. Outcomes are read from the permission guide, the library's
 * issue text, the prompts the fake permissions recorded and the viewfinder's request. Queued work
 * runs only when the test turns the clock.
 */
#include "app/tests/StudioFixture.h"

#include "capture/CaptureProblem.h"
#include "health/MacStatusModel.h"
#include "library/TrelvackError.h"
#include "platform/SpeechRecognizer.h"
#include "testsupport/FakeAudio.h"

using namespace molvik;
using namespace molvik::test;

namespace {

using P = MacPermission;
using StudioAccess = StudioFixture;

TEST(StudioPermissions, ItemsForToolSets)
{
    // Vectors are compared, so the order of the items counts as well as their presence. Activity
    // together with storage asks for notifications while storage alone asks for nothing, so that
    // item comes from activity.
    const std::vector<std::pair<PageSet, std::vector<P>>> cases{
        {{Page::dictate}, {P::microphone, P::speech, P::accessibility}},
        {{Page::activity, Page::storage}, {P::notifications}},
        {{Page::remote}, {P::screen, P::accessibility}},
        {{Page::notes}, {P::screen, P::microphone}},
        {{Page::capture}, {P::screen, P::microphone, P::camera}},
        {{Page::storage}, {}},
        {toolSet::all(), {kAllPermissions.begin(), kAllPermissions.end()}},
    };
    for (const auto& [tools, items] : cases)
        EXPECT_EQ(Studio::permissionItems(tools), items) << toolSet::rawValues(tools).join(',').toStdString();
}

TEST_F(StudioAccess, SessionsCarryTheCaptureOptions)
{
    make();
    // The microphone is off while the other options are on, so a session that ignored the studio
    // and used fixed values for all of them would be noticed.
    studio->setMic(false);
    studio->assignCamera(true);
    studio->setSeparatePresenter(true);
    studio->setSound(true);
    for (SetupGoal goal : {SetupGoal::recording, SetupGoal::screenshot, SetupGoal::dictate, SetupGoal::fn,
                           SetupGoal::meeting, SetupGoal::overview}) {
        // setup() hands back a session for the goal and the current options; putting it on screen
        // is a separate guide().show(), as other tests do.
        const SetupSession s = studio->setup(goal);
        EXPECT_EQ(s.goal, goal);
        EXPECT_FALSE(s.microphone);
        EXPECT_TRUE(s.camera);
        EXPECT_TRUE(s.separate);
        EXPECT_TRUE(s.systemAudio);
        // The speech pack is true or absent, never false; no speech program is installed here.
        EXPECT_EQ(s.localSpeechPack, std::nullopt) << rawValue(goal).toStdString();
    }
}

TEST_F(StudioAccess, ReportShowsTheGuideForAMissingPermissionElseTheProblemText)
{
    make();
    studio->setMic(true);
    // What the exception holds decides the route: a permission value opens the guide with that
    // permission selected, while a problem with a text goes to the library's issue.
    studio->report(std::make_exception_ptr(P::microphone), SetupGoal::recording);
    EXPECT_TRUE(guide().visible());
    EXPECT_EQ(guide().session().goal, SetupGoal::recording);
    EXPECT_EQ(guide().selected(), P::microphone);
    EXPECT_FALSE(library.issue());

    studio->report(std::make_exception_ptr(CaptureProblem("The selected display disconnected.")),
                   SetupGoal::recording);
    EXPECT_EQ(library.issue(), "The selected display disconnected.");
    // The earlier issue is still set, so this also checks that a newer problem replaces it.
    studio->report(std::make_exception_ptr(TrelvackError("The selected screen is unavailable.")),
                   SetupGoal::screenshot);
    EXPECT_EQ(library.issue(), "The selected screen is unavailable.");
}

TEST_F(StudioAccess, RestoreDoesNothingForActivityAndStorage)
{
    // The tools go into the defaults before make(), so that the new studio finds them.
    storeTools({"Activity", "Storage"});
    make();
    studio->restorePermissions();
    // The key stays absent, so a later start with tools that do need the check still counts as the
    // first.
    EXPECT_FALSE(defaults.contains(PermissionGuide::kSeenKey));
    EXPECT_FALSE(guide().visible());
}

TEST_F(StudioAccess, FirstStartWithoutScreenAccessAsksForARecording)
{
    make();
    // Each option is set to the opposite of what the first start asks for, so the checks below
    // show that all four are really reset: microphone on, the rest off.
    studio->assignCamera(true);
    studio->setSound(true);
    studio->setSeparatePresenter(true);
    studio->setMic(false);
    studio->restorePermissions();
    // The check is marked as seen although the guide is still open and unanswered.
    EXPECT_EQ(defaults.boolean(PermissionGuide::kSeenKey), true);
    EXPECT_TRUE(studio->mic());
    EXPECT_FALSE(studio->camera());
    EXPECT_FALSE(studio->sound());
    EXPECT_FALSE(studio->separatePresenter());
    ASSERT_TRUE(guide().visible());
    EXPECT_EQ(guide().session(), (SetupSession{SetupGoal::recording, true, false, false, false, std::nullopt}));

    // Once seen, a start without a pending session shows nothing.
    guide().done();
    make();
    studio->restorePermissions();
    EXPECT_FALSE(guide().visible());
}

TEST_F(StudioAccess, FirstStartWithScreenAccessOnlyMarksTheCheck)
{
    make();
    // Permissions are set after make(), because a new studio gets a new set with nothing allowed.
    permissions->allow({P::screen});
    studio->restorePermissions();
    EXPECT_EQ(defaults.boolean(PermissionGuide::kSeenKey), true);
    EXPECT_FALSE(guide().visible());
}

TEST_F(StudioAccess, PendingSessionsResumeByGoal)
{
    struct Case {
        const char* name;
        QStringList tools;
        SetupGoal goal;
        bool shows;
    };
    // Each goal depends on a tool: dictate and fn on Dictate, recording on Capture, notifications
    // on the library. The pending session is resumed only if that tool is on.
    const std::vector<Case> cases{
        {"dictate, tool off", {"Capture"}, SetupGoal::dictate, false},
        {"fn, tool on", {"Dictate"}, SetupGoal::fn, true},
        {"recording, capture off", {"Dictate"}, SetupGoal::recording, false},
        {"camera preview", {"Capture"}, SetupGoal::cameraPreview, true},
        {"notifications, library off", {"Capture"}, SetupGoal::notifications, false},
        {"meeting", {"Notes"}, SetupGoal::meeting, true},
        {"overview", {"Library"}, SetupGoal::overview, true},
    };
    for (const auto& c : cases) {
        // Wipes the pending and seen entries of the previous case. It must come before
        // storeTools(), whose entry it would remove as well.
        defaults.replaceAll({});
        storeTools(c.tools);
        // The camera is on here and off in a fresh studio, so reading it afterwards tells whether
        // the options were copied.
        const SetupSession pending{c.goal, false, true, true, false, std::nullopt};
        // Writes through the same two keys the guide reads, as if an earlier run had been left in
        // the middle of a request.
        SetupHistory(defaults, PermissionGuide::kPendingKey, PermissionGuide::kSeenKey).remember(pending);
        // Nothing is allowed after this, so a guide that stays hidden is hidden because of the
        // tool and not because every permission was granted.
        make();
        studio->restorePermissions();
        EXPECT_EQ(guide().visible(), c.shows) << c.name;
        // Left pending when its tool is off.
        EXPECT_TRUE(guide().history().pending()) << c.name;
        if (c.shows) {
            EXPECT_EQ(guide().session(), pending) << c.name;
            // Other goals than the meeting copy the session's options back.
            EXPECT_EQ(studio->camera(), c.goal != SetupGoal::meeting) << c.name;
        }
    }
}

TEST_F(StudioAccess, PendingRemoteSessionOpensTheRemotePage)
{
    const SetupSession pending{SetupGoal::remote, true, false, false, false, std::nullopt};
    SetupHistory(defaults, PermissionGuide::kPendingKey, PermissionGuide::kSeenKey).remember(pending);
    make();
    // The remote page needs screen and accessibility. With only the first allowed there is
    // something left to ask, so the guide appears.
    permissions->allow({P::screen});
    studio->restorePermissions();
    EXPECT_EQ(studio->page(), Page::remote);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(guide().visible());
    EXPECT_EQ(guide().session(), pending);

    // Everything granted: removed silently, yet the page and window still change.
    guide().done();
    // The session has to be stored again, since done() ended the first one. The count of shown
    // windows belongs to the fixture and carries on from 1 to 2.
    SetupHistory(defaults, PermissionGuide::kPendingKey, PermissionGuide::kSeenKey).remember(pending);
    make();
    permissions->allow({P::screen, P::accessibility});
    studio->restorePermissions();
    EXPECT_EQ(studio->page(), Page::remote);
    EXPECT_EQ(shown, 2);
    EXPECT_FALSE(guide().visible());
    EXPECT_FALSE(guide().history().pending());
}

TEST_F(StudioAccess, ShowPermissionsListsTheEnabledToolsOnce)
{
    storeTools({"Dictate"});
    make();
    int presented = 0;
    // Replaces the hook that brings the guide to the front, so each request can be counted without
    // a window.
    guide().present = [&] { ++presented; };
    studio->showPermissions();
    EXPECT_TRUE(guide().visible());
    EXPECT_EQ(guide().session().goal, SetupGoal::overview);
    EXPECT_EQ(guide().overviewItems(), (std::vector<P>{P::microphone, P::speech, P::accessibility}));
    EXPECT_EQ(presented, 1);
    // The guide is already open: the second call brings it forward again and keeps the overview.
    studio->showPermissions();
    EXPECT_EQ(presented, 2);
    EXPECT_EQ(guide().session().goal, SetupGoal::overview);

    make();
    // While editing, the request is dropped. A new studio is used so that the open guide from
    // above cannot be mistaken for a new one.
    studio->setEditing(true);
    studio->showPermissions();
    EXPECT_FALSE(guide().visible());
}

TEST_F(StudioAccess, ShowPermissionsResumesAPendingSession)
{
    storeTools({"Dictate"});
    const SetupSession pending{SetupGoal::dictate, true, false, false, false, std::nullopt};
    SetupHistory(defaults, PermissionGuide::kPendingKey, PermissionGuide::kSeenKey).remember(pending);
    make();
    // Asks for the same overview as before, but an unfinished session takes precedence over it.
    studio->showPermissions();
    EXPECT_EQ(guide().session(), pending);
}

TEST_F(StudioAccess, FnDictationShowsAHintNotTheGuide)
{
    make();
    // Accessibility is left out on purpose: it is the one permission fn dictation still lacks
    // here.
    permissions->allow({P::microphone, P::speech});
    studio->voice().setFnEnabled(true);
    // The controller reads trust from the guide and decides the take by its
    // own readiness.
    EXPECT_FALSE(studio->voice().fnTakeAllowed());
    EXPECT_EQ(studio->voice().readiness(), FnReadiness::permissions);
    // The argument tells an fn take from one on the page. For fn the check passes even though
    // accessibility is missing, and the hint is left to readiness(); with false it refuses and
    // opens the guide.
    EXPECT_TRUE(studio->voice().checkPermissions(true));
    EXPECT_FALSE(guide().visible());
    // No refresh is called in between, so the answer below must follow the current status and not
    // one remembered from the first question.
    permissions->allow({P::accessibility});
    EXPECT_TRUE(studio->voice().fnTakeAllowed());

    // A take on the Dictate page asks through the guide.
    make();
    EXPECT_FALSE(studio->voice().checkPermissions(false));
    EXPECT_TRUE(guide().visible());
    EXPECT_EQ(guide().session().goal, SetupGoal::dictate);
}

TEST_F(StudioAccess, DictationRequestsOnlyWhileIdle)
{
    make();
    // Neither a setup request nor a denied permission may open the guide over a running recording.
    studio->setState(Studio::State::recording());
    studio->voice().setupFn();
    studio->voice().permissionDenied(false, P::speech);
    EXPECT_FALSE(guide().visible());

    studio->setState(Studio::State::idle());
    // The same call as above, now accepted because the studio is idle. The denied permission
    // becomes the selected one.
    studio->voice().permissionDenied(false, P::speech);
    EXPECT_TRUE(guide().visible());
    EXPECT_EQ(guide().session().goal, SetupGoal::dictate);
    EXPECT_EQ(guide().selected(), P::speech);

    // A new studio, so the guide opened for dictation cannot influence which goal the fn setup
    // gets.
    make();
    studio->voice().setupFn();
    EXPECT_EQ(guide().session().goal, SetupGoal::fn);
}

TEST_F(StudioAccess, CameraWaitsForAccessThenTurnsOnByItself)
{
    make();
    // The viewfinder runs only with a visible window, so without this the last check could not
    // hold.
    studio->setCaptureWindowVisible(true);
    studio->setCamera(true);
    EXPECT_FALSE(studio->camera());
    EXPECT_TRUE(guide().visible());
    EXPECT_EQ(guide().session().goal, SetupGoal::cameraPreview);
    // The system prompt comes on the next turn.
    EXPECT_TRUE(permissions->requested.empty());
    // The answer must be in place before the clock turns, because the prompt is made and answered
    // inside runDue().
    permissions->grantOnRequest[P::camera] = AccessStatus::allowed;
    clock.runDue();
    EXPECT_EQ(permissions->requested, std::vector<P>{P::camera});
    // The test does not switch the camera on a second time: the granted request has to finish what
    // the first switch began.
    EXPECT_TRUE(studio->camera());
    EXPECT_TRUE(studio->previewArmed());
    EXPECT_EQ(studio->viewfinder().requested(), true);
}

TEST_F(StudioAccess, CameraPromptDroppedWhenTheUserMovedOn)
{
    make();
    studio->setCamera(true);
    // Both switches happen before the queued prompt gets its turn, so the second one has to
    // withdraw it.
    studio->setCamera(false);
    clock.runDue();
    EXPECT_TRUE(permissions->requested.empty());

    // Not requestable (refused in settings): the guide shows, no prompt.
    make();
    permissions->statuses[P::camera] = AccessStatus::settings;
    studio->setCamera(true);
    clock.runDue();
    EXPECT_TRUE(permissions->requested.empty());
    EXPECT_TRUE(guide().visible());
}

TEST_F(StudioAccess, RevokedCameraTurnsThePreviewOff)
{
    make();
    permissions->allow({P::camera});
    studio->setControlsDismissed(true);
    studio->setCamera(true);
    // Switching the camera on brings the dismissed recording controls back.
    EXPECT_FALSE(studio->controlsDismissed());
    studio->setCaptureWindowVisible(true);
    EXPECT_EQ(studio->viewfinder().requested(), true);

    permissions->statuses[P::camera] = AccessStatus::settings;
    // The status was changed behind the studio's back; showing the guide is what makes it look
    // again. It then turns off the camera choice as well as the preview.
    guide().show(studio->setup(SetupGoal::overview));
    EXPECT_FALSE(studio->camera());
    EXPECT_FALSE(studio->previewArmed());
    EXPECT_EQ(studio->viewfinder().requested(), false);
}

TEST_F(StudioAccess, CameraSwitchIgnoredWhileRecording)
{
    make();
    permissions->allow({P::camera});
    // Camera access is granted, so the countdown is the only thing that can hold the switch back.
    studio->setState(Studio::State::countdown(3));
    studio->setCamera(true);
    EXPECT_FALSE(studio->camera());
}

TEST_F(StudioAccess, PreviewRunsOnlyOnTheVisibleIdleCapturePage)
{
    make();
    permissions->allow({P::camera});
    studio->setCamera(true);
    // The camera is on but the window is not visible yet, so nothing may be requested from the
    // viewfinder.
    EXPECT_EQ(studio->viewfinder().requested(), false);
    studio->setCaptureWindowVisible(true);
    EXPECT_EQ(studio->viewfinder().requested(), true);

    const std::vector<std::pair<const char*, std::function<void(Studio&)>>> stopping{
        {"another page", [](Studio& s) { s.setPage(Page::library); }},
        {"settings", [](Studio& s) { s.setSettings(true); }},
        {"notes", [](Studio& s) { s.setNotes(true); }},
        {"tool chooser", [](Studio& s) { s.setChoosingTools(true); }},
        {"recording", [](Studio& s) { s.setState(Studio::State::preparing()); }},
        {"window hidden", [](Studio& s) { s.setCaptureWindowVisible(false); }},
    };
    for (const auto& [name, change] : stopping) {
        // A new studio for each change, set up with the preview running, so that each change has
        // to stop it on its own.
        make();
        permissions->allow({P::camera});
        studio->setCaptureWindowVisible(true);
        studio->setCamera(true);
        change(*studio);
        EXPECT_EQ(studio->viewfinder().requested(), false) << name;
        // Only the preview stops. The user's camera choice stays on, so it is not lost by visiting
        // another page.
        EXPECT_TRUE(studio->camera()) << name;
    }
}

TEST_F(StudioAccess, SpaceMapPausesWhileAnotherToolIsBusy)
{
    make();
    studio->setDictationPanelVisible(true);
    EXPECT_TRUE(studio->macStatus().busy());
    // The busy flag must fall again when the panel closes, or the map would stay paused for good.
    studio->setDictationPanelVisible(false);
    EXPECT_FALSE(studio->macStatus().busy());
    studio->setState(Studio::State::recording());
    EXPECT_TRUE(studio->macStatus().busy());
}

TEST_F(StudioAccess, WindowVisibilityReachesThePresentedActivityModel)
{
    make();
    // Two separate flags: the page decides whether the activity model is presented, and the window
    // decides whether it is visible. Here the page is open in a window that is still hidden.
    studio->setPage(Page::activity);
    EXPECT_TRUE(studio->macStatus().presented());
    EXPECT_FALSE(studio->macStatus().visible());
    studio->setCaptureWindowVisible(true);
    EXPECT_TRUE(studio->macStatus().visible());
    studio->setCaptureWindowVisible(false);
    EXPECT_FALSE(studio->macStatus().visible());

    // Not presented: left alone.
    studio->setPage(Page::capture);
    // The window becomes visible while another page is open, so the model must not be told to
    // start working.
    studio->setCaptureWindowVisible(true);
    EXPECT_FALSE(studio->macStatus().visible());
}

TEST_F(StudioAccess, MicrophoneButton)
{
    make();
    studio->toggleMicrophone();
    EXPECT_FALSE(studio->mic());
    studio->toggleMicrophone();
    EXPECT_TRUE(studio->mic());

    // In these states the button does nothing at all: it changes neither the microphone choice nor
    // the mute flag.
    for (auto state : {Studio::State::countdown(2), Studio::State::saving(), Studio::State::preparing()}) {
        studio->setState(state);
        studio->toggleMicrophone();
        EXPECT_TRUE(studio->mic());
        EXPECT_FALSE(studio->micMuted());
    }
    studio->setState(Studio::State::recording());
    // While recording, the button mutes the sound and leaves the microphone choice alone.
    studio->toggleMicrophone();
    EXPECT_TRUE(studio->micMuted());
    // With the microphone off there is nothing to mute, so the flag keeps its last value, true,
    // instead of flipping back to false.
    studio->setMic(false);
    studio->toggleMicrophone();
    EXPECT_TRUE(studio->micMuted());
}

TEST_F(StudioAccess, NotificationsGrantedForTheirSessionTurnLibraryNoticesOn)
{
    make();
    library.allowAlerts(false);
    // Calls the hook by hand, in place of a library that wants to send a notice and may not.
    library.onAlertsNeeded();
    EXPECT_EQ(guide().session().goal, SetupGoal::notifications);
    permissions->notifications = AccessStatus::allowed;
    // refresh() is a coroutine, and the test neither awaits it nor turns the clock, so its effect
    // must be complete by the time the call returns.
    QCoro::Task<> refresh = guide().refresh();
    EXPECT_TRUE(library.notifications());
    EXPECT_EQ(library.defaults().boolean(Library::kNotificationsKey), true);
}

TEST_F(StudioAccess, ShortcutsFollowTheToolsAndTheStoredChoice)
{
    make();
    // With no stored choice and Capture on, the shortcuts are registered and the choice is written
    // down as true.
    studio->refreshShortcuts();
    EXPECT_TRUE(keys->registered);
    EXPECT_TRUE(studio->quickKeys());
    EXPECT_EQ(defaults.boolean(Studio::kQuickKeysKey), true);

    defaults.setBool(Studio::kQuickKeysKey, false);
    studio->refreshShortcuts();
    EXPECT_FALSE(keys->registered);
    EXPECT_FALSE(studio->quickKeys());

    // The choice is removed so that the tools alone decide. Without Capture nothing is registered
    // and nothing is stored, which leaves the default open for when Capture is turned on later.
    defaults.remove(Studio::kQuickKeysKey);
    ASSERT_TRUE(studio->setTools({Page::dictate}));
    studio->refreshShortcuts();
    EXPECT_FALSE(keys->registered);
    EXPECT_FALSE(defaults.contains(Studio::kQuickKeysKey));
}

TEST_F(StudioAccess, FailedRegistration)
{
    make();
    keys->fail = true;
    studio->refreshShortcuts();
    EXPECT_FALSE(studio->quickKeys());
    EXPECT_EQ(library.issue(), "Another app holds Ctrl+Shift+7.");
    // A failed registration is not stored as a refusal, so the next start tries again.
    EXPECT_FALSE(defaults.contains(Studio::kQuickKeysKey));

    // Asked for explicitly, the error goes to the caller and nothing changes.
    library.setIssue(std::nullopt);
    EXPECT_THROW(studio->useShortcuts(true), std::runtime_error);
    EXPECT_FALSE(studio->quickKeys());
    EXPECT_FALSE(library.issue());
    keys->fail = false;
    // Turning shortcuts off is a decision and is stored, unlike the failure above.
    studio->useShortcuts(false);
    EXPECT_EQ(defaults.boolean(Studio::kQuickKeysKey), false);
}

namespace {

// A live recogniser that hears nothing, so a take keeps listening.
class HearsNothing final : public SpeechRecognizer {
public:
    bool supports(const QString&) const override { return true; }
    // Silent is declared further down, which works because the body of a member function sees the
    // whole class.
    std::unique_ptr<Decoder> open(const QString&, const QStringList&) override { return std::make_unique<Silent>(); }

private:
    class Silent final : public Decoder {
    public:
        std::optional<std::vector<Piece>> process(std::span<const qint16>) override { return std::vector<Piece>{}; }
        std::optional<std::vector<Piece>> finish() override { return std::vector<Piece>{}; }
    };
};

} // namespace

TEST_F(StudioAccess, RecordingRequestsAreGated)
{
    using State = Studio::State;
    // Lives outside the loop because the dictation gate passes its address to a fixture, which
    // must not outlive it.
    FakeAudioInput microphone;
    const std::vector<std::pair<const char*, std::function<void(StudioFixture&)>>> gates{
        {"capture off", [](StudioFixture& f) { f.studio->setTools({Page::notes}); }},
        {"remote copy", [](StudioFixture& f) { f.studio->setRemoteCopyInProgress(true); }},
        {"tool choice", [](StudioFixture& f) { f.studio->setChoosingTools(true); }},
        {"countdown", [](StudioFixture& f) { f.studio->setState(State::countdown(2)); }},
        {"preparing", [](StudioFixture& f) { f.studio->setState(State::preparing()); }},
        {"recording", [](StudioFixture& f) { f.studio->setState(State::recording()); }},
        {"saving", [](StudioFixture& f) { f.studio->setState(State::saving()); }},
        {"settings", [](StudioFixture& f) { f.studio->setSettings(true); }},
        {"notes", [](StudioFixture& f) { f.studio->setNotes(true); }},
        {"editing", [](StudioFixture& f) { f.studio->setEditing(true); }},
        {"dictation settings", [](StudioFixture& f) { f.studio->voice().setShowSettings(true); }},
        {"dictation", [&microphone](StudioFixture& f) {
             f.dictationDevices.input = &microphone;
             // The studio is built again so that it takes the input set just before. Its
             // permissions are new as well and have to be allowed once more.
             f.make();
             f.permissions->allowAll();
             ASSERT_TRUE(f.studio->setTools({Page::capture, Page::dictate}));
             // The recogniser is replaced before begin(), so the take starts with it and stays
             // active while the captures are tried.
             f.studio->voice().speech = std::make_shared<HearsNothing>();
             f.studio->voice().begin(false);
             // An ASSERT in a lambda leaves only the lambda: the failure is recorded, but the
             // captures below are still tried for this gate.
             ASSERT_NE(f.studio->voice().phase(), Dictation::Phase::idle) << f.studio->voice().feedback().toStdString();
         }},
        {"meeting note", [](StudioFixture& f) {
             auto centre = std::make_unique<ScriptedMeetings>(f.defaults, f.clock);
             // Ownership moves to the fixture on the next line, so a plain pointer is kept to
             // change the script after make().
             ScriptedMeetings* notes = centre.get();
             f.meetings = std::move(centre);
             f.make();
             f.permissions->allowAll();
             notes->tracking = true;
             // Setting the flag alone tells nobody; changed() is what lets the studio notice that
             // a note is being taken.
             f.studio->meetings().changed();
             ASSERT_TRUE(f.studio->takingNotes());
         }},
        {"permission request", [](StudioFixture& f) {
             f.permissions->statuses[MacPermission::notifications] = AccessStatus::requestable;
             // The prompt gets no answer: it sleeps for an hour on a clock the test does not turn,
             // so the request is still open when the captures come.
             f.permissions->answer = [&f] { return f.clock.sleep(std::chrono::hours(1), f.unanswered.token()); };
             f.guide().show(f.studio->setup(SetupGoal::notifications));
             QCoro::Task<> asking = f.guide().enable(MacPermission::notifications);
             ASSERT_TRUE(f.guide().requesting());
         }},
        {"no display", [](StudioFixture& f) {
             f.displays.clear();
             // The studio keeps its own list of screens, so it has to read the emptied one before
             // the gate takes effect.
             f.studio->updateScreens();
         }},
    };
    // A studio of its own for each gate.
    struct Fresh : StudioFixture {
        void TestBody() override {}
    };
    for (const auto& [name, gate] : gates) {
        Fresh f;
        f.make();
        // Everything is allowed, so a capture that does not happen is held back by the gate and
        // not by a missing permission.
        f.permissions->allowAll();
        gate(f);
        // The permission request gate opens the guide itself, so the state is compared with the
        // one before the captures and not with false.
        const bool guideShown = f.guide().visible();
        // True asks for a recording and false for a screenshot; both have to be dropped without a
        // word.
        f.studio->capture(true);
        f.studio->capture(false);
        EXPECT_FALSE(f.library.issue()) << name << ": " << f.library.issue().value_or(QString()).toStdString();
        EXPECT_EQ(f.guide().visible(), guideShown) << name;
        EXPECT_EQ(f.hidden, 0) << name;
    }

    // Accepted: with nothing to record from, the engine says so.
    make();
    permissions->allowAll();
    // The counterpart to the gates: they expect silence, which a capture() that did nothing would
    // also give. Here no gate is closed, so the request must reach the engine, fail there and
    // return to idle.
    studio->capture(true);
    EXPECT_EQ(studio->state(), State::idle());
    EXPECT_EQ(library.issue(), CaptureProblem::kNoDisplays);

    // A missing permission shows the guide for the request's goal instead.
    make();
    // The library keeps its issue across make(), so the one from the failed recording is cleared
    // first.
    library.setIssue(std::nullopt);
    studio->capture(false);
    EXPECT_EQ(guide().session().goal, SetupGoal::screenshot);
    EXPECT_FALSE(library.issue());
}

} // namespace
