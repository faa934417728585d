/*
 * Tests the meeting panel from its arithmetic up to its widgets, with a manual clock and made-up
 * screens. The first tests run tables of cases through plain functions: meter levels, frames, the
 * wording of invites and progress. The later ones drive a MeetingPanel or a MeetingInProgress
 * against a MeetingCenter and a session double: a display goes into the center, the panel is
 * refreshed, and the test reads back geometry, visible texts and buttons. The recording time shown
 * moves when a test advances the manual clock, and the panel finds new screens when a test
 * replaces the fixture's list and refreshes.
 */
#include "meetings/MeetingMeter.h"
#include "meetings/MeetingPanel.h"
#include "meetings/MeetingSession.h"
#include "meetings/tests/SessionDoubles.h"
#include "meetings/tests/SessionDoubles.h"
#include "meetings/MeetingViews.h"
#include "platform/Symbols.h"
#include "platform/UserDefaults.h"
#include "testsupport/ManualClock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace molvik;
using namespace molvik::test;
using K = MeetingDisplay::Kind;

namespace {

LayoutScreen screenOf(QRectF frame, QRectF visible, bool builtIn = false)
{
    LayoutScreen s;
    s.frame = frame;
    s.visibleFrame = visible;
    s.builtIn = builtIn;
    return s;
}

} // namespace

// effective() brings the raw level into 0 to 1 first and the other functions get its result, so
// NaN and the infinities reach none of them.
TEST(MeetingMeterMaths, LevelsOutsideZeroToOneAndNotANumberAreClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // tallest is the height at gain 1: 3 at rest plus 25 for a full level, so 0.456 gives 0.456 *
    // 25 + 3 = 14.4. The spoken value is cut, not rounded: 0.456 says 45 percent and 0.999 says
    // 99.
    struct Case {
        float level;
        double e, tallest, opacity;
        const char* value;
    } cases[] = {
        {0.456f, 0.456, 0.456 * 25 + 3, 0.45 + 0.55 * 0.456, "45 percent"},
        {1.7f, 1, 28, 1, "100 percent"},
        {-0.2f, 0, 3, 0.45, "0 percent"},
        {0, 0, 3, 0.45, "0 percent"},
        {nan, 0, 3, 0.45, "0 percent"},
        {inf, 1, 28, 1, "100 percent"},
        {-inf, 0, 3, 0.45, "0 percent"},
        {0.999f, 0.999, 0.999 * 25 + 3, 0.45 + 0.55 * 0.999, "99 percent"},
    };
    for (const Case& c : cases) {
        const double e = meter::effective(c.level);
        // The levels are floats, so 0.456f is not exactly the double 0.456 and an equality check
        // would fail. The height multiplies that error by 25, so it gets a wider tolerance.
        EXPECT_NEAR(e, c.e, 1e-6) << c.level;
        EXPECT_NEAR(meter::barHeight(e, 1.0, false), c.tallest, 1e-5) << c.level;
        EXPECT_NEAR(meter::opacity(e), c.opacity, 1e-6) << c.level;
        EXPECT_EQ(meter::accessibleValue(e), QString::fromUtf8(c.value)) << c.level;
        // Reduced motion: every bar the same height whatever the level.
        EXPECT_EQ(meter::barHeight(e, 0.2, true), 13);
    }
    EXPECT_EQ(meter::barHeight(0, 0.2, false), 3);
    EXPECT_DOUBLE_EQ(meter::width(meter::kStandardGains.size()), 65.5);
}

