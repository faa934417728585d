/*
 * Drives a heat alert gate with timed load samples, then checks the alert text, the chart lookups
 * and the process grouping built on the same types. Small builders turn seconds into timestamps
 * and make samples and processes, and feed() pushes a series of samples through one gate and
 * collects what fires. The gate keeps its runs, its last alert and its last delivery time between
 * calls, so the order and spacing of samples decide the outcome. Blocks that need a clean history
 * therefore create their own gate.
 */
#include "health/activity/HeatGate.h"
#include "health/activity/MacCPUProcess.h"

#include <gtest/gtest.h>

using namespace molvik;
using Reason = HeatIncident::Reason;

namespace {

// A fixed UTC origin keeps the timestamps independent of the machine's clock and time zone, so
// expected times can be written as plain second offsets.
const QDateTime kStart(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

QDateTime at(double seconds)
{
    // Milliseconds keep fractional offsets exact enough for the boundary tests: 48.5 becomes 48500
    // ms and stays distinct from 48.
    return kStart.addMSecs(static_cast<qint64>(seconds * 1000));
}

MacLoadPoint sample(double t, double cpu, MacHeat heat = MacHeat::normal)
{
    // The two optionals left empty are the leader and the group, so a plain sample can count as
    // busy through its total CPU alone.
    return MacLoadPoint{at(t), cpu, heat, std::nullopt, std::nullopt};
}

MacCPUProcess process(const QString& name, double percent, std::optional<QString> owner = {},
                      std::optional<QString> project = {})
{
    MacCPUProcess p;
    p.name = name;
    p.percent = percent;
    p.owner = std::move(owner);
    p.project = std::move(project);
    return p;
}

// Feeds samples every 15 s from start; returns the times (seconds) of the alerts and their reasons.
std::vector<std::pair<double, Reason>> feed(HeatGate& gate, double start, int count, double cpu, MacHeat heat)
{
    std::vector<std::pair<double, Reason>> fired;
    for (int i = 0; i < count; ++i) {
        // Steps of 15 s stay well inside the 48 s gap limit, so one call is an unbroken run. A
        // following call continues that run if its start is 15 s after the previous call's last
        // sample.
        const double t = start + 15.0 * i;
        if (const auto incident = gate.check(sample(t, cpu, heat)))
            fired.emplace_back(t, incident->reason);
    }
    return fired;
}

} // namespace

// Heat or load must hold for a set time before it alerts: critical 0 s, high 30 s, warm 90 s, busy
// 120 s. The series run past those times, so an exact match also proves that the alert does not
// repeat while the condition lasts.
TEST(HeatGate, EachReasonFiresAfterItsRun)
{
    using Fired = std::vector<std::pair<double, Reason>>;
    {
        HeatGate gate;
        EXPECT_EQ(feed(gate, 0, 3, 10, MacHeat::critical), (Fired{{0, Reason::critical}}));
        // A critical sample also starts the runs of the milder heat reasons, so a later drop to
        // high or warm does not begin counting from zero.
        EXPECT_TRUE(gate.since.count(Reason::high) && gate.since.count(Reason::warm));
    }
    {
        HeatGate gate;
        EXPECT_EQ(feed(gate, 0, 5, 10, MacHeat::high), (Fired{{30, Reason::high}}));
    }
    {
        HeatGate gate;
        EXPECT_EQ(feed(gate, 0, 8, 10, MacHeat::warm), (Fired{{90, Reason::warm}}));
    }
    {
        HeatGate gate;
        // Unknown heat does not block the busy rule. A total of exactly 60 counts, and the tenth
        // sample at 135 s adds no second alert.
        EXPECT_EQ(feed(gate, 0, 10, 60, MacHeat::unknown), (Fired{{120, Reason::busy}}));
    }
    {
        HeatGate gate; // calm: heat unknown, cpu 30, no process over 150
        EXPECT_TRUE(feed(gate, 0, 20, 30, MacHeat::unknown).empty());
    }
}

TEST(HeatGate, GapsBreakRunsAndOnlyEscalationFiresUntilRearmed)
{
    using Fired = std::vector<std::pair<double, Reason>>;
    {
        HeatGate gate;
        gate.check(sample(0, 10, MacHeat::high));
        EXPECT_TRUE(gate.check(sample(48, 10, MacHeat::high))); // exactly 48 s is continuous
    }
    {
        HeatGate gate;
        gate.check(sample(0, 10, MacHeat::high));
        EXPECT_FALSE(gate.check(sample(48.5, 10, MacHeat::high)));
        // After a gap the run restarts at the late sample instead of being erased, so the 30 s for
        // high are counted from 48.5.
        EXPECT_EQ(gate.since.at(Reason::high), at(48.5));
        EXPECT_FALSE(gate.check(sample(40, 10, MacHeat::high))); // back in time: a gap too
        EXPECT_EQ(gate.since.at(Reason::high), at(40));
    }
    {
        // After warm, an hour of busy fires nothing; high fires after its 30 s.
        HeatGate gate;
        EXPECT_EQ(feed(gate, 0, 7, 10, MacHeat::warm), (Fired{{90, Reason::warm}}));
        // These 240 samples cover 105 s to 3690 s, and the next call starts at 3705 s, so the gate
        // sees no gap between the calls.
        EXPECT_TRUE(feed(gate, 105, 240, 90, MacHeat::warm).empty());
        EXPECT_EQ(feed(gate, 3705, 3, 90, MacHeat::high), (Fired{{3735, Reason::high}}));
    }
    {
        // After high, ten minutes of warm fire nothing; 90 s of calm re-arm,
        // and a new warm run then waits out the 1800 s mute of the high alert.
        HeatGate gate;
        EXPECT_EQ(feed(gate, 0, 3, 10, MacHeat::high), (Fired{{30, Reason::high}}));
        EXPECT_TRUE(feed(gate, 45, 40, 10, MacHeat::warm).empty());
        // Seven samples from 645 s to 735 s span exactly the 90 s of calm needed, which clears the
        // last alert and lets milder reasons fire again.
        EXPECT_TRUE(feed(gate, 645, 7, 10, MacHeat::normal).empty());
        EXPECT_FALSE(gate.last);
        // The warm run is long enough at 840 s, but the alert at 30 s mutes until 30 + 1800 = 1830
        // s, which is the sample with index 72.
        EXPECT_EQ(feed(gate, 750, 120, 10, MacHeat::warm), (Fired{{1830, Reason::warm}}));
    }
    {
        // A delivery ten minutes before the start mutes busy until 1800 s after it; critical is never muted.
        HeatGate gate;
        gate.sent = at(-600);
        // The busy run qualifies at 120 s, yet the delivery at -600 s holds it back until -600 +
        // 1800 = 1200 s.
        EXPECT_EQ(feed(gate, 0, 100, 70, MacHeat::normal), (Fired{{1200, Reason::busy}}));
        HeatGate other;
        other.sent = at(-600);
        EXPECT_EQ(feed(other, 0, 1, 70, MacHeat::critical), (Fired{{0, Reason::critical}}));
    }
}

TEST(HeatGate, BusyUsesTheGroupBeforeTheLeader)
{
    // One sample on a new gate cannot raise a busy alert, since that takes 120 s. Looking for a
    // started busy run isolates the threshold from the timing.
    const auto busy = [](double cpu, std::optional<double> group, std::optional<double> leader) {
        MacLoadPoint p = sample(0, cpu);
        if (group)
            p.group = MacCPUProcess::Group{QStringLiteral("G"), 2, *group, QString()};
        if (leader)
            p.leader = process(QStringLiteral("x"), *leader);
        HeatGate gate;
        gate.check(p);
        return gate.since.count(Reason::busy) > 0;
    };
    EXPECT_TRUE(busy(60, {}, {}));
    EXPECT_FALSE(busy(59.9, {}, {}));
    EXPECT_TRUE(busy(10, 150, {}));
    // A group that is present decides alone: its 100 falls short, and the leader's 200 is not
    // consulted, although the same leader without a group passes below.
    EXPECT_FALSE(busy(40, 100, 200));
    EXPECT_TRUE(busy(40, {}, 200));
}

TEST(HeatIncident, SummaryNamesTheCause)
{
    const auto text = [](Reason reason, double cpu, std::optional<MacCPUProcess> leader,
                         std::optional<MacCPUProcess::Group> group) {
        HeatIncident incident{reason, sample(0, cpu)};
        incident.sample.leader = std::move(leader);
        incident.sample.group = std::move(group);
        // With 4 cores, per-core percentages are divided by 4 to give a share of the machine: 200
        // reads as 50%, and 155 gives 38.75, shown as 38.8%.
        return incident.summary(4).toStdString();
    };
    const MacCPUProcess::Group simulator{QStringLiteral("Simulator"), 3, 200, QString()};
    const MacCPUProcess::Group build{QStringLiteral("Harbor build"), 3, 155, QString()};
    EXPECT_EQ(text(Reason::critical, 90, {}, simulator),
              "The system reports critical thermal pressure. Pause demanding work and allow your computer to cool.");
    EXPECT_EQ(text(Reason::busy, 90, {}, simulator),
              "Simulator processes used about 50% of your computer’s CPU. Open Activity for details.");
    // The group is preferred even over a leader with a higher load, and a build group is described
    // in general words, so the project name stays out of the text.
    EXPECT_EQ(text(Reason::high, 90, process(QStringLiteral("WindowServer"), 300), build),
              "Related tasks used about 38.8% of your computer’s CPU. Open Activity for details.");
    EXPECT_EQ(text(Reason::warm, 90, process(QStringLiteral("clang"), 50), {}),
              "Building software led CPU use at about 12.5% of total capacity. Open Activity for details.");
    // At 49.9 the leader is just too small to be named, while 50 above is enough. The text falls
    // back to the total, with 42.5 rounded to 43.
    EXPECT_EQ(text(Reason::warm, 42.5, process(QStringLiteral("clang"), 49.9), {}),
              "Total CPU use was 43%. Open Activity to see what was busy.");
    EXPECT_EQ(text(Reason::warm, 90, process(QStringLiteral("gnome-shell"), 100), {}),
              "Drawing windows and displays led CPU use at about 25% of total capacity. Open Activity for details.");
    EXPECT_EQ(text(Reason::warm, 90, process(QStringLiteral("tracker-extract-3"), 100), {}),
              "File indexing led CPU use at about 25% of total capacity. Open Activity for details.");
    EXPECT_EQ(text(Reason::busy, 0.4, process(QStringLiteral("firefox"), 90), {}),
              "Total CPU use was 0%. Open Activity to see what was busy.");
    // A raw number that matches no reason gives an empty result, so callers must handle that case
    // before using the value.
    EXPECT_FALSE(HeatIncident::fromRaw(4));
    EXPECT_EQ(HeatIncident::fromRaw(2), Reason::high);
}

TEST(MacLoadPoint, NearestAndPeak)
{
    const std::vector<MacLoadPoint> one{sample(0, 10)};
    // With a single sample there is no time span to scale, so out-of-range fractions and NaN still
    // resolve to that sample.
    for (double f : {-1.0, 0.0, 0.7, 2.0, std::nan("")})
        EXPECT_EQ(MacLoadPoint::nearest(one, f), one[0]);
    // The points span 200 s, so a fraction f stands for 200 * f seconds after the first. The
    // uneven last step leaves a hole in which no sample is near enough.
    const std::vector<MacLoadPoint> points{sample(0, 10), sample(30, 20), sample(60, 20), sample(200, 5)};
    EXPECT_EQ(MacLoadPoint::nearest(points, 0.075)->time, at(0)); // 15 s: halfway, the earlier wins
    EXPECT_FALSE(MacLoadPoint::nearest(points, 0.65)); // 130 s: 70 s from both neighbours
    EXPECT_FALSE(MacLoadPoint::nearest({}, 0.5));
    EXPECT_EQ(MacLoadPoint::peak(points)->time, at(60)); // the newer of two equal peaks
    EXPECT_FALSE(MacLoadPoint::peak({}));
}

TEST(ProcessGroups, TheDominantGroupOutweighsTheBusiestProcess)
{
    const auto harbor = [](double pct) {
        return process(QStringLiteral("swift-frontend"), pct, QStringLiteral("Xcode"), QStringLiteral("Harbor"));
    };
    // Processes sharing a project are summed, 60 + 55 + 40 = 155, and named after the project
    // rather than the owner.
    const auto group = MacCPUProcess::dominantGroup({harbor(60), harbor(55), harbor(40)});
    ASSERT_TRUE(group);
    EXPECT_EQ(*group, (MacCPUProcess::Group{QStringLiteral("Harbor build"), 3, 155, QStringLiteral("Check again after the build.")}));

    const QString xcode = QStringLiteral("Xcode");
    // The Xcode pair adds up to 110, which merely ties with the single process at 110. A group
    // must exceed the busiest process to be dominant.
    EXPECT_FALSE(MacCPUProcess::dominantGroup(
        {process(QStringLiteral("other"), 110), process(QStringLiteral("a"), 70, xcode), process(QStringLiteral("b"), 40, xcode)}));
    EXPECT_FALSE(MacCPUProcess::dominantGroup({process(QStringLiteral("a"), 60, xcode), process(QStringLiteral("b"), 39.5, xcode)}));
    // Processes owned by the system are not treated as related, even though their sum of 120 would
    // be enough for an ordinary owner.
    EXPECT_FALSE(MacCPUProcess::dominantGroup(
        {process(QStringLiteral("a"), 60, MacCPUProcess::kSystem), process(QStringLiteral("b"), 60, MacCPUProcess::kSystem)}));
    const QString longName(31, QLatin1Char('x'));
    EXPECT_FALSE(MacCPUProcess::dominantGroup({process(QStringLiteral("a"), 60, longName), process(QStringLiteral("b"), 60, longName)}));

    // Both processes are build tools, but the owner's own hint about test devices takes precedence
    // over the build hint.
    EXPECT_EQ(MacCPUProcess::dominantGroup({process(QStringLiteral("swift-frontend"), 60, QStringLiteral("Simulator")),
                                            process(QStringLiteral("clang"), 60, QStringLiteral("Simulator"))})
                  ->hint,
              QStringLiteral("Check for running test devices."));
    // A build tool without a project joins its owner's group, which then mixes tools and the app.
    const auto mixed = MacCPUProcess::dominantGroup({process(QStringLiteral("swift-frontend"), 60, xcode),
                                                     process(QStringLiteral("Xcode"), 50, xcode)});
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->name, xcode);
    EXPECT_EQ(mixed->hint, QStringLiteral("Click a row to inspect its source."));
    EXPECT_FALSE(MacCPUProcess::dominantGroup({}));
}

