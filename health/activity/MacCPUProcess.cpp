/*
 * Supplies the wording and symbol shown for a sampled process, and finds the set of related
 * processes that outweighs the busiest single one. The text methods share one pattern: special
 * cases such as kernel threads or build tools are settled first, then a table looks the exact name
 * up, then a fallback answers. Those tables are static and built on first use, so later calls cost
 * one hash lookup. dominantGroup works on a whole list instead and needs it sorted busiest first,
 * the order MacCPUSampler::topProcesses returns.
 */
#include "health/activity/MacCPUProcess.h"

#include "health/activity/ProcessNames.h"
#include "health/activity/ProcessText.h"

#include <QHash>
#include <QSet>

#include <cmath>
#include <limits>
#include <map>

namespace molvik {

namespace {

const QString kMolvikAdvice =
    QStringLiteral("Check whether Molvik is recording, processing speech, scanning files or exporting a video.");

} // namespace

const QStringList& MacCPUProcess::buildToolNames()
{
    // Built once and handed out by reference. The appended rustc makes it count as a build tool
    // for grouping, titles and advice whether or not the shared list has it.
    static const QStringList names = [] {
        QStringList list;
        for (const char* name : names::buildTools)
            list << QString::fromLatin1(name);
        return list << QStringLiteral("rustc");
    }();
    return names;
}

bool MacCPUProcess::isBuildTool(const QString& name)
{
    // Both calls return the same static list, so the two iterators form a valid range. Returning
    // the list by value would pair iterators of two different temporaries.
    static const QSet<QString> set(buildToolNames().begin(), buildToolNames().end());
    return set.contains(name);
}

// Sums the load per project or owner and returns the heaviest qualifying group. With processes at
// 90, 60 and 50 percent, the last two owned by one app, that app's 110 beats both the floor of 100
// and the single 90, so it is returned with a count of 2.
std::optional<MacCPUProcess::Group> MacCPUProcess::dominantGroup(const std::vector<MacCPUProcess>& processes)
{
    if (processes.empty())
        return std::nullopt;
    struct Members {
        int count = 0;
        double sum = 0;
        bool allBuildTools = true;
        int order = 0;
    };
    // Keyed by name; equal sums go to the group met first.
    std::map<QString, Members> groups;
    int order = 0;
    for (const MacCPUProcess& p : processes) {
        // A build tool with a known project counts toward that project even if an app owns it.
        // Others group by owner, except the system's own work and owners longer than 30
        // characters; what fits neither joins no group.
        QString key;
        if (isBuildTool(p.name) && p.project)
            key = *p.project + QStringLiteral(" build");
        else if (p.owner && *p.owner != kSystem && characters(*p.owner) <= 30)
            key = *p.owner;
        else
            continue;
        auto [it, fresh] = groups.try_emplace(key);
        // The map iterates by name, so the order of first appearance has to be stored to settle
        // equal sums later.
        if (fresh)
            it->second.order = order++;
        it->second.count += 1;
        it->second.sum += p.percent;
        it->second.allBuildTools = it->second.allBuildTools && isBuildTool(p.name);
    }
    // Right only while the list is sorted busiest first; with another order the comparison below
    // would use the wrong process.
    const double busiest = processes.front().percent;
    const Members* best = nullptr;
    const QString* bestName = nullptr;
    for (const auto& [name, m] : groups) {
        // A group needs two members, a full core in total and strictly more than the busiest
        // process. The limit of 36 fits a 30-character project plus the six characters of "
        // build".
        if (m.count < 2 || characters(name) > 36 || m.sum < 100 || !(m.sum > busiest))
            continue;
        if (!best || m.sum > best->sum || (m.sum == best->sum && m.order < best->order)) {
            best = &m;
            bestName = &name;
        }
    }
    if (!best)
        return std::nullopt;
    // Simulator is tested first, so its hint wins even when all its members are build tools.
    QString hint;
    if (*bestName == QLatin1String("Simulator"))
        hint = QStringLiteral("Check for running test devices.");
    else if (!best->allBuildTools)
        hint = QStringLiteral("Click a row to inspect its source.");
    else
        hint = QStringLiteral("Check again after the build.");
    return Group{displayText(*bestName), best->count, best->sum, hint};
}

// A kernel thread is answered before the table, so its name can't pick a program's description. An
// unlisted name is returned as display text.
QString MacCPUProcess::detail() const
{
    if (kernelThread)
        return QStringLiteral("Linux kernel");
    static const QHash<QString, QString> table = nameTable({
        {names::display, QStringLiteral("Drawing windows and displays")},
        {names::sound, QStringLiteral("Computer audio processing")},
        {names::indexers, QStringLiteral("File search indexing")},
        {names::logs, QStringLiteral("System logs")},
        {names::updates, QStringLiteral("Software updates")},
        {names::sandboxes, QStringLiteral("Snap and Flatpak apps")},
        {names::thumbnails, QStringLiteral("Making thumbnails")},
        {names::crashes, QStringLiteral("Crash reports")},
        {names::power, QStringLiteral("Power management")},
        {names::messages, QStringLiteral("Messages between programs")},
        {names::webContent, QStringLiteral("Web page content")},
        {names::webNetwork, QStringLiteral("Network access")},
        {names::compilers, QStringLiteral("Building software")},
        {names::molvik, QStringLiteral("Molvik")},
    });
    return table.value(name, displayText(name));
}

std::optional<QString> MacCPUProcess::runTime() const
{
    // Filters whatever can't be cast to qint64. The largest qint64 rounds up to 2^63 as a double,
    // hence ">=" and not ">".
    if (!elapsed || std::isnan(*elapsed) || *elapsed < 0 ||
        *elapsed >= static_cast<double>(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    // The cast drops the fraction, so 59.9 gives "59s".
    const qint64 s = static_cast<qint64>(*elapsed);
    if (s < 60)
        return QStringLiteral("%1s").arg(s);
    // 185 seconds give 185 / 60 = 3 and 185 % 60 = 5, so "3m 5s".
    if (s < 3600)
        return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    // Seconds are dropped from an hour on: 7800 gives 2 hours and 600 / 60 = 10 minutes. Hours
    // don't roll over into days, so 90000 reads "25h 0m".
    return QStringLiteral("%1h %2m").arg(s / 3600).arg(s % 3600 / 60);
}

std::optional<QString> MacCPUProcess::buildTitle() const
{
    if (!isCompiler())
        return std::nullopt;
    // A known project wins over the language; the "swift" prefix matters only without one.
    if (project)
        return QStringLiteral("Building ") + displayText(*project);
    return name.startsWith(QLatin1String("swift")) ? QStringLiteral("Swift build") : QStringLiteral("Building software");
}

QString MacCPUProcess::advice() const
{
    // The owner comes first: a compiler inside a simulator is the simulator's work.
    if (owner == QStringLiteral("Simulator"))
        return QStringLiteral("This process runs inside a device simulator. Check for active tests and shut down "
                              "unused simulator devices after your tests finish.");
    if (isCompiler())
        return QStringLiteral("A compiler can use several cores at once. Check again after the build finishes. If it "
                              "keeps running, check the build queue in the app that launched it.");
    if (kernelThread)
        return QStringLiteral("This is the kernel’s own work, often for disks, network or memory. If it stays busy "
                              "while your apps are idle, save your work and restart when convenient.");
    static const QHash<QString, QString> table = nameTable({
        {names::logs, QStringLiteral("This system service keeps the system’s logs. If it stays busy while your apps are "
                                     "idle, save your work and restart when convenient.")},
        {names::display, QStringLiteral("The system is drawing windows and displays. Pause screen sharing or animated "
                                        "content and watch for a drop.")},
        {names::updates, QStringLiteral("The system is installing software or updates. Repeated installations can keep "
                                        "this service busy.")},
        {names::indexers,
         QStringLiteral("The desktop is indexing files for search. Activity often settles after large file changes "
                        "finish.")},
        {names::molvik, kMolvikAdvice},
    });
    return table.value(name, QStringLiteral("Compare the load with what you’re doing. Pause a demanding task in its "
                                            "app, then watch whether CPU use drops."));
}

QString MacCPUProcess::symbol() const
{
    // Build tools and kernel threads get their symbol here, before the table is asked.
    if (isCompiler())
        return QStringLiteral("hammer.fill");
    if (kernelThread)
        return QStringLiteral("gearshape");
    static const QHash<QString, QString> table = nameTable({
        {names::power, QStringLiteral("bolt.fill")},
        {names::updates, QStringLiteral("arrow.down.circle")},
        {names::sandboxes, QStringLiteral("square.grid.2x2.fill")},
        {names::thumbnails, QStringLiteral("photo.on.rectangle")},
        {names::display, QStringLiteral("macwindow.on.rectangle")},
        {names::indexers, QStringLiteral("magnifyingglass")},
        {names::webContent, QStringLiteral("globe")},
        {names::sound, QStringLiteral("waveform")},
        {{"molvik-speech"}, QStringLiteral("waveform")},
    });
    return table.value(name, QStringLiteral("square.stack.3d.up.fill"));
}

QString MacCPUProcess::componentTitle() const
{
    if (name.endsWith(QLatin1String("Helper (Renderer)")))
        return QStringLiteral("Window content");
    if (name.endsWith(QLatin1String("Helper (GPU)")))
        return QStringLiteral("Graphics");
    // The leading space keeps a process named just "Helper" out of this case.
    if (name.endsWith(QLatin1String(" Helper")))
        return QStringLiteral("App helper");
    // Finer than detail(): it tells compiler, linker and assembler apart. Names it lacks fall back
    // to detail().
    static const QHash<QString, QString> table = nameTable({
        {{"swift-frontend", "swiftc"}, QStringLiteral("Swift compiler")},
        {{"swift-driver", "swift-build"}, QStringLiteral("Build tools")},
        {{"clang", "clang++", "cc1", "cc1plus", "gcc", "g++"}, QStringLiteral("C and C++ compiler")},
        {{"rustc"}, QStringLiteral("Rust compiler")},
        {{"ld", "ld.lld", "ld.gold", "mold", "collect2"}, QStringLiteral("Linker")},
        {{"as"}, QStringLiteral("Assembler")},
    });
    return table.value(name, detail());
}

} // namespace molvik
