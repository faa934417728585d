/*
 * Checks the path from the figures Linux prints to the ranked task list, on files written into a
 * temporary folder laid out like the system's own. ProcFileSystem reads the folder into snapshots,
 * ProcessListing turns two snapshots into text columns, and MacCPUSampler parses the columns and
 * picks the busiest tasks. Time is moved by hand in two places that have to agree: the uptime file
 * gives the span a share is divided by, and the manual clock decides when a reading is due. Where
 * a second reading is pending, the files must be rewritten before the clock moves, since moving it
 * starts that reading.
 */
#include "health/activity/MacCPUSampler.h"
#include "health/activity/ProcessListing.h"
#include "platform/linux/ProcFileSystem.h"
#include "platform/linux/SysfsThermal.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <mutex>

using namespace molvik;
using namespace std::chrono_literals;
using Ticks = MacCPUSampler::Ticks;

namespace {

std::vector<MacCPUProcess> parse(const QString& text, const MacCPUSampler::Lookups& lookups = {})
{
    return MacCPUSampler::topProcesses(text, lookups, std::nullopt);
}

// A process without a pid shows up as -1, so it makes a comparison fail instead of dropping out of
// the list unseen.
std::vector<qint32> pids(const std::vector<MacCPUProcess>& processes)
{
    std::vector<qint32> out;
    for (const auto& p : processes)
        out.push_back(p.pid.value_or(-1));
    return out;
}

// Writes a file in place, so that a file kept open reads the new text.
void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed ASSERT returns from this helper alone; the calling test runs on with the file
    // unwritten and the failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is closed, and its buffer written out, when put returns, so a snapshot taken right
    // after sees all of the new text.
    file.write(bytes);
}

// Lays the fields out as in Linux's stat file, where position is all that identifies them: CPU
// time in user and system mode are fields 14 and 15, the start is field 22, all in ticks. The name
// goes in raw, whatever it holds. The default flags, 0x00400000, do not mark a kernel thread.
QByteArray statLine(int pid, const QByteArray& name, int parent, quint64 utime, quint64 stime, quint64 start,
                    quint64 flags = 4194304)
{
    return QByteArray::number(pid) + " (" + name + ") S " + QByteArray::number(parent) + " 1 1 0 -1 " +
           QByteArray::number(flags) + " 0 0 0 0 " +
           QByteArray::number(utime) + " " + QByteArray::number(stime) + " 0 0 20 0 1 0 " + QByteArray::number(start) +
           " 1000 10 18446744073709551615\n";
}

} // namespace

TEST(CPUSampler, BusyShareCountsNiceAsBusyAndSurvivesWrappedCounters)
{
    // The third counter is idle time and the others are busy: 30 + 10 + 10 of 100 gives 50%.
    EXPECT_DOUBLE_EQ(*MacCPUSampler::busy({30, 10, 50, 10}, {0, 0, 0, 0}), 50.0);
    // Every counter wrapped past 2^32 between the readings.
    const Ticks before{0xFFFFFFF0u, 0xFFFFFFFFu, 0xFFFFFF00u, 0xFFFFFFFEu};
    const Ticks after{0x10u, 0x9u, 0x100u, 0x2u};
    // Unsigned 32-bit subtraction gives the true steps in spite of the wrap: 0x10 - 0xFFFFFFF0 is
    // 32, and the others are 10, 512 and 4. Busy is then 46 of 558, about 8.2%.
    const double share = *MacCPUSampler::busy(after, before);
    EXPECT_NEAR(share, 100.0 * (32 + 10 + 4) / (32 + 10 + 4 + 512), 1e-9);
    // Equal readings leave a total of zero to divide by, so there is no share at all rather than
    // 0%.
    EXPECT_FALSE(MacCPUSampler::busy(after, after));

    MacCPUSampler sampler;
    EXPECT_FALSE(sampler.sample(Ticks{1, 1, 1, 1})); // primes
    // The steps since the priming reading are 1, 0, 1, 0, so one of two ticks was busy. After a
    // failed reading the next one can only prime again.
    EXPECT_DOUBLE_EQ(*sampler.sample(Ticks{2, 1, 2, 1}), 50.0);
    EXPECT_FALSE(sampler.sample(std::nullopt)); // a failed reading forgets the last
    EXPECT_FALSE(sampler.sample(Ticks{9, 9, 9, 9}));
}

