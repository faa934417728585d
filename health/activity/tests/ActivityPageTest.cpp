/*
 * Puts the activity widgets over scripted ports and checks what they show and what their buttons
 * do. Most tests set ticks, heat, processes or apps, advance the virtual clock so the model reads
 * them, and then look at rows, popovers and labels or send clicks and keys. Shares are given in
 * percent of one core and shown as percent of a four-core machine, so the expected figures are a
 * quarter of the listed ones. Quit requests go through a client over the same table and desktop,
 * which record what was sent.
 */
#include "health/activity/ActivityDetails.h"
#include "health/activity/ActivityLook.h"
#include "health/activity/ActivityQuitConfirmation.h"
#include "health/activity/ActivityRows.h"
#include "health/activity/ActivityWidgets.h"
#include "health/activity/CPUHistory.h"
#include "health/activity/MacActivityFooter.h"
#include "health/activity/MacActivityView.h"
#include "health/activity/MacHeatWatch.h"
#include "health/MacStatusModel.h"
#include "health/activity/RunningApps.h"
#include "health/activity/tests/ActivityDoubles.h"
#include "platform/DisplayText.h"
#include "platform/Palette.h"
#include "platform/UserDefaults.h"
#include "testsupport/FakeDesktopApps.h"
#include "testsupport/FakeNotifications.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;
using Work = MacActivitySummary::Work;
using Mode = ActivityQuitClient::Mode;

