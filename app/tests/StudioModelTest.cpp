/*
 * Drives a studio built by the fixture through its setters and callbacks, then reads the results
 * back from its getters, the stored defaults and the fixture's counters. Settings a test wants
 * read at creation go into the defaults before make(). A further make() replaces the studio and
 * the scripted permissions, so allowances must be given again, while defaults, displays and
 * counters carry over. The gates for dictation, meeting invites and meeting audio are checked by
 * applying one busy condition at a time to a fresh studio.
 */
#include "app/tests/StudioFixture.h"

#include "meetings/MeetingSession.h"

#include <functional>

using namespace molvik;
using namespace molvik::test;

namespace {

using StudioModel = StudioFixture;
using Change = std::function<void(Studio&)>;
using Named = std::vector<std::pair<const char*, Change>>;

// With no key stored, these are the fallbacks a first launch sees. A changed fallback alters
// behaviour for users who never touched the setting.
TEST_F(StudioModel, CreationWithEmptyDefaults)
{
    make();
    EXPECT_EQ(studio->tools(), toolSet::all());
    EXPECT_EQ(studio->remoteRoles(), remoteRoles::all());
    EXPECT_EQ(studio->page(), Page::capture);
    EXPECT_TRUE(studio->state().isIdle());
    EXPECT_TRUE(studio->mic());
    EXPECT_FALSE(studio->camera());
    EXPECT_FALSE(studio->sound());
    EXPECT_FALSE(studio->region());
    EXPECT_FALSE(studio->separatePresenter());
    EXPECT_TRUE(studio->isolation());
    EXPECT_TRUE(studio->delay());
    EXPECT_TRUE(studio->countdownSound());
    EXPECT_EQ(studio->cameraShape(), CameraShape::circle);
    EXPECT_FALSE(studio->quickKeys());
    // The fixture lists screen 7 before screen 9, and the first one becomes the chosen display.
    EXPECT_EQ(studio->displayID(), 7u);
    EXPECT_EQ(studio->started(), clock.wallNow());
    EXPECT_EQ(studio->screens().size(), 2u);
    // Creation runs no change action and writes nothing.
    EXPECT_TRUE(defaults.all().isEmpty());
    EXPECT_EQ(stages, 0);
}

TEST_F(StudioModel, StoredOptionsAreReadStrictly)
{
    // Each of these has the wrong type or spelling for its key, except the countdown, which is a
    // real boolean. The string "false" and the integer 0 are not converted, so isolation and the
    // countdown sound keep their fallback of true. "Square" misses the lower-case name "square"
    // and ends up as circle.
    defaults.setString(Studio::kVoiceIsolationKey, "false");
    defaults.setBool(Studio::kCountdownKey, false);
    defaults.setInteger(Studio::kCountdownSoundKey, 0);
    defaults.setString(Studio::kCameraShapeKey, "Square");
    make();
    EXPECT_TRUE(studio->isolation());
    EXPECT_FALSE(studio->delay());
    EXPECT_TRUE(studio->countdownSound());
    EXPECT_EQ(studio->cameraShape(), CameraShape::circle);

    for (auto [raw, shape] : {std::pair{"rounded", CameraShape::rounded}, std::pair{"square", CameraShape::square},
                              std::pair{"circle", CameraShape::circle}, std::pair{"oval", CameraShape::circle}}) {
        // The shape is stored before make() so that the new studio picks it up. "oval" is no known
        // name and gives the same circle as an absent key.
        defaults.setString(Studio::kCameraShapeKey, raw);
        make();
        EXPECT_EQ(studio->cameraShape(), shape) << raw;
    }
}

TEST_F(StudioModel, ChangeActionsStoreTheirSettings)
{
    make();
    studio->setDelay(false);
    studio->setCountdownSound(false);
    studio->setIsolation(false);
    EXPECT_EQ(defaults.boolean(Studio::kCountdownKey), false);
    EXPECT_EQ(defaults.boolean(Studio::kCountdownSoundKey), false);
    EXPECT_EQ(defaults.boolean(Studio::kVoiceIsolationKey), false);

    // The isolation switch stores on every assignment, the shape only on a change.
    defaults.remove(Studio::kVoiceIsolationKey);
    // Isolation is already false here. Removing the key first makes the repeated write visible.
    studio->setIsolation(false);
    EXPECT_EQ(defaults.boolean(Studio::kVoiceIsolationKey), false);
    // Circle is the shape the studio started with, so assigning it is no change and the key stays
    // absent.
    studio->setCameraShape(CameraShape::circle);
    EXPECT_FALSE(defaults.contains(Studio::kCameraShapeKey));
    studio->setCameraShape(CameraShape::rounded);
    EXPECT_EQ(defaults.string(Studio::kCameraShapeKey), "rounded");
}

TEST_F(StudioModel, EveryStateAssignmentRefreshesTheStage)
{
    make();
    int announced = 0;
    QObject::connect(studio.get(), &Observable::willChange, [&] { ++announced; });
    // The studio is already idle, so this assignment runs stageChanged but sends no willChange.
    // The two countdown steps after it do both, which gives 3 stage refreshes against 2
    // announcements.
    studio->setState(Studio::State::idle());
    EXPECT_EQ(stages, 1);
    EXPECT_EQ(announced, 0);
    studio->setState(Studio::State::countdown(3));
    studio->setState(Studio::State::countdown(2));
    EXPECT_EQ(stages, 3);
    EXPECT_EQ(announced, 2);
    // The remaining count is part of a state's equality. Without that, going from 3 to 2 would not
    // be announced as a change.
    EXPECT_NE(Studio::State::countdown(3), Studio::State::countdown(2));
    EXPECT_EQ(Studio::State::countdown(1).count(), 1);
    EXPECT_EQ(Studio::State::recording().count(), 0);
}

TEST(StudioDashboard, Size)
{
    // The compact size ignores the frame. The expanded size is at most 1120 by 720 and shrinks on
    // a low screen: a frame 700 high gives 620, which is 80 less. It never goes below the compact
    // size in these cases: 500 less 80 would be 420, so the height stays at 472. A null frame also
    // gives the compact size.
    const std::vector<std::tuple<bool, QRect, QSize>> cases{
        {false, QRect(0, 0, 1440, 875), QSize(820, 472)},
        {false, QRect(), QSize(820, 472)},
        {true, QRect(0, 0, 1440, 875), QSize(1120, 720)},
        {true, QRect(0, 0, 1280, 700), QSize(1120, 620)},
        {true, QRect(0, 0, 800, 500), QSize(820, 472)},
        {true, QRect(), QSize(820, 472)},
    };
    for (const auto& [expanded, frame, size] : cases)
        EXPECT_EQ(Studio::dashboardSize(expanded, frame), size) << frame.width() << "x" << frame.height();
}

TEST_F(StudioModel, RecorderPanelShows)
{
    // A new studio is idle on the capture page, so making the window visible is enough to show the
    // recorder.
    make();
    studio->setCaptureWindowVisible(true);
    EXPECT_TRUE(studio->showsRecorder());

    const Named hiding{
        {"settings", [](Studio& s) { s.setSettings(true); }},
        {"notes", [](Studio& s) { s.setNotes(true); }},
        {"tool chooser", [](Studio& s) { s.setChoosingTools(true); }},
        {"editing", [](Studio& s) { s.setEditing(true); }},
        {"dismissed", [](Studio& s) { s.setControlsDismissed(true); }},
        {"dictation panel", [](Studio& s) { s.setDictationPanelVisible(true); }},
        {"meeting panel",
         [](Studio& s) {
             // The display is set before changed() runs, because that callback is where the studio
             // takes over what the meeting centre shows.
             s.meetings().setDisplay(MeetingDisplay::of(MeetingDisplay::Kind::live));
             s.meetings().changed();
         }},
        {"another page", [](Studio& s) { s.setPage(Page::remote); }},
        {"window hidden", [](Studio& s) { s.setCaptureWindowVisible(false); }},
    };
    for (const auto& [name, change] : hiding) {
        // A new studio for each entry keeps an earlier condition from hiding the recorder in a
        // later round. It starts with the window not yet marked visible, hence the next line.
        make();
        studio->setCaptureWindowVisible(true);
        change(*studio);
        EXPECT_FALSE(studio->showsRecorder()) << name;
        // A countdown shows the controls whatever covers the window.
        studio->setState(Studio::State::countdown(2));
        EXPECT_TRUE(studio->showsRecorder()) << name;
    }

    // The window is never made visible on this studio, so during preparation the recorder depends
    // on the controls being ready.
    make();
    studio->setState(Studio::State::preparing());
    EXPECT_FALSE(studio->showsRecorder());
    studio->setControlsReady(true);
    EXPECT_TRUE(studio->showsRecorder());
}

TEST_F(StudioModel, RecorderCameraControls)
{
    make();
    permissions->allow({MacPermission::camera});
    EXPECT_FALSE(studio->showsRecorderCamera());
    // Switching the camera on is not enough while idle; the preview must be armed as well.
    studio->assignCamera(true);
    EXPECT_FALSE(studio->showsRecorderCamera());
    studio->setPreviewArmed(true);
    EXPECT_TRUE(studio->showsRecorderCamera());
    // The preview is disarmed first, so that recording alone accounts for the controls showing.
    // Saving then hides them, although the camera is still on.
    studio->setPreviewArmed(false);
    studio->setState(Studio::State::recording());
    EXPECT_TRUE(studio->showsRecorderCamera());
    studio->setState(Studio::State::saving());
    EXPECT_FALSE(studio->showsRecorderCamera());
}

// The busy conditions the three gates share; each gate is checked against
// the ones its list names.
const Named& busyConditions()
{
    // The entries capture nothing and take the studio as an argument, so one shared list can be
    // applied to many studios. A condition added here is tested against all three gates, and the
    // audio test expects every entry except "notes" to refuse.
    static const Named all{
        {"tool chooser", [](Studio& s) { s.setChoosingTools(true); }},
        {"recording", [](Studio& s) { s.setState(Studio::State::recording()); }},
        {"preparing", [](Studio& s) { s.setState(Studio::State::preparing()); }},
        {"settings", [](Studio& s) { s.setSettings(true); }},
        {"editing", [](Studio& s) { s.setEditing(true); }},
        {"notes", [](Studio& s) { s.setNotes(true); }},
        {"permission panel", [](Studio& s) { s.access().show(s.setup(SetupGoal::overview)); }},
        {"voice settings", [](Studio& s) { s.voice().setShowSettings(true); }},
    };
    return all;
}

TEST_F(StudioModel, DictationGate)
{
    make();
    permissions->allowAll();
    EXPECT_TRUE(studio->voice().canBegin(true));
    for (const auto& [name, change] : busyConditions()) {
        make();
        change(*studio);
        EXPECT_FALSE(studio->voice().canBegin(true)) << name;
    }
    // This pairs with the Dictate case below: neither studio has a permission allowed, and both
    // ask with false. The enabled tool is what makes the difference.
    storeTools({"Capture"});
    make();
    EXPECT_FALSE(studio->voice().canBegin(false));
    // The dictation panel does not hold dictation back.
    storeTools({"Dictate"});
    make();
    studio->setDictationPanelVisible(true);
    EXPECT_TRUE(studio->voice().canBegin(false));
}

TEST_F(StudioModel, MeetingInviteGate)
{
    make();
    EXPECT_TRUE(studio->meetings().canOffer());
    // The shared list is copied, because the two extra conditions apply to invites and must not
    // reach the other gates. The dictation panel, for one, leaves dictation itself free to begin.
    Named conditions = busyConditions();
    conditions.push_back({"remote copy", [](Studio& s) { s.setRemoteCopyInProgress(true); }});
    conditions.push_back({"dictation panel", [](Studio& s) { s.setDictationPanelVisible(true); }});
    for (const auto& [name, change] : conditions) {
        make();
        change(*studio);
        EXPECT_FALSE(studio->meetings().canOffer()) << name;
    }
    // Nothing is busy here, so the refusal comes from the set of enabled tools.
    storeTools({"Capture", "Library"});
    make();
    EXPECT_FALSE(studio->meetings().canOffer());
}

TEST_F(StudioModel, MeetingAudioAsksForTheMeetingPermissions)
{
    make();
    permissions->allow({MacPermission::microphone});
    // The argument says whether other apps' sound is wanted. Without it the microphone permission
    // suffices, and the guide stays closed.
    EXPECT_TRUE(studio->meetings().allowAudio(false));
    EXPECT_FALSE(guide().visible());

    // Other apps' sound needs screen capture too; the guide shows for it.
    EXPECT_FALSE(studio->meetings().allowAudio(true));
    EXPECT_TRUE(guide().visible());
    const SetupSession expected{SetupGoal::meeting, true, false, false, true, std::nullopt};
    EXPECT_EQ(guide().session(), expected);

    // The notes view does not hold a meeting recording back.
    for (const auto& [name, change] : busyConditions()) {
        make();
        // Permissions are allowed again for the new studio. Otherwise a missing microphone could
        // cause the refusal instead of the busy condition.
        permissions->allowAll();
        change(*studio);
        // The name is a plain C string, so it is compared through std::string; comparing two
        // pointers would not compare the text.
        EXPECT_EQ(studio->meetings().allowAudio(false), name == std::string("notes")) << name;
    }
}

TEST_F(StudioModel, CallbacksAnswerFalseOnceTheModelIsGone)
{
    make();
    permissions->allowAll();
    // The callbacks are copied out, since the studio's own objects cannot be reached after the
    // reset. Holders of such copies may call them late, so they must notice that the model has
    // gone.
    auto canOffer = studio->meetings().canOffer;
    auto allowAudio = studio->meetings().allowAudio;
    auto canBegin = studio->voice().canBegin;
    auto checkPermissions = studio->voice().checkPermissions;
    auto changed = studio->meetings().changed;
    ASSERT_TRUE(canOffer());
    ASSERT_TRUE(canBegin(true));
    ASSERT_TRUE(checkPermissions(false));
    studio.reset();
    EXPECT_FALSE(canOffer());
    EXPECT_FALSE(allowAudio(false));
    EXPECT_FALSE(canBegin(true));
    EXPECT_FALSE(checkPermissions(false));
    // This one returns nothing to check. It just has to come back without touching the destroyed
    // studio.
    changed();
}

TEST_F(StudioModel, MeetingCentreReportsMirrorIntoTheModel)
{
    make();
    studio->meetings().setDisplay(MeetingDisplay::invite(MeetingService::zoom));
    studio->meetings().changed();
    EXPECT_TRUE(studio->meetingPanelVisible());
    EXPECT_FALSE(studio->takingNotes());
    EXPECT_EQ(stages, 1);

    // A recording that begins closes the dashboard, or just the notes view.
    studio->meetings().recordingBegan();
    // The notes view is closed at this point, so the dashboard is asked to close. In the second
    // round the notes view is open and closes instead, which leaves the count at 1.
    EXPECT_EQ(meetingDashboardClosed, 1);
    studio->setNotes(true);
    studio->meetings().recordingBegan();
    EXPECT_FALSE(studio->notes());
    EXPECT_EQ(meetingDashboardClosed, 1);

    // The meeting centre's request has to bring up the window as well as the notes, as the window
    // may be hidden.
    studio->meetings().openNotes();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(studio->notes());
}

TEST_F(StudioModel, OpenNotes)
{
    make();
    MeetingSession& session = studio->meetings().session();
    session.setQuery("budget");
    session.setSelected(MeetingNote{.title = "Standup"});
    studio->meetings().setDisplay(MeetingDisplay::of(MeetingDisplay::Kind::result));
    int centreChanges = 0;
    // This replaces the callback the studio installed, so from here a change is counted and no
    // longer mirrored into the model. Opening the notes hides the result panel and reports that
    // once.
    studio->meetings().changed = [&] { ++centreChanges; };

    // Without a clip the current selection stays.
    studio->openNotes(std::nullopt);
    EXPECT_TRUE(studio->notes());
    EXPECT_EQ(session.query(), "budget");
    EXPECT_TRUE(session.selected());
    EXPECT_EQ(studio->meetings().display(), MeetingDisplay::hidden());
    EXPECT_EQ(centreChanges, 1);

    // Opening again while open does nothing; a clip starts a fresh view.
    const Clip clip{QUuid::createUuid(), "Call", "call.mp4", {}, {}, {}};
    studio->openNotes(clip);
    // The notes are still open from the call above, so the clip is ignored. They must be closed
    // before a clip can take effect, and then the old query and selection are cleared.
    EXPECT_FALSE(studio->noteClip());
    studio->setNotes(false);
    studio->openNotes(clip);
    EXPECT_EQ(studio->noteClip(), clip);
    EXPECT_EQ(session.query(), "");
    EXPECT_FALSE(session.selected());

    const Named refusing{
        {"remote copy", [](Studio& s) { s.setRemoteCopyInProgress(true); }},
        {"tool chooser", [](Studio& s) { s.setChoosingTools(true); }},
        {"recording", [](Studio& s) { s.setState(Studio::State::recording()); }},
        {"settings", [](Studio& s) { s.setSettings(true); }},
        {"editing", [](Studio& s) { s.setEditing(true); }},
    };
    for (const auto& [name, change] : refusing) {
        make();
        change(*studio);
        studio->openNotes(std::nullopt);
        EXPECT_FALSE(studio->notes()) << name;
    }
    // Without the Notes tool the request is ignored, even on an idle studio.
    storeTools({"Capture"});
    make();
    studio->openNotes(std::nullopt);
    EXPECT_FALSE(studio->notes());
}

TEST_F(StudioModel, ScreensAndTheChosenDisplay)
{
    make();
    ASSERT_TRUE(studio->display());
    EXPECT_EQ(studio->display()->displayID, 7u);
    studio->setDisplayID(9);
    EXPECT_EQ(studio->display()->name, "Screen 9");

    // The chosen screen stays while it is connected, else the main one is chosen.
    studio->setPreview(QImage(2, 2, QImage::Format_RGB32));
    displays = {screen(3), screen(9)};
    // Screen 9 stays chosen although screen 3 is now listed first. The preview is dropped all the
    // same, so an update of the screens does not keep an old picture.
    studio->updateScreens();
    EXPECT_EQ(studio->displayID(), 9u);
    EXPECT_FALSE(studio->preview());
    displays = {screen(3)};
    // Screen 9 is gone, so the choice moves to the first screen in the list, number 3.
    studio->updateScreens();
    EXPECT_EQ(studio->displayID(), 3u);

    // A screen without a number is 0 and matches only display number 0.
    displays = {screen(0), screen(5)};
    studio->updateScreens();
    EXPECT_EQ(studio->displayID(), 0u);
    EXPECT_EQ(studio->display()->name, "Screen 0");
    // No connected screen has number 4. The number is accepted as given, and display() comes back
    // empty instead of falling back to another screen.
    studio->setDisplayID(4);
    EXPECT_FALSE(studio->display());
}

} // namespace