TEST(CPUSampler, DurationsReadBothPrintedForms)
{
    // The forms are minutes:seconds, with optional hours and days before them: 3-04:05:06 is 3 ×
    // 86400 + 4 × 3600 + 5 × 60 + 6 = 273906 s. The leading part may pass its usual limit, as 125
    // minutes do, but 60 seconds are refused. An empty part, a second dash or a fourth colon part
    // is refused too.
    const std::vector<std::pair<QString, std::optional<double>>> cases{
        {QStringLiteral("0:12.34"), 12.34},        {QStringLiteral("3-04:05:06"), 273906},
        {QStringLiteral("1:02:03.5"), 3723.5},     {QStringLiteral("125:00.00"), 7500},
        {QStringLiteral("12:60.0"), std::nullopt}, {QStringLiteral("1-2-03:04"), std::nullopt},
        {QStringLiteral("-05:06"), std::nullopt},  {QStringLiteral("05"), std::nullopt},
        {QStringLiteral(":05"), std::nullopt},     {QStringLiteral("1:2:3:4"), std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        const auto got = MacCPUSampler::duration(text);
        ASSERT_EQ(got.has_value(), seconds.has_value()) << text.toStdString();
        if (seconds) {
            EXPECT_NEAR(*got, *seconds, 1e-9) << text.toStdString();
        }
    }
}

TEST(CPUSampler, ParsesTheSixColumnsAndSkipsWhatItCannotTrust)
{
    const auto launchd = parse(QStringLiteral("    1     0   0.0   0:12.34 3-04:05:06 launchd\n"));
    ASSERT_EQ(launchd.size(), 1u);
    EXPECT_EQ(launchd[0].pid, 1);
    EXPECT_EQ(launchd[0].name, QStringLiteral("launchd"));
    EXPECT_DOUBLE_EQ(*launchd[0].elapsed, 273906);
    EXPECT_FALSE(launchd[0].owner);
    EXPECT_FALSE(launchd[0].project);

    // The columns are pid, parent, CPU share, CPU time, elapsed time and name, and the name runs
    // to the end of the line, spaces included. A bad line is dropped without harm to its
    // neighbours. The first line of a pid wins, so the later 10 with 99.0 is ignored, and U+2028
    // ends a line as a newline does. For 17, 50 s of CPU in 100 s elapsed gives 50% over its
    // lifetime.
    const auto kept = parse(QStringLiteral("10 1 5.0 0:01.00 01:40 Web Content Helper\r\n"
                                           "11 1 9.0 0:01.00 01:40 bad/name\n"
                                           "12 1 9.0 0:01.00 01:40 run --flag\n"
                                           "13 1 -1 0:01.00 01:40 negative\n"
                                           "14 1 nan 0:01.00 01:40 notanumber\n"
                                           "-15 1 9.0 0:01.00 01:40 minus\n"
                                           "16 1 9.0 0:01.00 01:40\n"
                                           "10 1 99.0 0:01.00 01:40 duplicate\u2028"
                                           "17 1 2.0 0:50.00 01:40 half"));
    ASSERT_EQ(pids(kept), (std::vector<qint32>{10, 17}));
    EXPECT_EQ(kept[0].name, QStringLiteral("Web Content Helper"));
    EXPECT_DOUBLE_EQ(*kept[1].lifetimeCPU, 50.0);

    EXPECT_TRUE(parse(QString()).empty());
    EXPECT_TRUE(parse(QStringLiteral("garbage\n\n  \n")).empty());
}

TEST(CPUSampler, KeepsTheFiveBusiestWithEarlierLinesWinningTies)
{
    // The ranking must look at the whole text before it cuts to five, because the busiest line, 8,
    // comes last.
    const auto top = parse(QStringLiteral("1 0 50 0:00.00 00:01 a\n2 0 40 0:00.00 00:01 b\n3 0 40 0:00.00 00:01 c\n"
                                          "4 0 30 0:00.00 00:01 d\n5 0 20 0:00.00 00:01 e\n6 0 20 0:00.00 00:01 f\n"
                                          "7 0 10 0:00.00 00:01 g\n8 0 60 0:00.00 00:01 h\n"));
    EXPECT_EQ(pids(top), (std::vector<qint32>{8, 1, 2, 3, 4}));
}

TEST(CPUSampler, TracesOwnersProjectsAndFullNames)
{
    const QString text = QStringLiteral("100 1 1.0 0:00.00 10:00 Xcode\n"
                                        "200 100 90.0 1:00.00 10:00 swift-frontend\n"
                                        "300 1 70.0 1:00.00 10:00 tracker-miner-f\n"
                                        "310 100 60.0 1:00.00 10:00 tracker-miner-f\n"
                                        "400 1 50.0 1:00.00 10:00 mds_stores\n"
                                        "500 1 40.0 1:00.00 10:00 systemd-journal\n");
    MacCPUSampler::Lookups lookups;
    // Only Xcode's own pid has an app name, so its children can get their owner just by walking up
    // the parent column.
    lookups.appName = [](qint32 pid) { return pid == 100 ? std::optional(QStringLiteral("Xcode")) : std::nullopt; };
    lookups.executable = [](qint32 pid) -> std::optional<QString> {
        if (pid == 500)
            return QStringLiteral("systemd-journald");
        return std::nullopt;
    };
    // Records the calls, to show that the project lookup is made for the compiler and not for the
    // other listed tasks.
    std::vector<std::pair<qint32, QString>> asked;
    lookups.project = [&](qint32 pid, const QString& name) {
        asked.emplace_back(pid, name);
        return std::optional(QStringLiteral("Harbor"));
    };
    const auto top = parse(text, lookups);
    ASSERT_EQ(pids(top), (std::vector<qint32>{200, 300, 310, 400, 500}));
    EXPECT_EQ(top[0].owner, QStringLiteral("Xcode"));
    EXPECT_EQ(top[0].project, QStringLiteral("Harbor"));
    EXPECT_EQ(asked, (std::vector<std::pair<qint32, QString>>{{200, QStringLiteral("swift-frontend")}}));
    EXPECT_EQ(top[1].owner, MacCPUProcess::kSystem);
    // One name, two answers: tracker-miner-f under pid 1 is the system's work, but under pid 100
    // it belongs to the app that started it.
    EXPECT_EQ(top[2].owner, QStringLiteral("Xcode")); // not started by the service manager
    EXPECT_FALSE(top[3].owner) << "a macOS name is nothing here";
    EXPECT_EQ(top[4].owner, MacCPUProcess::kSystem);
    EXPECT_EQ(top[4].name, QStringLiteral("systemd-journald"));

    // A loop in the parents ends the walk without an owner.
    const auto looped = parse(QStringLiteral("20 21 5 0:00.00 00:01 a\n21 20 1 0:00.00 00:01 b\n"), lookups);
    // 20 and 21 name each other as parent, so a walk that did not notice the repeat would never
    // end.
    EXPECT_FALSE(looped[0].owner);
}

TEST(CPUSampler, ProjectsComeFromWorkspaceFoldersInTheHomeFolder)
{
    const QString home = QStringLiteral("/home/me");
    // The folder must lie in a workspace folder such as Developer or src inside this home. The
    // last part of the path is the name, except that a path into .build gives the folder above it;
    // another dot folder gives nothing. Refused as names are the user's own in either case, the
    // general word build, a leading digit and letters beyond ASCII, while digits, dashes and dots
    // further in are fine.
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {QStringLiteral("/home/me/Developer/Harbor/.build/debug"), QStringLiteral("Harbor")},
        {QStringLiteral("/home/me/Developer/Harbor/Sources"), QStringLiteral("Sources")},
        {QStringLiteral("/home/me/src/harbor-2.x"), QStringLiteral("harbor-2.x")},
        {QStringLiteral("/home/me/Developer/Harbor/Sources/.hidden/x"), std::nullopt},
        {QStringLiteral("/home/me/Developer/.build"), std::nullopt},
        {QStringLiteral("/home/me/Documents/Harbor"), std::nullopt},
        {QStringLiteral("/home/you/Developer/Harbor"), std::nullopt},
        {QStringLiteral("/home/me/Developer/build"), std::nullopt},
        {QStringLiteral("/home/me/Developer/Me"), std::nullopt},
        {QStringLiteral("/home/me/Developer/2fast"), std::nullopt},
        {QStringLiteral("/home/me/Developer/Härbor"), std::nullopt},
    };
    for (const auto& [path, project] : cases)
        EXPECT_EQ(MacCPUSampler::projectName(path, home, QStringLiteral("me")), project) << path.toStdString();
}

