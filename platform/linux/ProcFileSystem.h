#pragma once

#include "platform/ProcessTable.h"

#include <QByteArray>

#include <cstddef>
#include <memory>

namespace molvik {

// The process table from a proc file system: "/proc" for this machine, or a
// folder laid out like it (tests use fixture trees). Signals go only to the
// processes of the real "/proc", through a pidfd opened before the process
// is identified again, so a reused id is never hit.
//
// Between snapshots it keeps the "stat" files of up to kKeptMost processes
// (and never more than an eighth of the open-file limit) open and reads them
// again in place, which costs a fraction of opening them anew;
// releaseHandles() closes them.
class ProcFileSystem final : public ProcessTable {
public:
    static constexpr std::size_t kKeptMost = 1024;

    explicit ProcFileSystem(QByteArray root = QByteArrayLiteral("/proc"));
    ~ProcFileSystem() override;

    qint64 ticksPerSecond() const override;
    std::optional<CpuTimes> cpuTimes() override;
    std::optional<Snapshot> snapshot() override;
    std::optional<Process> process(qint32 pid) override;
    std::optional<QByteArray> workingDirectory(qint32 pid) override;
    std::optional<QByteArray> sandboxApp(qint32 pid) override;
    bool signal(const Identity& identity, Signal signal) override;
    void releaseHandles() override;
    // How many files it may keep open, and keeps now.
    std::size_t keptBudget() const;
    std::size_t kept() const;

    // The fields of one "stat" line, or none when it is not one.
    struct Stat {
        qint32 pid = 0;
        QByteArray name;
        char state = 0;
        qint32 parent = 0;
        quint64 flags = 0;
        quint64 cpuTicks = 0;
        quint64 startTicks = 0;
    };
    static std::optional<Stat> parseStat(const char* text, qsizetype size);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace molvik
