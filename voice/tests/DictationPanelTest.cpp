/*
 * Covers the dictation panel in three steps: where its window goes, when Copy is offered and
 * honoured, and how the window appears, waits and hides. The first two are plain functions checked
 * against tables. The rest uses a real window with a controller that records nothing: tests call
 * update() and dismiss() themselves or have the controller show a hint, which reaches the panel
 * through hud. Time passes only through the manual clock, so the delays can be checked to the
 * millisecond.
 */
#include "platform/UserDefaults.h"
#include "testsupport/ManualClock.h"
#include "voice/Dictation.h"
#include "voice/DictationIndicator.h"
#include "voice/DictationPanel.h"
#include "voice/VoicePreferences.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;

TEST(DictationPanelPlacement, TopCentreBelowTheTopPanelInsideTheUsableArea)
{
    struct Case {
        const char* name;
        QRect screen;
        QRect available;
        QPoint topLeft;
    };
    // The slot is centred on the whole screen, 2 below the top of the usable area: on the second
    // screen x is 1280 + (1920 − 340) / 2 = 2070 and y is 27 + 2 = 29. The dock case would also
    // start at 470, but must end 1 short of the usable right edge: 700 − 340 − 1 = 359. On the
    // narrow screen the left margin of 1 wins, although the slot then runs off the right.
    const Case cases[] = {
        {"no top panel", QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800), QPoint(470, 2)},
        {"top panel", QRect(0, 0, 1280, 800), QRect(0, 32, 1280, 768), QPoint(470, 34)},
        {"second screen", QRect(1280, 0, 1920, 1080), QRect(1280, 27, 1920, 1053), QPoint(2070, 29)},
        // A dock on the right pushes it left; a narrow screen keeps its left edge.
        {"right dock", QRect(0, 0, 1280, 800), QRect(0, 0, 700, 800), QPoint(359, 2)},
        {"narrow", QRect(0, 0, 300, 800), QRect(0, 0, 300, 800), QPoint(1, 2)},
        // A usable area too short lifts the slot to its bottom.
        {"short", QRect(0, 0, 1280, 40), QRect(0, 0, 1280, 40), QPoint(470, -16)},
    };
    for (const Case& c : cases) {
        const QRect frame = dictationPanelFrame(c.screen, c.available);
        EXPECT_EQ(frame.topLeft(), c.topLeft) << c.name;
        EXPECT_EQ(frame.size(), QSize(340, 80)) << c.name;
    }
}

TEST(DictationPanelDecisions, CopyIsOfferedAndHonouredOnlyForTheTextItWasOfferedFor)
{
    using Phase = Dictation::Phase;
    using dictationPanel::CopyPress;
    const std::optional<QString> text = QStringLiteral("kept");
    const std::optional<QString> none;
    struct Offer {
        bool show;
        Phase phase;
        bool offers;
        std::optional<QString> recovery;
        bool interactive;
    };
    // The first row meets every condition for taking clicks; each of the others breaks just one,
    // so a condition that is dropped makes its own row fail.
    for (const Offer& c : {Offer{false, Phase::idle, true, text, true}, Offer{true, Phase::idle, true, text, false},
                           Offer{false, Phase::finishing, true, text, false},
                           Offer{false, Phase::idle, false, text, false}, Offer{false, Phase::idle, true, none, false}})
        EXPECT_EQ(dictationPanel::interactive(c.show, c.phase, c.offers, c.recovery), c.interactive)
            << c.show << int(c.phase) << c.offers << c.recovery.has_value();
    // An offer to copy stays a second longer than a plain message.
    EXPECT_EQ(dictationPanel::hideDelay(true), 3s);
    EXPECT_EQ(dictationPanel::hideDelay(false), 2s);

    struct Press {
        const char* name;
        Phase phase;
        bool offers;
        std::optional<QString> now;
        CopyPress press;
    };
    // The last argument of copyPress() is the text that was on offer, and c.now is the one held at
    // the time of the click. They must still match, or the click would copy words the user wasn't
    // shown.
    for (const Press& c : {Press{"unchanged", Phase::idle, true, text, CopyPress::copy},
                           Press{"a new take started", Phase::gettingReady, true, text, CopyPress::dismiss},
                           Press{"no longer offered", Phase::idle, false, text, CopyPress::dismiss},
                           Press{"another text", Phase::idle, true, QStringLiteral("newer"), CopyPress::dismiss},
                           Press{"text gone", Phase::idle, true, none, CopyPress::dismiss}})
        EXPECT_EQ(dictationPanel::copyPress(c.phase, c.offers, c.now, text), c.press) << c.name;
    // Two absent texts compare as equal, so this counts as unchanged.
    EXPECT_EQ(dictationPanel::copyPress(Phase::idle, true, none, none), CopyPress::copy);
}

namespace {
struct PanelFixture : ::testing::Test {
    test::ManualClock clock;
    MemoryDefaults defaults;
    VoicePreferences preferences{defaults};
    // The clock is the only device supplied. Initialisation follows the order of declaration, so
    // the members passed in here have to stay above this one.
    Dictation voice{defaults, nullptr, [](const QString&) { return true; }, nullptr, nullptr, &preferences,
                    DictationDevices{&clock}};
    std::vector<bool> told;
    // Read through a callback whenever the panel asks, so a test can change it after SetUp().
    bool reduce = false;
    std::unique_ptr<DictationPanel> panel;