TEST(ProcFileSystem, ReadsStatLinesWhoseNamesHoldParenthesesAndSpaces)
{
    // The name holds both parentheses and spaces, so it can only be ended by the last closing
    // parenthesis; splitting at spaces or at the first one would shift the later fields. The CPU
    // ticks are the sum 150 + 50.
    const QByteArray line = statLine(42, "a) (b c", 7, 150, 50, 12345);
    const auto stat = ProcFileSystem::parseStat(line.constData(), line.size());
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, 42);
    EXPECT_EQ(stat->name, QByteArray("a) (b c"));
    EXPECT_EQ(stat->parent, 7);
    EXPECT_EQ(stat->cpuTicks, 200u);
    EXPECT_EQ(stat->startTicks, 12345u);
    EXPECT_FALSE(ProcFileSystem::parseStat("42 (x S", 7));
}

struct ProcTree : ::testing::Test {
    // Must stay above root, which is initialised from it, as members are built in the order they
    // are declared.
    test::TempFolder folder;
    QString root = folder.path();

    // Calling this again for a pid rewrites its files in place, which is how the tests let a
    // process use CPU. All ticks go into user time, with system time at 0.
    void process(int pid, const QByteArray& name, int parent, quint64 cpu, quint64 start, quint32 uid = 1000,
                 quint64 flags = 4194304)
    {
        put(root + QStringLiteral("/%1/stat").arg(pid), statLine(pid, name, parent, cpu, 0, start, flags));
        put(root + QStringLiteral("/%1/status").arg(pid),
            "Name:\t" + name + "\nUid:\t" + QByteArray::number(uid) + "\t" + QByteArray::number(uid) + "\t" +
                QByteArray::number(uid) + "\t" + QByteArray::number(uid) + "\n");
    }
    void uptime(double seconds) { put(root + QStringLiteral("/uptime"), QByteArray::number(seconds, 'f', 2) + " 1.00\n"); }
};

