#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace molvik {

// The regular applications of the desktop session: processes that show a
// top-level window and have a desktop entry.
class DesktopApps {
public:
    struct App {
        qint32 pid = 0;
        QString id;   // the desktop entry's id, without ".desktop"
        QString name; // its name in the user's language
        bool operator==(const App&) const = default;
    };

    virtual ~DesktopApps() = default;

    // The applications with a window on screen now. Safe from any thread.
    virtual std::vector<App> running() = 0;
    // Asks every top-level window of the process to close, as its close
    // button would; false when it has none.
    virtual bool close(qint32 pid) = 0;
};

} // namespace molvik