namespace {

// Apps are listed for this user, and kSelf is the pid of the process that asks, which the list
// leaves out.
constexpr quint32 kUser = 1000;
constexpr qint32 kSelf = 4242;
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'710'000'000, Qt::UTC);

// source is the process that was measured and application the app that would quit. For an app's
// own process the two have to be equal as a whole, not just in pid, so the second is copied over
// the first.
ActivityQuitTarget target(const QString& name, qint32 source, qint32 application)
{
    ActivityQuitTarget t;
    t.source = ActivityQuitTarget::Identity{source, application, 1'600'000'000, 0};
    t.application = ActivityQuitTarget::Identity{application, 1, 1'600'000'000, 0};
    if (source == application)
        t.source = t.application;
    t.name = name;
    t.bundleID = QStringLiteral("org.example.App");
    return t;
}

MacCPUProcess process(const QString& name, double percent, qint32 pid, std::optional<QString> owner = {})
{
    MacCPUProcess p;
    p.name = name;
    p.percent = percent;
    p.pid = pid;
    p.owner = std::move(owner);
    return p;
}

// The texts of the labels under a widget, one a line.
QString labels(const QWidget* root)
{
    QStringList out;
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            out << label->text();
    return out.join(QLatin1Char('\n'));
}

// Sends the event straight to the widget, at half its height, so x alone chooses the spot. A move
// carries no button, a press has the left one held, and a release names it as the cause but no
// longer as held.
void mouse(QWidget* widget, QEvent::Type type, double x)
{
    const QPointF at(x, widget->height() / 2.0);
    QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The Activity model over scripted ports: a four-core machine whose ticks,
// heat, processes and desktop the test sets, in virtual time.
struct Scripted : ::testing::Test, test::ActivityPorts {
    std::vector<MacCPUProcess> listed;
    std::unique_ptr<MacStatusModel> model;

    // The C locale fixes how numbers are written, whatever the machine's setting. The wall clock
    // is set before the model exists, so nothing the model does can carry an earlier time.
    Scripted()
    {
        QLocale::setDefault(QLocale::c());
        clock.setWallNow(kNow);
        model = std::make_unique<MacStatusModel>(QStringLiteral("/nonexistent"), std::vector<SpaceLocation>{}, system(),
                                                 [this] { return answer(listed); });
    }
    ~Scripted() override { QLocale::setDefault(QLocale::system()); }

    static QCoro::Task<std::vector<MacCPUProcess>> answer(std::vector<MacCPUProcess> list) { co_return list; }
    // Hides the system() of the ports to fix the machine at four cores. Without it the expected
    // shares would depend on the computer that runs the tests.
    ActivitySystem system() { return ActivityPorts::system([] { return 4; }); }
    // The quit client of the live system, over the scripted table and desktop.
    ActivityQuitClient client() { return ActivityQuitClient::live(table, desktop, clock, kUser, kSelf); }
    MacHeatWatch& watch() { return model->watch(); }

    // An app of the user, with a window and its program under /opt.
    void addApp(qint32 pid, const QString& name, quint32 user = kUser)
    {
        const QString id = QStringLiteral("org.example.") + QString(name).remove(QLatin1Char(' '));
        table.add(pid, 1, user, QStringLiteral("/opt/%1/%1").arg(pid).toUtf8());
        desktop.apps.push_back(DesktopApps::App{pid, id, name});
    }
};

// Example with its helper, and a system service.
std::vector<MacCPUProcess> exampleAndService()
{
    // The common owner makes one task of the first two: 120 + 60 is 180 % of a core, or 45 % of
    // the machine. The helper's target names pid 11 as source but pid 10 as the app, so quitting
    // it means quitting Example. The service has no target.
    MacCPUProcess main = process(QStringLiteral("Example"), 120, 10, QStringLiteral("Example"));
    main.quitTarget = target(QStringLiteral("Example"), 10, 10);
    MacCPUProcess helper = process(QStringLiteral("Example Helper"), 60, 11, QStringLiteral("Example"));
    helper.quitTarget = target(QStringLiteral("Example"), 11, 10);
    return {main, helper, process(QStringLiteral("tracker-miner-f"), 30, 12, MacCPUProcess::kSystem)};
}

} // namespace

TEST_F(Scripted, BeforeAReadingTheListChecksThenShowsTasksOrSaysThereAreNone)
{
    MacActivityView view(*model, client());
    EXPECT_EQ(view.emptyText(), QStringLiteral("Checking running tasks…"));
    EXPECT_EQ(view.total(), QStringLiteral("—"));
    EXPECT_EQ(view.advice(), QString()) << "no advice line without advice";

    // 375 busy ticks of 1000 are 37.5 %, shown as 38 %. The figure appears at 1 s, since the
    // reading made by open has nothing to compare with.
    table.busy = 375; // 37.5 % of the machine
    table.idle = 625;
    model->open(true);
    EXPECT_EQ(view.emptyText(), QStringLiteral("No task data available."));
    EXPECT_TRUE(view.rows().empty());
    EXPECT_FALSE(view.advice().isEmpty());
    clock.advance(1s);
    EXPECT_EQ(view.total(), QStringLiteral("38%"));

    listed = exampleAndService();
    // Brings the clock to 4 s, when the next listing is due; the reading at 1 s made none.
    clock.advance(3s);
    EXPECT_EQ(view.emptyText(), QString());
    ASSERT_EQ(view.rows().size(), 2u);
    const auto* top = static_cast<ActivityRow*>(view.rows()[0]);
    EXPECT_TRUE(top->top());
    EXPECT_FALSE(static_cast<ActivityRow*>(view.rows()[1])->top());
    EXPECT_EQ(top->work().members.size(), 2u);
    EXPECT_EQ(top->toolTip(), QStringLiteral("Inspect this task or quit Example"));
    EXPECT_EQ(view.rules().size(), 1u) << "between the rows only";
    ASSERT_EQ(view.breakdowns().size(), 1u) << "under the task of two";
    EXPECT_EQ(view.breakdowns()[0]->height(), 56);

    // With the service alone there is one row of one process, so neither a rule between rows nor a
    // breakdown below has a place.
    listed = {listed[2]};
    clock.advance(3s);
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_TRUE(view.rules().empty());
    EXPECT_TRUE(view.breakdowns().empty());
}

TEST_F(Scripted, ANewReadingShowsInTheSameRowsSoFocusAndHoverStay)
{
    MacActivityView view(*model, client());
    view.show();
    listed = exampleAndService();
    model->open(true);
    clock.advance(1s);
    ASSERT_EQ(view.rows().size(), 2u);
    // Kept to compare addresses later: rows that were rebuilt with equal contents would lose
    // keyboard focus and hover and must fail here.
    const std::vector<QAbstractButton*> before = view.rows();
    QWidget* breakdown = view.breakdowns().at(0);
    const auto* line = static_cast<TaskBreakdown*>(breakdown)->lines().at(1);
    auto* second = static_cast<ActivityRow*>(before[1]);
    // The enter event is sent by hand, as no real pointer moves over the row. The hover then has
    // to survive two readings without another event.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), second->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(second, &enter);
    ASSERT_TRUE(second->hovered());

    // Example now sums to 120 + 80 = 200, which is 50 % of four cores, and the service's 40 is 10
    // %. The order stays the same.
    listed[1].percent = 80;
    listed[2].percent = 40;
    clock.advance(3s);
    ASSERT_EQ(view.rows(), before);
    EXPECT_EQ(view.breakdowns().at(0), breakdown);
    EXPECT_EQ(static_cast<TaskBreakdown*>(breakdown)->lines().at(1), line);
    EXPECT_EQ(line->text(), QStringLiteral("App helper"));
    EXPECT_EQ(static_cast<ActivityRow*>(before[0])->accessibleName(), QStringLiteral("Example, 50%"));
    EXPECT_EQ(second->accessibleName(), QStringLiteral("Updating file search, 10%"));
    EXPECT_TRUE(second->hovered());

    // The order follows the reading; the rows stay where they were.
    listed[2].percent = 300;
    clock.advance(3s);
    ASSERT_EQ(view.rows(), before);
    EXPECT_EQ(static_cast<ActivityRow*>(before[0])->work().lead.name, QStringLiteral("tracker-miner-f"));
    EXPECT_TRUE(static_cast<ActivityRow*>(before[0])->top());
    EXPECT_FALSE(second->top());
    EXPECT_EQ(second->work().members.size(), 2u);
    EXPECT_TRUE(second->hovered());
    EXPECT_EQ(view.breakdowns().size(), 1u);

    // A shorter list drops only what it no longer needs.
    listed = {listed[0]};
    clock.advance(3s);
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.rows()[0], before[0]);
    EXPECT_TRUE(view.breakdowns().empty());
    EXPECT_TRUE(view.rules().empty());
}

TEST_F(Scripted, TheTotalFitsAtEveryValueItCanTake)
{
    MacActivityView view(*model, client());
    view.show();
    model->open(true);
    auto* figure = view.findChild<activity::LinesLabel*>(QStringLiteral("total"));
    ASSERT_TRUE(figure);
    // 100 % is the widest text and comes first. Each advance of 3 s takes in one reading, at 1, 4,
    // 7, 10 and 13 s, so the share set just before it is the one shown.
    for (const int share : {100, 99, 50, 8, 0}) {
        table.busy = share;
        table.idle = 100 - share;
        clock.advance(3s);
        // Lets pending layout work run, so that the width measured below belongs to the new text.
        QApplication::processEvents();
        ASSERT_EQ(view.total(), QString::number(share) + QLatin1Char('%'));
        // The font must stay at its full 32 pixels and the text must fit in it. Checking the width
        // alone would pass a figure that had been shrunk.
        const QFont drawn = figure->fitted(figure->width());
        EXPECT_EQ(drawn.pixelSize(), 32) << share << "% is drawn smaller";
        EXPECT_LE(QFontMetrics(drawn).horizontalAdvance(view.total()), figure->width()) << share << "% is cut";
    }
}

TEST_F(Scripted, ARowOpensItsDetailsWhichKeepTheTaskAsItWasPicked)
{
    listed = exampleAndService();
    MacActivityView view(*model, client());
    view.resize(820, 340);
    view.show();
    model->open(true);
    ASSERT_EQ(view.rows().size(), 2u);

    // The click lands inside the row near its left edge, as a user's would, and the selection it
    // makes is a copy of the task. That is what lets the popover outlive the row's contents.
    QTest::mouseClick(view.rows()[0], Qt::LeftButton, {}, QPoint(40, 20));
    ASSERT_TRUE(view.selected());
    EXPECT_EQ(view.selected()->lead.name, QStringLiteral("Example"));
    EXPECT_TRUE(view.detailsPopover()->isVisible());
    MacActivityTaskDetails* details = view.details();
    ASSERT_TRUE(details);
    EXPECT_EQ(details->process().name, QStringLiteral("Example"));

    // A refresh of the list leaves the open details alone.
    listed = {process(QStringLiteral("other"), 300, 30)};
    clock.advance(4s);
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.details(), details);
    EXPECT_EQ(details->process().name, QStringLiteral("Example"));

    // Closing the popover ends the selection. The next click then picks what the row shows by now,
    // not the task held before.
    view.detailsPopover()->close();
    EXPECT_FALSE(view.selected());
    QTest::mouseClick(view.rows()[0], Qt::LeftButton, {}, QPoint(40, 20));
    ASSERT_TRUE(view.selected());
    EXPECT_EQ(view.details()->process().name, QStringLiteral("other"));
    view.detailsPopover()->close();

    // A member line picks a task of that member alone.
    listed = exampleAndService();
    clock.advance(3s);
    const auto lines = static_cast<TaskBreakdown*>(view.breakdowns()[0])->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]->toolTip(), QStringLiteral("Inspect Example Helper"));
    lines[1]->click();
    ASSERT_TRUE(view.selected());
    // The member becomes both the lead and the sole member of a new task, so the details show the
    // helper by itself.
    EXPECT_EQ(*view.selected(), (Work{listed[1], {listed[1]}}));
    EXPECT_FALSE(view.details()->picker()) << "one process, no chooser";
}