TEST_F(ProcTree, ListsRecentCPUBetweenTwoReadingsAndNamesThatCannotForgeLines)
{
    put(root + QStringLiteral("/stat"), "cpu  100 5 20 800 10 1 2 3 0 0\nbtime 1700000000\n");
    uptime(100);
    process(1, "init", 0, 50, 1);
    process(2, "busy", 1, 1000, 500);
    // A name that tries to start a line of its own.
    process(3, "x\n9 1 99.0 0:", 1, 0, 500);
    ProcFileSystem proc(root.toUtf8());
    const auto times = proc.cpuTimes();
    ASSERT_TRUE(times);
    // Interrupt time counts as system, 20 + 1 + 2 = 23, and waiting for disks counts as idle, 800
    // + 10 = 810.
    EXPECT_EQ(times->system, 23u);
    EXPECT_EQ(times->idle, 810u);

    const auto before = proc.snapshot();
    ASSERT_TRUE(before);
    ASSERT_EQ(before->entries.size(), 3u);
    uptime(110);
    process(2, "busy", 1, 1500, 500); // 5 s of CPU in 10 s
    // Start tick 10500 is 105 s of uptime, so the process is 5 s old. Its 100 ticks, 1 s of CPU,
    // are divided by those 5 s and give 20%; over the full 10 s between the readings they would
    // give 10%.
    process(4, "new", 1, 100, 10500); // started 5 s ago, busy all along
    const auto now = proc.snapshot();
    ASSERT_TRUE(now);

    const QString text = ProcessListing::columns(&*before, *now, 100);
    const auto top = MacCPUSampler::topProcesses(text, {}, std::nullopt);
    ASSERT_EQ(pids(top), (std::vector<qint32>{2, 4, 1, 3}));
    EXPECT_DOUBLE_EQ(top[0].percent, 50.0);
    EXPECT_DOUBLE_EQ(top[1].percent, 20.0);
    // The line break in the name was replaced by a question mark, so the forged pid 9 stays part
    // of a name and never becomes a row.
    EXPECT_EQ(top[3].name, QStringLiteral("x?9 1 99.0 0:"));
    // It started at tick 500, 5 s of uptime, so at 110 s it is 105 s old and has used 1500 ticks,
    // 15 s.
    EXPECT_NEAR(*top[0].elapsed, 105, 0.01);
    EXPECT_NEAR(*top[0].lifetimeCPU, 15.0 * 100 / 105, 0.01);
}

