#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/ConsoleState.h"
#include "platform/SessionEvents.h"

#include <QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace molvik {

// Whether this user's desktop session has the console now.
enum class RemoteConsole { unknown, elsewhere, locked, active };

// From what the login manager says of our session; none: unknown.
RemoteConsole classifyConsole(const std::optional<ConsoleSession>& session, std::uint32_t processUser,
                              bool protectedDataAvailable);
// The console now, for this process's user; no reader: unknown.
RemoteConsole currentConsole(const ConsoleState* console);

// A task that runs on its own: cancel() ends it at its next wait.
class RunningTask {
public:
    void cancel() { m_cancel.cancel(); }
    CancelToken token() const { return m_cancel.token(); }
    bool finished() const { return m_finished; }
    void finish() { m_finished = true; }

private:
    CancelSource m_cancel;
    bool m_finished = false;
};
using TaskHandle = std::shared_ptr<RunningTask>;

// A wait that gives false when cancelled (or when it fails).
using ConsoleSleep = std::function<QCoro::Task<bool>(Duration delay, CancelToken token)>;
// A wait on the continuous clock.
ConsoleSleep continuousSleep(Clock& clock);

// The interruptions of the desktop in force, the strongest of them, and the
// polling that brings their owner back once none is left.
class RemoteDesktopReturn {
public:
    using Interruption = ConsoleInterruption;
    using Event = ConsoleEvent;
    enum class Block { inactive, locked, asleep };
    // An asynchronous test on the main thread; true: keep waiting.
    using WhileWaiting = std::function<QCoro::Task<bool>()>;

    // 0.75 s, 1.25 s, 29 × 2 s, 48 × 5 s: 300 s in all.
    static const std::array<Duration, 79>& delays();

    RemoteDesktopReturn() = default;
    ~RemoteDesktopReturn() { cancelPending(); }
    RemoteDesktopReturn(const RemoteDesktopReturn&) = delete;
    RemoteDesktopReturn& operator=(const RemoteDesktopReturn&) = delete;

    std::optional<Block> block() const;
    const std::set<Interruption>& interruptions() const { return m_interruptions; }
    const TaskHandle& pending() const { return m_pending; }

    void receive(Event event);
    // Starts the resume task; none while something blocks.
    TaskHandle retry(ConsoleSleep sleep, WhileWaiting whileWaiting);
    void cancelPending();

private:
    static QCoro::Task<> resumeLoop(RemoteDesktopReturn* self, TaskHandle task, ConsoleSleep sleep,
                                    WhileWaiting whileWaiting);

    std::set<Interruption> m_interruptions;
    TaskHandle m_pending;
};

// Parks the viewer side of a live session while this computer is
// interrupted, and brings it back once the console is usable again.
class RemoteViewerReturn {
public:
    RemoteViewerReturn() = default;
    ~RemoteViewerReturn() { *m_alive = false; }
    RemoteViewerReturn(const RemoteViewerReturn&) = delete;
    RemoteViewerReturn& operator=(const RemoteViewerReturn&) = delete;

    RemoteDesktopReturn& desktop() { return m_desktop; }
    bool parked() const { return m_parked; }

    TaskHandle receive(ConsoleEvent event, bool viewing, const std::function<void()>& park,
                       std::function<void()> resume, std::function<bool()> ready, ConsoleSleep sleep);

private:
    static QCoro::Task<bool> poll(std::weak_ptr<bool> alive, RemoteViewerReturn* self, std::function<bool()> ready,
                                  std::function<void()> resume);

    RemoteDesktopReturn m_desktop;
    bool m_parked = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace molvik
