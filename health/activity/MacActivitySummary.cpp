/*
 * Turns one CPU reading, the heat level and the recent load points into the text and ranked rows
 * of the Activity page. The constructor groups the processes with Work::ranked, asks trendOf for a
 * sustained or eased load, and then lets the first matching case fill the text and return, so the
 * order of the cases is their priority. Two scales meet here: process percentages count one core
 * as 100, while the reading's total and the history describe the whole machine. Process figures
 * therefore pass through capacityText, which divides by the core count, before they are shown.
 */
#include "health/activity/MacActivitySummary.h"

#include "health/activity/ProcessNames.h"
#include "health/activity/ProcessText.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <map>
#include <variant>

namespace molvik {

namespace {

const QString kPauseTask = QStringLiteral("Pause a task you can leave until later and see if total CPU use drops.");

// Rounds before the cast, because the cast alone would cut 59.6 down to 59 instead of giving "60".
QString whole(double value)
{
    return QString::number(static_cast<qint64>(std::round(value)));
}

const QHash<QString, QString>& serviceTitles()
{
    static const QHash<QString, QString> table = nameTable({
        {names::display, QStringLiteral("Drawing windows")},
        {names::indexers, QStringLiteral("Updating file search")},
        {names::updates, QStringLiteral("Installing updates")},
        {names::sandboxes, QStringLiteral("Managing app packages")},
        {names::thumbnails, QStringLiteral("Making thumbnails")},
    });
    return table;
}

// A pattern in the recent history: a load held at 60 % or more for whole
// minutes, or a load that has just eased from such a peak.
struct Sustained {
    // Rounded down and at least 1, since trendOf reports a shorter run as no trend.
    qint64 minutes;
};
struct Eased {
    // Kept as a whole point, so the summary can name what led at that moment as well as give its
    // figure.
    MacLoadPoint peak;
};
using Trend = std::variant<std::monostate, Sustained, Eased>;

// The current total and the newest point must agree before a trend is reported. An empty history
// or a missing total gives the monostate, and so does a total between the two ranges, such as 50.
Trend trendOf(const std::vector<MacLoadPoint>& history, std::optional<double> current)
{
    if (history.empty() || !current)
        return {};
    const MacLoadPoint& last = history.back();
    if (*current >= 60 && last.cpu >= 60) {
        QDateTime start = last.time;
        // Walks back from the newest point and moves start for as long as the earlier point is at
        // 60 or more and at most 22 seconds older than its successor. A longer gap leaves the load
        // in between unknown and a negative one means the times are out of order, so both end the
        // run.
        for (auto it = history.rbegin() + 1; it != history.rend(); ++it) {
            const double before = secondsBetween(it->time, start);
            if (it->cpu < 60 || before > 22 || before < 0)
                break;
            start = it->time;
        }
        // The cast truncates: a run of 150 seconds counts as 2 minutes, and one of 59 seconds as
        // 0, which is no trend.
        const auto minutes = static_cast<qint64>(secondsBetween(start, last.time) / 60);
        if (minutes < 1)
            return {};
        return Sustained{minutes};
    }
    // The two newest points must both be low, so one low sample after a peak is not enough.
    if (*current <= 35 && last.cpu <= 35 && history.size() >= 2 && history[history.size() - 2].cpu <= 35) {
        const auto peak = MacLoadPoint::peak(history);
        if (!peak || peak->cpu < 60 || secondsBetween(peak->time, last.time) > 120)
            return {};
        // Follows the points back towards the peak. A gap above 22 seconds on the way cancels the
        // result, as the fall was then not observed throughout; points older than the peak don't
        // matter.
        QDateTime cursor = last.time;
        for (auto it = history.rbegin() + 1; it != history.rend(); ++it) {
            const double before = secondsBetween(it->time, cursor);
            if (before < 0 || before > 22)
                return {};
            cursor = it->time;
            if (cursor == peak->time)
                return Eased{*peak};
        }
        return Eased{*peak};
    }
    return {};
}

} // namespace

// On 8 cores, 100 gives "12.5%" and 96 gives "12%". The check comes first, so a core count below 1
// never reaches the division and a figure that is negative or not finite becomes a dash.
QString MacActivitySummary::capacityText(double percent, int cores)
{
    if (!std::isfinite(percent) || percent < 0 || cores < 1)
        return QStringLiteral("—");
    // Summed process figures can exceed the machine's capacity: 840 on 8 cores would be 105 and is
    // shown as 100%.
    const double share = std::min(percent / cores, 100.0);
    // A share such as 0.04 would round to 0 and look idle. An exact 0 still shows as "0%".
    if (share > 0 && share < 0.1)
        return QStringLiteral("<0.1%");
    const double rounded = std::round(share * 10) / 10;
    const QLocale locale;
    // The digit is chosen from the rounded value, so 12.04 becomes "12%" and not "12.0%".
    const int digits = rounded == std::floor(rounded) ? 0 : 1;
    return locale.toString(rounded, 'f', digits) + QLatin1Char('%');
}

// --- Works ---

std::vector<MacActivitySummary::Work> MacActivitySummary::Work::ranked(const std::vector<MacCPUProcess>& processes)
{
    // Sorting first decides the leads: the process that opens a group is its busiest one. The
    // stable sort keeps equal processes in their input order.
    std::vector<MacCPUProcess> sorted = processes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MacCPUProcess& a, const MacCPUProcess& b) { return a.percent > b.percent; });
    // Build: project and owner; app: owner and owning process id; standalone: position.
    using Origin = std::tuple<int, QString, std::optional<QString>, std::optional<qint32>, std::size_t>;
    // Holds positions in works, which are valid only until the final sort reorders it.
    std::map<Origin, std::size_t> index;
    std::vector<Work> works;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const MacCPUProcess& p = sorted[i];
        const bool tool = MacCPUProcess::isBuildTool(p.name);
        // The loop position makes the key unique for system processes, ownerless ones and build
        // tools without a project, so each stands alone. App processes join only if both the owner
        // and the quit target's pid match, which keeps two running copies of an app apart.
        Origin origin;
        if (tool && p.project)
            origin = {0, *p.project, p.owner, std::nullopt, 0};
        else if (tool || !p.owner || *p.owner == MacCPUProcess::kSystem)
            origin = {2, QString(), std::nullopt, std::nullopt, i};
        else
            origin = {1, *p.owner, std::nullopt,
                      p.quitTarget ? std::optional(p.quitTarget->application.pid) : std::nullopt, 0};
        if (const auto it = index.find(origin); it != index.end()) {
            works[it->second].members.push_back(p);
            continue;
        }
        index.emplace(origin, works.size());
        // The lead is also the first member, so members is never empty here and total() counts the
        // lead.
        works.push_back(Work{p, {p}});
    }
    // A group's sum can overtake a heavier single process: 30 and 25 in one app make 55 and move
    // ahead of a lone 40.
    std::stable_sort(works.begin(), works.end(), [](const Work& a, const Work& b) { return a.total() > b.total(); });
    return works;
}