TEST_F(Scripted, TheHeatBadgeAndTheExplanationsOpenTheirPopovers)
{
    // The level is set before the view is made and the page opened, so the first reading already
    // carries it.
    thermal.level = Thermal::Pressure::critical;
    MacActivityView view(*model, client());
    model->open(true);
    EXPECT_EQ(view.heatBadge()->text(), QStringLiteral("Your computer needs to cool down"));
    EXPECT_EQ(view.heatBadge()->inlineStyle().color, activity::red());
    EXPECT_EQ(view.headline(), QStringLiteral("Pause demanding work"));

    QTest::mouseClick(view.heatBadge(), Qt::LeftButton);
    EXPECT_TRUE(view.pressureInfo());
    EXPECT_TRUE(view.pressurePopover()->isVisible());
    EXPECT_TRUE(labels(view.pressurePopover()).startsWith(QStringLiteral("Critical thermal pressure\nThe system reports")));
    view.pressurePopover()->close();
    // Closing from the popover's side has to clear the view's own flag as well, or the view would
    // still take the explanation for open. The second popover is closed with Escape to cover that
    // way too.
    EXPECT_FALSE(view.pressureInfo());

    view.shareButton()->click();
    EXPECT_TRUE(view.shareInfo());
    EXPECT_TRUE(labels(view.sharePopover()).startsWith(QStringLiteral("Each percentage estimates")));
    QTest::keyClick(view.sharePopover(), Qt::Key_Escape);
    EXPECT_FALSE(view.shareInfo());

    thermal.level = Thermal::Pressure::unknown;
    // The badge changes with the next reading, due at 1 s, not at the moment the level does.
    clock.advance(1s);
    EXPECT_EQ(view.heatBadge()->text(), QStringLiteral("Heat status unavailable"));
    EXPECT_EQ(view.heatBadge()->inlineStyle().color, Color::quiet());
}

