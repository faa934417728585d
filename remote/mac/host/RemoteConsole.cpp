/*
 * Reduces what the login manager reports to one console verdict, and polls the host or viewer back
 * after an interruption of the desktop. Events go into RemoteDesktopReturn::receive(), which
 * updates the set of interruptions and cancels a poll under way; retry() then starts a new poll if
 * nothing blocks any more. RemoteViewerReturn wraps that tracker with a parked flag, so park and
 * resume alternate. The polls are coroutines that may outlive their owner, so they test a cancel
 * token or a shared flag before they touch it.
 */
#include "remote/mac/host/RemoteConsole.h"

#include <unistd.h>

namespace molvik {

using namespace std::chrono_literals;

RemoteConsole classifyConsole(const std::optional<ConsoleSession>& session, std::uint32_t processUser,
                              bool protectedDataAvailable)
{
    if (!session)
        return RemoteConsole::unknown;
    if (!session->onConsole || !session->loginDone)
        return RemoteConsole::elsewhere;
    // A session of another user says nothing about ours, so it gives unknown and not elsewhere.
    if (session->user != processUser)
        return RemoteConsole::unknown;
    if (!protectedDataAvailable)
        return RemoteConsole::locked;
    // A lock state the login manager doesn't report counts as unlocked.
    return session->locked.value_or(false) ? RemoteConsole::locked : RemoteConsole::active;
}

RemoteConsole currentConsole(const ConsoleState* console)
{
    if (!console)
        return RemoteConsole::unknown;
    return classifyConsole(console->current(), ::getuid(), console->protectedDataAvailable());
}

ConsoleSleep continuousSleep(Clock& clock)
{
    // The clock is held by reference and must outlive the returned function.
    return [&clock](Duration delay, CancelToken token) { return clock.sleepContinuous(delay, token); };
}

const std::array<Duration, 79>& RemoteDesktopReturn::delays()
{
    static const std::array<Duration, 79> table = [] {
        std::array<Duration, 79> t{};
        t[0] = 750ms;
        t[1] = 1250ms;
        for (std::size_t i = 2; i < 31; ++i)
            t[i] = 2s;
        for (std::size_t i = 31; i < t.size(); ++i)
            t[i] = 5s;
        return t;
    }();
    return table;
}

std::optional<RemoteDesktopReturn::Block> RemoteDesktopReturn::block() const
{
    // Several interruptions can hold at once; the order of the tests ranks them. Locked and asleep
    // together give locked.
    if (m_interruptions.count(Interruption::inactiveSession))
        return Block::inactive;
    if (m_interruptions.count(Interruption::lock) || m_interruptions.count(Interruption::protectedData))
        return Block::locked;
    if (!m_interruptions.empty())
        return Block::asleep;
    return std::nullopt;
}

void RemoteDesktopReturn::cancelPending()
{
    if (TaskHandle pending = std::exchange(m_pending, nullptr))
        pending->cancel();
}

void RemoteDesktopReturn::receive(Event event)
{
    // A repeated suspend is stored once, so a single resume clears it.
    cancelPending();
    if (event.kind == Event::Kind::suspend)
        m_interruptions.insert(event.interruption);
    else if (event.kind == Event::Kind::resume)
        m_interruptions.erase(event.interruption);
}

TaskHandle RemoteDesktopReturn::retry(ConsoleSleep sleep, WhileWaiting whileWaiting)
{
    cancelPending();
    if (block())
        return nullptr;
    auto task = std::make_shared<RunningTask>();
    // Stored before the loop starts, because the coroutine runs at once up to its first wait and
    // compares m_pending with its own task when it ends.
    m_pending = task;
    resumeLoop(this, task, std::move(sleep), std::move(whileWaiting));
    return task;
}

QCoro::Task<> RemoteDesktopReturn::resumeLoop(RemoteDesktopReturn* self, TaskHandle task, ConsoleSleep sleep,
                                              WhileWaiting whileWaiting)
{
    // The tracker cancels this task when it goes, so a live token means it is there.
    const CancelToken token = task->token();
    for (const Duration delay : delays()) {
        if (token.cancelled())
            break;
        const bool slept = co_await sleep(delay, token);
        // The token is tested before self, which may be gone once the task is cancelled.
        if (!slept || token.cancelled() || self->block())
            break;
        const bool keepWaiting = co_await whileWaiting();
        if (!keepWaiting)
            break;
    }
    task->finish();
    if (!token.cancelled() && self->m_pending == task)
        self->m_pending = nullptr;
}

TaskHandle RemoteViewerReturn::receive(ConsoleEvent event, bool viewing, const std::function<void()>& park,
                                       std::function<void()> resume, std::function<bool()> ready, ConsoleSleep sleep)
{
    m_desktop.receive(event);
    if (!m_desktop.block() && m_parked) {
        if (ready()) {
            // Cleared before resume() so that a nested event doesn't resume twice.
            m_parked = false;
            resume();
            return nullptr;
        }
        std::weak_ptr<bool> alive = m_alive;
        RemoteDesktopReturn::WhileWaiting test = [alive, this, ready, resume] {
            return poll(alive, this, ready, resume);
        };
        return m_desktop.retry(std::move(sleep), std::move(test));
    }
    if (m_desktop.block() && viewing && !m_parked) {
        m_parked = true;
        park();
    }
    return nullptr;
}

QCoro::Task<bool> RemoteViewerReturn::poll(std::weak_ptr<bool> alive, RemoteViewerReturn* self,
                                           std::function<bool()> ready, std::function<void()> resume)
{
    const std::shared_ptr<bool> living = alive.lock();
    if (!living || !*living || !self->m_parked)
        co_return false;
    if (ready()) {
        self->m_parked = false;
        resume();
        co_return false;
    }
    co_return true;
}

} // namespace molvik
