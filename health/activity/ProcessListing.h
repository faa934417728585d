#pragma once

#include "health/activity/MacCPUProcess.h"
#include "health/activity/MacCPUSampler.h"
#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/DesktopApps.h"
#include "platform/ProcessTable.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace molvik {

// The busiest processes of this machine: the six-column listing built from
// the process table, then parsed, reduced and traced by the sampler.
//
// A process's %CPU is its CPU time between two readings of the table over
// the time between them. A listing reuses the previous listing's reading
// when that is recent; otherwise it reads twice, a second apart. A reading
// runs off the main thread and is given up after two seconds; every failure
// gives an empty list.
class ProcessListing {
public:
    static constexpr Duration kDeadline = std::chrono::seconds(2);
    static constexpr Duration kBaseline = std::chrono::seconds(1);
    static constexpr Duration kFreshFor = std::chrono::seconds(30);

    // apps may be null: then no process has an application.
    ProcessListing(ProcessTable& table, DesktopApps* apps, Clock& clock);
    ProcessListing(ProcessTable& table, DesktopApps* apps, Clock& clock, quint32 user, qint32 molvik);
    ~ProcessListing();

    QCoro::Task<std::vector<MacCPUProcess>> processes();

    // The listing's text: one line per process of now, its %CPU measured
    // against before (absent: since it started).
    static QString columns(const ProcessTable::Snapshot* before, const ProcessTable::Snapshot& now, qint64 hz);
    // The sampler's lookups on the live table, the given applications and
    // the kernel threads of the listing.
    static MacCPUSampler::Lookups lookups(ProcessTable& table, std::vector<DesktopApps::App> apps, quint32 user,
                                          qint32 molvik, QSet<qint32> kernelThreads = {});

private:
    struct Shared;
    QCoro::Task<std::optional<ProcessTable::Snapshot>> read(CancelToken token);

    std::shared_ptr<Shared> m_shared;
    Clock& m_clock;
    CancelSource m_cancel;
    std::optional<ProcessTable::Snapshot> m_previous;
    Duration m_previousAt{};
};

} // namespace molvik