TEST(TaskDetails, TheReviewEndsInOneNoticeAndAnotherMemberStartsAfresh)
{
    auto members = exampleAndService();
    const Work work{members[0], members};
    // Both flags are captured by reference, so the test can change the client's answers while the
    // details stay open. accept is what the request returns; answers decides whether the app is
    // still found at all.
    bool accept = true;
    bool answers = true;
    ActivityQuitClient client;
    int requests = 0;
    client.current = [&](const ActivityQuitTarget& t) -> std::optional<ActivityQuitClient::Session> {
        if (!answers)
            return std::nullopt;
        return ActivityQuitClient::Session{t, [&](Mode) {
                                               ++requests;
                                               return accept;
                                           }};
    };
    MacActivityTaskDetails details(work, client, 4);
    ASSERT_TRUE(details.picker());
    EXPECT_EQ(details.picker()->count(), 3);
    // The helper's 60 is 15 % of four cores. All three together are 210, hence the 52.5 % combined
    // in the title.
    EXPECT_EQ(details.picker()->itemText(1), QStringLiteral("Example Helper · 15%"));
    EXPECT_TRUE(labels(&details).startsWith(QStringLiteral("Example · 52.5% combined")));
    ASSERT_TRUE(details.quitButton());
    EXPECT_EQ(details.quitButton()->accessibleName(), QStringLiteral("Quit Example"));
    EXPECT_EQ(details.forceQuitButton()->accessibleName(), QStringLiteral("Force quit Example"));
    EXPECT_FALSE(details.noteLabel()) << "the app's own process";

    details.picker()->setCurrentIndex(1);
    // setCurrentIndex doesn't emit activated, which Qt keeps for a choice made by the user, so the
    // signal is raised here to stand for one.
    details.picker()->activated(1);
    EXPECT_EQ(details.process().name, QStringLiteral("Example Helper"));
    ASSERT_TRUE(details.noteLabel());
    EXPECT_EQ(details.noteLabel()->text(), QStringLiteral("Quitting closes the whole app, including this helper."));

    details.forceQuitButton()->click();
    ASSERT_TRUE(details.confirmationView());
    EXPECT_EQ(details.confirmation()->mode, Mode::forceQuit);
    details.confirmationView()->confirm();
    EXPECT_EQ(requests, 1);
    // The notice takes the place of the helper's note: there is one line for both, and the latest
    // outcome wins.
    EXPECT_EQ(details.noteLabel()->text(), QStringLiteral("Force Quit requested. The app may still be closing."));
    ASSERT_TRUE(details.quitButton()) << "the user may ask again";

    details.quitButton()->click();
    // Cancelling asks for nothing and leaves the earlier notice in place, since it still describes
    // the last request that was made.
    details.confirmationView()->cancelButton()->click();
    EXPECT_FALSE(details.confirmation());
    EXPECT_EQ(details.noteLabel()->text(), QStringLiteral("Force Quit requested. The app may still be closing."));

    accept = false;
    details.quitButton()->click();
    details.confirmationView()->confirm();
    EXPECT_EQ(details.noteLabel()->text(),
              QStringLiteral("The system didn’t accept the request. Check the app in the system monitor."));

    // The client is asked again on confirming, so an app that vanished after the button was
    // pressed is noticed there. No session means no request: the count stays at the two from
    // before.
    answers = false;
    details.quitButton()->click();
    details.confirmationView()->confirm();
    EXPECT_TRUE(details.unavailable());
    EXPECT_FALSE(details.quitButton());
    EXPECT_EQ(details.noteLabel()->text(),
              QStringLiteral("The app or task changed. Nothing was requested. Check the latest Activity list."));
    EXPECT_EQ(requests, 2);

    // Another member starts without the notice and without the unavailable state, which belonged
    // to the earlier one; otherwise its buttons would stay hidden.
    details.setIndex(0);
    EXPECT_FALSE(details.unavailable());
    EXPECT_FALSE(details.notice());
    EXPECT_TRUE(details.quitButton());
    details.setIndex(2);
    EXPECT_FALSE(details.quitButton()) << "no app behind the service";
    EXPECT_FALSE(details.noteLabel());

    // A task without members, or an index outside them, shows the lead.
    MacActivityTaskDetails bare(Work{members[2], {}}, client, 4);
    EXPECT_FALSE(bare.picker());
    EXPECT_EQ(bare.process().name, QStringLiteral("tracker-miner-f"));
    // An index past the end falls back to the lead instead of reading outside the members, which
    // are empty here.
    bare.setIndex(5);
    EXPECT_EQ(bare.process().name, QStringLiteral("tracker-miner-f"));
}

