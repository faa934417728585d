/*
 * Describes a CPU-heavy process in words a user can act on, and finds the group of processes that
 * together outweigh the busiest single one. The texts come from function-local tables that are
 * built on first use and looked up by exact process name, with a fallback for names they lack.
 * Compiler and owner checks run before those tables where they matter, so their order decides
 * which text wins.
 */
#include "health/MacCPUProcess.h"

#include "health/ProcessText.h"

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

// Returns a reference to one static list, which isBuildTool() relies on: it takes begin() and
// end() from two separate calls, and both iterators must belong to the same list.
const QStringList& MacCPUProcess::buildToolNames()
{
    static const QStringList names{
        QStringLiteral("swift-frontend"), QStringLiteral("swift-driver"),    QStringLiteral("swiftc"),
        QStringLiteral("swift"),          QStringLiteral("swift-build"),     QStringLiteral("swift-test"),
        QStringLiteral("swift-package"),  QStringLiteral("xcodebuild"),      QStringLiteral("XCBBuildService"),
        QStringLiteral("clang"),          QStringLiteral("clang++"),         QStringLiteral("ld"),
        QStringLiteral("rustc"),          QStringLiteral("ibtool"),          QStringLiteral("actool"),
    };
    return names;
}

bool MacCPUProcess::isBuildTool(const QString& name)
{
    static const QSet<QString> set(buildToolNames().begin(), buildToolNames().end());
    return set.contains(name);
}

// Expects the list sorted with the busiest process first, since the front entry is the one a group
// has to beat. The first pass adds up the groups by name, the second picks the largest that
// qualifies. The result is empty when the list is empty or no group qualifies.
std::optional<MacCPUProcess::Group> MacCPUProcess::dominantGroup(const std::vector<MacCPUProcess>& processes)
{
    if (processes.empty())
        return std::nullopt;
    struct Members {
        int count = 0;
        double sum = 0;
        bool allBuildTools = true;
        // The map iterates in name order, so the order of first appearance has to be stored to
        // settle ties.
        int order = 0;
    };
    // Keyed by name; equal sums go to the group met first.
    std::map<QString, Members> groups;
    int order = 0;
    for (const MacCPUProcess& p : processes) {
        QString key;
        // A build tool with a known project counts towards that project even if it also has an
        // owner; without a project it falls through to its owner. Processes that have no owner,
        // belong to macOS or have an owner name over 30 characters join no group.
        if (isBuildTool(p.name) && p.project)
            key = *p.project + QStringLiteral(" build");
        else if (p.owner && *p.owner != QLatin1String("macOS") && characters(*p.owner) <= 30)
            key = *p.owner;
        else
            continue;
        auto [it, fresh] = groups.try_emplace(key);
        if (fresh)
            it->second.order = order++;
        it->second.count += 1;
        it->second.sum += p.percent;
        // One member that is not a build tool turns this off for good, which changes the hint
        // below.
        it->second.allBuildTools = it->second.allBuildTools && isBuildTool(p.name);
    }
    const double busiest = processes.front().percent;
    const Members* best = nullptr;
    const QString* bestName = nullptr;
    for (const auto& [name, m] : groups) {
        // A group needs two members, a sum of at least 100 and more load than the busiest process
        // alone. With 80, 60 and 50 in one group, 190 beats 80 and qualifies; 90 and 40 next to a
        // lone 150 do not, as 130 stays below it. The limit of 36 leaves a project 30 characters
        // once " build" is added, the same as an owner gets.
        if (m.count < 2 || characters(name) > 36 || m.sum < 100 || !(m.sum > busiest))
            continue;
        if (!best || m.sum > best->sum || (m.sum == best->sum && m.order < best->order)) {
            // Pointers into the map stay valid because nothing is inserted or erased after the
            // first loop.
            best = &m;
            bestName = &name;
        }
    }
    if (!best)
        return std::nullopt;
    QString hint;
    // The simulator is tested first, so a simulator group made up only of build tools still gets
    // the device hint.
    if (*bestName == QLatin1String("Simulator"))
        hint = QStringLiteral("Check for running test devices.");
    else if (!best->allBuildTools)
        hint = QStringLiteral("Click a row to inspect its source.");
    else
        hint = QStringLiteral("Check again after the build.");
    return Group{*bestName, best->count, best->sum, hint};
}

QString MacCPUProcess::detail() const
{
    static const QHash<QString, QString> table = nameTable({
        {{"PerfPowerServices"}, QStringLiteral("Power and performance logs")},
        {{"callservicesd"}, QStringLiteral("Call management")},
        {{"launchservicesd"}, QStringLiteral("App registration and launches")},
        {{"WindowServer"}, QStringLiteral("Drawing windows and displays")},
        {{"kernel_task"}, QStringLiteral("System kernel")},
        {{"corespotlightd", "mds", "mds_stores", "mdworker_shared"}, QStringLiteral("Spotlight search and indexing")},
        {{"photoanalysisd", "photolibraryd"}, QStringLiteral("Photos library processing")},
        {{"backupd"}, QStringLiteral("Time Machine backups")},
        {{"bird", "cloudd"}, QStringLiteral("iCloud background work")},
        {{"coreaudiod"}, QStringLiteral("Computer audio processing")},
        {{"swift-frontend", "xcodebuild", "clang", "swift-driver"}, QStringLiteral("Building software")},
        {{"com.apple.WebKit.WebContent"}, QStringLiteral("Web page content")},
        {{"diagnosticd"}, QStringLiteral("Diagnostic logging")},
        {{"logd"}, QStringLiteral("System logs")},
        {{"powerd"}, QStringLiteral("Power management")},
        {{"Molvik", "molvik-speech"}, QStringLiteral("Molvik")},
    });
    // A name missing from the table is shown as it is, so the result is empty only if the name is.
    return table.value(name, name);
}

