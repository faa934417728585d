#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace molvik {

// The machine's processes and CPU time as the kernel counts them.
class ProcessTable {
public:
    // Cumulative CPU time of the whole machine, in clock ticks.
    struct CpuTimes {
        quint64 user = 0;
        quint64 nice = 0;
        quint64 system = 0;
        quint64 idle = 0;
    };

    // One process of a snapshot.
    struct Entry {
        qint32 pid = 0;
        qint32 parent = 0;
        QByteArray name;        // the kernel's short name, as raw bytes
        quint64 cpuTicks = 0;   // user and system time
        quint64 startTicks = 0; // start, after boot
        bool kernelThread = false;
    };

    struct Snapshot {
        double uptime = 0; // seconds since boot when it was read
        std::vector<Entry> entries;
    };

    // Tells a process apart from a later one under the same id.
    struct Identity {
        qint32 pid = 0;
        qint32 parent = 0;
        quint64 started = 0; // start time, whole seconds since 1970
        quint64 micros = 0;  // and its microseconds
        bool operator==(const Identity&) const = default;
    };

    struct Process {
        Identity identity;
        quint32 realUser = 0;
        quint32 effectiveUser = 0;
        quint32 savedUser = 0;
        bool kernelThread = false;
        bool stopped = false; // by a stop signal: it handles nothing until continued
        bool traced = false;  // held by a debugger, which alone lets it run
        QByteArray executable; // full path; empty when it cannot be read
    };

    // terminate is followed by a continue signal, so a stopped process
    // handles it too.
    enum class Signal { terminate, kill };

    virtual ~ProcessTable() = default;

    virtual qint64 ticksPerSecond() const = 0;
    virtual std::optional<CpuTimes> cpuTimes() = 0;
    // Every process now. Safe from any thread; calls are serialised.
    virtual std::optional<Snapshot> snapshot() = 0;
    // One process read afresh. Safe from any thread.
    virtual std::optional<Process> process(qint32 pid) = 0;
    virtual std::optional<QByteArray> workingDirectory(qint32 pid) = 0;
    // The sandboxed application the process belongs to (a Flatpak id);
    // none outside a sandbox or when it cannot be read.
    virtual std::optional<QByteArray> sandboxApp(qint32 pid)
    {
        (void)pid;
        return std::nullopt;
    }
    // Sends the signal only while the process is still the identified one;
    // false when it is gone, is another process or refused the signal.
    virtual bool signal(const Identity& identity, Signal signal) = 0;
    // Lets go of whatever is kept open between snapshots to make the next
    // one cheaper.
    virtual void releaseHandles() {}
};

} // namespace molvik
