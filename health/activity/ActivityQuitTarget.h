#pragma once

#include "platform/DesktopApps.h"
#include "platform/ProcessTable.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace molvik {

// The regular application behind a sampled process, the only thing the
// Activity tool ever asks to quit. A quit is aimed at the application's main
// process, never at a helper, and only once the helper has been traced to it.
//
// Here a regular application is a process with a top-level window and a
// desktop entry (its id stands for the bundle identifier); its install folder
// is the folder of its executable, or the executable alone when that lies in
// a folder programs share (/usr/bin and the like). Helpers are descendants
// whose executables lie in that folder.
struct ActivityQuitTarget {
    using Identity = ProcessTable::Identity;

    struct App {
        QString id;
        QString name;
        QString bundle; // the install folder, or the executable itself
    };

    struct Process {
        Identity identity;
        quint32 user = 0;
        QString executable;
        std::optional<App> app;
    };

    using Lookup = std::function<std::optional<Process>(qint32 pid)>;

    Identity source;
    Identity application;
    QString name;
    QString bundleID;
    bool operator==(const ActivityQuitTarget&) const = default;

    // The application that owns the sampled process, or none. user is the
    // caller's user id (root gets none), molvik this application's process id.
    static std::optional<ActivityQuitTarget> resolve(qint32 pid, qint32 parent, const QDateTime& sampledAt,
                                                     quint32 user, qint32 molvik, const Lookup& lookup);
    // A running application as a target of its own.
    static std::optional<ActivityQuitTarget> regularApp(const DesktopApps::App& app, ProcessTable& processes,
                                                        const QDateTime& now, quint32 user, qint32 molvik);

    // Reads processes afresh from the table, with the applications listed in
    // apps; only processes wholly of user (real, effective and saved ids)
    // that are not kernel threads are read.
    static Lookup inspector(ProcessTable& processes, std::vector<DesktopApps::App> apps, quint32 user);
    // The install folder an executable belongs to.
    static QString bundleOf(const QString& executable);
};

} // namespace molvik
