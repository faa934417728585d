/*
 * Reads processes from a proc tree, in bulk or one at a time, and signals them. Paths are resolved
 * against one directory handle, opened in the constructor. snapshot() keeps "stat" files open from
 * one call to the next, under a lock and within a budget, until releaseHandles() or destruction
 * closes them. process() gives the detailed view, and signal() uses it to confirm that an id still
 * means the process the caller saw.
 */
#include "platform/linux/ProcFileSystem.h"

#include "platform/linux/FlatpakId.h"

#include <QByteArrayList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace molvik {

namespace {

constexpr quint64 kKernelThread = 0x00200000; // PF_KTHREAD

// Owns a descriptor and closes it on every way out of a scope; a negative one means there is none.
// Copying is deleted because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads a small file whole; empty on failure.
QByteArray readAt(int dir, const char* path, qsizetype limit = 65536)
{
    const Fd file(::openat(dir, path, O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        return {};
    QByteArray bytes;
    char buffer[4096];
    // The limit is tested between reads, so the result can run past it: a limit of 256 still
    // allows a first read of 4096 bytes.
    while (bytes.size() < limit) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

std::optional<QByteArray> linkAt(int dir, const char* path)
{
    char buffer[4096];
    const ssize_t n = ::readlinkat(dir, path, buffer, sizeof buffer);
    // readlinkat() cuts a long target short without an error, so a full buffer counts as failure
    // rather than as a path.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer))
        return std::nullopt;
    return QByteArray(buffer, n);
}

// Reads an unsigned decimal after any spaces and leaves p behind its last digit. A sign, a tab or
// the end makes it fail with value untouched, though p may have passed the spaces.
bool number(const char*& p, const char* end, quint64& value)
{
    while (p < end && *p == ' ')
        ++p;
    if (p >= end || *p < '0' || *p > '9')
        return false;
    quint64 v = 0;
    while (p < end && *p >= '0' && *p <= '9')
        v = v * 10 + static_cast<quint64>(*p++ - '0');
    value = v;
    return true;
}

// Passes over one field whatever it holds, so it also serves for fields that can be negative,
// which number() refuses.
bool skipField(const char*& p, const char* end)
{
    while (p < end && *p == ' ')
        ++p;
    if (p >= end)
        return false;
    while (p < end && *p != ' ')
        ++p;
    return true;
}

} // namespace

// The lock guards kept alone. The other members are set in the constructor and only read
// afterwards, so methods that leave kept alone need no lock.
struct ProcFileSystem::State {
    QByteArray root;
    int dir = -1;
    qint64 hz = 100;
    std::mutex lock;
    // Kept "stat" files by process id.
    std::unordered_map<qint32, int> kept;
    // The most "stat" files kept open between snapshots.
    std::size_t budget = 0;

    ~State()
    {
        for (const auto& [pid, fd] : kept)
            ::close(fd);
        if (dir >= 0)
            ::close(dir);
    }

    std::optional<quint64> bootTime()
    {
        const QByteArray stat = readAt(dir, "stat");
        // The newline ties the match to the start of a line; the value begins seven bytes after
        // it.
        const qsizetype at = stat.indexOf("\nbtime ");
        if (at < 0)
            return std::nullopt;
        const char* p = stat.constData() + at + 7;
        quint64 value = 0;
        if (!number(p, stat.constData() + stat.size(), value))
            return std::nullopt;
        return value;
    }
};

ProcFileSystem::ProcFileSystem(QByteArray root) : m_state(std::make_unique<State>())
{
    m_state->root = std::move(root);
    m_state->dir = ::open(m_state->root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const long hz = ::sysconf(_SC_CLK_TCK);
    m_state->hz = hz > 0 ? hz : 100;
    rlimit files{};
    // Takes at most an eighth of the process's limit on open files, leaving the rest for other
    // uses: a limit of 1024 gives a budget of no more than 128.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        m_state->budget = std::min<std::size_t>(files.rlim_cur / 8, kKeptMost);
    else
        m_state->budget = kKeptMost;
}

ProcFileSystem::~ProcFileSystem() = default;

qint64 ProcFileSystem::ticksPerSecond() const
{
    return m_state->hz;
}

// Splits the line around the name first, then walks the fields on either side. For "42 (a) b) S 1
// ..." the first "(" and the last ")" give the name "a) b", the process id 42, the state S and the
// parent 1. A missing field or bad number gives nothing rather than a half-filled result; empty
// text does too.
std::optional<ProcFileSystem::Stat> ProcFileSystem::parseStat(const char* text, qsizetype size)
{
    const char* end = text + size;
    // The name sits in parentheses and may hold any byte but NUL, the
    // closing one included, so the last ")" ends it.
    const char* open = static_cast<const char*>(std::memchr(text, '(', static_cast<std::size_t>(size)));
    const char* close = nullptr;
    for (const char* p = end; p > text; --p)
        if (p[-1] == ')') {
            close = p - 1;
            break;
        }
    if (!open || !close || close < open)
        return std::nullopt;
    Stat stat;
    const char* p = text;
    quint64 value = 0;
    if (!number(p, open, value) || value > 0x7fffffff)
        return std::nullopt;
    stat.pid = static_cast<qint32>(value);
    stat.name = QByteArray(open + 1, close - open - 1);
    p = close + 1;
    // Fields from the third on: state, ppid, pgrp, session, tty, tpgid,
    // flags, minflt, cminflt, majflt, cmajflt, utime, stime, cutime,
    // cstime, priority, nice, threads, itrealvalue, starttime.
    quint64 utime = 0;
    quint64 stime = 0;
    while (p < end && *p == ' ')
        ++p;
    if (p < end)
        stat.state = *p;
    // The skipped field is the state, which was read above without moving past it.
    if (!skipField(p, end) || !number(p, end, value) || value > 0x7fffffff)
        return std::nullopt;
    stat.parent = static_cast<qint32>(value);
    // Skips pgrp, session, tty and tpgid. The last is -1 for a process without a terminal, so it
    // could not go through number().
    for (int i = 0; i < 4; ++i)
        if (!skipField(p, end))
            return std::nullopt;
    if (!number(p, end, stat.flags))
        return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (!skipField(p, end))
            return std::nullopt;
    if (!number(p, end, utime) || !number(p, end, stime))
        return std::nullopt;
    // Skips cutime to itrealvalue, so the time of children that were waited for is not counted in
    // cpuTicks.
    for (int i = 0; i < 6; ++i)
        if (!skipField(p, end))
            return std::nullopt;
    if (!number(p, end, stat.startTicks))
        return std::nullopt;
    stat.cpuTicks = utime + stime;
    return stat;
}

std::optional<ProcessTable::CpuTimes> ProcFileSystem::cpuTimes()
{
    const QByteArray stat = readAt(m_state->dir, "stat", 4096);
    if (!stat.startsWith("cpu "))
        return std::nullopt;
    const char* p = stat.constData() + 4;
    const char* end = stat.constData() + stat.size();
    const char* line = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (line)
        end = line;
    quint64 f[8] = {};
    int read = 0;
    while (read < 8 && number(p, end, f[read]))
        ++read;
    // The first four fields are required; later ones that are absent stay zero and add nothing to
    // the sums.
    if (read < 4)
        return std::nullopt;
    // Waiting for input or output is idle time; interrupts are the system's.
    // Time stolen by a hypervisor belongs to neither.
    CpuTimes times;
    // For "cpu 10 1 5 100 20 2 3 7" this gives user 10, nice 1, system 10 and idle 120, with the
    // final 7 left out.
    times.user = f[0];
    times.nice = f[1];
    times.system = f[2] + f[5] + f[6];
    times.idle = f[3] + f[4];
    return times;
}

// Lists the processes by moving open files from the old map to a new one. What remains in the old
// map at the end belongs to ids not met this time. A process that vanishes midway is left out
// without failing the whole; only the uptime or the directory itself can do that.
std::optional<ProcessTable::Snapshot> ProcFileSystem::snapshot()
{
    State& s = *m_state;
    const std::lock_guard guard(s.lock);
    if (s.dir < 0)
        return std::nullopt;
    Snapshot snapshot;
    {
        const QByteArray uptime = readAt(s.dir, "uptime", 256);
        bool ok = false;
        snapshot.uptime = uptime.left(uptime.indexOf(' ')).toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    // A fresh handle on the same directory, because fdopendir() takes its descriptor over and
    // closedir() closes it. Listing through s.dir itself would lose the handle the other methods
    // need.
    const int listing = ::openat(s.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!folder) {
        // When fdopendir() fails, the descriptor is still ours to close.
        if (listing >= 0)
            ::close(listing);
        return std::nullopt;
    }
    std::unordered_map<qint32, int> kept;
    kept.reserve(s.kept.size() + 64);
    char buffer[1024];
    char path[32];
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9')
            continue;
        char* tail = nullptr;
        const long pid = std::strtol(name, &tail, 10);
        // The whole name must be a number, so an entry such as "12x" is passed over.
        if (*tail || pid <= 0 || pid > 0x7fffffff)
            continue;
        ssize_t n = -1;
        int fd = -1;
        if (const auto it = s.kept.find(static_cast<qint32>(pid)); it != s.kept.end()) {
            fd = it->second;
            // From here the loop owns the descriptor: each path below must either close it or put
            // it in the new map, or it would leak.
            s.kept.erase(it);
            // Reading at offset 0 makes the kernel write the text anew. A file opened for a
            // process that has ended fails here even if its id is in use again, and the id is then
            // opened afresh below.
            n = ::pread(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd < 0) {
            std::snprintf(path, sizeof path, "%ld/stat", pid);
            fd = ::openat(s.dir, path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            n = ::read(fd, buffer, sizeof buffer);
        }
        if (n <= 0) {
            ::close(fd);
            continue;
        }
        // Processes beyond the budget are still listed, but their files are opened again for each
        // snapshot.
        if (kept.size() < s.budget)
            kept.emplace(static_cast<qint32>(pid), fd);
        else
            ::close(fd);
        const auto stat = parseStat(buffer, n);
        if (!stat || stat->pid != pid)
            continue;
        snapshot.entries.push_back(Entry{stat->pid, stat->parent, stat->name, stat->cpuTicks, stat->startTicks,
                                         (stat->flags & kKernelThread) != 0});
    }
    ::closedir(folder);
    // Directory order is not promised, so callers get the entries by ascending process id.
    std::sort(snapshot.entries.begin(), snapshot.entries.end(),
              [](const Entry& a, const Entry& b) { return a.pid < b.pid; });
    // Files of processes that are gone.
    for (const auto& [pid, fd] : s.kept)
        ::close(fd);
    // Must come after the loop above, which closes the files left in the old map; replacing it
    // first would lose their numbers.
    s.kept = std::move(kept);
    return snapshot;
}

// Gathers one process from several files, which are read one after another and not at a single
// moment. If it ends between the reads, a missing "status" gives nothing.
std::optional<ProcessTable::Process> ProcFileSystem::process(qint32 pid)
{
    State& s = *m_state;
    if (s.dir < 0 || pid <= 0)
        return std::nullopt;
    const QByteArray folder = QByteArray::number(pid);
    const QByteArray statText = readAt(s.dir, (folder + "/stat").constData(), 4096);
    const auto stat = parseStat(statText.constData(), statText.size());
    if (!stat || stat->pid != pid)
        return std::nullopt;
    const auto boot = s.bootTime();
    if (!boot)
        return std::nullopt;
    Process process;
    const quint64 hz = static_cast<quint64>(s.hz);
    // Start time is boot time plus ticks, split into seconds and microseconds. With boot at 1000,
    // 12345 ticks and 100 ticks a second, that is 1123 seconds and 450000 microseconds.
    process.identity = Identity{pid, stat->parent, *boot + stat->startTicks / hz,
                                (stat->startTicks % hz) * 1'000'000 / hz};
    process.kernelThread = (stat->flags & kKernelThread) != 0;
    // Case matters: T is stopped by a signal, t is held by a tracer.
    process.stopped = stat->state == 'T';
    process.traced = stat->state == 't';

    const QByteArray status = readAt(s.dir, (folder + "/status").constData());
    const qsizetype at = status.indexOf("\nUid:");
    if (at < 0)
        return std::nullopt;
    const char* p = status.constData() + at + 5;
    const char* end = status.constData() + status.size();
    while (p < end && (*p == '\t' || *p == ' '))
        ++p;
    quint64 ids[3] = {};
    // The line gives the real, effective, saved and file system ids in that order; the fourth is
    // not needed.
    for (quint64& id : ids) {
        // Tabs separate the ids, and number() skips only spaces.
        while (p < end && *p == '\t')
            ++p;
        if (!number(p, end, id) || id > 0xffffffffu)
            return std::nullopt;
    }
    process.realUser = static_cast<quint32>(ids[0]);
    process.effectiveUser = static_cast<quint32>(ids[1]);
    process.savedUser = static_cast<quint32>(ids[2]);
    // The link cannot be read for kernel threads, nor for many processes of other users, so an
    // empty path does not fail the call.
    process.executable = linkAt(s.dir, (folder + "/exe").constData()).value_or(QByteArray());
    return process;
}

std::optional<QByteArray> ProcFileSystem::workingDirectory(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    return linkAt(m_state->dir, (QByteArray::number(pid) + "/cwd").constData());
}

// Sends the signal only if the process still has the identity the caller holds. The handle must be
// opened before the check: in the other order the id could pass to a new process in between. The
// parent is not compared, since a process gets another one when its parent exits.
bool ProcFileSystem::signal(const Identity& identity, Signal signal)
{
    // A fixture tree names no real process.
    if (m_state->root != "/proc" || identity.pid <= 1)
        return false;
    const Fd handle(static_cast<int>(::syscall(SYS_pidfd_open, identity.pid, 0)));
    if (handle.fd < 0)
        return false;
    // The handle holds the process that had the id when it was opened; if
    // the id has been reused since, the start time read now differs.
    const auto now = process(identity.pid);
    if (!now || now->identity.pid != identity.pid || now->identity.started != identity.started ||
        now->identity.micros != identity.micros)
        return false;
    const int number = signal == Signal::kill ? SIGKILL : SIGTERM;
    // Goes to the handle and not the id, so if the process ends after the check this fails instead
    // of reaching a successor.
    if (::syscall(SYS_pidfd_send_signal, handle.fd, number, nullptr, 0) != 0)
        return false;
    // A stopped process would keep the signal pending until continued, as
    // service managers know.
    if (signal == Signal::terminate)
        ::syscall(SYS_pidfd_send_signal, handle.fd, SIGCONT, nullptr, 0);
    // Reports that the signal was sent, not that the process has ended; a failed SIGCONT does not
    // change the answer.
    return true;
}

// Gives the descriptors back while no snapshots are wanted. The next snapshot() opens its files
// anew and keeps them again.
void ProcFileSystem::releaseHandles()
{
    State& s = *m_state;
    const std::lock_guard guard(s.lock);
    for (const auto& [pid, fd] : s.kept)
        ::close(fd);
    s.kept.clear();
}

std::size_t ProcFileSystem::keptBudget() const
{
    return m_state->budget;
}

std::size_t ProcFileSystem::kept() const
{
    const std::lock_guard guard(m_state->lock);
    return m_state->kept.size();
}

// Finds the Flatpak application id of a process, or nothing when it has no such file or the id is
// not well formed.
std::optional<QByteArray> ProcFileSystem::sandboxApp(qint32 pid)
{
    State& s = *m_state;
    if (s.dir < 0 || pid <= 0)
        return std::nullopt;
    // The sandbox's own root holds the file, so anything may sit there: only
    // a small regular file is read, and never waited on.
    const QByteArray path = QByteArray::number(pid) + "/root/.flatpak-info";
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer, and O_NOCTTY keeps a
    // terminal from becoming ours. The type and size are then taken from the open descriptor, so
    // they describe the very file that is read.
    const Fd file(::openat(s.dir, path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 65536)
        return std::nullopt;
    QByteArray text(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    // Stops at the size seen by fstat() even if the file grows; if it shrinks, truncate() below
    // cuts off the bytes never filled.
    while (got < text.size()) {
        const ssize_t n = ::read(file.fd, text.data() + got, static_cast<size_t>(text.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    text.truncate(got);
    bool inApplication = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inApplication = line == "[Application]";
            continue;
        }
        if (!inApplication || !line.startsWith("name"))
            continue;
        const qsizetype equals = line.indexOf('=');
        // The prefix test above also lets "names=x" through, so the key is compared whole.
        // Trimming accepts "name = org.example.App" as well.
        if (equals < 0 || line.left(equals).trimmed() != "name")
            continue;
        const QByteArray id = line.mid(equals + 1).trimmed();
        // The first name in the section decides: a malformed id ends the search with nothing.
        return isFlatpakId(id) ? std::optional(id) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace molvik
