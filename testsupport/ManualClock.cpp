#include "testsupport/ManualClock.h"

#include <QPointer>

namespace molvik::test {

class ManualTimer final : public ClockTimer {
public:
    ManualTimer(ManualClock* clock, quint64 id) : m_clock(clock), m_id(id) {}
    ~ManualTimer() override { cancel(); }
    void cancel() override
    {
        if (m_clock)
            m_clock->remove(m_id);
    }
    bool active() const override { return m_clock && m_clock->m_dueById.contains(m_id); }

private:
    QPointer<ManualClock> m_clock;
    quint64 m_id;
};

ManualClock::ManualClock(QObject* parent)
    : Clock(parent), m_wall(QDateTime(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC))
{
}

void ManualClock::setWallNow(const QDateTime& at)
{
    m_wall = at;
}

void ManualClock::moveTo(Duration t)
{
    if (t <= m_now)
        return;
    m_wall = m_wall.addMSecs(toMilliseconds(t - m_now).count());
    m_now = t;
}

std::unique_ptr<ClockTimer> ManualClock::schedule(Duration delay, std::function<void()> fn)
{
    const quint64 id = m_nextId++;
    m_scheduled.push_back(delay);
    const Duration due = m_now + std::max(delay, Duration::zero());
    m_timers.emplace(std::make_pair(due, id), std::move(fn));
    m_dueById.emplace(id, due);
    return std::make_unique<ManualTimer>(this, id);
}

void ManualClock::remove(quint64 id)
{
    auto it = m_dueById.find(id);
    if (it == m_dueById.end())
        return;
    m_timers.erase({it->second, id});
    m_dueById.erase(it);
}

void ManualClock::advance(Duration by)
{
    const Duration target = m_now + by;
    while (!m_timers.empty() && m_timers.begin()->first.first <= target) {
        auto node = m_timers.extract(m_timers.begin());
        m_dueById.erase(node.key().second);
        moveTo(node.key().first);
        node.mapped()();
    }
    moveTo(target);
}

void ManualClock::sleepMachine(Duration by)
{
    m_slept += by;
    m_wall = m_wall.addMSecs(toMilliseconds(by).count());
}

} // namespace molvik::test