// Covers a right-to-left override, isolates with a direction mark, and a control character with a
// line separator. These are dropped and the letters keep their stored order, so a name can neither
// reverse the text next to it nor break its line.
TEST_F(Scripted, HostileNamesReadAsTheirCharactersEverywhere)
{
    // Each name hides or turns around what stands beside it.
    const std::vector<std::pair<QString, QString>> names{
        {QStringLiteral("\u202Eexe.tset"), QStringLiteral("exe.tset")},
        {QStringLiteral("a\u2066b\u2069c\u200F"), QStringLiteral("abc")},
        {QStringLiteral("be\u0007ll\u2028x"), QStringLiteral("bellx")},
    };
    const auto clean = [](const QString& text) { return !hasControlOrBidi(text); };
    for (const auto& [raw, shown] : names) {
        SCOPED_TRACE(shown.toStdString());
        MacCPUProcess lead = process(raw, 300, 50, raw);
        lead.quitTarget = target(raw, 50, 50);
        MacCPUProcess helper = process(raw + QStringLiteral(" Helper"), 200, 51, raw);
        helper.quitTarget = target(raw, 51, 50);
        // Not owned by the app, so it forms a row of its own. The raw name serves as its project
        // too, because detail() shows the project and has to filter it separately.
        MacCPUProcess alone = process(raw, 250, 52);
        alone.project = raw;
        listed = {lead, helper, alone};
        model->open(true);
        clock.advance(1s);

        const MacActivitySummary summary = model->summary();
        for (const QString& text : {summary.headline, summary.message, summary.action})
            EXPECT_TRUE(clean(text)) << text.toStdString();
        EXPECT_TRUE(summary.headline.contains(shown)) << summary.headline.toStdString();
        for (const Work& w : summary.rows)
            for (const QString& text : {w.title(), w.subtitle(), w.headline(), w.action(), w.lead.detail(),
                                        w.lead.advice(), w.lead.componentTitle()})
                EXPECT_TRUE(clean(text)) << text.toStdString();
        EXPECT_EQ(alone.detail(), shown);
        const auto group = MacCPUProcess::dominantGroup(listed);
        ASSERT_TRUE(group);
        EXPECT_EQ(group->name, shown);

        // Made inside the loop after the readings, so the view has to build its texts from the
        // present model and not from a later change.
        MacActivityView view(*model, client());
        for (const QString& text : {view.headline(), view.message(), view.advice()})
            EXPECT_TRUE(clean(text)) << text.toStdString();
        for (QAbstractButton* row : view.rows()) {
            EXPECT_TRUE(clean(row->text())) << row->text().toStdString();
            EXPECT_TRUE(clean(row->toolTip()));
            EXPECT_TRUE(clean(row->accessibleName()));
        }
        for (const auto& [label, value] : ProcessDetails::rows(lead, 4))
            EXPECT_TRUE(clean(value)) << value.toStdString();
        EXPECT_TRUE(clean(ProcessDetails::heading(alone)));
        MacActivityTaskDetails details(summary.rows.front(), client(), 4);
        for (const QLabel* label : details.findChildren<QLabel*>())
            EXPECT_TRUE(clean(label->text())) << label->text().toStdString();

        // The summary is checked with the group and again without it, since each case puts the
        // text together from different names.
        HeatIncident incident{HeatIncident::Reason::busy, MacLoadPoint{kNow, 90, MacHeat::normal, lead, group}};
        EXPECT_TRUE(clean(incident.summary(4)));
        incident.sample.group.reset();
        EXPECT_TRUE(clean(incident.summary(4)));
        // Clears the readings, so the next name starts with a fresh open and its own priming.
        model->reset();
    }
}