TEST(ProcessGroups, DescriptionsAndRunTimes)
{
    EXPECT_EQ(process(QStringLiteral("localsearch-3"), 1).detail(), QStringLiteral("File search indexing"));
    // Matching of known process names is case sensitive, and an unrecognised name is returned
    // unchanged as its own description.
    EXPECT_EQ(process(QStringLiteral("Localsearch-3"), 1).detail(), QStringLiteral("Localsearch-3"));
    EXPECT_EQ(process(QStringLiteral("mds"), 1).detail(), QStringLiteral("mds")) << "a macOS name";
    EXPECT_EQ(process(QStringLiteral("molvik-speech"), 1).detail(), QStringLiteral("Molvik"));
    const auto run = [](std::optional<double> elapsed) {
        MacCPUProcess p;
        p.elapsed = elapsed;
        return p.runTime();
    };
    // Seconds are cut off, not rounded, so 59.9 does not become a minute. From an hour up the
    // seconds are dropped: 7800 = 2 * 3600 + 10 * 60.
    EXPECT_EQ(run(59.9), QStringLiteral("59s"));
    EXPECT_EQ(run(185), QStringLiteral("3m 5s"));
    EXPECT_EQ(run(7800), QStringLiteral("2h 10m"));
    EXPECT_FALSE(run(-1));
    EXPECT_FALSE(run(std::nan("")));
    // A value too large for an integer must be rejected before conversion, because converting an
    // out-of-range double to an integer is undefined in C++.
    EXPECT_FALSE(run(1e30));
    EXPECT_FALSE(run(std::nullopt));
}
