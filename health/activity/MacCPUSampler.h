#pragma once

#include "health/activity/MacCPUProcess.h"
#include "platform/ProcessTable.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace molvik {

// How busy the machine is, and which processes make it busy. The machine's
// load comes from two readings of the kernel's tick counters; the processes
// from one listing in six columns (pid, parent, %CPU, CPU time, elapsed
// time, name), reduced to the five busiest and traced to their owners.
struct MacCPUSampler {
    // The host's tick counters, each a 32-bit count that wraps around.
    struct Ticks {
        quint32 user = 0;
        quint32 system = 0;
        quint32 idle = 0;
        quint32 nice = 0;
        bool operator==(const Ticks&) const = default;
    };

    // What the listing's enrichment asks of the live system.
    struct Lookups {
        // A regular application's name by process id.
        std::function<std::optional<QString>(qint32)> appName;
        // The kernel's full name of the process.
        std::function<std::optional<QString>(qint32)> executable;
        // The project a build tool works in, by process id and printed name.
        std::function<std::optional<QString>(qint32, const QString&)> project;
        // The application to quit for the process, from its id, parent and the sample time.
        std::function<std::optional<ActivityQuitTarget>(qint32, qint32, const QDateTime&)> quitTarget;
        // Whether the process id is a thread of the kernel, as the listing saw it.
        std::function<bool(qint32)> kernelThread;
    };

    std::optional<Ticks> previous;

    static std::optional<Ticks> hostTicks(ProcessTable& table);
    // The busy share since the previous reading; a failed reading forgets it.
    std::optional<double> sample(const std::optional<Ticks>& reading);
    static std::optional<double> busy(const Ticks& now, const Ticks& before);

    static std::vector<MacCPUProcess> topProcesses(QStringView text, const Lookups& lookups,
                                                   const std::optional<QDateTime>& sampledAt);
    // A printed time span ("1:02:03.5", "3-04:05:06", "0:12.34") in seconds.
    static std::optional<double> duration(QStringView text);
    // The project folder a working directory names, inside home's workspace
    // folders ("Developer", "src", ...).
    static std::optional<QString> projectName(const QString& path, const QString& home, const QString& user);

    static const QSet<QString>& systemServices();
    static const QSet<QString>& buildTools();
};

} // namespace molvik
