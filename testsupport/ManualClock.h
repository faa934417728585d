#pragma once

#include "platform/Clock.h"

#include <map>
#include <vector>

namespace molvik::test {

// Virtual time: nothing happens until advance() is called, then every timer
// that falls due runs in order, each at its own due time.
class ManualClock final : public Clock {
    Q_OBJECT
public:
    explicit ManualClock(QObject* parent = nullptr);

    Duration now() const override { return m_now; }
    Duration continuousNow() const override { return m_now + m_slept; }
    QDateTime wallNow() const override { return m_wall; }
    std::unique_ptr<ClockTimer> schedule(Duration delay, std::function<void()> fn) override;
    // Due on the continuous clock: advance() and sleepMachine() both run it.
    std::unique_ptr<ClockTimer> scheduleContinuous(Duration delay, std::function<void()> fn) override;

    void advance(Duration by);
    // Runs timers due now (zero delays) without moving time.
    void runDue() { advance(Duration::zero()); }
    // Machine sleep: continuous and wall time move, monotonic time does not.
    void sleepMachine(Duration by);
    void setWallNow(const QDateTime& at);
    int pendingTimers() const { return static_cast<int>(m_timers.size() + m_continuous.size()); }
    // The delay of every timer scheduled since the last forgetScheduled(), in
    // order: how often something would wake the program.
    const std::vector<Duration>& scheduledDelays() const { return m_scheduled; }
    void forgetScheduled() { m_scheduled.clear(); }

private:
    friend class ManualTimer;
    Duration m_now{std::chrono::hours(1)};
    Duration m_slept{};
    QDateTime m_wall;
    quint64 m_nextId = 1;
    // Keyed by (due, id) so equal due times fire in scheduling order.
    std::map<std::pair<Duration, quint64>, std::function<void()>> m_timers;
    std::map<quint64, Duration> m_dueById;
    // Keyed by continuous due time.
    std::map<std::pair<Duration, quint64>, std::function<void()>> m_continuous;
    std::map<quint64, Duration> m_continuousDueById;
    std::vector<Duration> m_scheduled;
    void remove(quint64 id);
    void moveTo(Duration t);
    bool runNextContinuous(Duration until);
};

} // namespace molvik::test
