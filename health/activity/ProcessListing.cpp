/*
 * Finds the busiest processes by comparing two readings of the process table. A listing takes both
 * readings itself or reuses its last one as the first, writes the difference as text lines, and
 * has the sampler parse them with lookups on the live table. Readings and parsing run on pool
 * threads, while the coroutine waits under a deadline and a cancel token. The last reading is kept
 * between calls; the ports are held in shared state, because a worker can still be running after
 * its caller has given up.
 */
#include "health/activity/ProcessListing.h"

#include "platform/OneShot.h"

#include <QDir>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <pwd.h>
#include <unistd.h>

namespace molvik {

namespace {

// The ports, shared with readings still running on a worker.
struct Ports {
    ProcessTable* table = nullptr;
    DesktopApps* apps = nullptr;
    quint32 user = 0;
    qint32 molvik = 0;
};

// Falls back to the USER variable when the account has no entry in the user database. The name is
// copied out at once because getpwuid's storage may be overwritten by a later lookup.
QString loginName()
{
    if (const passwd* entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

// As a process listing prints names: anything that would end a line or
// control the terminal becomes "?".
QString printable(const QByteArray& raw)
{
    QString name = QString::fromUtf8(raw);
    // The two Unicode separators are tested by value because their category is not Other_Control,
    // though they too end a line.
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            c = QLatin1Char('?');
    return name;
}

// The elapsed form is mm:ss, growing to hh:mm:ss and d-hh:mm:ss as needed; the other is minutes,
// seconds and hundredths, with minutes never carried into hours. So 12345 centiseconds give
// "2:03.45", and 9000000 in the elapsed form are 90000 s, giving "1-01:00:00".
void appendSpan(std::string& out, quint64 centiseconds, bool elapsedForm)
{
    char buffer[48];
    const quint64 seconds = centiseconds / 100;
    if (!elapsedForm) {
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu.%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60), static_cast<unsigned long long>(centiseconds % 100));
    } else {
        const quint64 days = seconds / 86400;
        const quint64 hours = seconds / 3600 % 24;
        const quint64 minutes = seconds / 60 % 60;
        const quint64 rest = seconds % 60;
        if (days > 0)
            std::snprintf(buffer, sizeof buffer, "%llu-%02llu:%02llu:%02llu", static_cast<unsigned long long>(days),
                          static_cast<unsigned long long>(hours), static_cast<unsigned long long>(minutes),
                          static_cast<unsigned long long>(rest));
        else if (hours > 0)
            std::snprintf(buffer, sizeof buffer, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                          static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(rest));
        else
            std::snprintf(buffer, sizeof buffer, "%02llu:%02llu", static_cast<unsigned long long>(minutes),
                          static_cast<unsigned long long>(rest));
    }
    out += buffer;
}

// Runs on a worker, so it takes its ports and data as arguments and touches no member of the
// listing.
std::vector<MacCPUProcess> enrich(const Ports& ports, const QString& text, const QDateTime& sampledAt,
                                  const QSet<qint32>& kernelThreads)
{
    std::vector<DesktopApps::App> apps = ports.apps ? ports.apps->running() : std::vector<DesktopApps::App>{};
    return MacCPUSampler::topProcesses(
        text, ProcessListing::lookups(*ports.table, std::move(apps), ports.user, ports.molvik, kernelThreads),
        sampledAt);
}

// Runs fn on a worker; the answer arrives on the calling thread's loop.
template <typename T, typename Fn> QFuture<T> onWorker(Fn fn)
{
    // Held by shared_ptr because QPromise can only be moved, while the pool stores its task in a
    // std::function, which must be copyable.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, fn = std::move(fn)]() mutable {
        promise->addResult(fn());
        promise->finish();
    });
    return future;
}

QCoro::Task<> deadline(Clock& clock, Duration limit, CancelToken token, OneShot<bool> done)
{
    // The sleep yields false when cancelled; then the wait is already decided and nothing is
    // settled.
    const bool elapsed = co_await clock.sleep(limit, token);
    if (elapsed)
        done.settle(false);
}

