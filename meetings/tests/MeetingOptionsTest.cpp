/*
 * Exercises the options sheet for calling apps and calendar suggestions, the button that opens it,
 * and the choice of the desktop's settings program. Each sheet test builds its own defaults and
 * center before the sheet, since the sheet works on the center. Clicks travel from a switch to the
 * center and on to the stored defaults, and changes made on the center come back to the sheet, so
 * the tests check both ends. The calendar and the program launcher are replaced by functions, so
 * nothing outside the test is asked or started.
 */
#include "meetings/MeetingCalendar.h"
#include "meetings/MeetingCenter.h"
#include "meetings/MeetingOptions.h"
#include "meetings/MeetingSession.h"
#include "meetings/tests/SessionDoubles.h"
#include "meetings/MeetingViews.h"
#include "platform/UserDefaults.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <QCheckBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// A coroutine that finishes without waiting for anything, for a calendar request whose answer is
// already known.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

// The same for reading the calendar: it finds no suggestion.
QCoro::Task<std::optional<MeetingSuggestion>> nothing()
{
    co_return std::nullopt;
}

// A calendar whose access was refused: asking answers no at once.
std::shared_ptr<MeetingCalendar> refusedCalendar()
{
    auto calendar = std::make_shared<MeetingCalendar>();
    calendar->status = [] { return CalendarAuthorization::denied; };
    calendar->request = [] { return answer(false); };
    calendar->read = [](MeetingService, QDateTime) { return nothing(); };
    return calendar;
}

// Sorted, so that the comparison does not depend on the order in which services were stored. A
// missing key reads as an empty list.
QStringList stored(const MemoryDefaults& defaults, const char* key)
{
    QStringList list = defaults.stringArray(QString::fromLatin1(key)).value_or(QStringList{});
    list.sort();
    return list;
}

// Relative to the sheet, because most of these tests do not put the sheet itself on screen.
bool shown(QWidget* widget, QWidget* sheet)
{
    return widget->isVisibleTo(sheet);
}

} // namespace

TEST(MeetingOptions, PromptsOffDisablesTheServicesAndHidesTheWarning)
{
    ManualClock clock;
    MemoryDefaults defaults;
    // Stored before the center is built, so it stands for a choice from an earlier run.
    defaults.setStringArray(QStringLiteral("callExcluded"), {QStringLiteral("slack")});
    MeetingCenter center(defaults, clock);
    MeetingOptions sheet(center);
    for (MeetingService s : kAllMeetingServices) {
        EXPECT_TRUE(sheet.serviceSwitch(s)->isEnabled());
        // The setting lists the excluded services, so a switch is the opposite of membership: with
        // "slack" stored, that one is off and the rest are on.
        EXPECT_EQ(sheet.serviceSwitch(s)->isChecked(), s != MeetingService::slack) << rawValue(s).toStdString();
    }
    EXPECT_EQ(sheet.serviceSwitch(MeetingService::webex)->text(), QStringLiteral("Webex"));
    EXPECT_FALSE(shown(sheet.unclear(), &sheet));
    // A reading without a verdict: the coral warning while prompts are on.
    center.sample(std::nullopt, 0);
    EXPECT_TRUE(shown(sheet.unclear(), &sheet));

    sheet.prompts()->click();
    EXPECT_FALSE(center.enabled());
    EXPECT_EQ(defaults.boolean(QStringLiteral("callPrompts")), false);
    for (MeetingService s : kAllMeetingServices) {
        EXPECT_FALSE(sheet.serviceSwitch(s)->isEnabled());
        // Disabled switches keep their positions, so turning prompts on again can bring back the
        // same choice.
        EXPECT_EQ(sheet.serviceSwitch(s)->isChecked(), s != MeetingService::slack);
    }
    EXPECT_FALSE(shown(sheet.unclear(), &sheet));
}

TEST(MeetingOptions, ServiceSwitchesAndResetWriteTheirSettings)
{
    ManualClock clock;
    MemoryDefaults defaults;
    MeetingCenter center(defaults, clock);
    MeetingOptions sheet(center);
    EXPECT_FALSE(shown(sheet.resetPins(), &sheet));

    // Both start switched on, so one click excludes each; the second click on zoom below takes it
    // off the list again.
    sheet.serviceSwitch(MeetingService::zoom)->click();
    sheet.serviceSwitch(MeetingService::discord)->click();
    EXPECT_EQ(stored(defaults, "callExcluded"), (QStringList{"discord", "zoom"}));
    sheet.serviceSwitch(MeetingService::zoom)->click();
    EXPECT_EQ(stored(defaults, "callExcluded"), QStringList{"discord"});
    EXPECT_TRUE(sheet.serviceSwitch(MeetingService::zoom)->isChecked());

    // Pinned on the center rather than in the sheet, which must notice by itself and offer the
    // reset.
    center.setPinned(true, MeetingService::teams);
    center.setPinned(true, MeetingService::meet);
    ASSERT_TRUE(shown(sheet.resetPins(), &sheet));
    sheet.resetPins()->click();
    EXPECT_TRUE(center.pinned().empty());
    EXPECT_EQ(stored(defaults, "callPinned"), QStringList{});
    EXPECT_FALSE(shown(sheet.resetPins(), &sheet));
}

