/*
 * Checks how process readings become the words a user sees: a share of the machine, ranked pieces
 * of work, and one headline with a message and an action. Processes are first merged into works by
 * owner, project and app process, and the summary then weighs heat, recent load history and the
 * leading work to choose its text. Readings use per-core percentages, where 100 is one full core,
 * while the texts give shares of all cores. Tests that compare formatted numbers run under a
 * fixture that pins the default locale, because that is shared by the whole process.
 */
#include "health/activity/MacActivitySummary.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>

using namespace molvik;
using Work = MacActivitySummary::Work;

namespace {

const QDateTime kStart(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

MacCPUProcess proc(const QString& name, double percent, std::optional<QString> owner = {},
                   std::optional<QString> project = {}, std::optional<qint32> app = {})
{
    MacCPUProcess p;
    p.name = name;
    p.percent = percent;
    p.owner = std::move(owner);
    p.project = std::move(project);
    // The quit target is set only when an app id is given. Its pid is part of what makes two
    // processes the same work, so leaving it out changes the grouping.
    if (app) {
        ActivityQuitTarget target;
        target.application.pid = *app;
        p.quitTarget = target;
    }
    return p;
}

MacLoadPoint point(double t, double cpu)
{
    return MacLoadPoint{kStart.addMSecs(static_cast<qint64>(t * 1000)), cpu, MacHeat::normal, std::nullopt,
                        std::nullopt};
}

std::vector<QString> titles(const std::vector<Work>& works)
{
    std::vector<QString> out;
    // The member count is appended to the title so that works with equal titles can still be told
    // apart, as with "Building Harbor/2" and "Building Harbor/1".
    for (const Work& w : works)
        out.push_back(w.title() + QStringLiteral("/") + QString::number(w.members.size()));
    return out;
}

struct CLocale : ::testing::Test {
    // A default-constructed QLocale copies the current default. As a member it is initialised
    // before the constructor body runs, so it holds the earlier locale and the destructor can
    // restore it, even if a test changes the default again.
    QLocale saved;
    CLocale() { QLocale::setDefault(QLocale::c()); }
    ~CLocale() override { QLocale::setDefault(saved); }
};

} // namespace

TEST_F(CLocale, CapacityTextIsAShareOfTheWholeMachine)
{
    // The share is percent divided by cores: 100 on 8 gives 12.5%, and 56 on 8 gives 7% without a
    // decimal. 900 on 8 would be 112.5% and is capped at 100%, while 5 on 100 is 0.05% and shows
    // as below 0.1%. No cores, a negative load or NaN give a dash, but negative zero counts as
    // zero.
    const std::vector<std::tuple<double, int, QString>> cases{
        {5, 100, QStringLiteral("<0.1%")}, {0, 8, QStringLiteral("0%")},       {900, 8, QStringLiteral("100%")},
        {50, 0, QStringLiteral("—")},      {-1, 8, QStringLiteral("—")},       {std::nan(""), 8, QStringLiteral("—")},
        {-0.0, 8, QStringLiteral("0%")},   {100, 8, QStringLiteral("12.5%")}, {56, 8, QStringLiteral("7%")},
    };
    for (const auto& [percent, cores, text] : cases)
        EXPECT_EQ(MacActivitySummary::capacityText(percent, cores), text) << percent << " on " << cores;
    // The decimal comma proves that the default locale is read when the text is made. The fixture
    // undoes this change afterwards.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(MacActivitySummary::capacityText(100, 8), QStringLiteral("12,5%"));
}

TEST(Works, GroupsBuildsAppsAndStandaloneProcessesAndRanksThemStably)
{
    const QString xcode = QStringLiteral("Xcode");
    // The first two share owner and project and sum to 90. The third has the same project but
    // another owner, so it stays apart with 30. The rest tie at 20 and must keep their input
    // order. Different app ids separate the Safari entries, and the two system indexers are not
    // merged despite their common owner.
    const auto works = Work::ranked({
        proc(QStringLiteral("swift-frontend"), 50, xcode, QStringLiteral("Harbor")),
        proc(QStringLiteral("clang"), 40, xcode, QStringLiteral("Harbor")),
        proc(QStringLiteral("clang"), 30, QStringLiteral("Other"), QStringLiteral("Harbor")),
        proc(QStringLiteral("Safari"), 20, QStringLiteral("Safari"), {}, 10),
        proc(QStringLiteral("Safari Web"), 20, QStringLiteral("Safari"), {}, 11),
        proc(QStringLiteral("ld"), 20),
        proc(QStringLiteral("kworker"), 20),
        proc(QStringLiteral("tracker-miner-f"), 20, MacCPUProcess::kSystem),
        proc(QStringLiteral("baloo_file"), 20, MacCPUProcess::kSystem),
    });
    EXPECT_EQ(titles(works), (std::vector<QString>{
                                 QStringLiteral("Building Harbor/2"), QStringLiteral("Building Harbor/1"),
                                 QStringLiteral("Safari/1"), QStringLiteral("Safari/1"),
                                 QStringLiteral("Building software/1"), QStringLiteral("kworker/1"),
                                 QStringLiteral("Updating file search/1"), QStringLiteral("Updating file search/1"),
                             }));
    // The task count appears only when a work has more than one member; the single-member work
    // below shows just its owner.
    EXPECT_EQ(works[0].subtitle(), QStringLiteral("Xcode · 2 tasks"));
    EXPECT_EQ(works[0].headline(), QStringLiteral("Building Harbor"));
    EXPECT_EQ(works[1].subtitle(), QStringLiteral("Other"));
    EXPECT_TRUE(Work::ranked({}).empty());

    // Same owner and app process: one work; without the app's id: two.
    EXPECT_EQ(Work::ranked({proc(QStringLiteral("a"), 5, xcode, {}, 3), proc(QStringLiteral("b"), 4, xcode, {}, 3)}).size(), 1u);
    // An id on one side and none on the other is a mismatch, so equal owners are not enough here.
    // Two processes that both lack an id can still be merged by owner.
    EXPECT_EQ(Work::ranked({proc(QStringLiteral("a"), 5, xcode, {}, 3), proc(QStringLiteral("b"), 4, xcode)}).size(), 2u);
}

TEST(Works, TextsFollowTheLead)
{
    struct Case {
        MacCPUProcess lead;
        QString title, subtitle, headline, action;
    };
    MacCPUProcess runner = proc(QStringLiteral("Code"), 30, QStringLiteral("Code"));
    MacCPUProcess kernel = proc(QStringLiteral("kworker/3:1-events"), 30, MacCPUProcess::kSystem);
    // The kernel title depends on this flag being set on the process, so the case sets it as well
    // as using a kernel-style name.
    kernel.kernelThread = true;
    // Name and owner are both "Code", so repeating the name as a subtitle would say nothing. The
    // run time takes its place: 185 s reads as 3m 5s.
    runner.elapsed = 185;
    const QString pause = QStringLiteral("Pause a demanding task in the app, then watch for a drop in CPU use.");
    // An owner other than the system supplies the title, and the process name moves to the
    // subtitle if it adds something. Headlines have a length limit: an 18-character title plus "
    // is busy" makes 26 and is kept, a 19-character title would make 27 and stands alone, and a
    // title of 27 gives way to a general sentence. The long project name is likewise replaced by
    // "Building software".
    const std::vector<Case> cases{
        {proc(QStringLiteral("swift-frontend"), 30), QStringLiteral("Swift build"), QStringLiteral("Build tools"),
         QStringLiteral("Building software"),
         QStringLiteral("Let the build finish, then check again. If it stays busy, check for queued builds.")},
        {proc(QStringLiteral("swift-frontend"), 30, {}, QStringLiteral("AVeryLongProjectNameHere")),
         QStringLiteral("Building AVeryLongProjectNameHere"), QStringLiteral("Build tools"),
         QStringLiteral("Building software"),
         QStringLiteral("Let the build finish, then check again. If it stays busy, check for queued builds.")},
        {proc(QStringLiteral("tracker-miner-fs-3"), 30, MacCPUProcess::kSystem), QStringLiteral("Updating file search"),
         QStringLiteral("System"), QStringLiteral("The desktop is indexing files"),
         QStringLiteral("Let the file indexer finish updating its search index, especially after moving lots of files.")},
        {proc(QStringLiteral("Xwayland"), 30, MacCPUProcess::kSystem), QStringLiteral("Drawing windows"),
         QStringLiteral("System"), QStringLiteral("The system is drawing windows"),
         QStringLiteral("Pause screen sharing or video, then watch for a drop in CPU use.")},
        {proc(QStringLiteral("unattended-upgr"), 30, MacCPUProcess::kSystem), QStringLiteral("Installing updates"),
         QStringLiteral("System"), QStringLiteral("The system is installing updates"),
         QStringLiteral("Let updates and installations finish. If this stays busy while idle, save your work and restart.")},
        {kernel, QStringLiteral("Linux kernel"), QStringLiteral("System"), QStringLiteral("The kernel is busy"),
         QStringLiteral("Give this background work time to finish, then check again.")},
        {proc(QStringLiteral("WindowServer"), 30, QStringLiteral("Phone")), QStringLiteral("Phone"),
         QStringLiteral("WindowServer"), QStringLiteral("Phone is busy"), pause},
        {proc(QStringLiteral("Slack Helper (Renderer)"), 30, QStringLiteral("Slack")), QStringLiteral("Slack"),
         QStringLiteral("App helper"), QStringLiteral("Slack is busy"), pause},
        {runner, QStringLiteral("Code"), QStringLiteral("Running for 3m 5s"), QStringLiteral("Code is busy"), pause},
        {proc(QStringLiteral("mystery"), 30), QStringLiteral("mystery"), QStringLiteral("View details"),
         QStringLiteral("mystery is busy"), pause},
        {proc(QStringLiteral("x"), 30, QStringLiteral("Eighteen chars abc")), QStringLiteral("Eighteen chars abc"),
         QStringLiteral("x"), QStringLiteral("Eighteen chars abc is busy"), pause},
        {proc(QStringLiteral("x"), 30, QStringLiteral("Nineteen chars abcd")), QStringLiteral("Nineteen chars abcd"),
         QStringLiteral("x"), QStringLiteral("Nineteen chars abcd"), pause},
        {proc(QStringLiteral("x"), 30, QStringLiteral("A title of twenty-six chars")), QStringLiteral("A title of twenty-six chars"),
         QStringLiteral("x"), QStringLiteral("One activity stands out"), pause},
        {proc(QStringLiteral("launchd_sim"), 30, QStringLiteral("Simulator")), QStringLiteral("Simulator"),
         QStringLiteral("launchd_sim"), QStringLiteral("Simulator is busy"),
         QStringLiteral("Once testing is done, shut down any simulated devices you’re no longer using.")},
    };
    for (const Case& c : cases) {
        // The work is built directly with its lead as sole member, so these texts are tested apart
        // from grouping and ranking.
        const Work w{c.lead, {c.lead}};
        EXPECT_EQ(w.title(), c.title) << c.lead.name.toStdString();
        EXPECT_EQ(w.subtitle(), c.subtitle) << c.lead.name.toStdString();
        EXPECT_EQ(w.headline(), c.headline) << c.lead.name.toStdString();
        EXPECT_EQ(w.action(), c.action) << c.lead.name.toStdString();
    }
}

TEST_F(CLocale, TheHeadlineFollowsHeatTrendsAndTheBusiestWork)
{
    const auto reading = [](std::optional<double> total, std::vector<MacCPUProcess> processes) {
        return std::optional(MacCPUReading{total, std::move(processes)});
    };
    const std::vector<MacCPUProcess> small{proc(QStringLiteral("a"), 10)};
    const std::vector<MacCPUProcess> busy{proc(QStringLiteral("Code"), 80, QStringLiteral("Code"))};
    const std::vector<MacLoadPoint> none;
    // Five samples 15 s apart reach back exactly 60 s, the shortest stretch that counts as
    // sustained.
    const std::vector<MacLoadPoint> sustained{point(0, 70), point(15, 70), point(30, 70), point(45, 70), point(60, 70)};
    const std::vector<MacLoadPoint> eased{point(0, 80), point(15, 30), point(30, 30)};
    // The levels match the eased series, but the last sample lies 121 s after the peak, and the
    // fall is then not reported as easing.
    const std::vector<MacLoadPoint> easedLong{point(0, 80), point(15, 30), point(121, 30)};

    struct Case {
        MacHeat heat;
        std::optional<MacCPUReading> reading;
        int cores;
        std::vector<MacLoadPoint> history;
        QString headline;
    };
    // Several conditions hold at once in the first rows, which fixes their priority: critical heat
    // beats a sustained trend, and a trend beats a busy work. A missing reading differs from one
    // without processes. For the thresholds, 4 cores need 8 * 4 = 32, so 31.9 fails, and 8 cores
    // need 64, which the load of 80 passes.
    const std::vector<Case> cases{
        {MacHeat::critical, reading(90, busy), 8, sustained, QStringLiteral("Pause demanding work")},
        {MacHeat::normal, reading(30, small), 8, eased, QStringLiteral("CPU use has eased")},
        {MacHeat::normal, reading(30, small), 8, easedLong, QStringLiteral("No heavy task stands out")},
        {MacHeat::normal, reading(60, busy), 8, sustained, QStringLiteral("Sustained CPU use")},
        {MacHeat::normal, std::nullopt, 8, none, QStringLiteral("Checking your computer…")},
        {MacHeat::normal, reading(20, {}), 8, none, QStringLiteral("Task details unavailable")},
        {MacHeat::normal, reading(20, busy), 8, none, QStringLiteral("Code is busy")},
        {MacHeat::normal, reading(60, small), 8, none, QStringLiteral("Several tasks are busy")},
        {MacHeat::warm, reading(60, small), 8, none, QStringLiteral("Several tasks are busy")},
        {MacHeat::warm, reading(20, small), 8, none, QStringLiteral("No clear CPU cause")},
        {MacHeat::unknown, reading(20, small), 8, none, QStringLiteral("No heavy task stands out")},
        // The busy threshold: 8 per core, at most 75.
        {MacHeat::normal, reading(20, {proc(QStringLiteral("a"), 32)}), 4, none, QStringLiteral("a is busy")},
        {MacHeat::normal, reading(20, {proc(QStringLiteral("a"), 31.9)}), 4, none, QStringLiteral("No heavy task stands out")},
        {MacHeat::normal, reading(20, {proc(QStringLiteral("a"), 74.9)}), 10, none, QStringLiteral("No heavy task stands out")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The inputs have no readable form in a failure report, so the index is printed to
        // identify the row.
        EXPECT_EQ(MacActivitySummary(c.heat, c.reading, c.cores, c.history).headline, c.headline) << "case " << i;
    }

    // Under heat a work must reach 50 to be blamed. At 49.9 the message explains heat in general,
    // whereas 50 on 8 cores is named with 6.25%, shown as 6.3%.
    const MacActivitySummary hot(MacHeat::critical, reading(90, {proc(QStringLiteral("a"), 49.9)}), 8, none);
    EXPECT_EQ(hot.message, QStringLiteral("Heat can build up even when CPU use is low. Graphics work and charging can also add heat."));
    EXPECT_EQ(hot.action, QStringLiteral("Keep the vents clear on a hard, flat surface. Let your computer cool down before you resume."));
    EXPECT_EQ(MacActivitySummary(MacHeat::high, reading(90, {proc(QStringLiteral("a"), 50)}), 8, none).message,
              QStringLiteral("a leads recent activity at about 6.3% of your computer’s CPU."));

    const MacActivitySummary held(MacHeat::normal, reading(60, busy), 8, sustained);
    // The 60% is the level that the history stayed above, not the current total. Code's 80 on 8
    // cores gives the 10%.
    EXPECT_EQ(held.message, QStringLiteral("CPU use has held at 60% or higher for at least a minute. Code leads now at 10%."));
    // The advice for a sustained load is taken from the leading work, so both texts must change
    // together.
    EXPECT_EQ(held.action, (Work{busy[0], busy}.action()));
    // Less than a minute of samples is no trend; a 23 s gap ends the walk, 22 s continues it.
    EXPECT_EQ(MacActivitySummary(MacHeat::normal, reading(60, small), 8, {point(0, 61), point(15, 60)}).headline,
              QStringLiteral("Several tasks are busy"));
    // The step from 45 s to 68 s is 23 s, so walking back from the newest sample stops at once and
    // the older high samples do not count.
    EXPECT_EQ(MacActivitySummary(MacHeat::normal, reading(60, small), 8,
                                 {point(0, 70), point(15, 70), point(30, 70), point(45, 70), point(68, 70)})
                  .headline,
              QStringLiteral("Several tasks are busy"));
    // Steps of 22 s are still joined, and the four samples span 66 s, which is more than the
    // minute required.
    EXPECT_EQ(MacActivitySummary(MacHeat::normal, reading(60, small), 8,
                                 {point(0, 70), point(22, 70), point(44, 70), point(66, 70)})
                  .headline,
              QStringLiteral("Sustained CPU use"));

    std::vector<MacLoadPoint> led = eased;
    // The leader is stored on the peak sample, not the latest one, because the message credits
    // whoever led when the load was highest.
    led[0].leader = proc(QStringLiteral("Code"), 300, QStringLiteral("Code"));
    EXPECT_EQ(MacActivitySummary(MacHeat::normal, reading(30, small), 8, eased).message,
              QStringLiteral("CPU use fell from 80% to 30%."));
    EXPECT_EQ(MacActivitySummary(MacHeat::normal, reading(30, small), 8, led).message,
              QStringLiteral("CPU use fell from 80% to 30%. Code led at the peak."));
    // A 33-character owner name is too long for the sentence, so the part about the leader is left
    // out and the fall is still reported.
    led[0].leader = proc(QStringLiteral("x"), 300, QString(33, QLatin1Char('n')));
    EXPECT_EQ(MacActivitySummary(MacHeat::normal, reading(30, small), 8, led).message,
              QStringLiteral("CPU use fell from 80% to 30%."));
}

TEST_F(CLocale, TheBusyWorksMessageExplainsItsShare)
{
    // Normal heat and an empty history keep the heat and trend branches from taking over, so the
    // message comes from the busy work.
    const auto message = [](std::optional<double> total, std::vector<MacCPUProcess> processes) {
        return MacActivitySummary(MacHeat::normal, MacCPUReading{total, std::move(processes)}, 8, {}).message;
    };
    EXPECT_EQ(message(10, {proc(QStringLiteral("a"), 80)}),
              QStringLiteral("This is the busiest task, using about 10% of your computer’s CPU. Sustained use can add heat."));
    // The work's share of 10% is larger than the total of 5%, which looks contradictory to a
    // reader, so the text explains that the two cover different periods.
    EXPECT_EQ(message(5, {proc(QStringLiteral("a"), 80)}),
              QStringLiteral("This activity recently used about 10% of your computer’s CPU. Total CPU covers a shorter period and can be lower."));
    MacCPUProcess old = proc(QStringLiteral("a"), 80);
    old.elapsed = 600;
    // The lifetime average uses the same per-core scale: 40 on 8 cores reads as 5%, over the 600 s
    // elapsed shown as 10m 0s.
    old.lifetimeCPU = 40;
    EXPECT_EQ(message(10, {old}),
              QStringLiteral("This task uses about 10% of your computer’s CPU. It averaged 5% over 10m 0s. Sustained use can add heat."));
    // Neither process reaches the threshold of 64 for 8 cores. Merged by their owner they sum to
    // 80, so the work counts as busy and the wording switches to the plural.
    EXPECT_EQ(message(10, {proc(QStringLiteral("a"), 50, QStringLiteral("App")), proc(QStringLiteral("b"), 30, QStringLiteral("App"))}),
              QStringLiteral("Together, these 2 tasks use about 10% of your computer’s CPU. Sustained use can add heat."));
}
