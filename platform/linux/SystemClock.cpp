#include "platform/linux/SystemClock.h"

#include <QPointer>
#include <QTimer>

#include <ctime>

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
        const auto ms = std::max<qint64>(0, std::chrono::ceil<std::chrono::milliseconds>(delay).count());
        m_timer->start(std::chrono::milliseconds(ms));
    }
    ~QtTimer() override
    {
        if (m_timer) {
            m_timer->stop();
            m_timer->disconnect();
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

} // namespace molvik