TEST(MeetingOptions, ARefusedCalendarKeepsTheSwitchOffAndOffersTheSettings)
{
    ManualClock clock;
    MemoryDefaults defaults;
    // The refused calendar is handed in, so the request ends with a no, without any system dialog.
    MeetingCenter center(defaults, clock, {}, refusedCalendar());
    TempFolder bin;
    // An executable of this name in a folder of its own lets the search for a settings program
    // succeed on any machine.
    QFile program(bin.path() + QStringLiteral("/gnome-control-center"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\nexit 0\n");
    program.close();
    // The search looks for something executable, so the permission is needed as well as the file.
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The PATH is reduced to the temporary folder, so a settings program installed on the machine
    // cannot be found instead.
    qputenv("PATH", bin.path().toLocal8Bit());
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    QStringList launched;
    // Records the command and reports success instead of starting a process.
    MeetingOptions sheet(center, nullptr, [&](const QString& p, const QStringList& a) {
        launched = QStringList{p} + a;
        return true;
    });
    EXPECT_FALSE(shown(sheet.privacy(), &sheet));

    // While the request runs the switch is disabled and shows the centre's
    // state, not the click.
    std::vector<std::pair<bool, bool>> duringRequest;
    // Connected after the sheet was built. Qt runs slots in the order of connection, so whatever
    // the sheet connected in its constructor has already run when this one looks at the switch.
    QObject::connect(&center, &Observable::changed, &sheet, [&] {
        if (center.requestingCalendar())
            duringRequest.emplace_back(sheet.calendarSwitch()->isEnabled(), sheet.calendarSwitch()->isChecked());
    });
    sheet.calendarSwitch()->click();
    ASSERT_TRUE(pumpUntil([&] { return !center.requestingCalendar(); }));
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(duringRequest.empty());
    for (const auto& [enabled, checked] : duringRequest)
        EXPECT_FALSE(enabled || checked);
    EXPECT_TRUE(sheet.calendarSwitch()->isEnabled());
    EXPECT_FALSE(sheet.calendarSwitch()->isChecked());
    EXPECT_EQ(defaults.boolean(QStringLiteral("callCalendar")), false);
    ASSERT_TRUE(shown(sheet.privacy(), &sheet));

    sheet.privacy()->click();
    EXPECT_EQ(launched, (QStringList{bin.path() + QStringLiteral("/gnome-control-center"),
                                     QStringLiteral("online-accounts")}));
}

TEST(MeetingOptions, TheSettingsPageIsTheDesktopsOwnOrNothing)
{
    TempFolder bin;
    // Creates a small executable script, so that the search finds just the programs the test has
    // made so far.
    auto make = [&](const QString& name) {
        QFile f(bin.path() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    };
    const QStringList path{bin.path()};
    EXPECT_EQ(calendarSettingsCommand(QStringLiteral("GNOME"), path), QStringList{});
    make(QStringLiteral("systemsettings"));
    const QStringList kde{bin.path() + QStringLiteral("/systemsettings"), QStringLiteral("kcm_kaccounts")};
    // GNOME's own program does not exist yet, so the search falls back to the one that does.
    EXPECT_EQ(calendarSettingsCommand(QStringLiteral("GNOME"), path), kde);
    make(QStringLiteral("gnome-control-center"));
    const QStringList gnome{bin.path() + QStringLiteral("/gnome-control-center"), QStringLiteral("online-accounts")};
    // The desktop variable may hold several names separated by colons; one match is enough.
    EXPECT_EQ(calendarSettingsCommand(QStringLiteral("ubuntu:GNOME"), path), gnome);
    // With no desktop named and both programs present, GNOME's is taken.
    EXPECT_EQ(calendarSettingsCommand(QString(), path), gnome);
    // Both programs exist now, so this shows that the desktop's own is preferred.
    EXPECT_EQ(calendarSettingsCommand(QStringLiteral("KDE"), path), kde);
    EXPECT_EQ(calendarSettingsCommand(QStringLiteral("KDE"), {}), QStringList{});
}

TEST(MeetingOptions, TheButtonOpensAFreshSheetThatEscapeCloses)
{
    ManualClock clock;
    MemoryDefaults defaults;
    MeetingCenter center(defaults, clock);
    QWidget window;
    // Owned by the window through its Qt parent, so it is not deleted here.
    auto* button = new MeetingOptionsButton(center, &window);
    window.show();
    EXPECT_FALSE(button->options());
    EXPECT_EQ(button->button()->toolTip(), QStringLiteral("Choose calling apps and calendar suggestions"));

    button->button()->click();
    ASSERT_TRUE(button->options());
    MeetingOptions* sheet = button->sheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), 446);
    // "on this computer", not the other platform's word.
    bool said = false;
    for (QLabel* l : sheet->findChildren<QLabel*>())
        said = said || l->text().contains(QStringLiteral("call windows on this computer."));
    EXPECT_TRUE(said);
    // A second click while the sheet is open must keep the same sheet and not build another.
    button->button()->click();
    EXPECT_EQ(button->sheet(), sheet);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the sheet, so the test does not depend on which window has the focus.
    QCoreApplication::sendEvent(sheet, &escape);
    EXPECT_FALSE(button->options());
}

TEST(MeetingOptions, TheNotesWindowDisablesTheButtonWhileTheSessionIsBusy)
{
    ManualClock clock;
    MemoryDefaults defaults;
    // Shared by the center and the test, so changing its activity here is what the notes view
    // sees.
    auto session = std::make_shared<test::FolderSession>(clock, defaults);
    MeetingCenter center(defaults, clock, session);
    MeetingNotesView notes(center);
    auto* button = notes.findChild<MeetingOptionsButton*>();
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());
    // Any activity makes the session busy. The button is checked at once, so the change must
    // arrive without the event loop running.
    session->setActivity(QStringLiteral("Saving audio…"));
    EXPECT_FALSE(button->isEnabled());
    session->setActivity(std::nullopt);
    EXPECT_TRUE(button->isEnabled());
}
