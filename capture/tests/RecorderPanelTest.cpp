/*
 * Checks the recorder strip from the inside out: first the plain functions that turn screens and a
 * recorder state into frames, labels and button descriptions, then a real panel window driven by a
 * fake model and a manual clock. The panel tests share one path. A test sets the model's state,
 * builds the panel, changes the state through the model, and runs the clock's due work, because
 * the panel defers its updates until then. Clicks travel the other way, through the host's
 * callbacks, and end as words in a list the test compares.
 */
#include "capture/CameraMaskView.h"
#include "capture/CameraPreview.h"
#include "capture/RecorderPanel.h"
#include "platform/Observable.h"
#include "testsupport/FakeCameraSource.h"
#include "testsupport/ManualClock.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWidget>

#include <gtest/gtest.h>

using namespace molvik;
using recorder::Form;
using Stage = RecorderState::Stage;

namespace {

// Coordinates grow downwards, so raising the top edge by menu takes the menu bar off the visible
// height: the defaults give a visible frame from y 25, 875 high, in a screen 900 high.
LayoutScreen plain(QRectF frame = QRectF(0, 0, 1440, 900), double menu = 25)
{
    LayoutScreen s;
    s.frame = frame;
    s.visibleFrame = frame.adjusted(0, menu, 0, 0);
    return s;
}

} // namespace

// The strip is centred and sits 2 below the lower of the visible top and the safe area. On the
// plain screen the compact strip, 342 wide, starts at 720 - 171 = 549 and y 25 + 2 = 27; the tall
// one, 346 wide, starts at 720 - 173 = 547.
TEST(RecorderLayout, PlacesTheStripUnderTheHousingInsideTheVisibleFrame)
{
    LayoutScreen builtIn = plain(QRectF(1440, 0, 1512, 982), 32);
    builtIn.builtIn = true;
    // The two areas leave a gap from 650 to 850 for the housing. Its middle is 750, not the
    // screen's 720, so the compact strip starts at 750 - 171 = 579.
    LayoutScreen housing = plain();
    housing.leftArea = QRectF(0, 0, 650, 25);
    housing.rightArea = QRectF(850, 0, 590, 25);
    // A right area without width, or one that begins at 600 before the left area ends at 650,
    // describes no usable gap. Both cases fall back to the middle of the frame.
    LayoutScreen emptyHousing = housing;
    emptyHousing.rightArea = QRectF(850, 0, 0, 25);
    LayoutScreen crossed = housing;
    crossed.rightArea = QRectF(600, 0, 840, 25);
    // Only 300 wide, less than the strip's 342, so the strip can't fit. The left edge wins: it
    // stays at 100 and the strip runs over the right side.
    LayoutScreen narrow = plain();
    narrow.visibleFrame = QRectF(100, 25, 300, 875);
    // This one and the next swap which limit is lower: visible top 40 against safe area 10 gives y
    // 42, and visible top 25 against safe area 32 gives y 34.
    LayoutScreen lowTop = plain();
    lowTop.safeTop = 10;
    lowTop.visibleFrame = QRectF(0, 40, 1440, 860);
    LayoutScreen safe = plain();
    safe.safeTop = 32;
    LayoutScreen negativeSafe = plain();
    negativeSafe.safeTop = -40;
    // With 120 of height for a strip of 212, keeping the bottom inside puts the top at 120 - 212 =
    // -92.
    LayoutScreen shallow = plain(QRectF(0, 0, 800, 120), 0);

    // The chosen display is passed apart from the list of screens, and video asks for the tall
    // strip. An empty frame means that no layout is expected at all.
    struct Case {
        const char* name;
        std::vector<LayoutScreen> screens;
        std::optional<LayoutScreen> display;
        bool video;
        std::optional<QRectF> frame;
    };
    // Precedence shows in the horizontal positions. The chosen display has its middle at 1440 +
    // 960 = 2400, so the strip starts at 2229; a built-in screen in the list beats it, with its
    // middle at 1440 + 756 = 2196 and the strip at 2025.
    const Case cases[] = {
        {"no screen at all", {}, std::nullopt, false, std::nullopt},
        {"main screen, compact", {plain()}, std::nullopt, false, QRectF(549, 27, 342, 56)},
        {"main screen, tall", {plain()}, std::nullopt, true, QRectF(547, 27, 346, 212)},
        {"the chosen display before the main one", {plain()}, plain(QRectF(1440, 0, 1920, 1080)), false,
         QRectF(2229, 27, 342, 56)},
        {"the built-in display wins over the chosen one", {plain(), builtIn}, plain(QRectF(-1920, 0, 1920, 1080)),
         false, QRectF(2025, 34, 342, 56)},
        {"centred under the housing", {housing}, std::nullopt, false, QRectF(579, 27, 342, 56)},
        {"an empty housing strip: the frame's middle", {emptyHousing}, std::nullopt, false, QRectF(549, 27, 342, 56)},
        {"overlapping strips: the frame's middle", {crossed}, std::nullopt, false, QRectF(549, 27, 342, 56)},
        {"narrow visible frame: the left edge stays inside", {narrow}, std::nullopt, false, QRectF(100, 27, 342, 56)},
        {"visible top below the safe area", {lowTop}, std::nullopt, false, QRectF(549, 42, 342, 56)},
        {"safe area below the visible top", {safe}, std::nullopt, false, QRectF(549, 34, 342, 56)},
        {"negative safe area counts as none", {negativeSafe}, std::nullopt, false, QRectF(549, 27, 342, 56)},
        {"a shallow screen: the bottom stays inside", {shallow}, std::nullopt, true, QRectF(227, -92, 346, 212)},
    };
    for (const Case& c : cases) {
        const std::optional<RecorderLayout> layout = RecorderLayout::current(c.screens, c.display, c.video);
        // Must be an ASSERT: it guarantees that the expected frame has a value wherever the layout
        // has one, which the comparisons after the continue rely on.
        ASSERT_EQ(layout.has_value(), c.frame.has_value()) << c.name;
        if (!layout)
            continue;
        EXPECT_EQ(layout->frame, *c.frame) << c.name;
        // The spot hangs from the strip's top middle, so it is the same for both forms: on the
        // plain screen 720 - 72 = 648 and 27 + 10 = 37.
        EXPECT_EQ(layout->cameraSpot, QRectF(c.frame->center().x() - 72, c.frame->top() + 10, 144, 144)) << c.name;
    }
}