TEST(ActivitySnapshotCard, NamesTheLeaderAndItsGroupOrSaysNoneWasRecorded)
{
    // This test has no fixture to set the locale, so it sets the C locale itself and puts the
    // system's back at the end.
    QLocale::setDefault(QLocale::c());
    MacLoadPoint moment{QDateTime(QDate(2024, 3, 5), QTime(9, 41, 5), Qt::LocalTime), 64, MacHeat::warm,
                        std::nullopt, std::nullopt};
    const ActivitySnapshot none(moment, QStringLiteral("CPU activity"), 4);
    EXPECT_EQ(labels(&none), QStringLiteral("CPU activity · 09:41:05\n64% total · Elevated thermal pressure\n"
                                            "No individual processes were recorded at this time."));
    moment.leader = process(QStringLiteral("swift-frontend"), 200, 40, QStringLiteral("Xcode"));
    // The group's 320 is 80 % of four cores. The card names the group by its count and share
    // first, then the strongest process by itself.
    moment.group = MacCPUProcess::Group{QStringLiteral("Xcode"), 3, 320, QString()};
    const ActivitySnapshot busy(moment, QStringLiteral("CPU activity"), 4);
    const QString text = labels(&busy);
    EXPECT_TRUE(text.contains(QStringLiteral("3 Xcode tasks used about 80% of your computer’s CPU together.\n"
                                             "Top individual process\nSwift build\nProcess\nswift-frontend")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(busy.findChild<QLabel*>(QStringLiteral("advice"))->text()));
    QLocale::setDefault(QLocale::system());
}

TEST_F(Scripted, TheGraphFollowsThePointerAndOpensSnapshots)
{
    // The samples lie at 0, 15 and 100 s. On a plot 200 wide that span runs from x = 5 to x = 195,
    // so the two ends are the first and the last sample.
    watch().record(80, kNow);
    watch().record(20, kNow.addSecs(15));
    watch().record(30, kNow.addSecs(100));
    CPUHistory graph(watch());
    graph.resize(200, 80);
    graph.show();
    QWidget* plot = graph.plot();
    ASSERT_EQ(plot->width(), 200);
    EXPECT_TRUE(graph.peakButton()->isVisible());
    EXPECT_EQ(graph.peakButton()->text(), QStringLiteral("Peak 80%"));

    mouse(plot, QEvent::MouseMove, 5);
    ASSERT_TRUE(graph.scene().pointed);
    EXPECT_EQ(graph.scene().pointed->cpu, 80);
    EXPECT_FALSE(graph.peakButton()->isVisible()) << "the caption row shows the moment";
    QEvent leave(QEvent::Leave);
    // The peak button and the pointed moment share one row, so leaving the plot has to clear the
    // hover before the button can come back.
    QApplication::sendEvent(plot, &leave);
    EXPECT_FALSE(graph.hover());
    EXPECT_TRUE(graph.peakButton()->isVisible());

    mouse(plot, QEvent::MouseButtonPress, 195);
    ASSERT_TRUE(graph.inspected());
    EXPECT_EQ(graph.inspected()->cpu, 30);
    EXPECT_TRUE(graph.popover()->isVisible());
    EXPECT_TRUE(labels(graph.popover()).startsWith(QStringLiteral("CPU activity · ")));
    graph.popover()->close();
    EXPECT_FALSE(graph.inspected());
    // 0.575 of the span is 57.5 s, equally far from the samples at 15 and 100 s. That is too far
    // for either, so the press opens nothing instead of showing a distant sample as if it were
    // from this moment.
    mouse(plot, QEvent::MouseButtonPress, 5 + 190 * 0.575); // 42.5 s from the nearest sample
    EXPECT_FALSE(graph.inspected());
    EXPECT_FALSE(graph.popover()->isVisible());

    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(&graph);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("CPU history"));
    // The history covers 100 s, written as 1m 40s. The value sums up the whole graph because it
    // has no child elements to walk through.
    EXPECT_EQ(a11y->text(QAccessible::Value), QStringLiteral("1m 40s ago to now, peak 80 percent"));
    EXPECT_EQ(a11y->childCount(), 0);
    ASSERT_TRUE(a11y->actionInterface());
    EXPECT_TRUE(a11y->actionInterface()->actionNames().contains(QStringLiteral("Inspect peak CPU use")));
    // Gives a user without a pointer the way to the peak that others reach through its button.
    a11y->actionInterface()->doAction(QStringLiteral("Inspect peak CPU use"));
    ASSERT_TRUE(graph.inspected());
    EXPECT_EQ(graph.inspected()->cpu, 80);
    graph.popover()->close();
}

