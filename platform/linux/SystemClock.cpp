/*
 * Supplies the program's clock readings and one-shot timers on Linux. The monotonic and the
 * suspend-counting time come from one helper, wall time from Qt in UTC. Each scheduled call lives
 * in the handle returned to the caller, and cancelling or destroying that handle drops the call.
 * An ordinary timer wraps a QTimer, while a continuous one watches a timerfd through a socket
 * notifier and falls back to the QTimer kind. Both fire from the Qt event loop, and the function
 * is moved out of the handle before it runs.
 */
#include "platform/linux/SystemClock.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace molvik {

namespace {

Duration read(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class QtTimer final : public ClockTimer {
public:
    QtTimer(Duration delay, std::function<void()> fn) : m_fn(std::move(fn))
    {
        m_timer = new QTimer;
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] {
            // Moved out so the call may destroy this handle.
            auto fn = std::move(m_fn);
            m_fn = nullptr;
            fn();
        });
        // Rounded up so the timer is not set short of the delay: 1.2 ms becomes 2 ms. A delay
        // already past becomes 0.
        const auto ms = std::max<qint64>(0, std::chrono::ceil<std::chrono::milliseconds>(delay).count());
        m_timer->start(std::chrono::milliseconds(ms));
    }
    ~QtTimer() override
    {
        if (m_timer) {
            m_timer->stop();
            m_timer->disconnect();
            // Not deleted outright, since the destructor may run inside this timer's own timeout
            // signal.
            m_timer->deleteLater();
        }
    }
    void cancel() override
    {
        m_timer->stop();
        m_fn = nullptr;
    }
    bool active() const override { return m_timer && m_timer->isActive(); }

private:
    QPointer<QTimer> m_timer;
    std::function<void()> m_fn;
};

// Counts through suspend, which Qt's timers do not.
class BootTimer final : public ClockTimer {
public:
    BootTimer(Duration delay, std::function<void()> fn) : m_fn(std::move(fn))
    {
        m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_fd < 0) {
            // No such timer here: the ordinary one stands in.
            m_fallback = std::make_unique<QtTimer>(delay, [this] { fire(); });
            return;
        }
        // A zero it_value would disarm a timerfd, so a delay of zero or less becomes one tick and
        // fires at once.
        const Duration d = std::max(delay, Duration(1));
        itimerspec spec{};
        // Whole seconds and the nanoseconds left over: 2.5 s is 2 and 500000000.
        spec.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(d).count();
        spec.it_value.tv_nsec = (d - std::chrono::seconds(spec.it_value.tv_sec)).count();
        ::timerfd_settime(m_fd, 0, &spec, nullptr);
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] {
            quint64 expirations = 0;
            // The read also clears the descriptor's readiness. A short or failed read leaves the
            // call pending.
            if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
                return;
            // Done before the call, after which this object may be gone.
            m_notifier->setEnabled(false);
            fire();
        });
    }
    ~BootTimer() override
    {
        // Later: this may be running inside the notifier's own signal.
        if (m_notifier) {
            m_notifier->setEnabled(false);
            m_notifier->disconnect();
            m_notifier->deleteLater();
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void cancel() override
    {
        m_fn = nullptr;
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_fallback)
            m_fallback->cancel();
    }
    // Holds for the fallback too, whose callback goes through fire() and empties the same m_fn.
    bool active() const override { return bool(m_fn); }

private:
    void fire()
    {
        // Moved out so the call may destroy this handle.
        auto fn = std::move(m_fn);
        m_fn = nullptr;
        if (fn)
            fn();
    }
    int m_fd = -1;
    QPointer<QSocketNotifier> m_notifier;
    std::unique_ptr<QtTimer> m_fallback;
    std::function<void()> m_fn;
};

} // namespace

Duration SystemClock::now() const
{
    return read(CLOCK_MONOTONIC);
}

Duration SystemClock::continuousNow() const
{
    return read(CLOCK_BOOTTIME);
}

QDateTime SystemClock::wallNow() const
{
    return QDateTime::currentDateTimeUtc();
}

std::unique_ptr<ClockTimer> SystemClock::schedule(Duration delay, std::function<void()> fn)
{
    return std::make_unique<QtTimer>(delay, std::move(fn));
}

std::unique_ptr<ClockTimer> SystemClock::scheduleContinuous(Duration delay, std::function<void()> fn)
{
    return std::make_unique<BootTimer>(delay, std::move(fn));
}

} // namespace molvik