TEST(MeetingMeterMaths, TheWidgetSaysItsLevelAndNeverAnimatesUnderReducedMotion)
{
    MeetingMeter m;
    // Set before the first level, so that setLevel finds reduced motion already on. drawn() is
    // compared with no event loop run in between, which holds only if the drawn level jumps
    // straight to the new one.
    m.setReduceMotion(true);
    m.resize(70, 30);
    m.show();
    m.setLevel(0.456f);
    EXPECT_EQ(m.accessibleName(), QStringLiteral("Meeting audio level"));
    EXPECT_EQ(m.accessibleDescription(), QStringLiteral("45 percent"));
    EXPECT_DOUBLE_EQ(m.drawn(), m.level());
    m.setLevel(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(m.level(), 0);
    EXPECT_EQ(m.accessibleDescription(), QStringLiteral("0 percent"));
}

// The width is centred on the screen: (1440 - 382) / 2 = 529 for the invite. The top is that of
// the visible area plus 2, here 25 + 2 = 27.
TEST(MeetingPanelLayout, EachDisplayHasItsSizeCentredUnderTheSlotsTop)
{
    // A desktop panel of 25 at the top: the slot's top lies at 27.
    const LayoutScreen screen = screenOf(QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875));
    const std::optional<RecorderLayout> slot = RecorderLayout::current({screen}, std::nullopt, false);
    struct Case {
        MeetingDisplay display;
        std::optional<QRect> frame;
    } cases[] = {
        {MeetingDisplay::invite(MeetingService::zoom), QRect(529, 27, 382, 166)},
        {MeetingDisplay::ended(MeetingService::meet), QRect(537, 27, 366, 144)},
        {MeetingDisplay::of(K::preparing), QRect(556, 27, 328, 58)},
        {MeetingDisplay::of(K::live), QRect(566, 27, 308, 56)},
        {MeetingDisplay::of(K::processing), QRect(556, 27, 328, 58)},
        {MeetingDisplay::of(K::result), QRect(556, 27, 328, 58)},
        {MeetingDisplay::hidden(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(meeting::panelFrame(c.display, slot), c.frame) << int(c.display.kind);
    // Without a slot even a live display has no frame, so an empty result can mean a hidden
    // display or no place to put it.
    EXPECT_EQ(meeting::panelFrame(MeetingDisplay::of(K::live), std::nullopt), std::nullopt);

    // An external main screen beside a laptop's panel: the panel goes on the
    // laptop's, whose visible area starts at its top.
    const LayoutScreen external = screenOf(QRectF(0, 0, 2560, 1440), QRectF(0, 0, 2560, 1440));
    // builtIn makes this screen win although it comes second in the list. Frames are in desktop
    // coordinates, so its left edge counts: 2560 + (1440 - 382) / 2 = 3089.
    const LayoutScreen laptop = screenOf(QRectF(2560, 0, 1440, 900), QRectF(2560, 0, 1440, 900), true);
    EXPECT_EQ(meeting::panelFrame(MeetingDisplay::invite(MeetingService::zoom),
                                  RecorderLayout::current({external, laptop}, std::nullopt, false)),
              QRect(3089, 2, 382, 166));
}

TEST(MeetingPanelText, TheInviteNamesTheCallOrTheCalendarMatch)
{
    const auto zoom = MeetingService::zoom;
    // An empty guest list is not the same as no suggestion: the event's title still replaces the
    // call's, and the subtitle says "Calendar match" where guests would be named.
    const MeetingSuggestion none{QStringLiteral("Weekly sync"), {}};
    const MeetingSuggestion two{QStringLiteral("Design review"), {QStringLiteral("Ann"), QStringLiteral("Bo")}};
    // Anyone can send an invite: its texts lose what would turn them around.
    const MeetingSuggestion tricky{QStringLiteral("Pay\u202Eday\u2066"), {QStringLiteral("E\u200Fve\n")}};
    struct Case {
        std::optional<MeetingSuggestion> suggestion;
        QString title, subtitle, tooltip;
    } cases[] = {
        {std::nullopt, "Zoom call detected", "Would you like Molvik to take notes?", ""},
        {none, "Weekly sync", "Zoom · Calendar match", ""},
        {two, "Design review", "Zoom · Invited: Ann, Bo", "Ann, Bo"},
        {tricky, "Payday", "Zoom · Invited: Eve", "Eve"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(meeting::inviteTitle(zoom, c.suggestion), c.title);
        EXPECT_EQ(meeting::inviteSubtitle(zoom, c.suggestion), c.subtitle);
        EXPECT_EQ(meeting::inviteTooltip(c.suggestion), c.tooltip);
    }
    EXPECT_EQ(meeting::pinTooltip(MeetingService::teams),
              QStringLiteral("Keep this and future prompts for Microsoft Teams open until you respond."));
    EXPECT_EQ(meeting::endedQuestion(MeetingService::slack), QStringLiteral("Did your Slack Huddle call end?"));
}

TEST(MeetingPanelText, ProgressShowsASpinnerOrAPercentInTheUsersLocale)
{
    // The default locale is shared by the whole process and the percent text depends on it, so it
    // is set before the table is checked. Setting C at the end keeps German formatting out of
    // later tests.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const std::optional<QString> none;
    const std::optional<QString> saving = QStringLiteral("Saving audio…");
    // Zero and NaN give a spinner and no number. 0.426 is rounded to 43% for the text while the
    // fraction stays 0.426, and 7 is clamped to 100% and 1.0. A result ignores its progress, as
    // the case with 0.5 shows, and there failed changes the symbol but not the text.
    struct Case {
        K kind;
        double progress;
        std::optional<QString> activity;
        bool failed;
        meeting::Status status;
    } cases[] = {
        {K::processing, 0, none, false,
         {{}, true, "Starting audio…", std::nullopt, std::nullopt, "Notes", false, "Continue in background",
          "Continue in background"}},
        {K::preparing, 0, saving, false, {{}, true, "Saving audio…", std::nullopt, std::nullopt, "Notes", false, {}, {}}},
        {K::processing, 0.426, none, false,
         {{}, false, "Processing…", QStringLiteral("43%"), 0.426, "Notes", false, "Continue in background",
          "Continue in background"}},
        {K::preparing, 0.426, saving, false,
         {{}, false, "Saving audio…", QStringLiteral("43%"), 0.426, "Notes", false, {}, {}}},
        {K::processing, 7, none, false,
         {{}, false, "Processing…", QStringLiteral("100%"), 1.0, "Notes", false, "Continue in background",
          "Continue in background"}},
        {K::preparing, std::nan(""), none, false,
         {{}, true, "Starting audio…", std::nullopt, std::nullopt, "Notes", false, {}, {}}},
        {K::result, 0, none, false,
         {"checkmark.circle.fill", false, "Meeting notes ready", std::nullopt, std::nullopt, "View", true, {}, "Dismiss"}},
        {K::result, 0.5, none, true,
         {"exclamationmark.circle.fill", false, "Meeting notes ready", std::nullopt, std::nullopt, "View", true, {},
          "Dismiss"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(meeting::status(c.kind, c.progress, c.activity, c.failed, QStringLiteral("Meeting notes ready")),
                  c.status)
            << int(c.kind) << " " << c.progress;
        // Every symbol named has an icon to draw.
        EXPECT_TRUE(c.status.symbol.isEmpty() || Symbols::has(c.status.symbol)) << c.status.symbol.toStdString();
    }

    // Another locale's own percent sign and spacing.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(meeting::percent(0.426), QStringLiteral("43\u00A0%"));
    QLocale::setDefault(QLocale::c());
}

namespace {

// Texts of a widget's labels and buttons that a user would see now.
QStringList visibleTexts(QWidget* root)
{
    // isVisibleTo asks whether the child would show if root did, so this also works on a root that
    // was never shown, such as the MeetingInProgress below.
    QStringList texts;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && !l->text().isEmpty())
            texts << l->text();
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(root) && !b->text().isEmpty())
            texts << b->text();
    return texts;
}

// Finds a button by its text or its accessible name, so one that shows no text can be found too.
// Returns null if none matches. A hidden button counts as missing, which lets a test check that a
// display does not offer it.
QAbstractButton* buttonNamed(QWidget* root, const QString& name)
{
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(root) && (b->text() == name || b->accessibleName() == name))
            return b;
    return nullptr;
}

// Counts what the panel's window was told to do.
struct WindowEvents : QObject {
    int moves = 0, resizes = 0, shows = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        moves += e->type() == QEvent::Move;
        resizes += e->type() == QEvent::Resize;
        shows += e->type() == QEvent::Show;
        // False passes the event on to the window. True would swallow it, and the counting would
        // change what is being tested.
        return false;
    }
};

// Members are built in the order written and destroyed in reverse. panel comes last because it
// takes center and clock, and its options read still and screens through this; placed higher, it
// could reach members not yet built. The captured this also means that a fixture must not be
// copied or moved.
struct PanelFixture {
    ManualClock clock;
    MemoryDefaults defaults;
    std::shared_ptr<MeetingSession> session = std::make_shared<test::FolderSession>(clock, defaults);
    MeetingCenter center{defaults, clock, session};
    std::vector<LayoutScreen> screens{screenOf(QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875))};
    bool still = false;
    int changes = 0;
    MeetingPanel panel{center, clock,
                       MeetingPanel::Options{std::nullopt, [this] { return still; }, [this] { return screens; }}};

    PanelFixture()
    {
        center.changed = [this] {
            ++changes;
            panel.refresh();
        };
    }
    void show(MeetingDisplay display)
    {
        // The explicit refresh does not rely on the center reporting a change, so it also picks up
        // a new value of still or screens.
        center.setDisplay(display);
        panel.refresh();
    }
};

} // namespace

TEST(MeetingPanel, ItIsOnScreenExactlyWhileTheDisplayIsNotHidden)
{
    PanelFixture f;
    f.panel.refresh();
    // Has to be asked before the first call of panel(), which returns a window with this title
    // even while the display is hidden. topLevelWidgets lists hidden windows too, so one made too
    // early would be found.
    const auto made = [] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.begin(), windows.end(),
                           [](QWidget* w) { return w->windowTitle() == MeetingPanel::kTitle; });
    };
    EXPECT_FALSE(made()) << "no window is made while the display is hidden";
    EXPECT_FALSE(f.panel.panel()->isVisible());
    EXPECT_EQ(f.panel.panel()->windowTitle(), QStringLiteral("Molvik meeting controls"));
    EXPECT_TRUE(f.panel.panel()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(f.panel.panel()->windowFlags().testFlag(Qt::Tool));
    // Never the active window, so its tooltips (the guests an invite cuts
    // off) show only when told to.
    EXPECT_TRUE(f.panel.panel()->testAttribute(Qt::WA_AlwaysShowToolTips));

    struct Case {
        MeetingDisplay display;
        QRect frame;
        QString shows;
    } cases[] = {
        {MeetingDisplay::invite(MeetingService::zoom), QRect(529, 27, 382, 166), "Zoom call detected"},
        {MeetingDisplay::ended(MeetingService::webex), QRect(537, 27, 366, 144), "Did your Webex call end?"},
        {MeetingDisplay::of(K::preparing), QRect(556, 27, 328, 58), "Starting audio…"},
        {MeetingDisplay::of(K::live), QRect(566, 27, 308, 56), "00:00"},
        {MeetingDisplay::of(K::processing), QRect(556, 27, 328, 58), "Notes"},
        {MeetingDisplay::of(K::result), QRect(556, 27, 328, 58), "View"},
    };
    // The cases share one fixture, so each display after the first replaces another on screen, and
    // the window has to shrink and grow to the right frame.
    for (const Case& c : cases) {
        f.show(c.display);
        EXPECT_TRUE(f.panel.panel()->isVisible());
        EXPECT_EQ(f.panel.panel()->geometry(), c.frame) << c.shows.toStdString();
        // Window and content always have the same size; the window is cut
        // to the rounded outline.
        EXPECT_EQ(f.panel.controls()->size(), c.frame.size());
        // An empty mask would leave the window uncut and would also pass the corner check below,
        // so it is ruled out first.
        EXPECT_FALSE(f.panel.panel()->mask().isEmpty());
        EXPECT_FALSE(f.panel.panel()->mask().contains(QPoint(0, 0)));
        EXPECT_TRUE(visibleTexts(f.panel.panel()).contains(c.shows)) << visibleTexts(f.panel.panel()).join('|').toStdString();
    }
    f.show(MeetingDisplay::hidden());
    EXPECT_FALSE(f.panel.panel()->isVisible());

    // No screen at all: nothing to stand under.
    f.screens.clear();
    f.show(MeetingDisplay::of(K::live));
    EXPECT_FALSE(f.panel.panel()->isVisible());
}

