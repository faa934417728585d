#pragma once

#include <QObject>

#include <memory>

namespace molvik {

// What can keep the desktop from being offered or watched right now.
enum class ConsoleInterruption { lock, protectedData, inactiveSession, sleep, displaySleep };

// One change of the desktop's state: an interruption began (suspend), ended
// (resume), or something changed that needs a fresh look (check).
struct ConsoleEvent {
    enum class Kind { suspend, resume, check };
    Kind kind = Kind::check;
    ConsoleInterruption interruption = ConsoleInterruption::lock;

    static ConsoleEvent suspend(ConsoleInterruption i) { return {Kind::suspend, i}; }
    static ConsoleEvent resume(ConsoleInterruption i) { return {Kind::resume, i}; }
    static ConsoleEvent check() { return {}; }
    friend bool operator==(const ConsoleEvent& a, const ConsoleEvent& b)
    {
        return a.kind == b.kind && (a.kind == Kind::check || a.interruption == b.interruption);
    }
};

// Lock, sleep, user switches and display sleep of this desktop session, as
// they happen, on the main thread. Protected data has no event here.
class SessionEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Holds the system's sleep back for a moment after it announces sleep,
    // so that a running session can end first; released when the handle
    // goes. None when the system offers no such delay.
    virtual std::shared_ptr<void> delaySleep() { return {}; }

signals:
    void changed(molvik::ConsoleEvent event);
};

} // namespace molvik

Q_DECLARE_METATYPE(molvik::ConsoleEvent)
