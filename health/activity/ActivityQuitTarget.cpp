/*
 * Traces a sampled process up through its parents to the application that owns it, and gives up
 * whenever a step does not hold. The walk in resolve reads processes through a lookup, which
 * inspector builds from the process table and a list of applications; the first process with an
 * app ends the walk, and appTarget then judges its id, name, install folder and the helpers passed
 * on the way. An application taken directly goes through the same rules by way of regularApp. A
 * refusal is an empty result without a reason.
 */
#include "health/activity/ActivityQuitTarget.h"

#include "health/activity/ProcessText.h"

#include <QDir>
#include <QGuiApplication>
#include <QSet>

#include <algorithm>

namespace molvik {

namespace {

// Counts the sampled process too, so at most five of its ancestors are looked at.
constexpr int kMostExamined = 6;

// Folders that hold the programs of many packages; an executable in one is
// an application of its own.
bool sharedFolder(const QString& folder)
{
    static const QSet<QString> names{QStringLiteral("bin"),   QStringLiteral("sbin"),  QStringLiteral("libexec"),
                                     QStringLiteral("games"), QStringLiteral("lib"),   QStringLiteral("lib32"),
                                     QStringLiteral("lib64"), QStringLiteral("libx32")};
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A folder with fewer than two parts, such as /opt, counts as shared, and "-linux-" catches
    // names like x86_64-linux-gnu.
    return parts.size() < 2 || names.contains(parts.last()) || parts.last().contains(QLatin1String("-linux-"));
}

bool within(const QString& path, const QString& bundle)
{
    // The added slash keeps /opt/foobar out of /opt/foo.
    return path == bundle || path.startsWith(bundle + QLatin1Char('/'));
}

bool installedPlace(const QString& bundle)
{
    const QString home = QDir::homePath();
    for (const QString& root : {QStringLiteral("/usr/"), QStringLiteral("/opt/"), QStringLiteral("/snap/"),
                                home + QStringLiteral("/.local/"), home + QStringLiteral("/Applications/")})
        if (bundle.startsWith(root))
            return true;
    return false;
}

bool refusedID(const QString& id)
{
    static const QSet<QString> refused{QStringLiteral("com.apple.finder"), QStringLiteral("ai.quenvarlin.molvik"),
                                       QStringLiteral("ai.quenvarlin.trelvack.mac")};
    const QString lower = id.toLower();
    if (refused.contains(lower))
        return true;
    const QString own = QGuiApplication::desktopFileName().toLower();
    return !own.isEmpty() && lower == own;
}

// The app rules, for the process that has an app and the executables of the
// helpers passed below it.
std::optional<ActivityQuitTarget> appTarget(const ActivityQuitTarget::Identity& source,
                                            const ActivityQuitTarget::Process& process,
                                            const std::vector<QString>& chain)
{
    // The caller must have checked that process.app is set.
    const ActivityQuitTarget::App& app = *process.app;
    if (app.id.isEmpty() || app.name.isEmpty() || hasControlOrBidi(app.name) || refusedID(app.id))
        return std::nullopt;
    if (app.bundle.isEmpty() || !installedPlace(app.bundle) || !within(process.executable, app.bundle))
        return std::nullopt;
    // The chain holds helpers only, so it is empty when the sampled process is the application
    // itself, and the test then passes. One helper outside the install folder refuses the whole
    // target.
    if (!std::all_of(chain.begin(), chain.end(), [&](const QString& path) { return within(path, app.bundle); }))
        return std::nullopt;
    return ActivityQuitTarget{source, process.identity, app.name, app.id};
}

} // namespace

// /opt/foo/foo gives the folder /opt/foo, while /usr/bin/foo gives itself, since bin is shared. A
// path with no slash, or only a leading one, is returned whole.
QString ActivityQuitTarget::bundleOf(const QString& executable)
{
    const qsizetype slash = executable.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return executable;
    const QString folder = executable.left(slash);
    return sharedFolder(folder) ? executable : folder;
}

std::optional<ActivityQuitTarget> ActivityQuitTarget::resolve(qint32 pid, qint32 parent, const QDateTime& sampledAt,
                                                              quint32 user, qint32 molvik, const Lookup& lookup)
{
    if (user == 0 || pid < 2 || pid == molvik || !lookup)
        return std::nullopt;
    std::optional<Process> current = lookup(pid);
    // A parent other than the sampled one means the pid may now belong to another process, or the
    // process was reparented, so it is refused.
    if (!current || current->identity.pid != pid || current->identity.parent != parent)
        return std::nullopt;
    const Identity source = current->identity;
    // Start times are seconds plus microseconds, so the sample is brought to seconds too: a start
    // of 1000 and 500000 is 1000.5 and fails against a sample at 1000.4.
    const double sampled = static_cast<double>(sampledAt.toMSecsSinceEpoch()) / 1000.0;
    QSet<qint32> visited;
    std::vector<QString> chain;
    for (int examined = 0; examined < kMostExamined; ++examined) {
        const Process& p = *current;
        if (p.identity.pid == molvik || visited.contains(p.identity.pid))
            return std::nullopt;
        visited.insert(p.identity.pid);
        if (p.user != user || p.identity.started == 0)
            return std::nullopt;
        // A process that started after the sample is a later one under a reused id.
        if (static_cast<double>(p.identity.started) + static_cast<double>(p.identity.micros) / 1e6 > sampled)
            return std::nullopt;
        // The nearest application decides: if the rules refuse it, the walk does not go on to a
        // higher one.
        if (p.app)
            return appTarget(source, p, chain);
        const qint32 up = p.identity.parent;
        if (up < 2 || up == molvik)
            return std::nullopt;
        std::optional<Process> next = lookup(up);
        if (!next || next->identity.pid != up)
            return std::nullopt;
        // p refers into current, so its executable must be stored before current is replaced.
        chain.push_back(p.executable);
        current = std::move(next);
    }
    return std::nullopt;
}

ActivityQuitTarget::Lookup ActivityQuitTarget::inspector(ProcessTable& processes, std::vector<DesktopApps::App> apps,
                                                         quint32 user)
{
    // The lookup owns its list of applications but holds only a reference to the table, which must
    // outlive it.
    return [&processes, apps = std::move(apps), user](qint32 pid) -> std::optional<Process> {
        if (pid < 0)
            return std::nullopt;
        const auto read = processes.process(pid);
        if (!read || read->identity.pid != pid || read->identity.parent < 0 || read->kernelThread)
            return std::nullopt;
        if (read->realUser != user || read->effectiveUser != user || read->savedUser != user)
            return std::nullopt;
        if (read->executable.isEmpty())
            return std::nullopt;
        Process process{read->identity, read->effectiveUser, QString::fromUtf8(read->executable), std::nullopt};
        const auto listed =
            std::find_if(apps.begin(), apps.end(), [pid](const DesktopApps::App& app) { return app.pid == pid; });
        if (listed != apps.end()) {
            // A listed application that lacks its names is not read at all.
            if (listed->id.isEmpty() || listed->name.isEmpty())
                return std::nullopt;
            process.app = App{listed->id, listed->name, bundleOf(process.executable)};
        }
        return process;
    };
}

std::optional<ActivityQuitTarget> ActivityQuitTarget::regularApp(const DesktopApps::App& app,
                                                                 ProcessTable& processes, const QDateTime& now,
                                                                 quint32 user, qint32 molvik)
{
    if (app.pid <= 1 || app.pid == molvik)
        return std::nullopt;
    const Lookup inspect = inspector(processes, {app}, user);
    const std::optional<Process> process = inspect(app.pid);
    if (!process || !process->app || process->app->id != app.id)
        return std::nullopt;
    // Answers from the one process just read, so resolve judges that same reading and cannot climb
    // to a parent.
    const Lookup only = [process](qint32 pid) -> std::optional<Process> {
        return pid == process->identity.pid ? process : std::nullopt;
    };
    return resolve(app.pid, process->identity.parent, now, user, molvik, only);
}

} // namespace molvik
