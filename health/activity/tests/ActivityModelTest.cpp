/*
 * Drives the activity model and its heat watch in virtual time: a test sets the ticks of the
 * process table, the permission or the notification server, advances the manual clock, then counts
 * readings, listings, notices and stored values. The fixture derives from the ports, so the model
 * is built over doubles that outlive it, and its listing callback notes when it was called. Ticks
 * have to be set before the clock advances, because the readings happen inside advance. The last
 * test feeds a bare watch by hand through record.
 */
#include "health/activity/MacHeatWatch.h"
#include "health/MacStatusModel.h"
#include "platform/Json.h"
#include "platform/ProcessTable.h"
#include "platform/UserDefaults.h"
#include "health/activity/tests/ActivityDoubles.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;

namespace {

using TickTable = test::FakeProcessTable;

// The pid is fixed at 7, so entries made with the same name and share compare equal, which the
// checks on leader and foreground rely on.
MacCPUProcess proc(const QString& name, double percent)
{
    MacCPUProcess p;
    p.name = name;
    p.percent = percent;
    p.pid = 7;
    return p;
}

// model is declared last because its initialiser calls make(), whose callback uses the three
// members above it. Destruction runs the other way, so the model goes before the things it refers
// to.
struct Activity : ::testing::Test, test::ActivityPorts {
    TickTable& ticks = table;
    int listings = 0;
    std::vector<Duration> listedAt;
    std::vector<MacCPUProcess> listed{proc(QStringLiteral("busy"), 90)};

    std::unique_ptr<MacStatusModel> model = make();

    // Takes the list by value so that the coroutine frame owns its copy, even if the test changes
    // listed before the task is awaited.
    static QCoro::Task<std::vector<MacCPUProcess>> answer(std::vector<MacCPUProcess> list) { co_return list; }

    std::unique_ptr<MacStatusModel> make()
    {
        return std::make_unique<MacStatusModel>(QStringLiteral("/nonexistent"), std::vector<SpaceLocation>{}, system(),
                                                [this] {
                                                    ++listings;
                                                    listedAt.push_back(clock.now());
                                                    return answer(listed);
                                                });
    }
    MacHeatWatch& watch() { return model->watch(); }
};

} // namespace