TEST(RecorderLayout, TheCameraBubbleOfARecordingGoesToTheTallStripsSpot)
{
    // A display of the capture engine, in device pixels at twice the points.
    const ScreenDisplay display{7, QStringLiteral("HDMI-9"), QRect(2880, 0, 2880, 1800), 2.0, false};
    // Halving the device pixels gives a display at 1440, 1440 wide, with its middle at 2160. The
    // spot's top is 2 + 10 from the display's top edge, as nothing here describes a menu bar.
    EXPECT_EQ(RecorderLayout::spotFor(display), QRectF(1440 + 720 - 72, 2 + 10, 144, 144));
}

// The start of the name decides. DP-2 is an external output although eDP-1 contains the same
// letters, and an empty name is not a laptop panel.
TEST(RecorderLayout, KnowsALaptopPanelByItsOutputName)
{
    for (const char* name : {"eDP-1", "eDP1", "LVDS-1", "DSI-1"})
        EXPECT_TRUE(builtInOutput(QString::fromLatin1(name))) << name;
    for (const char* name : {"HDMI-1", "DP-2", "VGA-1", "", "offscreen"})
        EXPECT_FALSE(builtInOutput(QString::fromLatin1(name))) << name;
}

// Fractions are cut, not rounded, so 59.9 still reads 00:59. Hours appear from 3600 on without
// padding and may grow past two digits; negative times, as when the clock is set back, read as
// zero.
TEST(RecorderControls, ElapsedTime)
{
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"},       {59.9, "00:59"},      {60, "01:00"},       {3599, "59:59"},
        {3600, "1:00:00"},  {3661.5, "1:01:01"},  {36000, "10:00:00"}, {-5, "00:00"},
        {-0.5, "00:00"},    {360000, "100:00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(RecorderControls::elapsed(seconds), QString::fromUtf8(text)) << seconds;
}

// Saving wins over everything else. Otherwise the tall strip needs the camera on, and while idle
// it needs the preview armed as well; an armed preview without a camera changes nothing.
TEST(RecorderControls, ChoosesTheStripByStateCameraAndPreview)
{
    struct Case {
        Stage stage;
        bool camera;
        bool previewArmed;
        Form form;
    };
    const Case cases[] = {
        {Stage::idle, false, false, Form::compact},      {Stage::idle, true, false, Form::compact},
        {Stage::idle, true, true, Form::tall},           {Stage::idle, false, true, Form::compact},
        {Stage::countdown, true, false, Form::tall},     {Stage::preparing, true, false, Form::tall},
        {Stage::recording, true, false, Form::tall},     {Stage::recording, false, true, Form::compact},
        {Stage::saving, true, true, Form::saving},       {Stage::saving, false, false, Form::saving},
    };
    for (const Case& c : cases) {
        RecorderState s;
        s.stage = c.stage;
        s.camera = c.camera;
        s.previewArmed = c.previewArmed;
        EXPECT_EQ(recorder::form(s), c.form) << int(c.stage) << c.camera << c.previewArmed;
        // The shorthand has to agree with the form in every case, since the saving strip must not
        // count as expanded.
        EXPECT_EQ(recorder::expanded(s), c.form == Form::tall);
    }
}

TEST(RecorderControls, PrimaryButtonByState)
{
    using recorder::Act;
    using recorder::Fill;
    struct Case {
        Stage stage;
        bool previewing;
        recorder::Primary primary;
    };
    // The two idle rows differ in one value only, the last flag before the action: a running
    // preview turns it off while icon, title and action stay as they are. Preparing has no icon,
    // no title and no action.
    const Case cases[] = {
        {Stage::idle, false, {"record.circle", "Record", "Start screen recording", Fill::coral, true, false, true, Act::record}},
        {Stage::idle, true, {"record.circle", "Record", "Start screen recording", Fill::coral, true, false, false, Act::record}},
        {Stage::countdown, false, {"xmark", "Cancel", "Cancel countdown", Fill::dim, false, false, true, Act::cancel}},
        {Stage::preparing, false, {"", "", "Start screen recording", Fill::coral, true, true, false, Act::none}},
        {Stage::recording, false, {"stop.fill", "Stop", "Stop and save", Fill::red, true, false, true, Act::stop}},
    };
    for (const Case& c : cases) {
        RecorderState s;
        s.stage = c.stage;
        s.previewing = c.previewing;
        EXPECT_EQ(recorder::primary(s), c.primary) << int(c.stage);
    }
}

// The icon and help text follow what is heard now, so a muted microphone looks like one that is
// off; the last flag tells the two apart. The fourth value says whether the button can be pressed.
TEST(RecorderControls, SwitchesSayWhyTheyAreDisabled)
{
    struct Case {
        const char* name;
        Stage stage;
        bool mic;
        bool muted;
        recorder::Control control;
    };
    // Muting has a meaning only during a recording: a mute left over in the idle state is ignored.
    // A microphone that was off at the start can't be turned on later, so its button is disabled
    // instead of offering to unmute.
    const Case mics[] = {
        {"idle, on", Stage::idle, true, false, {"mic.fill", "Turn microphone off", true, true, false}},
        {"idle, off", Stage::idle, false, false, {"mic.slash.fill", "Turn microphone on", false, true, false}},
        {"idle ignores a stale mute", Stage::idle, true, true, {"mic.fill", "Turn microphone off", true, true, false}},
        {"recording", Stage::recording, true, false, {"mic.fill", "Mute microphone", true, true, false}},
        {"recording, muted", Stage::recording, true, true, {"mic.slash.fill", "Unmute microphone", false, true, true}},
        {"recording, off at start", Stage::recording, false, false,
         {"mic.slash.fill", "Microphone was off at start", false, false, false}},
        {"countdown", Stage::countdown, true, false, {"mic.fill", "Turn microphone off", true, false, false}},
        {"saving", Stage::saving, false, false, {"mic.slash.fill", "Turn microphone on", false, false, false}},
    };
    for (const Case& c : mics) {
        RecorderState s;
        s.stage = c.stage;
        s.mic = c.mic;
        s.micMuted = c.muted;
        EXPECT_EQ(recorder::microphone(s), c.control) << c.name;
    }

    // One state is carried through the checks below and changed step by step, so their order
    // matters: the sound switched off here is still off when the stage becomes preparing.
    RecorderState s;
    s.camera = true;
    EXPECT_EQ(recorder::cameraSwitch(s), (recorder::Control{"video.fill", "Turn camera off", true, true, false}));
    EXPECT_FALSE(recorder::cameraMenu(s));
    s.sound = false;
    EXPECT_EQ(recorder::systemAudio(s),
              (recorder::Control{"speaker.slash.fill", "Turn system audio on", false, true, false}));
    s.stage = Stage::preparing;
    EXPECT_EQ(recorder::cameraSwitch(s),
              (recorder::Control{"video.fill", "Choose the camera before recording", true, false, false}));
    EXPECT_EQ(recorder::systemAudio(s).help, "Choose system audio before recording");
    EXPECT_FALSE(recorder::cameraMenu(s));
    // The camera menu exists only in these two stages and only with a camera. The checks before
    // and after cover idle, preparing and a camera that is off.
    for (Stage menu : {Stage::countdown, Stage::recording}) {
        s.stage = menu;
        EXPECT_TRUE(recorder::cameraMenu(s));
    }
    s.camera = false;
    EXPECT_FALSE(recorder::cameraMenu(s));
}

TEST(RecorderControls, VoiceIsolationFollowsTheMicrophone)
{
    // Added to the help only when the microphone is on; without one the help gives the reason the
    // switch is disabled instead.
    const QString tail = QStringLiteral(" · Applies to the entire microphone track when you save");
    struct Case {
        Stage stage;
        bool mic;
        bool isolation;
        recorder::Isolation expected;
    };
    // Without a microphone isolation reads as off even when the setting is on. During the
    // countdown it shows its value but can't be changed, while during a recording it can.
    const Case cases[] = {
        {Stage::idle, true, true, {true, true, false, "Voice Isolation on" + tail}},
        {Stage::idle, true, false, {false, true, false, "Voice Isolation off" + tail}},
        {Stage::idle, false, true, {false, false, true, "Turn on the microphone first"}},
        {Stage::recording, true, true, {true, true, false, "Voice Isolation on" + tail}},
        {Stage::recording, false, true, {false, false, true, "Turn on the microphone first"}},
        {Stage::countdown, true, true, {true, false, false, "Voice Isolation on" + tail}},
    };
    for (const Case& c : cases) {
        RecorderState s;
        s.stage = c.stage;
        s.mic = c.mic;
        s.isolation = c.isolation;
        EXPECT_EQ(recorder::isolation(s), c.expected) << int(c.stage) << c.mic << c.isolation;
    }
    // Relies on a default state having both microphone and isolation on.
    RecorderState muted;
    muted.stage = Stage::recording;
    muted.micMuted = true;
    EXPECT_TRUE(recorder::isolation(muted).on) << "muting keeps isolation on";
}

TEST(RecorderControls, OptionsMenuShowsOnlyWhatAppliesNow)
{
    // Writes separators as dashes, so their places are compared along with the titles.
    auto titles = [](const RecorderState& s) {
        QStringList out;
        for (const recorder::OptionEntry& e : recorder::options(s))
            out << (e.option == recorder::Option::separator ? QStringLiteral("—") : e.title);
        return out.join(QLatin1Char('|'));
    };
    RecorderState idle;
    EXPECT_EQ(titles(idle), "Display|Capture|System audio|Three-second countdown|Countdown sound|—|"
                            "Voice Isolation on save|—|Take screenshot|Hide top controls");
    idle.camera = true;
    EXPECT_EQ(titles(idle), "Display|Capture|Camera|System audio|Three-second countdown|Countdown sound|—|"
                            "Camera shape|Voice Isolation on save|—|Take screenshot|Hide top controls");

    // Once recording, the entries for display, capture, countdown and screenshots are gone.
    // Resetting the camera position is offered only while the presenter is not recorded
    // separately.
    RecorderState recording;
    recording.stage = Stage::recording;
    recording.camera = true;
    EXPECT_EQ(titles(recording), "Camera shape|Voice Isolation on save|Reset camera position");
    recording.separatePresenter = true;
    EXPECT_EQ(titles(recording), "Camera shape|Voice Isolation on save");
    recording.camera = false;
    recording.mic = false;
    // The isolation entry stays as the only one when camera and microphone are off, which is why
    // front() is enough to find it and see that it is disabled.
    EXPECT_EQ(titles(recording), "Voice Isolation on save");
    EXPECT_FALSE(recorder::options(recording).front().enabled);

    // Turning off the countdown may disable its sound and nothing else. The loop covers separators
    // too, so they have to count as enabled.
    RecorderState noDelay;
    noDelay.delay = false;
    for (const recorder::OptionEntry& e : recorder::options(noDelay))
        EXPECT_EQ(e.enabled, e.option != recorder::Option::countdownSound) << e.title.toStdString();
}

namespace {

// A model the panel watches: tests change the state and announce it.
class Model : public Observable {
public:
    RecorderState state;
    bool shows = true;
    std::vector<LayoutScreen> screens{plain()};
    bool reduceMotion = false;
    // One entry for each time the panel asks for the camera to be moved, so the size shows
    // needless moves as well as missing ones.
    std::vector<QRectF> spots;
    QStringList calls;

    // Changes have to go through here to be announced; writing to the fields directly is for
    // setting up before the panel exists.
    template <typename Fn> void change(Fn&& fn)
    {
        mutate(std::forward<Fn>(fn));
    }

    // The callbacks hold a pointer to this model, so it has to outlive the panel built from them.
    // The actions only note their call and leave the state alone, which keeps several clicks in
    // one test independent of each other.
    RecorderPanel::Host host()
    {
        RecorderPanel::Host h;
        h.state = [this] { return state; };
        h.showsRecorder = [this] { return shows; };
        h.showsRecorderCamera = [this] { return recorder::expanded(state); };
        h.screens = [this] { return screens; };
        h.reduceMotion = [this] { return reduceMotion; };
        h.positionCamera = [this](const QRectF& spot) { spots.push_back(spot); };
        h.actions.capture = [this](bool movie) { calls << (movie ? "record" : "screenshot"); };
        h.actions.stop = [this] { calls << "stop"; };
        h.actions.toggleMicrophone = [this] { calls << "mic"; };
        h.actions.setCamera = [this](bool on) { calls << (on ? "camera on" : "camera off"); };
        h.actions.chooseDisplay = [this](quint32 id) { calls << QStringLiteral("display %1").arg(id); };
        h.actions.hideControls = [this] { calls << "hide"; };
        h.actions.setIsolation = [this](bool on) { calls << (on ? "isolation on" : "isolation off"); };
        h.countdownIndicator = [](int digit, QWidget* parent) -> QWidget* {
            auto* w = new QLabel(QString::number(digit), parent);
            w->setObjectName(QStringLiteral("digit"));
            return w;
        };
        h.models = {this};
        return h;
    }
};

// Members are destroyed in reverse order, so the panel goes before the model and the clock it
// uses; keep it declared last. It is built by make() and not by the fixture, because many tests
// need the state set first.
struct Panel : ::testing::Test {
    test::ManualClock clock;
    Model model;
    std::unique_ptr<RecorderPanel> panel;
    void make() { panel = std::make_unique<RecorderPanel>(model.host(), clock); }
    QWidget& window() { return *panel->panel(); }
    RecorderControls& controls() { return *panel->controls(); }
};

// Searches this menu only, not its submenus, and gives null when no title matches exactly.
QAction* entry(QMenu* menu, const QString& title)
{
    for (QAction* a : menu->actions()) {
        if (a->text() == title)
            return a;
    }
    return nullptr;
}

} // namespace

TEST_F(Panel, ShowsAtTheLayoutAndHidesWithoutOne)
{
    make();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().geometry(), QRect(549, 27, 342, 56));
    EXPECT_EQ(window().windowTitle(), "Molvik recording controls");
    EXPECT_TRUE(window().windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));

    model.change([&] { model.screens.clear(); });
    clock.runDue();
    EXPECT_FALSE(window().isVisible()) << "no screen, no strip";

    // The screen comes back in the same change, so that only the shows flag can be what keeps the
    // strip hidden.
    model.change([&] {
        model.screens = {plain()};
        model.shows = false;
    });
    clock.runDue();
    EXPECT_FALSE(window().isVisible());
}