TEST_F(Scripted, TheFooterFollowsTheWatchItsPermissionAndItsLastAlert)
{
    MacActivityFooter footer(watch(), client());
    EXPECT_FALSE(footer.alertsSwitch()->isEnabled()) << "while the permission is read";
    // isHidden is used instead of isVisible because the footer itself is never shown: isVisible
    // would be false for every child, while isHidden tells whether the child was hidden by itself.
    EXPECT_TRUE(footer.permissionButton()->isHidden());
    EXPECT_TRUE(footer.lastAlertButton()->isHidden());
    EXPECT_TRUE(footer.alertDivider()->isHidden());

    permissions.notifications = AccessStatus::settings;
    watch().start();
    EXPECT_TRUE(footer.alertsSwitch()->isEnabled());
    EXPECT_FALSE(footer.alertsSwitch()->isChecked());
    EXPECT_FALSE(footer.permissionButton()->isHidden());
    footer.permissionButton()->click();
    EXPECT_EQ(permissions.settingsOpened, 1);
    // The permission is read on start, so the watch is stopped and started again for the changed
    // answer to count.
    watch().stop();

    permissions.notifications = AccessStatus::allowed;
    thermal.level = Thermal::Pressure::critical;
    watch().start();
    EXPECT_TRUE(footer.alertsSwitch()->isChecked());
    // One tick is enough: critical heat raises the alert at once, unlike a busy processor, which
    // has to stay so for a while.
    clock.advance(15s);
    ASSERT_TRUE(watch().lastAlert());
    EXPECT_EQ(watch().lastAlert()->reason, HeatIncident::Reason::critical);
    EXPECT_FALSE(footer.lastAlertButton()->isHidden());
    EXPECT_FALSE(footer.alertDivider()->isHidden());
    const QDateTime at = watch().lastAlert()->sample.time.toLocalTime();
    EXPECT_EQ(footer.lastAlertButton()->text(), QStringLiteral("Last alert · ") + at.toString(QStringLiteral("HH:mm")));

    footer.lastAlertButton()->click();
    EXPECT_TRUE(watch().showLastAlert());
    EXPECT_TRUE(footer.alertPopover()->isVisible());
    EXPECT_TRUE(labels(footer.alertPopover())
                    .startsWith(QStringLiteral("Your computer needs to cool down · ") + at.toString(QStringLiteral("HH:mm:ss"))));
    footer.alertPopover()->close();
    // The popover's state is held in the watch, so closing the window must be reported back, or it
    // would count as open still.
    EXPECT_FALSE(watch().showLastAlert());

    // The click goes through the widget to the watch, which stores the choice and forgets the
    // alert. The footer then follows the watch.
    QTest::mouseClick(footer.alertsSwitch(), Qt::LeftButton);
    EXPECT_FALSE(watch().enabled());
    EXPECT_FALSE(footer.alertsSwitch()->isChecked());
    EXPECT_TRUE(footer.lastAlertButton()->isHidden()) << "switching off forgets the alert";
    EXPECT_EQ(defaults.boolean(MacHeatWatch::kPreference), false);
}

TEST_F(Scripted, TheSystemMonitorLinkOpensAnInstalledOneOrTheAlertSaysWhere)
{
    MacActivityFooter footer(watch(), client());
    desktop.installedIds = {QStringLiteral("org.kde.ksysguard")};
    footer.monitorButton()->click();
    EXPECT_EQ(desktop.launched, std::vector<QString>{QStringLiteral("org.kde.ksysguard")});
    EXPECT_FALSE(watch().message());
    EXPECT_FALSE(footer.alert());

    // The monitor is still installed but won't start. The attempt is recorded all the same, which
    // is why the count below is two, and the message tells the user where to look instead.
    desktop.launches = false;
    footer.monitorButton()->click();
    ASSERT_EQ(watch().message(), MacActivityFooter::systemMonitorFallback());
    ASSERT_TRUE(footer.alert());
    EXPECT_EQ(footer.alert()->windowTitle(), QStringLiteral("Activity"));
    EXPECT_EQ(footer.alert()->text(), QStringLiteral("Open the system monitor from your desktop’s applications menu."));
    // OK clears the message in the watch, not just the box. The next failed attempt can then set
    // it again.
    footer.alert()->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(watch().message());

    desktop.installedIds.clear();
    footer.monitorButton()->click();
    EXPECT_EQ(desktop.launched.size(), 2u) << "nothing to start";
    EXPECT_TRUE(watch().message());
}