double MacActivitySummary::Work::total() const
{
    double sum = 0;
    for (const MacCPUProcess& m : members)
        sum += m.percent;
    return sum;
}

// The system owner is passed over so that its services get their own titles instead of all sharing
// one name.
QString MacActivitySummary::Work::title() const
{
    if (const auto build = lead.buildTitle())
        return *build;
    if (lead.owner && *lead.owner != MacCPUProcess::kSystem)
        return displayText(*lead.owner);
    if (const auto it = serviceTitles().constFind(lead.name); it != serviceTitles().constEnd())
        return *it;
    return lead.detail();
}

// Builds come first because they show their owner even for a single task. For the rest, two or
// more members settle the text, so the later cases deal with one process.
QString MacActivitySummary::Work::subtitle() const
{
    const auto count = static_cast<qsizetype>(members.size());
    if (MacCPUProcess::isBuildTool(lead.name)) {
        QString text = displayText(lead.owner.value_or(QStringLiteral("Build tools")));
        if (count >= 2)
            text += QStringLiteral(" · %1 tasks").arg(count);
        return text;
    }
    if (count >= 2)
        return QStringLiteral("%1 tasks combined").arg(count);
    if (lead.owner == MacCPUProcess::kSystem)
        return QStringLiteral("System");
    const QString name = title();
    // With the title "Notes", a process called "Notes Helper (GPU)" becomes "App helper". A
    // process named exactly like its title goes on to the running time instead.
    if (lead.owner && lead.name != name)
        return lead.name.startsWith(name + QStringLiteral(" Helper")) ? QStringLiteral("App helper") : lead.detail();
    if (const auto run = lead.runTime())
        return QStringLiteral("Running for ") + *run;
    return QStringLiteral("View details");
}