TEST_F(Panel, MakesNoWindowUntilTheStripFirstShows)
{
    // Counts by title among the application's windows, because window() dereferences the panel's
    // widget and is used only once one is known to exist.
    const auto strips = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->windowTitle() == RecorderPanel::kTitle;
        return n;
    };
    model.shows = false;
    make();
    model.change([&] {
        model.state.stage = Stage::recording;
        model.state.started = clock.wallNow();
    });
    clock.runDue();
    EXPECT_EQ(strips(), 0);

    model.change([&] { model.shows = true; });
    clock.runDue();
    ASSERT_EQ(strips(), 1);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().geometry(), QRect(549, 27, 342, 56));
    EXPECT_EQ(controls().clockLabel()->text(), "00:00") << "the controls read the state the strip was made in";
}

TEST_F(Panel, ABurstOfChangesGivesOneUpdateWithTheNewValues)
{
    make();
    // Attached after the panel is built, so only updates that follow the changes are counted.
    QSignalSpy updates(panel.get(), &RecorderPanel::updated);
    // Ten toggles leave the sound where it began. With the camera change that makes eleven
    // announcements for a single update.
    for (int i = 0; i < 10; ++i)
        model.change([&] { model.state.sound = !model.state.sound; });
    model.change([&] {
        model.state.camera = true;
        model.state.previewArmed = true;
    });
    EXPECT_EQ(updates.count(), 0) << "deferred";
    clock.runDue();
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(window().geometry(), QRect(547, 27, 346, 212));
    EXPECT_EQ(controls().shownForm(), Form::tall);
    clock.runDue();
    EXPECT_EQ(updates.count(), 1) << "nothing more pending";
}