TEST_F(Scripted, RunningAppsListsTheUsersAppsAndFollowsTheirWindows)
{
    test::TempFolder folder;
    const QString icon = folder.file(QStringLiteral("cafe.png"));
    QImage(26, 26, QImage::Format_ARGB32).save(icon);
    // Five apps are added but three are listed: pid 203 belongs to another user and kSelf is the
    // caller. "App 2" comes before "App 10" because numbers are compared by value, and "Café"
    // follows.
    addApp(200, QStringLiteral("App 10"));
    addApp(201, QStringLiteral("App 2"));
    addApp(202, QStringLiteral("Café"));
    addApp(203, QStringLiteral("Theirs"), kUser + 1);
    addApp(kSelf, QStringLiteral("Molvik Itself"));
    desktop.icons[QStringLiteral("org.example.Café")] = icon;
    int dismissed = 0;
    RunningApps apps(system(), [&] { ++dismissed; }, client(), {kUser, kSelf});
    EXPECT_TRUE(apps.entries().empty()) << "read when it comes on screen";
    apps.show();
    ASSERT_EQ(apps.rows().size(), 3u);
    EXPECT_EQ(apps.rows()[0]->findChild<activity::ElidedLabel*>(QStringLiteral("name"))->fullText(),
              QStringLiteral("App 2"));
    EXPECT_EQ(apps.rows()[0]->findChild<activity::ElidedLabel*>()->toolTip(), QStringLiteral("App 2 · PID 201"));
    EXPECT_EQ(apps.dividers().size(), 2u);
    EXPECT_FALSE(apps.rows()[0]->findChild<QLabel*>(QStringLiteral("icon")));
    EXPECT_TRUE(apps.rows()[2]->findChild<QLabel*>(QStringLiteral("icon")));
    EXPECT_TRUE(apps.clearButton()->isHidden());

    // Finds "Café" although both case and accent differ.
    QTest::keyClicks(apps.searchField(), QStringLiteral("CAFE"));
    ASSERT_EQ(apps.rows().size(), 1u);
    EXPECT_TRUE(apps.dividers().empty());
    EXPECT_FALSE(apps.clearButton()->isHidden());
    apps.clearButton()->click();
    EXPECT_EQ(apps.searchField()->text(), QString());
    EXPECT_TRUE(apps.clearButton()->isHidden());
    apps.setQuery(QStringLiteral("zzz"));
    EXPECT_EQ(apps.emptyLabel()->text(), QStringLiteral("No matching apps."));
    apps.setQuery(QString());

    addApp(204, QStringLiteral("App 3"));
    EXPECT_EQ(desktop.watches, 1);
    // A new app alone changes nothing on screen; the list is read again when the desktop reports a
    // window change, which the double does here.
    desktop.windowsChanged();
    EXPECT_EQ(apps.rows().size(), 4u);

    apps.closeButton()->click();
    EXPECT_EQ(dismissed, 1);
    apps.hide();
    EXPECT_EQ(desktop.watches, 0) << "no watching while not shown";

    // No app in the table belongs to user 0, so the list is empty. The text differs from the one
    // for a search without a match.
    RunningApps asRoot(system(), {}, client(), {0, kSelf});
    asRoot.show();
    EXPECT_TRUE(asRoot.rows().empty());
    EXPECT_EQ(asRoot.emptyLabel()->text(), QStringLiteral("No eligible apps are open."));
}

TEST_F(Scripted, RunningAppsConfirmsEachRequestAndReportsItsOutcome)
{
    addApp(200, QStringLiteral("App 10"));
    addApp(201, QStringLiteral("App 2"));
    RunningApps apps(system(), {}, client(), {kUser, kSelf});
    apps.show();
    ASSERT_EQ(apps.entries().size(), 2u);
    const QString standing = QStringLiteral("Use Quit first. Force Quit can discard unsaved work.");
    EXPECT_EQ(apps.footnote()->text(), standing);

    const auto quit = apps.rows()[0]->findChildren<QPushButton*>();
    // Force Quit is the first of the two buttons in child order, so index 1 is the plain Quit for
    // App 2, pid 201.
    ASSERT_EQ(quit.size(), 2u);
    EXPECT_EQ(quit[0]->accessibleName(), QStringLiteral("Force quit App 2"));
    EXPECT_EQ(quit[1]->accessibleName(), QStringLiteral("Quit App 2"));
    quit[1]->click();
    ASSERT_TRUE(apps.confirmation());
    EXPECT_EQ(apps.request()->mode, Mode::quit);
    apps.confirmation()->cancelButton()->click();
    EXPECT_FALSE(apps.request());
    EXPECT_EQ(apps.footnote()->text(), standing);

    apps.ask(apps.entries()[0], Mode::quit);
    apps.confirmation()->confirm();
    // A single signal, to the pid of the entry that was confirmed. ask alone sends nothing; the
    // request goes out in confirm.
    ASSERT_EQ(table.sent.size(), 1u) << "no window to close: the app is asked to end";
    EXPECT_EQ(table.sent[0].first.pid, 201);
    EXPECT_EQ(table.sent[0].second, ProcessTable::Signal::terminate);
    EXPECT_EQ(apps.footnote()->text(), QStringLiteral("Asked App 2 to quit. Check for a save prompt."));
    EXPECT_EQ(apps.entries().size(), 2u) << "still running until its window goes";

    // App 10 ends before the confirmation, without a word from the desktop.
    const RunningApps::Entry gone = apps.entries()[1];
    // App 10 was added first and so is the first on the desktop. windowsChanged isn't called, so
    // the list still shows it and the client has to find out on confirming.
    desktop.apps.erase(desktop.apps.begin());
    apps.ask(gone, Mode::forceQuit);
    apps.confirmation()->confirm();
    EXPECT_EQ(table.sent.size(), 1u);
    EXPECT_EQ(apps.footnote()->text(), QStringLiteral("App 10 changed or closed. No request was sent."));
    // Reading the list again after the failed request is what removes the row; nothing else told
    // it that the app had gone.
    ASSERT_EQ(apps.entries().size(), 1u);
    EXPECT_EQ(apps.entries()[0].target.name, QStringLiteral("App 2"));

    apps.ask(apps.entries()[0], Mode::forceQuit);
    // Escape cancels like the button does: no request is made, so the line keeps the outcome of
    // the last one.
    QTest::keyClick(apps.confirmation(), Qt::Key_Escape);
    EXPECT_EQ(apps.footnote()->text(), QStringLiteral("App 10 changed or closed. No request was sent."));
}