std::optional<QString> MacCPUProcess::runTime() const
{
    // Casting a double that does not fit into qint64 is undefined, so such values are turned away
    // first. The maximum rounds up to 2^63 as a double, which is why the test is >= and not >; it
    // catches infinity as well.
    if (!elapsed || std::isnan(*elapsed) || *elapsed < 0 ||
        *elapsed >= static_cast<double>(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    // Fractions are cut off, not rounded: 59.9 gives "59s".
    const qint64 s = static_cast<qint64>(*elapsed);
    if (s < 60)
        return QStringLiteral("%1s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    // From one hour on the seconds are dropped: 3725 gives "1h 2m", whereas 125 gives "2m 5s" in
    // the branch above.
    return QStringLiteral("%1h %2m").arg(s / 3600).arg(s % 3600 / 60);
}

// Empty for a process that isCompiler() rejects, so a caller can fall back to another title. A
// known project wins over the general wording.
std::optional<QString> MacCPUProcess::buildTitle() const
{
    if (!isCompiler())
        return std::nullopt;
    if (project)
        return QStringLiteral("Building ") + *project;
    return name.startsWith(QLatin1String("swift")) ? QStringLiteral("Swift build") : QStringLiteral("Building software");
}

QString MacCPUProcess::advice() const
{
    // The owner comes first: a compiler inside a simulator is the simulator's work.
    if (owner == QStringLiteral("Simulator"))
        return QStringLiteral("This process runs inside a device simulator. Check for active tests and shut down "
                              "unused simulator devices after your tests finish.");
    // Tested before the table, so a compiler gets the build advice whatever its name.
    if (isCompiler())
        return QStringLiteral("A compiler can use several cores at once. Check again after the build finishes. If it "
                              "keeps running, check the build queue in the app that launched it.");
    static const QHash<QString, QString> table = nameTable({
        {{"PerfPowerServices"}, QStringLiteral("This system service logs energy and performance data. If it stays busy "
                                               "while your apps are idle, save your work and restart when convenient.")},
        {{"callservicesd"}, QStringLiteral("This handles calling features. Check whether a call or call-related app is "
                                           "still active.")},
        {{"WindowServer"}, QStringLiteral("The system is drawing windows and displays. Pause screen sharing or animated "
                                          "content and watch for a drop.")},
        {{"launchservicesd"}, QStringLiteral("The system tracks apps and file associations. Repeated app launches and "
                                             "installations can keep this service busy.")},
        {{"mdworker_shared", "corespotlightd", "mds", "mds_stores"},
         QStringLiteral("Spotlight is indexing content. Activity often settles after large file changes finish.")},
        {{"Molvik", "molvik-speech"}, kMolvikAdvice},
    });
    return table.value(name, QStringLiteral("Compare the load with what you’re doing. Pause a demanding task in its "
                                            "app, then watch whether CPU use drops."));
}

// The compiler check comes first, and a name not in the table gets the generic stack symbol.
QString MacCPUProcess::symbol() const
{
    if (isCompiler())
        return QStringLiteral("hammer.fill");
    static const QHash<QString, QString> table = nameTable({
        {{"PerfPowerServices"}, QStringLiteral("bolt.fill")},
        {{"callservicesd"}, QStringLiteral("phone.fill")},
        {{"launchservicesd"}, QStringLiteral("square.grid.2x2.fill")},
        {{"photoanalysisd", "photolibraryd"}, QStringLiteral("photo.on.rectangle")},
        {{"backupd"}, QStringLiteral("clock.arrow.circlepath")},
        {{"bird", "cloudd"}, QStringLiteral("icloud.fill")},
        {{"WindowServer"}, QStringLiteral("macwindow.on.rectangle")},
        {{"mdworker_shared", "corespotlightd", "mds", "mds_stores"}, QStringLiteral("magnifyingglass")},
        {{"com.apple.WebKit.WebContent"}, QStringLiteral("globe")},
        {{"coreaudiod", "molvik-speech"}, QStringLiteral("waveform")},
    });
    return table.value(name, QStringLiteral("square.stack.3d.up.fill"));
}

// Names a process by its role within an app. Helper processes carry their app's name in front, so
// they are matched by ending: "Example Helper (GPU)" becomes "Graphics".
QString MacCPUProcess::componentTitle() const
{
    if (name.endsWith(QLatin1String("Helper (Renderer)")))
        return QStringLiteral("Window content");
    if (name.endsWith(QLatin1String("Helper (GPU)")))
        return QStringLiteral("Graphics");
    if (name.endsWith(QLatin1String(" Helper")))
        return QStringLiteral("App helper");
    static const QHash<QString, QString> table = nameTable({
        {{"swift-frontend", "swiftc"}, QStringLiteral("Swift compiler")},
        {{"swift-driver", "swift-build", "xcodebuild"}, QStringLiteral("Build tools")},
        {{"clang", "clang++"}, QStringLiteral("C and C++ compiler")},
        {{"ld"}, QStringLiteral("Linker")},
    });
    // Falls back in two steps: detail() tries its own table and then returns the bare name.
    return table.value(name, detail());
}

} // namespace molvik