QString MacActivitySummary::Work::headline() const
{
    const QString name = title();
    if (MacCPUProcess::isBuildTool(lead.name))
        return lead.project && characters(name) <= 25 ? name : QStringLiteral("Building software");
    if (lead.owner == QStringLiteral("Simulator"))
        return QStringLiteral("Simulator is busy");
    static const QHash<QString, QString> system = nameTable({
        {names::display, QStringLiteral("The system is drawing windows")},
        {names::updates, QStringLiteral("The system is installing updates")},
        {names::indexers, QStringLiteral("The desktop is indexing files")},
    });
    if (const auto it = system.constFind(lead.name); it != system.constEnd())
        return *it;
    if (lead.kernelThread)
        return QStringLiteral("The kernel is busy");
    // The suffix adds 8 characters, so this line stays within 26. Titles of 19 to 25 characters
    // stand alone, and longer ones give way to a general sentence.
    if (characters(name) <= 18)
        return name + QStringLiteral(" is busy");
    if (characters(name) <= 25)
        return name;
    return QStringLiteral("One activity stands out");
}

// Goes from the specific to the general. The table is read before the kernel thread check, so a
// kernel thread listed there gets the table's advice.
QString MacActivitySummary::Work::action() const
{
    static const QHash<QString, QString> table = nameTable({
        {names::logs, QStringLiteral("If this stays busy while your computer is idle, save your work and restart when convenient.")},
        {names::power, QStringLiteral("If this stays busy while your computer is idle, save your work and restart when convenient.")},
        {names::crashes, QStringLiteral("If this stays busy while your computer is idle, save your work and restart when convenient.")},
        {names::display, QStringLiteral("Pause screen sharing or video, then watch for a drop in CPU use.")},
        {names::updates, QStringLiteral("Let updates and installations finish. If this stays busy while idle, save your work and restart.")},
        {names::indexers, QStringLiteral("Let the file indexer finish updating its search index, especially after moving lots of files.")},
        {names::sandboxes, QStringLiteral("Give this background work time to finish, then check again.")},
        {names::thumbnails, QStringLiteral("Give this background work time to finish, then check again.")},
    });
    if (lead.owner == QStringLiteral("Simulator"))
        return QStringLiteral("Once testing is done, shut down any simulated devices you’re no longer using.");
    if (MacCPUProcess::isBuildTool(lead.name))
        return QStringLiteral("Let the build finish, then check again. If it stays busy, check for queued builds.");
    if (const auto it = table.constFind(lead.name); it != table.constEnd())
        return *it;
    if (lead.kernelThread)
        return QStringLiteral("Give this background work time to finish, then check again.");
    if (lead.name == QLatin1String("molvik") || lead.name == QLatin1String("molvik-speech"))
        return lead.advice();
    return QStringLiteral("Pause a demanding task in the app, then watch for a drop in CPU use.");
}

// --- Summary ---