// The future's value, unless the deadline passes or the token is cancelled first.
template <typename T> QCoro::Task<std::optional<T>> within(QFuture<T> future, Clock& clock, CancelToken token)
{
    OneShot<bool> done;
    // Has no parent and deletes itself on finishing, so it outlives this coroutine when the
    // deadline comes first. The work is not interrupted then; its answer is just dropped.
    auto* watcher = new QFutureWatcher<T>();
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done]() mutable {
        watcher->deleteLater();
        done.settle(true);
    });
    // Set only after the connection, so that a future which is already finished still reports it.
    watcher->setFuture(future);
    CancelSource stop;
    const int id = token.onCancel([done]() mutable { done.settle(false); });
    auto watchdog = deadline(clock, ProcessListing::kDeadline, stop.token(), done);
    Q_UNUSED(watchdog);
    // Settled by whichever comes first: the result (true), a cancellation or the deadline (both
    // false).
    const bool finished = co_await done.wait();
    token.forget(id);
    if (!finished || token.cancelled())
        co_return std::nullopt;
    // Does not block, since the future has finished by now.
    co_return future.result();
}

} // namespace

// Derives from Ports so that the free functions above can take the ports without naming this
// private type.
struct ProcessListing::Shared : Ports {};

ProcessListing::ProcessListing(ProcessTable& table, DesktopApps* apps, Clock& clock)
    : ProcessListing(table, apps, clock, ::getuid(), ::getpid())
{
}

ProcessListing::ProcessListing(ProcessTable& table, DesktopApps* apps, Clock& clock, quint32 user, qint32 molvik)
    : m_shared(std::make_shared<Shared>()), m_clock(clock)
{
    m_shared->table = &table;
    m_shared->apps = apps;
    m_shared->user = user;
    m_shared->molvik = molvik;
}

ProcessListing::~ProcessListing() = default;

// Lines read: pid, parent, %CPU, total CPU time, age, name. The CPU time counts from the process's
// start even when the percentage covers only the span since before.
QString ProcessListing::columns(const ProcessTable::Snapshot* before, const ProcessTable::Snapshot& now, qint64 hz)
{
    const double ticks = hz > 0 ? static_cast<double>(hz) : 100.0;
    QHash<qint32, const ProcessTable::Entry*> earlier;
    if (before) {
        earlier.reserve(static_cast<qsizetype>(before->entries.size()));
        for (const auto& e : before->entries)
            earlier.insert(e.pid, &e);
    }
    std::string out;
    out.reserve(now.entries.size() * 48);
    char buffer[64];
    for (const auto& e : now.entries) {
        const double started = static_cast<double>(e.startTicks) / ticks;
        // Measured from the earlier reading when the same process was in it,
        // else from its start.
        double from = started;
        double used = static_cast<double>(e.cpuTicks);
        // The start time must match as well as the pid, because a pid can be reused by a new
        // process. CPU time that went backwards counts as none used.
        if (const auto* old = earlier.value(e.pid); old && old->startTicks == e.startTicks) {
            from = before->uptime;
            used = e.cpuTicks >= old->cpuTicks ? static_cast<double>(e.cpuTicks - old->cpuTicks) : 0.0;
        }
        const double span = now.uptime - from;
        // A full core is 100, so several threads can exceed it: 150 ticks at 100 per second over 1
        // s are 150.0.
        const double percent = span > 0 ? used / ticks / span * 100 : 0.0;
        // Read back by the parser, so never in the user's number format.
        std::snprintf(buffer, sizeof buffer, "%5d %5d ", e.pid, e.parent);
        out += buffer;
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::fixed, 1);
        // Pads to five columns: "3.2" gets two spaces, "150.0" none. to_chars writes no
        // terminating zero, hence the append by range.
        out.append(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, 5 - (written.ptr - buffer))), ' ');
        out.append(buffer, written.ptr);
        out += ' ';
        appendSpan(out, static_cast<quint64>(static_cast<double>(e.cpuTicks) * 100 / ticks), false);
        out += ' ';
        // Clamped because converting a negative double to an unsigned integer is undefined.
        const double age = std::max(0.0, now.uptime - started);
        appendSpan(out, static_cast<quint64>(age * 100), true);
        out += ' ';
        // The name goes last, as the one column that can contain spaces.
        out += printable(e.name).toStdString();
        out += '\n';
    }
    return QString::fromStdString(out);
}