TEST(MeetingPanel, ItSlidesInOnlyWhenItComesOnScreenAndNotUnderReducedMotion)
{
    PanelFixture f;
    f.show(MeetingDisplay::invite(MeetingService::zoom));
    EXPECT_EQ(f.panel.slide()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(f.panel.slide()->startValue().toInt(), -20);
    EXPECT_EQ(f.panel.slide()->duration(), 200);
    // Jumping to the full duration ends the slide without waiting. Otherwise the slide of the
    // invite could still be running when the check below looks for a new one.
    f.panel.slide()->setCurrentTime(200);

    // Invite to live on screen: the new frame at once, the top kept, no slide.
    f.show(MeetingDisplay::of(K::live));
    EXPECT_EQ(f.panel.panel()->geometry(), QRect(566, 27, 308, 56));
    EXPECT_EQ(f.panel.slide()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(f.panel.controls()->pos(), QPoint(0, 0));

    // A second refresh with nothing new sets no frame and shows nothing.
    WindowEvents events;
    // Installed after the frame for live is set, so it counts just what the extra refresh does.
    f.panel.panel()->installEventFilter(&events);
    f.panel.refresh();
    EXPECT_EQ(events.moves + events.resizes + events.shows, 0);

    // The screens change while it shows: it moves to the new slot.
    f.screens = {screenOf(QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080))};
    f.panel.refresh();
    // (1920 - 308) / 2 = 806, and the visible area starts at 0, so the top is 0 + 2.
    EXPECT_EQ(f.panel.panel()->geometry(), QRect(806, 2, 308, 56));
    f.panel.panel()->removeEventFilter(&events);

    // Hiding first matters: going straight from live to result would not slide in any case, and
    // would show nothing about reduced motion.
    f.show(MeetingDisplay::hidden());
    f.still = true;
    f.show(MeetingDisplay::of(K::result));
    EXPECT_TRUE(f.panel.panel()->isVisible());
    EXPECT_EQ(f.panel.slide()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(f.panel.controls()->pos(), QPoint(0, 0));
}

TEST(MeetingPanel, TheInviteSkipsStartsAndPinsItsService)
{
    PanelFixture f;
    f.show(MeetingDisplay::invite(MeetingService::meet));
    QWidget* w = f.panel.panel();
    const QStringList texts = visibleTexts(w);
    EXPECT_TRUE(texts.contains(QStringLiteral("Would you like Molvik to take notes?")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Get everyone’s consent first. Molvik records your microphone and sound from other apps.")));
    // buttonNamed may return null and qobject_cast passes null through, so the assertion below
    // covers both a missing button and one that is no checkbox.
    auto* pin = qobject_cast<QCheckBox*>(buttonNamed(w, QStringLiteral("Always ask")));
    ASSERT_TRUE(pin);
    EXPECT_FALSE(pin->isChecked());
    EXPECT_EQ(pin->toolTip(), QStringLiteral("Keep this and future prompts for Google Meet open until you respond."));
    // No control of the panel takes the keyboard.
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->text().toStdString();

    pin->click();
    EXPECT_TRUE(f.center.pinned().contains(MeetingService::meet));
    // The other direction: the pin is changed in the center, the test calls no refresh, and the
    // checkbox must still follow.
    f.center.setPinned(false, MeetingService::meet);
    EXPECT_FALSE(pin->isChecked());

    buttonNamed(w, QStringLiteral("Skip"))->click();
    EXPECT_EQ(f.center.display(), MeetingDisplay::hidden());
    EXPECT_FALSE(w->isVisible());
}

TEST(MeetingPanel, LiveShowsTheRunningClockAndThePausedState)
{
    PanelFixture f;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    f.clock.setWallNow(start);
    // The first value is when the recording began, the second when it was paused, empty while it
    // runs.
    f.session->setClock({start, std::nullopt, 0});
    f.show(MeetingDisplay::of(K::live));
    QWidget* w = f.panel.panel();
    EXPECT_TRUE(visibleTexts(w).contains(QStringLiteral("00:00")));
    EXPECT_TRUE(f.panel.controls()->meter()->isVisibleTo(w));
    EXPECT_TRUE(buttonNamed(w, QStringLiteral("Pause recording")));

    f.clock.setWallNow(start.addSecs(65));
    // The text changes on a tick, so setting the wall time is not enough. The half second that the
    // advance adds is cut off: 65.5 seconds show as 01:05.
    f.clock.advance(500ms);
    EXPECT_TRUE(visibleTexts(w).contains(QStringLiteral("01:05")));

    // Paused at 1:05: "Paused" in place of the meter, the clock stands still.
    f.session->setClock({start, start.addSecs(65), 0});
    // Checked with no tick and no refresh in between: the panel has to follow setClock at once.
    EXPECT_FALSE(f.panel.controls()->meter()->isVisibleTo(w));
    EXPECT_TRUE(visibleTexts(w).contains(QStringLiteral("Paused")));
    QAbstractButton* resume = buttonNamed(w, QStringLiteral("Resume recording"));
    ASSERT_TRUE(resume);
    EXPECT_EQ(resume->toolTip(), QStringLiteral("Resume recording"));
    f.clock.setWallNow(start.addSecs(4000));
    f.clock.advance(500ms);
    EXPECT_TRUE(visibleTexts(w).contains(QStringLiteral("01:05")));

    // Resumed after more than an hour (the wall clock moves with each tick).
    f.session->setClock({start, std::nullopt, 0});
    // The wall time was set to 4000 seconds and two advances of 500 ms add one more: 4001 = 3600 +
    // 6 * 60 + 41, shown as 1:06:41. Hours appear once there is one to show, without a leading
    // zero.
    f.clock.advance(500ms);
    EXPECT_TRUE(visibleTexts(w).contains(QStringLiteral("1:06:41"))) << visibleTexts(w).join('|').toStdString();

    // Off screen the clock stops ticking.
    f.show(MeetingDisplay::hidden());
    const int pending = f.clock.pendingTimers();
    f.clock.advance(2s);
    EXPECT_LE(f.clock.pendingTimers(), pending);
}

TEST(MeetingPanel, TheResultCloseButtonHidesOnlyAResult)
{
    PanelFixture f;
    f.show(MeetingDisplay::of(K::result));
    QAbstractButton* close = buttonNamed(f.panel.panel(), QStringLiteral("Dismiss"));
    ASSERT_TRUE(close);
    // Taken right before the click, because the show() above may have counted too. One click must
    // give exactly one report.
    const int before = f.changes;
    close->click();
    EXPECT_EQ(f.center.display(), MeetingDisplay::hidden());
    EXPECT_EQ(f.changes, before + 1);
    EXPECT_FALSE(f.panel.panel()->isVisible());

    // Preparing has no close button; processing's continues in the background.
    f.show(MeetingDisplay::of(K::preparing));
    EXPECT_FALSE(buttonNamed(f.panel.panel(), QStringLiteral("Continue in background")));
    f.show(MeetingDisplay::of(K::processing));
    EXPECT_TRUE(buttonNamed(f.panel.panel(), QStringLiteral("Continue in background")));
}

TEST(MeetingInProgress, ItPreparesThenRecordsAndEscapeHides)
{
    ManualClock clock;
    MemoryDefaults defaults;
    auto session = std::make_shared<test::FolderSession>(clock, defaults);
    MeetingCenter center(defaults, clock, session);
    int hidden = 0;
    MeetingInProgress view(center, [&] { ++hidden; });
    EXPECT_TRUE(visibleTexts(&view).contains(QStringLiteral("Preparing meeting notes…")));
    EXPECT_FALSE(view.meter()->isVisibleTo(&view));

    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    session->setClock({start, std::nullopt, 0});
    EXPECT_TRUE(visibleTexts(&view).contains(QStringLiteral("Recording meeting audio")));
    EXPECT_TRUE(visibleTexts(&view).contains(QStringLiteral("Pause")));
    EXPECT_TRUE(view.meter()->isVisibleTo(&view));
    // Paused at the very moment it started: what decides is that the second value is present, not
    // that any time was recorded.
    session->setClock({start, start, 0});
    EXPECT_TRUE(visibleTexts(&view).contains(QStringLiteral("Meeting paused")));
    EXPECT_TRUE(visibleTexts(&view).contains(QStringLiteral("Resume")));

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent hands the key straight to the view and returns once it is handled, so the test
    // needs no focus, shown window or event loop, and can read the count on the next line.
    QCoreApplication::sendEvent(&view, &escape);
    EXPECT_EQ(hidden, 1);
}