    void SetUp() override
    {
        panel = std::make_unique<DictationPanel>(voice, clock, [this](bool v) { told.push_back(v); });
        panel->reduceMotion = [this] { return reduce; };
        voice.hud = [this](bool show) { panel->update(show); };
    }
    bool visible() const { return panel->panel()->isVisible(); }
};
} // namespace

TEST_F(PanelFixture, FloatsOnTopNeverTakesFocusAndLetsClicksThrough)
{
    panel->update(true);
    // The native window may not exist until the panel has been shown, hence the update first.
    QWindow* window = panel->panel()->windowHandle();
    ASSERT_NE(window, nullptr);
    const Qt::WindowFlags flags = window->flags();
    for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
                                Qt::WindowTransparentForInput})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    // The window type is a value of several bits that overlaps with other types, so it is masked
    // out and compared whole instead of being tested as a flag.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(panel->panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_NE(QGuiApplication::focusWindow(), window);
    EXPECT_FALSE(panel->interactive());
    EXPECT_EQ(panel->panel()->windowTitle(), "Molvik dictation");
    EXPECT_EQ(panel->panel()->size(), QSize(340, 80));
    QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(panel->panel()->geometry(), dictationPanelFrame(screen->geometry(), screen->availableGeometry()));
}

TEST_F(PanelFixture, ShowsOnceTellsOnceAndDropsInOnlyWhenItAppears)
{
    panel->update(false);
    EXPECT_FALSE(visible());
    EXPECT_TRUE(told.empty());

    panel->update(true);
    EXPECT_TRUE(visible());
    EXPECT_EQ(told, std::vector<bool>{true});
    DictationIndicator* first = panel->indicator();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->inputs().animatesIn);
    EXPECT_FALSE(first->inputs().result);
    EXPECT_EQ(first->headerText(), "Ready");
    // One second is more than enough for the entry to settle.
    clock.advance(1s);
    EXPECT_DOUBLE_EQ(first->progress(), 1);

    panel->update(true);
    EXPECT_EQ(told, std::vector<bool>{true});
    // The old plate is compared by address only, as it may already be due for deletion. Its
    // successor starts fully out, so an update during a take doesn't replay the drop.
    ASSERT_NE(panel->indicator(), first);
    EXPECT_FALSE(panel->indicator()->inputs().animatesIn);
    EXPECT_DOUBLE_EQ(panel->indicator()->progress(), 1);
}

TEST_F(PanelFixture, OutcomeHidesAfterTwoSecondsAndTheRetractRestartingOnEachUpdate)
{
    panel->update(true);
    voice.showFnPermissionHint(); // the controller's own true-then-false
    ASSERT_TRUE(visible());
    DictationIndicator* outcome = panel->indicator();
    ASSERT_TRUE(outcome->inputs().result);
    EXPECT_EQ(outcome->headerText(), "Check Permissions in the Molvik menu.");
    EXPECT_TRUE(outcome->copyButton()->isHidden());

    clock.advance(1500ms);
    // Counting from the hint, this update comes at 1500 ms and moves the end of the delay from
    // 2000 to 3500. At 3400 the outcome is still up, at 3500 it starts to retract, and at 3700 the
    // window is gone.
    panel->update(false); // starts the delay over
    clock.advance(1900ms);
    EXPECT_TRUE(visible());
    clock.advance(100ms);
    ASSERT_TRUE(visible());
    EXPECT_TRUE(panel->indicator()->inputs().retract);
    clock.advance(100ms);
    EXPECT_LT(panel->indicator()->progress(), 0.5);
    EXPECT_TRUE(visible());
    clock.advance(100ms);
    EXPECT_FALSE(visible());
    EXPECT_EQ(panel->indicator(), nullptr);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    // Replaced plates are deleted later, not at once. Sending those deletions first lets the next
    // check show that no plate or hide left a timer on the clock.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(PanelFixture, ReducedMotionHidesAtOnceWithoutRetractOrDrop)
{
    reduce = true;
    panel->update(true);
    EXPECT_DOUBLE_EQ(panel->indicator()->progress(), 1);
    panel->update(false);
    clock.advance(1999ms);
    EXPECT_TRUE(visible());
    EXPECT_FALSE(panel->indicator()->inputs().retract);
    // The window goes exactly at 2 s, without the 200 ms a retract would add.
    clock.advance(1ms);
    EXPECT_FALSE(visible());
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

TEST_F(PanelFixture, DismissEndsThePendingHideAndAnUpdateAfterItStartsOver)
{
    panel->update(true);
    panel->update(false);
    panel->dismiss();
    EXPECT_FALSE(visible());
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    // Long past the 2 s delay and the retract, so a hide that was still pending would have
    // reported a second false by now.
    clock.advance(5s);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    // Dismissing a hidden panel changes nothing and so reports nothing.
    panel->dismiss();
    EXPECT_EQ(told.size(), 2u);

    panel->update(true);
    // The panel was gone, so this counts as a new appearance and the drop plays again.
    EXPECT_TRUE(panel->indicator()->inputs().animatesIn);
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}