TEST_F(ProcTree, KeepsAFewHundredStatFilesAtMostAndLetsThemGo)
{
    uptime(100);
    for (int pid = 1; pid <= 40; ++pid)
        process(pid, "p", 1, 0, 1);
    ProcFileSystem proc(root.toUtf8());
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // Kept files count against the process's limit on open files, so the budget is also held to an
    // eighth of it: a limit of 256 would allow at most 32, fewer than the 40 processes here.
    EXPECT_LE(proc.keptBudget(), ProcFileSystem::kKeptMost);
    EXPECT_LE(proc.keptBudget(), files.rlim_cur / 8);
    ASSERT_TRUE(proc.snapshot());
    EXPECT_EQ(proc.kept(), std::min<std::size_t>(40, proc.keptBudget()));
    proc.releaseHandles();
    EXPECT_EQ(proc.kept(), 0u);
    // Read afresh after letting go.
    const auto again = proc.snapshot();
    ASSERT_TRUE(again);
    // The count must not depend on the budget: processes whose files are not kept open are still
    // listed.
    EXPECT_EQ(again->entries.size(), 40u);
}

TEST_F(ProcTree, ReadsAProcessIdentityAndNeverSignalsIntoAFixture)
{
    put(root + QStringLiteral("/stat"), "cpu  1 1 1 1\nbtime 1700000000\n");
    process(5, "app", 1, 0, 12345, 1000);
    ProcFileSystem proc(root.toUtf8());
    const auto p = proc.process(5);
    ASSERT_TRUE(p);
    // The start is the boot time plus 12345 ticks at 100 a second: 123.45 s gives 1700000123 and
    // 450000 microseconds.
    EXPECT_EQ(p->identity, (ProcessTable::Identity{5, 1, 1700000123, 450000}));
    EXPECT_EQ(p->effectiveUser, 1000u);
    EXPECT_FALSE(p->kernelThread);
    EXPECT_FALSE(proc.process(6));
    // The pid 5 of the fixture may also belong to a real process on the machine running the test,
    // so a signal has to be refused when the root is not the real one.
    EXPECT_FALSE(proc.signal(p->identity, ProcessTable::Signal::kill));
}