// Readings fall at 0, 1, 4 and 7 s. The one at 1 s comes less than 3 s after the first listing and
// makes none, which leaves listings at 0, 4 and 7 s.
TEST_F(Activity, TheActivityPageReadsAtZeroOneFourSecondsAndListsProcessesAtMostEveryThree)
{
    const Duration t0 = clock.now();
    model->open(true);
    EXPECT_FALSE(model->totalPercent()); // the first reading only primes
    ASSERT_TRUE(model->cpu());
    EXPECT_EQ(model->cpu()->processes.size(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(model->totalPercent());
    EXPECT_EQ(listings, 1); // none at the second reading
    clock.advance(3s);
    clock.advance(3s);
    EXPECT_EQ(listedAt, (std::vector<Duration>{t0, t0 + 4s, t0 + 7s}));
    EXPECT_EQ(ticks.reads, 4);
    EXPECT_EQ(watch().foreground()->second, listed);
    EXPECT_EQ(watch().history().size(), 3u); // the readings of 1, 4 and 7 s
}

// While hidden, the model stops once it knows a percentage: one reading to prime and one to
// compare with it. The rest of the minute adds none.
TEST_F(Activity, AHiddenWindowCostsTwoReadingsOnActivityAndOneOnStorage)
{
    model->open(false);
    clock.advance(60s);
    EXPECT_EQ(ticks.reads, 2);
    EXPECT_TRUE(model->totalPercent());
    model->setVisible(true); // resumes at once
    EXPECT_EQ(ticks.reads, 3);

    model->reset();
    const int before = ticks.reads;
    model->setPage(MacStatusModel::Page::storage);
    model->open(false);
    clock.advance(60s);
    EXPECT_EQ(ticks.reads, before); // Storage reads only the disk
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(Activity, LeavingActivityDropsTheCPUStateAndResetReturnsToActivity)
{
    model->open(true);
    clock.advance(1s);
    ASSERT_TRUE(model->cpu());
    int changes = 0;
    QObject::connect(model.get(), &Observable::changed, [&] { ++changes; });
    // Setting the page that is already shown must do nothing: a change signal would redraw for no
    // reason, and a release would drop the files the listing still uses.
    model->setPage(MacStatusModel::Page::activity);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(table.releases, 0);
    model->setPage(MacStatusModel::Page::storage);
    EXPECT_FALSE(model->cpu());
    EXPECT_FALSE(model->totalPercent());
    EXPECT_FALSE(watch().foreground());
    EXPECT_TRUE(watch().history().empty()); // alerts are off
    EXPECT_EQ(table.releases, 1) << "the listing's open files go with the page";
    model->reset();
    EXPECT_EQ(model->page(), MacStatusModel::Page::activity);
    EXPECT_FALSE(model->presented());
    EXPECT_FALSE(model->cpu());
}

TEST_F(Activity, TheWatchChecksPermissionOnceAndHonoursTheStoredChoice)
{
    watch().refreshPermission(); // not running: nothing
    EXPECT_EQ(permissions.checks, 0);
    watch().start();
    watch().start();
    EXPECT_EQ(permissions.checks, 1);
    EXPECT_TRUE(watch().enabled());
    EXPECT_EQ(watch().access(), AccessStatus::allowed);
    watch().stop();

    defaults.setBool(MacHeatWatch::kPreference, false);
    // The permission is still allowed, yet the stored false keeps the watch off: access and
    // enabled are separate answers, and enabled needs both.
    watch().start();
    EXPECT_EQ(watch().access(), AccessStatus::allowed);
    EXPECT_FALSE(watch().enabled());

    // Switching off while stopped stores the choice and withdraws nothing.
    watch().stop();
    watch().setEnabled(false);
    EXPECT_TRUE(notices.withdrawn.isEmpty());
}

TEST_F(Activity, SwitchingOnWithoutPermissionOpensTheSettingsOrSaysWhere)
{
    // The watch was never started, so access is still checking and doesn't count as allowed.
    // Switching on then opens the settings, and the message stands in when they don't open.
    EXPECT_EQ(watch().access(), AccessStatus::checking);
    permissions.settingsOpen = true;
    watch().setEnabled(true);
    EXPECT_EQ(permissions.settingsOpened, 1);
    EXPECT_FALSE(watch().message());
    permissions.settingsOpen = false;
    watch().setEnabled(true);
    EXPECT_EQ(watch().message(), QStringLiteral("Allow Molvik in Settings → Notifications to receive heat alerts."));
    EXPECT_FALSE(watch().enabled());
}

TEST_F(Activity, ASustainedLoadPostsOneAlertAndIsRememberedAcrossARestart)
{
    ticks.busy = 70; // 70 % of every tick
    ticks.idle = 30;
    watch().start();
    ASSERT_TRUE(watch().enabled());
    // Nine ticks of 15 s make 135 s at 70 %. The alert falls on the last of them, which is why the
    // second one below comes exactly 1800 s after this loop ends.
    for (int i = 0; i < 9; ++i)
        clock.advance(15s);
    // The watch read the processes itself: no list from the page, and no
    // files kept open between its readings.
    ASSERT_EQ(notices.posted.size(), 1);
    EXPECT_EQ(table.releases, 9);
    EXPECT_EQ(notices.posted[0].identifier, QStringLiteral("molvik.mac.heat"));
    EXPECT_EQ(notices.posted[0].title, QStringLiteral("Sustained CPU activity"));
    EXPECT_EQ(listings, 9);
    ASSERT_TRUE(watch().lastAlert());
    EXPECT_EQ(watch().lastAlert()->sample.leader, listed[0]);
    // The time of the alert goes into the defaults, which outlive the model. This is how the watch
    // of the next model knows of an alert it didn't send.
    const auto sent = defaults.real(MacHeatWatch::kSentKey);
    ASSERT_TRUE(sent);
    EXPECT_EQ(json::fromReferenceSeconds(*sent), watch().lastAlert()->sample.time);

    // A new run of the application within 30 minutes holds busy back.
    model = make();
    watch().start();
    // 119 ticks are 1785 s, 15 s short of the half hour, although the load has long been sustained
    // again for the new watch.
    for (int i = 0; i < 119; ++i)
        clock.advance(15s);
    EXPECT_EQ(notices.posted.size(), 1);
    clock.advance(15s); // 1800 s after the delivered one
    ASSERT_EQ(notices.posted.size(), 2);
    EXPECT_EQ(json::fromReferenceSeconds(*defaults.real(MacHeatWatch::kSentKey)),
              json::fromReferenceSeconds(*sent).addSecs(1800));

    watch().setEnabled(false);
    EXPECT_EQ(notices.withdrawn, QList<QString>{QStringLiteral("molvik.mac.heat")});
    EXPECT_FALSE(watch().lastAlert());
    EXPECT_TRUE(watch().history().empty());
}

TEST_F(Activity, WithoutANotificationServerTheAlertIsNotDeliveredAndSaysSo)
{
    ticks.busy = 100;
    ticks.idle = 0;
    watch().start();
    // The server goes away after the start, so the watch is already on and the failure shows at
    // the moment of posting.
    notices.serverRuns = false;
    for (int i = 0; i < 9; ++i)
        clock.advance(15s);
    EXPECT_TRUE(notices.posted.isEmpty());
    EXPECT_EQ(watch().message(), QStringLiteral("Molvik couldn’t deliver the heat alert. Check Notifications in Settings."));
    EXPECT_FALSE(defaults.contains(MacHeatWatch::kSentKey));
}

TEST_F(Activity, ANoticeTheServerRefusedIsNotCountedAsSent)
{
    ticks.busy = 100;
    ticks.idle = 0;
    watch().start();
    notices.serverAccepts = false;
    for (int i = 0; i < 9; ++i)
        clock.advance(15s);
    // The double records the notice even though it was refused. What marks the failure is the
    // message and the absent key.
    ASSERT_EQ(notices.posted.size(), 1);
    EXPECT_EQ(watch().message(), QStringLiteral("Molvik couldn’t deliver the heat alert. Check Notifications in Settings."));
    EXPECT_FALSE(defaults.contains(MacHeatWatch::kSentKey));
    EXPECT_TRUE(watch().enabled());

    // Re-armed by calm, the next busy run is not held back by the refused one.
    notices.serverAccepts = true;
    ticks.busy = 0;
    ticks.idle = 100;
    // Seven calm ticks are 105 s and the busy run adds 135 s, so the second notice comes within
    // 240 s of the first. A stored time for the refused one would have held it back for 30
    // minutes.
    for (int i = 0; i < 7; ++i)
        clock.advance(15s);
    ticks.busy = 100;
    ticks.idle = 0;
    for (int i = 0; i < 9; ++i)
        clock.advance(15s);
    ASSERT_EQ(notices.posted.size(), 2);
    EXPECT_EQ(json::fromReferenceSeconds(*defaults.real(MacHeatWatch::kSentKey)), watch().lastAlert()->sample.time);
}

TEST_F(Activity, ACalmTickReadsNoProcessesAndAFreshPageListIsUsed)
{
    ticks.busy = 25; // 25 % of a 4-core machine is one core: calm
    ticks.idle = 75;
    HeatWatchPorts ports;
    ports.system.clock = &clock;
    ports.system.permissions = &permissions;
    ports.system.processes = &ticks;
    ports.system.notifications = &notices;
    ports.cores = [] { return 4; };
    int read = 0;
    ports.listProcesses = [&] {
        ++read;
        return answer(listed);
    };
    // A watch outside the model, so that the test itself hands over the page's list and counts the
    // watch's own listings. Its ports refer to locals declared before it, which therefore outlive
    // it.
    MacHeatWatch own(ports);
    own.start();
    clock.advance(15s);
    EXPECT_EQ(read, 0);
    ASSERT_EQ(own.history().size(), 1u);
    EXPECT_FALSE(own.history()[0].leader);

    ticks.busy = 40; // 1.6 cores: something to explain
    ticks.idle = 60;
    // Stamped 9 s ahead, the list is 6 s old at the next tick and 21 s old at the one after, which
    // puts the two ticks on either side of the age limit.
    own.setForeground(std::make_pair(clock.wallNow().addSecs(9), std::vector{proc(QStringLiteral("page"), 80)}));
    clock.advance(15s); // the page's list is 6 s old
    EXPECT_EQ(read, 0);
    EXPECT_EQ(own.history().back().leader->name, QStringLiteral("page"));
    clock.advance(15s); // now 21 s old
    EXPECT_EQ(read, 1);
}

TEST(HeatWatchHistory, KeepsFiveMinutesAtMostOneHundredFiftyPointsAndReplacesCloseOnes)
{
    test::ManualClock clock;
    HeatWatchPorts ports;
    ports.system.clock = &clock;
    MacHeatWatch watch(ports);
    const QDateTime t = clock.wallNow();
    watch.record(10, t);
    watch.record(20, t.addMSecs(300));
    ASSERT_EQ(watch.history().size(), 1u);
    EXPECT_EQ(watch.history()[0].cpu, 20);
    // The 150 points span 149 s, so none of them ages out of the 300 s window. The 20 recorded
    // before them is gone, and the front is the 1 of t + 1 s.
    for (int i = 1; i <= 150; ++i)
        watch.record(i, t.addSecs(i));
    EXPECT_EQ(watch.history().size(), 150u);
    EXPECT_EQ(watch.history().front().cpu, 1);
    // The points of 100 to 150 s give way to the new one: 99 earlier points and this one make 100.
    watch.record(99, t.addSecs(100)); // earlier than the newest: later points go
    EXPECT_EQ(watch.history().back().cpu, 99);
    EXPECT_EQ(watch.history().size(), 100u);
    watch.record(1, t.addSecs(500));
    EXPECT_EQ(watch.history().size(), 1u); // nothing else lies within 300 s
    watch.leaveActivity(); // alerts off: the history goes
    EXPECT_TRUE(watch.history().empty());
}
