#pragma once

#include "health/activity/ActivityQuitTarget.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace molvik {

// One sampled busy process. Percentages are of one core: 100 keeps one core
// busy, so they may exceed 100 on a machine with several.
struct MacCPUProcess {
    // The owner of the system's own work: its services and kernel threads.
    static inline const QString kSystem = QStringLiteral("Linux");

    QString name; // the display name, as the process gave it
    double percent = 0;
    std::optional<qint32> pid;
    std::optional<QString> owner;   // the app or pseudo-owner it works for
    std::optional<QString> project; // the project a build tool works in
    std::optional<double> lifetimeCPU;
    std::optional<double> elapsed; // seconds since it started
    std::optional<ActivityQuitTarget> quitTarget;
    bool kernelThread = false; // a thread of the kernel itself
    bool operator==(const MacCPUProcess&) const = default;

    // Related processes (one app's, one project's build) that together
    // outweigh the busiest single process.
    struct Group {
        QString name;
        int count = 0;
        double percent = 0;
        QString hint;
        bool operator==(const Group&) const = default;
    };

    // Names treated as build tools when grouping.
    static const QStringList& buildToolNames();
    static bool isBuildTool(const QString& name);

    static std::optional<Group> dominantGroup(const std::vector<MacCPUProcess>& processes);
    // A plain description of well-known processes, else the name.
    QString detail() const;
    // How long it has been running ("42s", "3m 5s", "2h 10m").
    std::optional<QString> runTime() const;
    // One of the compilers and build tools the list names, by exact name.
    bool isCompiler() const { return isBuildTool(name); }
    // "Building <project>", "Swift build" or "Building software" for a build
    // tool; none for any other process.
    std::optional<QString> buildTitle() const;
    // One sentence of advice for this process alone; never empty.
    QString advice() const;
    // The symbol shown for the process, by its name alone.
    QString symbol() const;
    // What a member process does inside a task ("Window content", "Linker").
    QString componentTitle() const;
};

} // namespace molvik