TEST(SysfsThermal, TheHottestZoneAgainstItsTripPointsDecides)
{
    struct Zone {
        int temp;
        std::vector<std::pair<QByteArray, int>> trips;
    };
    const auto pressure = [](const std::vector<Zone>& zones) {
        test::TempFolder folder;
        for (std::size_t z = 0; z < zones.size(); ++z) {
            const QString dir = folder.path() + QStringLiteral("/thermal_zone%1/").arg(z);
            put(dir + QStringLiteral("temp"), QByteArray::number(zones[z].temp));
            for (std::size_t t = 0; t < zones[z].trips.size(); ++t) {
                put(dir + QStringLiteral("trip_point_%1_type").arg(t), zones[z].trips[t].first + "\n");
                put(dir + QStringLiteral("trip_point_%1_temp").arg(t), QByteArray::number(zones[z].trips[t].second));
            }
        }
        return SysfsThermal(folder.path()).pressure();
    };
    using P = Thermal::Pressure;
    using Trips = std::vector<std::pair<QByteArray, int>>;
    // Temperatures are in thousandths of a degree, so 80000 is 80 °C.
    const Trips laptop{{"active", 50000}, {"passive", 80000}, {"critical", 100000}};
    // Passing an active point means fair, a passive one serious, and a hot or critical one
    // critical. Without trip points a temperature says nothing, so the answer is unknown. In the
    // last case the passive point of 0 does not count, or the 90 °C zone would give serious; the
    // cooler zone decides with fair.
    const std::vector<std::pair<std::vector<Zone>, P>> cases{
        {{}, P::unknown},
        {{Zone{40000, {}}}, P::unknown},
        {{Zone{40000, laptop}}, P::nominal},
        {{Zone{55000, laptop}}, P::fair},
        {{Zone{85000, laptop}}, P::serious},
        {{Zone{101000, laptop}}, P::critical},
        {{Zone{95000, Trips{{"hot", 90000}}}}, P::critical},
        {{Zone{90000, Trips{{"passive", 0}}}, Zone{45000, Trips{{"active", 40000}}}}, P::fair},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(pressure(cases[i].first), cases[i].second) << "case " << i;
}

namespace {

// A table whose snapshot waits until the test lets it go.
class StuckTable final : public ProcessTable {
public:
    qint64 ticksPerSecond() const override { return 100; }
    std::optional<CpuTimes> cpuTimes() override { return std::nullopt; }
    std::optional<Snapshot> snapshot() override
    {
        std::unique_lock lock(m_lock);
        // The condition is checked before and after each wait, so a release that comes first is
        // not missed and a stray wake-up does not end the wait.
        m_wake.wait(lock, [this] { return m_free; });
        return Snapshot{1, {}};
    }
    std::optional<Process> process(qint32) override { return std::nullopt; }
    std::optional<QByteArray> workingDirectory(qint32) override { return std::nullopt; }
    bool signal(const Identity&, Signal) override { return false; }
    void release()
    {
        const std::lock_guard lock(m_lock);
        m_free = true;
        m_wake.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_free = false;
};

// A QCoro task starts running at the call, up to its first wait. It keeps references to both
// arguments, so they must outlive it, and out stays empty until the list has arrived.
QCoro::Task<> listInto(ProcessListing& listing, std::optional<std::vector<MacCPUProcess>>& out)
{
    out = co_await listing.processes();
}

// A reading ends on a worker; its answer arrives through the event loop.
void letReadingsArrive()
{
    // The worker has to finish first, as its answer is not posted before that. Several rounds of
    // events follow, since handling one may post the next.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(ProcessListing, AReadingThatHangsGivesAnEmptyListAfterTwoSeconds)
{
    test::ManualClock clock;
    StuckTable table;
    ProcessListing listing(table, nullptr, clock);
    std::optional<std::vector<MacCPUProcess>> got;
    auto task = listInto(listing, got);
    clock.advance(1999ms);
    EXPECT_FALSE(got);
    clock.advance(1ms);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    // The hung worker still uses the table, so it is let go and waited for before the table is
    // destroyed; waiting without the release would never end.
    table.release();
    QThreadPool::globalInstance()->waitForDone();
}

TEST_F(ProcTree, AFirstListingReadsTwiceASecondApartAndLaterOnesReuseTheLastReading)
{
    put(root + QStringLiteral("/stat"), "cpu  1 1 1 1\nbtime 1700000000\n");
    uptime(100);
    process(2, "busy", 1, 1000, 500);
    ProcFileSystem proc(root.toUtf8());
    test::ManualClock clock;
    ProcessListing listing(proc, nullptr, clock, 1000, 999);

    std::optional<std::vector<MacCPUProcess>> first;
    auto a = listInto(listing, first);
    letReadingsArrive();
    ASSERT_FALSE(first);
    ASSERT_EQ(clock.pendingTimers(), 1); // the second to the next reading
    // Uptime and ticks change before the clock does, because advancing it starts the second
    // reading. 80 more ticks in 1 s make 80%.
    uptime(101);
    process(2, "busy", 1, 1080, 500);
    clock.advance(1s);
    ASSERT_TRUE(test::pumpUntil([&] { return first.has_value(); }));
    ASSERT_EQ(first->size(), 1u);
    EXPECT_NEAR(first->front().percent, 80.0, 0.05);

    // No reading is pending, so this just ages the last one to 3 s. The next listing can then
    // compare against it at once: 30 ticks in 3 s make 10%.
    clock.advance(3s);
    uptime(104);
    process(2, "busy", 1, 1110, 500);
    std::optional<std::vector<MacCPUProcess>> second;
    auto b = listInto(listing, second);
    ASSERT_TRUE(test::pumpUntil([&] { return second.has_value(); }));
    ASSERT_EQ(second->size(), 1u);
    EXPECT_NEAR(second->front().percent, 10.0, 0.05);

    // Against a reading milliseconds old one tick would read as a busy core:
    // the listing waits until the last reading is a second old.
    std::optional<std::vector<MacCPUProcess>> third;
    auto c = listInto(listing, third);
    letReadingsArrive();
    ASSERT_FALSE(third);
    ASSERT_EQ(clock.pendingTimers(), 1);
    uptime(105);
    process(2, "busy", 1, 1150, 500);
    clock.advance(1s);
    ASSERT_TRUE(test::pumpUntil([&] { return third.has_value(); }));
    ASSERT_EQ(third->size(), 1u);
    EXPECT_NEAR(third->front().percent, 40.0, 0.05);
}

TEST_F(ProcTree, KernelThreadsAreShownAsTheSystemsWork)
{
    put(root + QStringLiteral("/stat"), "cpu  1 1 1 1\nbtime 1700000000\n");
    uptime(100);
    // The bit 0x00200000 is what sets these processes apart from the fixture's default flags.
    constexpr quint64 kernel = 0x00200000 | 0x40;
    process(2, "kthreadd", 0, 0, 1, 0, kernel);
    process(30, "kworker/3:1-events", 2, 0, 1, 0, kernel);
    process(40, "make/believe", 1, 0, 500); // a program may not pass for one
    ProcFileSystem proc(root.toUtf8());
    test::ManualClock clock;
    ProcessListing listing(proc, nullptr, clock, 1000, 999);
    std::optional<std::vector<MacCPUProcess>> got;
    auto task = listInto(listing, got);
    letReadingsArrive();
    ASSERT_EQ(clock.pendingTimers(), 1);
    uptime(101);
    process(30, "kworker/3:1-events", 2, 90, 1, 0, kernel);
    clock.advance(1s);
    ASSERT_TRUE(test::pumpUntil([&] { return got.has_value(); }));
    // Both 30 and 40 have a slash in their names, which the column parser refuses for programs.
    // The kernel thread is kept because of its flags, and 40, without them, is left out.
    ASSERT_EQ(pids(*got), (std::vector<qint32>{30, 2}));
    const MacCPUProcess& worker = got->front();
    EXPECT_EQ(worker.name, QStringLiteral("kworker/3:1-events"));
    EXPECT_NEAR(worker.percent, 90.0, 0.05);
    EXPECT_TRUE(worker.kernelThread);
    EXPECT_EQ(worker.owner, MacCPUProcess::kSystem);
    EXPECT_EQ(worker.detail(), QStringLiteral("Linux kernel"));
    EXPECT_EQ(got->back().owner, MacCPUProcess::kSystem) << "kthreadd too";
}

namespace {

// The C library's numbers in a locale that writes a decimal comma, as a
// German or French desktop has, for the length of a test.
class CommaNumbers {
public:
    CommaNumbers()
    {
        // Copied into a string, because the text setlocale returns may be overwritten by its next
        // call.
        m_saved = std::setlocale(LC_NUMERIC, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (std::setlocale(LC_NUMERIC, name) && writesComma())
                return;
        // None installed: a locale of our own whose numbers are German.
        const QString source = m_folder.path() + QStringLiteral("/comma");
        put(source, "LC_NUMERIC\ncopy \"de_DE\"\nEND LC_NUMERIC\n");
        QProcess make;
        make.start(QStringLiteral("localedef"), {QStringLiteral("-c"), QStringLiteral("-i"), source, QStringLiteral("-f"),
                                                 QStringLiteral("UTF-8"), m_folder.path() + QStringLiteral("/comma.UTF-8")});
        // The outcome is not looked at here; if localedef is absent or fails, the locale cannot be
        // set below, and that check decides. LOCPATH must be set before then, as it tells the C
        // library where to find the new locale.
        make.waitForFinished(60'000);
        qputenv("LOCPATH", m_folder.path().toLocal8Bit());
        m_ownLocale = true;
        if (!std::setlocale(LC_NUMERIC, "comma.UTF-8") || !writesComma())
            std::setlocale(LC_NUMERIC, m_saved.c_str());
    }
    ~CommaNumbers()
    {
        std::setlocale(LC_NUMERIC, m_saved.c_str());
        if (m_ownLocale)
            qunsetenv("LOCPATH");
    }
    static bool writesComma()
    {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        return std::strcmp(text, "1,5") == 0;
    }

private:
    test::TempFolder m_folder;
    std::string m_saved;
    bool m_ownLocale = false;
};

} // namespace

TEST_F(ProcTree, UnderADecimalCommaTheListingFindsTheSameTasks)
{
    put(root + QStringLiteral("/stat"), "cpu  1 1 1 1\nbtime 1700000000\n");
    uptime(100);
    process(1, "init", 0, 50, 1);
    process(2, "busy", 1, 1000, 500);
    ProcFileSystem proc(root.toUtf8());
    const auto before = proc.snapshot();
    uptime(110);
    process(2, "busy", 1, 1250, 500);
    const auto now = proc.snapshot();
    ASSERT_TRUE(before && now);
    // Goes through the text both ways, columns writing the numbers and topProcesses reading them.
    // If either side followed the locale, a share could be written or expected with a comma and
    // its line lost.
    const auto list = [&] {
        return MacCPUSampler::topProcesses(ProcessListing::columns(&*before, *now, 100), {}, std::nullopt);
    };
    const auto inC = list();
    ASSERT_EQ(pids(inC), (std::vector<qint32>{2, 1}));
    EXPECT_DOUBLE_EQ(inC[0].percent, 25.0);

    // Lives to the end of the test, so the second listing runs under the comma; the first had to
    // be taken before it. 250 ticks in 10 s gave 25% there, and the whole list must come out
    // equal.
    const CommaNumbers comma;
    if (!CommaNumbers::writesComma())
        GTEST_SKIP() << "No locale with a decimal comma could be installed or made (localedef).";
    EXPECT_EQ(list(), inC);
}
