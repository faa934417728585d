/*
 * Keeps the desktop's applications and the process table in plain public fields that a test fills
 * before the call and reads after it. The applications fake answers from its lists and records
 * each close and launch, while its watches enter themselves in a shared listener list that
 * windowsChanged() walks. The process fake looks entries up by pid and moves its CPU counters
 * forward at each reading. Neither starts, closes or signals a real process.
 */
#pragma once

#include "platform/DesktopApps.h"
#include "platform/ProcessTable.h"

#include <algorithm>
#include <map>

namespace molvik::test {

// The desktop as a test sets it: the listed applications have windows;
// windowsChanged() plays a window being mapped or unmapped.
class FakeDesktopApps final : public DesktopApps {
public:
    std::vector<App> apps;
    std::vector<qint32> closed;
    bool hasWindows = false;
    std::map<QString, QString> icons; // by entry id
    QStringList installedIds;
    std::vector<QString> launched;
    bool launches = true;
    int watches = 0; // live watches

    std::vector<App> running() override { return apps; }
    bool close(qint32 pid) override
    {
        closed.push_back(pid);
        // The answer is the flag alone: the pid is not looked up, and the entry stays in apps
        // until the test removes it.
        return hasWindows;
    }
    std::unique_ptr<Watch> watch(std::function<void()> changed) override
    {
        // The caller owns the watch, and destroying it ends the reports. It refers back to this
        // object, so it must be gone before the fake is.
        return std::make_unique<Listener>(*this, std::move(changed));
    }
    QString icon(const QString& id) override
    {
        const auto it = icons.find(id);
        return it == icons.end() ? QString() : it->second;
    }
    std::optional<QString> installed(const QStringList& ids) override
    {
        // The order of the question decides, not that of installedIds: asked for b then a with
        // both installed, the answer is b.
        for (const QString& id : ids)
            if (installedIds.contains(id))
                return id;
        return std::nullopt;
    }
    bool launch(const QString& id) override
    {
        launched.push_back(id);
        // The attempt is already recorded here, so launched also lists ids that are refused or not
        // installed.
        return launches && installedIds.contains(id);
    }

    void windowsChanged()
    {
        // A callback may drop or add watches, which changes m_listeners, so the loop runs over a
        // copy. Each pointer is looked up again in the live list before it is used, because its
        // watch may have been destroyed by an earlier callback.
        const auto now = m_listeners;
        for (const auto* listener : now)
            if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end() && listener->changed)
                listener->changed();
    }

private:
    struct Listener final : Watch {
        FakeDesktopApps& owner;
        std::function<void()> changed;
        Listener(FakeDesktopApps& o, std::function<void()> c) : owner(o), changed(std::move(c))
        {
            owner.m_listeners.push_back(this);
            ++owner.watches;
        }
        ~Listener() override
        {
            std::erase(owner.m_listeners, this);
            --owner.watches;
        }
    };
    std::vector<Listener*> m_listeners;
};

// Processes as a test lists them, and host ticks that advance by what the
// test says at each reading; signals are recorded and succeed while the
// identity is listed.
class FakeProcessTable final : public ProcessTable {
public:
    std::map<qint32, Process> processes;
    std::map<qint32, QByteArray> sandboxes; // pid → its Flatpak id
    std::vector<std::pair<Identity, Signal>> sent;
    CpuTimes times{0, 0, 0, 0};
    int reads = 0;
    int releases = 0;
    quint64 busy = 0;
    quint64 idle = 100;

    // A process of user, started at the given second since 1970.
    Process& add(qint32 pid, qint32 parent, quint32 user, const QByteArray& executable, quint64 started = 1'600'000'000)
    {
        Process p;
        p.identity = Identity{pid, parent, started, 0};
        p.realUser = p.effectiveUser = p.savedUser = user;
        p.executable = executable;
        // Adding a pid again replaces its entry. The reference stays valid while other processes
        // are added, as map nodes do not move, so a test can go on editing the process.
        return processes[pid] = p;
    }

    qint64 ticksPerSecond() const override { return 100; }
    std::optional<CpuTimes> cpuTimes() override
    {
        // The counters grow before they are returned. With busy 25 and idle 100, two readings
        // differ by 25 user ticks out of 125, a load of 20 percent; the first reading already
        // holds one step.
        ++reads;
        times.user += busy;
        times.idle += idle;
        return times;
    }
    std::optional<Snapshot> snapshot() override { return std::nullopt; }
    std::optional<Process> process(qint32 pid) override
    {
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<QByteArray> workingDirectory(qint32) override { return std::nullopt; }
    std::optional<QByteArray> sandboxApp(qint32 pid) override
    {
        const auto it = sandboxes.find(pid);
        return it == sandboxes.end() ? std::nullopt : std::optional(it->second);
    }
    bool signal(const Identity& identity, Signal signal) override
    {
        const auto it = processes.find(identity.pid);
        // The whole identity must match, not just the pid, so a pid reused by a process with
        // another start time gets no signal and nothing is recorded.
        if (it == processes.end() || it->second.identity != identity)
            return false;
        sent.emplace_back(identity, signal);
        return true;
    }
    void releaseHandles() override { ++releases; }
};

} // namespace molvik::test