// The lookups keep a reference to the table, so they must not outlive it.
MacCPUSampler::Lookups ProcessListing::lookups(ProcessTable& table, std::vector<DesktopApps::App> apps, quint32 user,
                                               qint32 molvik, QSet<qint32> kernelThreads)
{
    MacCPUSampler::Lookups lookups;
    lookups.kernelThread = [threads = std::move(kernelThreads)](qint32 pid) { return threads.contains(pid); };
    const auto named = [apps](qint32 pid) -> std::optional<QString> {
        for (const auto& app : apps)
            if (app.pid == pid && !app.id.isEmpty())
                return app.id == QLatin1String("com.openai.codex") ? std::optional<QString>(QStringLiteral("Codex"))
                                                                    : (app.name.isEmpty() ? std::nullopt
                                                                                          : std::optional(app.name));
        return std::nullopt;
    };
    const auto executable = [&table](qint32 pid) -> std::optional<QString> {
        const auto process = table.process(pid);
        if (!process || process->executable.isEmpty())
            return std::nullopt;
        // Linux appends " (deleted)" to the path of a program whose file was removed while it
        // runs, as an update does: "/usr/bin/tool (deleted)" becomes "tool".
        QByteArray path = process->executable;
        if (path.endsWith(" (deleted)"))
            path.chop(10);
        const QString base = QString::fromUtf8(path.mid(path.lastIndexOf('/') + 1));
        return base.isEmpty() ? std::nullopt : std::optional(base);
    };
    lookups.appName = named;
    lookups.executable = executable;
    lookups.project = [&table, executable](qint32 pid, const QString& printed) -> std::optional<QString> {
        // The id may have been reused since the listing.
        if (executable(pid) != printed)
            return std::nullopt;
        const auto folder = table.workingDirectory(pid);
        if (!folder)
            return std::nullopt;
        const QString path = QString::fromUtf8(*folder);
        // A folder name that is not valid UTF-8 does not survive the round trip, and gives no
        // project rather than a garbled one.
        if (path.toUtf8() != *folder)
            return std::nullopt;
        return MacCPUSampler::projectName(path, QDir::homePath(), loginName());
    };
    // Moves the apps away, so this must stay after the lookup by name has taken its copy.
    lookups.quitTarget = [&table, inspect = ActivityQuitTarget::inspector(table, std::move(apps), user), user,
                          molvik](qint32 pid, qint32 parent, const QDateTime& at) {
        return ActivityQuitTarget::resolve(pid, parent, at, user, molvik, inspect);
    };
    return lookups;
}

QCoro::Task<std::optional<ProcessTable::Snapshot>> ProcessListing::read(CancelToken token)
{
    // The worker gets the bare pointer, so the table must outlive any reading still on the pool,
    // even one given up at the deadline.
    ProcessTable* table = m_shared->table;
    auto future = onWorker<std::optional<ProcessTable::Snapshot>>([table] { return table->snapshot(); });
    std::optional<std::optional<ProcessTable::Snapshot>> got = co_await within(future, m_clock, token);
    if (!got)
        co_return std::nullopt;
    co_return std::move(*got);
}

// Each reading and the final parsing has its own two-second deadline, so a call without a recent
// reading can take about seven seconds: 2 + 1 + 2 + 2.
QCoro::Task<std::vector<MacCPUProcess>> ProcessListing::processes()
{
    const CancelToken token = m_cancel.token();
    if (token.cancelled())
        co_return {};
    const QDateTime sampledAt = m_clock.wallNow();
    std::optional<ProcessTable::Snapshot> before;
    const Duration age = m_clock.continuousNow() - m_previousAt;
    if (m_previous && age >= Duration::zero() && age <= kFreshFor) {
        // A copy, because m_previous is replaced before the columns are computed from the older
        // reading.
        before = m_previous;
        // CPU time is counted in ticks: over a few milliseconds one tick reads
        // as a core or two kept busy.
        if (age < kBaseline) {
            // Waits only for the rest of the second: a reading 0.4 s old needs another 0.6 s.
            const bool slept = co_await m_clock.sleep(kBaseline - age, token);
            if (!slept)
                co_return {};
        }
    } else {
        before = co_await read(token);
        if (token.cancelled() || !before)
            co_return {};
        const bool slept = co_await m_clock.sleep(kBaseline, token);
        if (!slept)
            co_return {};
    }
    std::optional<ProcessTable::Snapshot> now = co_await read(token);
    if (token.cancelled() || !now)
        co_return {};
    // Stored only after a successful reading; a failed one leaves the earlier baseline in place
    // for the next call.
    m_previous = now;
    m_previousAt = m_clock.continuousNow();
    const QString text = columns(&*before, *now, m_shared->table->ticksPerSecond());
    QSet<qint32> kernelThreads;
    for (const auto& e : now->entries)
        if (e.kernelThread)
            kernelThreads.insert(e.pid);
    // Keeps the ports alive for the worker even if the listing is destroyed meanwhile.
    std::shared_ptr<Shared> shared = m_shared;
    auto future = onWorker<std::vector<MacCPUProcess>>(
        [shared, text, sampledAt, kernelThreads] { return enrich(*shared, text, sampledAt, kernelThreads); });
    std::optional<std::vector<MacCPUProcess>> top = co_await within(future, m_clock, token);
    if (!top)
        co_return {};
    co_return std::move(*top);
}

} // namespace molvik