MacActivitySummary::MacActivitySummary(MacHeat heat, const std::optional<MacCPUReading>& reading, int cores,
                                       const std::vector<MacLoadPoint>& history)
{
    // Filled before a case is chosen, so the rows are there whichever text wins. The pointer top
    // refers into this vector, which must not change while the constructor runs.
    rows = Work::ranked(reading ? reading->processes : std::vector<MacCPUProcess>{});
    const Work* top = rows.empty() ? nullptr : &rows.front();
    const auto cap = [cores](const Work& w) { return capacityText(w.total(), cores); };
    const auto nameOf = [](const Work& w) {
        const QString t = w.title();
        return characters(t) <= 25 ? t : QStringLiteral("The top activity");
    };
    // This is 8% of the machine on the one-core scale, capped so that a single task near a full
    // core still counts on large machines: 32 with 4 cores, but 75 rather than 128 with 16.
    const double threshold = std::min(8.0 * cores, 75.0);
    const Work* busyWork = top && top->total() >= threshold ? top : nullptr;
    const std::optional<double> total = reading ? reading->total : std::nullopt;
    const Trend trend = trendOf(history, total);

    if (heat == MacHeat::high || heat == MacHeat::critical) {
        headline = QStringLiteral("Pause demanding work");
        // The bar here is half of one core, whatever the core count, and not the busy threshold
        // above.
        message = top && top->total() >= 50
                      ? nameOf(*top) + QStringLiteral(" leads recent activity at about ") + cap(*top) +
                            QStringLiteral(" of your computer’s CPU.")
                      : QStringLiteral("Heat can build up even when CPU use is low. Graphics work and charging can "
                                       "also add heat.");
        action = QStringLiteral("Keep the vents clear on a hard, flat surface. Let your computer cool down before you "
                                "resume.");
        return;
    }
    if (total && std::holds_alternative<Eased>(trend)) {
        const MacLoadPoint& peak = std::get<Eased>(trend).peak;
        headline = QStringLiteral("CPU use has eased");
        message = QStringLiteral("CPU use fell from ") + whole(peak.cpu) + QStringLiteral("% to ") + whole(*total) +
                  QStringLiteral("%.");
        std::optional<QString> leader;
        // A group name is preferred. A lone leader is wrapped in a one-member Work so that it
        // follows the same title() rules as the rows.
        if (peak.group)
            leader = displayText(peak.group->name);
        else if (peak.leader)
            leader = Work{*peak.leader, {*peak.leader}}.title();
        if (leader && characters(*leader) <= 32)
            message += QLatin1Char(' ') + *leader + QStringLiteral(" led at the peak.");
        action = QStringLiteral("Fans can keep running after a spike. Click Peak to review that moment.");
        return;
    }
    if (total && std::holds_alternative<Sustained>(trend)) {
        const qint64 n = std::get<Sustained>(trend).minutes;
        headline = QStringLiteral("Sustained CPU use");
        message = QStringLiteral("CPU use has held at 60% or higher for at least ") +
                  (n == 1 ? QStringLiteral("a minute") : QString::number(n) + QStringLiteral(" minutes")) +
                  QLatin1Char('.');
        if (busyWork)
            message += QLatin1Char(' ') + nameOf(*busyWork) + QStringLiteral(" leads now at ") + cap(*busyWork) +
                       QLatin1Char('.');
        action = busyWork ? busyWork->action() : kPauseTask;
        return;
    }
    // Must precede the check for empty rows, since rows is empty here too and waiting would be
    // reported as a failure. The action stays empty, which makes the view hide its advice line.
    if (!reading) {
        headline = QStringLiteral("Checking your computer…");
        message = QStringLiteral("Looking for the apps and system tasks using the most CPU.");
        return;
    }
    if (rows.empty()) {
        headline = QStringLiteral("Task details unavailable");
        message = QStringLiteral("Molvik couldn’t read the list of running tasks.");
        action = QStringLiteral("Open the system monitor below to see which apps are busy.");
        return;
    }
    if (busyWork) {
        const Work& w = *busyWork;
        headline = w.headline();
        action = w.action();
        const MacCPUProcess& only = w.lead;
        // Both sides are shares of the machine. On 8 cores a group at 160 is 20%; with a total of
        // 15, 15.5 is below 20, so the message explains the mismatch rather than leaving two
        // figures that seem to contradict each other.
        if (total && *total + 0.5 < w.total() / std::max(cores, 1)) {
            message = QStringLiteral("This activity recently used about ") + cap(w) +
                      QStringLiteral(" of your computer’s CPU. Total CPU covers a shorter period and can be lower.");
        } else if (w.members.size() == 1 && only.lifetimeCPU && std::isfinite(*only.lifetimeCPU) &&
                   *only.lifetimeCPU >= 0 && only.elapsed && *only.elapsed >= 300 && only.runTime()) {
            // Used only with a finite lifetime figure that isn't negative and an elapsed value of
            // at least 300, so a task that has barely started gets no average.
            message = QStringLiteral("This task uses about ") + cap(w) + QStringLiteral(" of your computer’s CPU. It averaged ") +
                      capacityText(*only.lifetimeCPU, cores) + QStringLiteral(" over ") + *only.runTime() +
                      QStringLiteral(". Sustained use can add heat.");
        } else if (w.members.size() == 1) {
            message = QStringLiteral("This is the busiest task, using about ") + cap(w) +
                      QStringLiteral(" of your computer’s CPU. Sustained use can add heat.");
        } else {
            message = QStringLiteral("Together, these %1 tasks use about ").arg(w.members.size()) + cap(w) +
                      QStringLiteral(" of your computer’s CPU. Sustained use can add heat.");
        }
        return;
    }
    // No group reached the threshold at this point, which is why a high total is described as
    // spread out.
    if (total && *total >= 60) {
        headline = QStringLiteral("Several tasks are busy");
        message = QStringLiteral("Your computer is using ") + whole(*total) +
                  QStringLiteral("% of its CPU. The work is spread across several tasks.");
        action = kPauseTask;
        return;
    }
    if (heat == MacHeat::warm) {
        headline = QStringLiteral("No clear CPU cause");
        message = QStringLiteral("No single task stands out. Charging, graphics work or recent activity can also warm "
                                 "up your computer.");
        action = QStringLiteral("Keep the vents clear and check again in a few minutes.");
        return;
    }
    // Also reached when the processes were read but the total is missing.
    headline = QStringLiteral("No heavy task stands out");
    message = QStringLiteral("The busiest tasks are using relatively little CPU. Fans can keep running after a job "
                             "finishes.");
    action = QStringLiteral("If your computer feels hot, watch the graph for spikes. Click a peak to see what was busy.");
}

} // namespace molvik
