/*
 * Computes the machine's busy share from tick counters and turns a process listing into the five
 * busiest processes with owner, project and lifetime load. sample() keeps the last reading in
 * previous, so a share needs two successful readings in a row. topProcesses first reads the whole
 * listing into a table and a running top five, then climbs from each of the five through its
 * parents in that table. Because of this order, an ancestor can name the owner even if it is idle
 * or listed later. Facts about the live system come through Lookups, whose functions may each be
 * left unset.
 */
#include "health/activity/MacCPUSampler.h"

#include "health/activity/ProcessNames.h"
#include "health/activity/ProcessText.h"

#include <QHash>
#include <QLocale>

#include <cmath>

namespace molvik {

namespace {

constexpr int kTop = 5;
// Most processes looked at in one climb, the starting one included.
constexpr int kWalk = 16;

struct Entry {
    qint32 pid = 0;
    qint32 parent = 0;
    QString name;
    double percent = 0;
    // This and age are views into the listing's text, so an Entry must not outlive it; the name is
    // a copy of its own.
    QStringView cpu;
    QStringView age;
};

bool lineBreak(QChar c)
{
    // Besides newline and carriage return, the vertical tab, form feed and the Unicode next-line,
    // line and paragraph separators end a line.
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

std::optional<qint32> nonNegative(QStringView field)
{
    bool ok = false;
    // Fails on text that isn't a number and on one too large for an int, so neither can pass as a
    // process id.
    const int value = field.toInt(&ok, 10);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// Takes ASCII digits alone, without sign or spaces, and leaves value untouched on failure.
bool unsignedDecimal(QStringView text, quint64& value)
{
    if (text.isEmpty())
        return false;
    quint64 v = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + static_cast<quint64>(c.unicode() - u'0');
    }
    value = v;
    return true;
}

// Splits a line into six fields: five words, then the rest after the one
// whitespace character that ends the fifth.
bool sixFields(QStringView line, QStringView (&fields)[6])
{
    qsizetype i = 0;
    const qsizetype n = line.size();
    for (int f = 0; f < 5; ++f) {
        while (i < n && line[i].isSpace())
            ++i;
        const qsizetype start = i;
        while (i < n && !line[i].isSpace())
            ++i;
        if (i == start)
            return false;
        fields[f] = line.mid(start, i - start);
    }
    // The line ended with the fifth word, so it has no name.
    if (i >= n)
        return false;
    // Skips one separator and keeps the rest whole, so a name with spaces such as "my app" stays
    // in one piece. Extra padding is trimmed by the caller.
    fields[5] = line.mid(i + 1);
    return true;
}

QStringView trimSpacesAndTabs(QStringView text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t'))
        ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t'))
        --e;
    return text.mid(b, e - b);
}

// A kernel thread's name may hold "/" ("kworker/0:1"); a program's may not.
bool acceptableName(QStringView name, bool kernelThread = false)
{
    // The kernel thread exception covers "/" alone; a backslash or " --" rules out any name.
    return !name.isEmpty() && (kernelThread || !name.contains(u'/')) && !name.contains(u'\\') &&
           !name.contains(u" --");
}

const QSet<QString>& serviceParents()
{
    static const QSet<QString> names = nameSet({names::serviceParents});
    return names;
}

} // namespace

const QSet<QString>& MacCPUSampler::systemServices()
{
    static const QSet<QString> names = nameSet({names::display, names::sound, names::indexers, names::logs,
                                                names::updates, names::sandboxes, names::thumbnails, names::crashes,
                                                names::power, names::messages});
    return names;
}

const QSet<QString>& MacCPUSampler::buildTools()
{
    static const QSet<QString> names = nameSet({names::buildTools});
    return names;
}

std::optional<MacCPUSampler::Ticks> MacCPUSampler::hostTicks(ProcessTable& table)
{
    const auto times = table.cpuTimes();
    if (!times)
        return std::nullopt;
    // Kept as wrapping 32-bit counts; differences stay right across a wrap.
    return Ticks{static_cast<quint32>(times->user), static_cast<quint32>(times->system),
                 static_cast<quint32>(times->idle), static_cast<quint32>(times->nice)};
}

std::optional<double> MacCPUSampler::busy(const Ticks& now, const Ticks& before)
{
    // Each difference is taken in 32 bits and then widened: from 4294967290 to 4 is 10 ticks, not
    // a huge negative number. Summing in 64 bits keeps the total from wrapping.
    const quint64 used = quint64(quint32(now.user - before.user)) + quint64(quint32(now.system - before.system)) +
                         quint64(quint32(now.nice - before.nice));
    const quint64 total = used + quint64(quint32(now.idle - before.idle));
    // No tick passed between the readings, so there is no share to give, and a division by zero is
    // avoided.
    if (total == 0)
        return std::nullopt;
    // With 40 ticks used and 60 idle this is 4000 / 100 = 40 percent of the whole machine, unlike
    // a process's percentage, which is of one core.
    return static_cast<double>(used * 100) / static_cast<double>(total);
}

std::optional<double> MacCPUSampler::sample(const std::optional<Ticks>& reading)
{
    if (!reading) {
        // Forgetting the old reading means the next share never spans a gap; the reading after a
        // failure serves as a new baseline and gives no result.
        previous.reset();
        return std::nullopt;
    }
    std::optional<double> result;
    if (previous)
        result = busy(*reading, *previous);
    previous = reading;
    return result;
}

// Accepts an optional day count before "-", optional hours, then minutes and seconds. "3-04:05:06"
// gives 259200 + 14400 + 300 + 6 = 273906.
std::optional<double> MacCPUSampler::duration(QStringView text)
{
    const QList<QStringView> dayParts = text.split(u'-');
    if (dayParts.size() > 2)
        return std::nullopt;
    quint64 days = 0;
    if (dayParts.size() == 2 && !unsignedDecimal(dayParts[0], days))
        return std::nullopt;
    const QList<QStringView> parts = dayParts.last().split(u':');
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    quint64 hours = 0;
    if (parts.size() == 3 && !unsignedDecimal(parts[0], hours))
        return std::nullopt;
    quint64 minutes = 0;
    // Minutes have no upper limit, so "75:10" is valid and gives 4510.
    if (!unsignedDecimal(parts[parts.size() - 2], minutes))
        return std::nullopt;
    bool ok = false;
    // The C locale reads the decimal point the same way whatever the user's settings.
    const double seconds = QLocale::c().toDouble(parts.last(), &ok);
    // Written as negated comparisons so that a NaN is refused too.
    if (!ok || !(seconds >= 0) || !(seconds < 60))
        return std::nullopt;
    return static_cast<double>(days) * 86400 + static_cast<double>(hours) * 3600 + static_cast<double>(minutes) * 60 +
           seconds;
}

// Picks the folder just above a ".build" or ".swiftpm" folder, or the last folder if there is
// none. With home "/home/me", the path "/home/me/src/tool/.build/debug" has first = 3 and marker =
// 4, so parts[3], "tool", is the candidate.
std::optional<QString> MacCPUSampler::projectName(const QString& path, const QString& home, const QString& user)
{
    static const QSet<QString> workspaces{QStringLiteral("developer"), QStringLiteral("projects"),
                                          QStringLiteral("code"),      QStringLiteral("src"),
                                          QStringLiteral("dev"),       QStringLiteral("github"),
                                          QStringLiteral("repos")};
    static const QSet<QString> generic{QStringLiteral("build"), QStringLiteral("debug"), QStringLiteral("release"),
                                       QStringLiteral("src"),   QStringLiteral("bin"),   QStringLiteral("tmp"),
                                       QStringLiteral("cache")};
    const QStringList homeParts = home.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype first = homeParts.size() + 1; // the first component inside the workspace folder
    // Demands a folder inside the workspace folder, which also keeps the indexing below in range.
    if (homeParts.isEmpty() || parts.size() < first + 1)
        return std::nullopt;
    for (qsizetype i = 0; i < homeParts.size(); ++i)
        if (parts[i] != homeParts[i])
            return std::nullopt;
    // The workspace folder matches in any letter case, while the home folders above must match
    // exactly.
    if (!workspaces.contains(parts[first - 1].toLower()))
        return std::nullopt;
    qsizetype marker = parts.size();
    for (qsizetype i = first; i < parts.size(); ++i)
        if (parts[i] == QLatin1String(".build") || parts[i] == QLatin1String(".swiftpm")) {
            marker = i;
            break;
        }
    // The marker lies directly in the workspace folder, so the candidate would be that folder
    // itself.
    if (marker == first)
        return std::nullopt;
    // A hidden folder on the way to the candidate rules the path out. Folders from the marker on
    // aren't looked at.
    for (qsizetype i = first; i < marker; ++i)
        if (parts[i].startsWith(QLatin1Char('.')))
            return std::nullopt;
    const QString candidate = parts[marker - 1];
    if (candidate.isEmpty() || candidate.size() > 64 || !candidate.front().isLetter())
        return std::nullopt;
    const QString lower = candidate.toLower();
    // A generic name ends the search; it doesn't move up to the parent, so ".../tool/build" yields
    // no project.
    if (generic.contains(lower) || lower == user.toLower())
        return std::nullopt;
    for (const QChar c : candidate) {
        const bool ascii = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!ascii && c != u'-' && c != u'_' && c != u' ' && c != u'.')
            return std::nullopt;
    }
    return candidate;
}

std::vector<MacCPUProcess> MacCPUSampler::topProcesses(QStringView text, const Lookups& lookups,
                                                       const std::optional<QDateTime>& sampledAt)
{
    // Holds each accepted line, not just the top five, because the climb to an owner passes
    // through idle parents.
    QHash<qint32, Entry> table;
    std::vector<Entry> top;
    top.reserve(kTop + 1);

    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && !lineBreak(text[end]))
            ++end;
        const QStringView line = text.mid(start, end - start);
        start = end + 1;
        if (end < n && text[end] == u'\r' && start < n && text[start] == u'\n')
            ++start;
        QStringView fields[6];
        if (line.isEmpty() || !sixFields(line, fields))
            continue;
        const auto pid = nonNegative(fields[0]);
        // The first line for a process id wins. A heading line also drops out here, as its first
        // field is no number.
        if (!pid || table.contains(*pid))
            continue;
        const auto parent = nonNegative(fields[1]);
        if (!parent)
            continue;
        bool ok = false;
        const double percent = QLocale::c().toDouble(fields[2], &ok);
        if (!ok || !std::isfinite(percent) || percent < 0)
            continue;
        const QStringView name = trimSpacesAndTabs(fields[5]);
        if (!acceptableName(name, lookups.kernelThread && lookups.kernelThread(*pid)))
            continue;
        const Entry entry{*pid, *parent, name.toString(), percent, fields[3], fields[4]};
        table.insert(entry.pid, entry);
        // With five held, a newcomer must beat the last one strictly. Given 90, 50, 40, 30 and 20,
        // another 20 is dropped, while 35 goes in before 30 and pushes the 20 out.
        if (static_cast<int>(top.size()) >= kTop && !(percent > top.back().percent))
            continue;
        auto at = top.begin();
        // Stops behind equal loads, so ties keep the listing's order.
        while (at != top.end() && !(at->percent < percent))
            ++at;
        top.insert(at, entry);
        if (static_cast<int>(top.size()) > kTop)
            top.pop_back();
    }

    std::vector<MacCPUProcess> result;
    result.reserve(top.size());
    for (const Entry& e : top) {
        MacCPUProcess p;
        p.percent = e.percent;
        p.pid = e.pid;
        p.elapsed = duration(e.age);
        const auto cpu = duration(e.cpu);
        // The average load over the process's life, in percent of one core: 30 s of CPU time in
        // 120 s gives 25. An age of zero leaves it unset.
        if (p.elapsed && *p.elapsed > 0 && cpu)
            p.lifetimeCPU = *cpu * 100 / *p.elapsed;

        // The printed name may be cut short; the kernel's full name extends it.
        p.name = e.name;
        const auto full = lookups.executable ? lookups.executable(e.pid) : std::nullopt;
        if (full && full->startsWith(e.name) && acceptableName(*full))
            p.name = *full;
        p.kernelThread = lookups.kernelThread && lookups.kernelThread(e.pid);

        // Process ids 0 and 1 get no climb; the branch below can still mark them as the system's.
        if (e.pid >= 2) {
            QSet<qint32> visited;
            bool chain = true;
            const Entry* current = &e;
            while (current) {
                // The visited set stops the climb if the parents form a loop.
                if (visited.size() >= kWalk || visited.contains(current->pid))
                    break;
                visited.insert(current->pid);
                // True while each process so far was a build tool. The project is asked for within
                // that unbroken run alone, and the answer nearest to the sampled process is kept.
                if (chain) {
                    if (buildTools().contains(current->name)) {
                        if (!p.project && lookups.project)
                            p.project = lookups.project(current->pid, current->name);
                    } else {
                        chain = false;
                    }
                }
                // The two fixed names are checked before the app lookup, so they decide the owner
                // at their own level. An app found lower down has already ended the climb.
                if (current->name == QLatin1String("launchd_sim")) {
                    p.owner = QStringLiteral("Simulator");
                    break;
                }
                if (current->name == QLatin1String("codex")) {
                    p.owner = QStringLiteral("Codex");
                    break;
                }
                if (auto app = lookups.appName ? lookups.appName(current->pid) : std::nullopt) {
                    p.owner = std::move(app);
                    break;
                }
                const auto up = table.constFind(current->parent);
                if (up == table.constEnd() || up->pid <= 1)
                    break;
                // Points into the table, which must therefore not change during the climb.
                current = &*up;
            }
            // A service started by the service manager or a session starter,
            // and every kernel thread, is the system's work.
            const auto up = table.constFind(e.parent);
            const bool service = e.parent == 1 || (up != table.constEnd() && serviceParents().contains(up->name));
            // Tested after the climb, so it replaces an owner found there. It compares the full
            // name, which may be longer than the printed one.
            if ((service && systemServices().contains(p.name)) || p.kernelThread)
                p.owner = MacCPUProcess::kSystem;
        } else if (p.kernelThread) {
            p.owner = MacCPUProcess::kSystem;
        }
        if (sampledAt && lookups.quitTarget)
            p.quitTarget = lookups.quitTarget(e.pid, e.parent, *sampledAt);
        result.push_back(std::move(p));
    }
    return result;
}

} // namespace molvik