TEST_F(Panel, SlidesInWhenItAppearsOrGrowsButNotWhenItShrinks)
{
    make();
    EXPECT_EQ(panel->reveal()->state(), QAbstractAnimation::Running) << "came into view";
    // Stopped by hand, or the checks that follow would see this first slide still running and not
    // the effect of their own change.
    panel->reveal()->stop();

    model.change([&] { model.state.sound = true; });
    clock.runDue();
    EXPECT_NE(panel->reveal()->state(), QAbstractAnimation::Running) << "an ordinary change";

    model.change([&] {
        model.state.camera = true;
        model.state.previewArmed = true;
    });
    clock.runDue();
    EXPECT_EQ(panel->reveal()->state(), QAbstractAnimation::Running) << "grew to the tall strip";
    panel->reveal()->stop();

    // Without the armed preview the idle strip is compact again, 56 high instead of 212.
    model.change([&] { model.state.previewArmed = false; });
    clock.runDue();
    EXPECT_EQ(window().height(), 56);
    EXPECT_NE(panel->reveal()->state(), QAbstractAnimation::Running) << "shrinking does not slide";
}

TEST_F(Panel, ReduceMotionShowsAndGrowsWithoutSliding)
{
    model.reduceMotion = true;
    make();
    EXPECT_TRUE(window().isVisible());
    model.change([&] {
        model.state.camera = true;
        model.state.previewArmed = true;
    });
    clock.runDue();
    EXPECT_EQ(window().height(), 212);
    EXPECT_NE(panel->reveal()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(controls().pos(), QPoint(0, 0));
}

// The first showing already places the bubble. A wider screen moves the middle to 960, so the spot
// goes to 960 - 72 = 888, and its top stays at 37.
TEST_F(Panel, MovesTheCameraBubbleWhenTheTallFrameMoves)
{
    model.state.stage = Stage::recording;
    model.state.camera = true;
    make();
    ASSERT_EQ(model.spots.size(), 1u);
    EXPECT_EQ(model.spots.back(), QRectF(648, 37, 144, 144));
    model.change([&] { model.state.sound = true; });
    clock.runDue();
    EXPECT_EQ(model.spots.size(), 1u) << "same frame, no move";
    model.change([&] { model.screens = {plain(QRectF(0, 0, 1920, 1080))}; });
    clock.runDue();
    ASSERT_EQ(model.spots.size(), 2u);
    EXPECT_EQ(model.spots.back(), QRectF(888, 37, 144, 144));
}

TEST_F(Panel, CountdownShowsTheDigitAndCancels)
{
    model.state.stage = Stage::countdown;
    model.state.count = 3;
    make();
    auto* digit = controls().countdownView();
    ASSERT_TRUE(digit);
    // The cast holds because the model's host builds the digit as a QLabel.
    EXPECT_EQ(static_cast<QLabel*>(digit)->text(), "3");
    EXPECT_FALSE(controls().clockLabel()->isVisible());
    EXPECT_EQ(controls().primaryButton()->text(), "Cancel");
    EXPECT_EQ(controls().primaryButton()->property("symbol").toString(), "xmark");

    model.change([&] { model.state.count = 2; });
    clock.runDue();
    // Asked for again, not read through the earlier pointer, as an update may put a new view in
    // place of the old one.
    ASSERT_TRUE(controls().countdownView());
    EXPECT_EQ(static_cast<QLabel*>(controls().countdownView())->text(), "2");

    QTest::mouseClick(controls().primaryButton(), Qt::LeftButton);
    // Cancelling a countdown goes out through the same host action as stopping.
    EXPECT_EQ(model.calls, QStringList{"stop"});
}

TEST_F(Panel, PreparingCannotBePressed)
{
    model.state.stage = Stage::preparing;
    make();
    EXPECT_FALSE(controls().primaryButton()->isEnabled());
    QTest::mouseClick(controls().primaryButton(), Qt::LeftButton);
    EXPECT_TRUE(model.calls.isEmpty());
}

TEST_F(Panel, TheClockCountsInWholeSecondsFromTheStart)
{
    model.state.stage = Stage::recording;
    // Starting 400 ms in the past shows that the clock ticks on the recording's own seconds: 600
    // ms later it has to read 00:01, where a timer counting whole seconds from the strip's first
    // showing would still say 00:00.
    model.state.started = clock.wallNow().addMSecs(-400);
    make();
    EXPECT_EQ(controls().clockLabel()->text(), "00:00");
    clock.advance(std::chrono::milliseconds(600));
    EXPECT_EQ(controls().clockLabel()->text(), "00:01");
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(controls().clockLabel()->text(), "01:01");
    model.change([&] { model.state.stage = Stage::saving; });
    clock.runDue();
    EXPECT_EQ(controls().shownForm(), Form::saving);
    EXPECT_EQ(controls().savingLabel()->text(), "Isolating voice and saving…");
    // Covers the deferred update as well as the tick, as no timer of any kind may be left.
    EXPECT_EQ(clock.pendingTimers(), 0) << "the clock stops with the recording";
}

TEST_F(Panel, ARecordingWithoutMicrophone)
{
    model.state.stage = Stage::recording;
    model.state.mic = false;
    make();
    // The label exists only in the saving form; in the others the accessor gives null.
    EXPECT_EQ(controls().savingLabel(), nullptr);
    QToolButton* mic = controls().microphoneButton();
    EXPECT_FALSE(mic->isEnabled());
    EXPECT_EQ(mic->property("symbol").toString(), "mic.slash.fill");
    EXPECT_EQ(mic->toolTip(), "Microphone was off at start");
    EXPECT_FALSE(controls().isolationButton()->isEnabled());
    EXPECT_EQ(controls().isolationButton()->toolTip(), "Turn on the microphone first");
}

TEST_F(Panel, CompactRowHasNoSystemAudioButTheTallFormDoes)
{
    make();
    EXPECT_EQ(controls().systemAudioButton(), nullptr);
    EXPECT_EQ(controls().isolationButton()->width(), 34);
    model.change([&] {
        model.state.camera = true;
        model.state.previewArmed = true;
    });
    clock.runDue();
    ASSERT_NE(controls().systemAudioButton(), nullptr);
    EXPECT_EQ(controls().isolationButton()->width(), 138);
    EXPECT_EQ(controls().statusLabel()->text(), "READY");
    ASSERT_NE(controls().cameraSpot(), nullptr);
    EXPECT_EQ(controls().cameraSpot()->accessibleName(), "Live camera preview");
    // The layout puts the spot at 648 and the tall frame at 547, a difference of 101, which is
    // also (346 - 144) / 2. If the two disagreed, the bubble would jump away from the preview when
    // a recording starts.
    EXPECT_EQ(controls().cameraSpot()->mapTo(&window(), QPoint(0, 0)), QPoint(101, 10))
        << "the spot sits where the layout says the camera goes";
}

TEST_F(Panel, ButtonsAndOptionsCallTheModel)
{
    model.state.screens = {{7, "Left"}, {9, "Right"}};
    model.state.displayID = 7;
    make();
    QTest::mouseClick(controls().primaryButton(), Qt::LeftButton);
    QTest::mouseClick(controls().microphoneButton(), Qt::LeftButton);
    QTest::mouseClick(controls().cameraButton(), Qt::LeftButton);
    QTest::mouseClick(controls().isolationButton(), Qt::LeftButton);
    // The last two words depend on the defaults: the camera starts off and isolation starts on, so
    // one click on each asks for the opposite.
    EXPECT_EQ(model.calls, (QStringList{"record", "mic", "camera on", "isolation off"}));
    model.calls.clear();

    controls().rebuildOptions();
    QMenu* menu = controls().optionsMenu();
    QAction* display = entry(menu, "Display");
    ASSERT_TRUE(display && display->menu());
    ASSERT_EQ(display->menu()->actions().size(), 2);
    // The first display is checked because its number, 7, is the state's displayID; triggering the
    // second has to pass on the number 9, not its place in the list.
    EXPECT_TRUE(display->menu()->actions()[0]->isChecked());
    display->menu()->actions()[1]->trigger();
    entry(menu, "Take screenshot")->trigger();
    entry(menu, "Hide top controls")->trigger();
    EXPECT_EQ(model.calls, (QStringList{"display 9", "screenshot", "hide"}));
}

TEST_F(Panel, DuringARecordingTheCameraSwitchBecomesTheShapeMenu)
{
    model.state.stage = Stage::recording;
    model.state.camera = true;
    model.state.cameraShape = CameraShape::rounded;
    std::vector<CameraShape> chosen;
    auto host = model.host();
    // Has to be set before the panel is built from this host. The model's own host leaves this
    // action empty, so the shape is noted here.
    host.actions.setCameraShape = [&](CameraShape shape) { chosen.push_back(shape); };
    panel = std::make_unique<RecorderPanel>(host, clock);
    QToolButton* camera = controls().cameraButton();
    EXPECT_EQ(camera->property("symbol").toString(), "app");
    EXPECT_EQ(camera->toolTip(), "Camera shape · Rounded square");
    ASSERT_TRUE(camera->menu());
    QAction* square = entry(camera->menu(), "Square");
    ASSERT_TRUE(square);
    square->trigger();
    EXPECT_EQ(chosen, std::vector<CameraShape>{CameraShape::square});
    EXPECT_TRUE(model.calls.isEmpty()) << "no camera toggle during a recording";
}

TEST_F(Panel, TheCameraSpotShowsTheLivePreviewOnceItHasAPicture)
{
    test::FakeCameraSource camera;
    CameraPreview preview(CameraPreview::feedMaker(&camera));
    model.state.camera = true;
    model.state.previewArmed = true;
    auto host = model.host();
    host.viewfinder = &preview;
    panel = std::make_unique<RecorderPanel>(host, clock);
    ASSERT_NE(controls().cameraSpot(), nullptr);
    auto* surface = controls().cameraSpot()->findChild<CameraSurface*>();
    ASSERT_TRUE(surface);
    EXPECT_FALSE(surface->isVisibleTo(&window())) << "a spinner until the camera runs";

    preview.setActive(true);
    // Gives work queued by the preview a chance to run. The fixed number of rounds means a picture
    // that never comes fails the check below and doesn't hang the test.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    ASSERT_NE(preview.layer(), nullptr);
    EXPECT_TRUE(surface->isVisibleTo(&window()));
    EXPECT_EQ(surface->video(), preview.layer());

    // Recording: the preview gives way to the bubble's mirror, which has not come yet.
    model.change([&] { model.state.stage = Stage::recording; });
    clock.runDue();
    EXPECT_FALSE(surface->isVisibleTo(&window()));
    preview.setActive(false);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// The click handler replaces the compact form with the tall one while the pressed button is still
// handling its click, so the old controls may be deleted only later.
TEST_F(Panel, AClickThatChangesTheFormAtOnceIsSafe)
{
    model.state.camera = true;
    auto host = model.host();
    // The shell brings the strip up to date from inside the model's change.
    host.actions.capture = [&](bool) {
        model.state.stage = Stage::preparing;
        panel->update();
    };
    panel = std::make_unique<RecorderPanel>(host, clock);
    ASSERT_EQ(controls().shownForm(), Form::compact);
    QTest::mouseClick(controls().primaryButton(), Qt::LeftButton);
    EXPECT_EQ(controls().shownForm(), Form::tall);
    // No event loop runs here, so deferred deletions have to be carried out by hand; only then
    // would a leftover use of the old button show. The check after it asks for the new form's
    // button.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(controls().primaryButton()->isEnabled());
}
