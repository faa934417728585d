/*
 * Keeps virtual time that moves only when told to, and runs timer callbacks inside the call that
 * moves it. Awake time and total sleep are held apart, and continuous time is their sum, so the
 * two kinds of timer sit in separate maps ordered by due time and id. Each map has a companion
 * from id to due time, and both must change together, since cancelling finds the ordered entry
 * through it.
 */
#include "testsupport/ManualClock.h"

#include <QPointer>

namespace molvik::test {

// A handle on one scheduled entry. Destroying it cancels the timer, so the caller must keep it for
// as long as the callback should be able to run. The guarded pointer lets it outlive the clock.
class ManualTimer final : public ClockTimer {
public:
    ManualTimer(ManualClock* clock, quint64 id) : m_clock(clock), m_id(id) {}
    ~ManualTimer() override { cancel(); }
    void cancel() override
    {
        if (m_clock)
            m_clock->remove(m_id);
    }
    bool active() const override
    {
        return m_clock && (m_clock->m_dueById.contains(m_id) || m_clock->m_continuousDueById.contains(m_id));
    }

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

// Time never runs backwards here; an earlier target is ignored. Wall time moves by the same step,
// so an offset made by setWallNow() is kept.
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
    // A negative delay counts as due now, though m_scheduled has recorded it as given.
    const Duration due = m_now + std::max(delay, Duration::zero());
    m_timers.emplace(std::make_pair(due, id), std::move(fn));
    m_dueById.emplace(id, due);
    return std::make_unique<ManualTimer>(this, id);
}

std::unique_ptr<ClockTimer> ManualClock::scheduleContinuous(Duration delay, std::function<void()> fn)
{
    const quint64 id = m_nextId++;
    m_scheduled.push_back(delay);
    const Duration due = continuousNow() + std::max(delay, Duration::zero());
    m_continuous.emplace(std::make_pair(due, id), std::move(fn));
    m_continuousDueById.emplace(id, due);
    return std::make_unique<ManualTimer>(this, id);
}

void ManualClock::remove(quint64 id)
{
    // Ids come from one counter shared by both kinds, so an id is in one of the pairs at most, and
    // in neither once it has run.
    if (auto it = m_dueById.find(id); it != m_dueById.end()) {
        m_timers.erase({it->second, id});
        m_dueById.erase(it);
    }
    if (auto it = m_continuousDueById.find(id); it != m_continuousDueById.end()) {
        m_continuous.erase({it->second, id});
        m_continuousDueById.erase(it);
    }
}

// Runs the first continuous timer due by until (continuous time).
bool ManualClock::runNextContinuous(Duration until)
{
    if (m_continuous.empty() || m_continuous.begin()->first.first > until)
        return false;
    // Taken out of the maps before the call, so the callback can schedule timers or destroy its
    // own handle while the function stays alive in the node.
    auto node = m_continuous.extract(m_continuous.begin());
    m_continuousDueById.erase(node.key().second);
    // Subtracting the sleep turns continuous time into awake time. A timer that fell due during
    // sleep lands at or before m_now, so the clock stays put.
    moveTo(node.key().first - m_slept);
    node.mapped()();
    return true;
}

void ManualClock::advance(Duration by)
{
    const Duration target = m_now + by;
    for (;;) {
        // Whichever kind falls due first runs first; both count awake time.
        const bool monotonic = !m_timers.empty() && m_timers.begin()->first.first <= target;
        // With 2 h slept, a continuous due time of 3 h 30 min is reached at 1 h 30 min awake.
        const bool continuous = !m_continuous.empty() && m_continuous.begin()->first.first - m_slept <= target;
        if (!monotonic && !continuous)
            break;
        // On a tie the monotonic timer goes first. The choice is made afresh each round because a
        // callback may have added or cancelled timers.
        if (continuous && (!monotonic || m_continuous.begin()->first.first - m_slept < m_timers.begin()->first.first)) {
            runNextContinuous(target + m_slept);
            continue;
        }
        auto node = m_timers.extract(m_timers.begin());
        m_dueById.erase(node.key().second);
        moveTo(node.key().first);
        node.mapped()();
    }
    moveTo(target);
}

void ManualClock::sleepMachine(Duration by)
{
    // Raised in full before any timer runs, so callbacks see the continuous time at waking.
    m_slept += by;
    m_wall = m_wall.addMSecs(toMilliseconds(by).count());
    // Timers on the continuous clock fall due while the machine sleeps; they
    // run as it wakes.
    while (runNextContinuous(continuousNow())) {
    }
}

} // namespace molvik::test
