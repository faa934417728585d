/*
 * Simulates one camera device shared by several taps. The source refers to the device weakly and
 * the taps own it, so it opens with the first tap and closes when the last one goes. An open may
 * first be held back, then joins the running device or creates one. Frames are drawn on request
 * and passed to the taps on the calling thread; the device's mutex guards its list of taps, and
 * each tap's own mutex its handler.
 */
#include "testsupport/FakeCameraSource.h"

#include <QCoroSignal>
#include <QPointer>

#include <algorithm>
#include <atomic>

namespace molvik::test {

// Shared by source and device, so a device that closes after the source is gone still has a place
// to count.
struct FakeCameraSource::Counters {
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
};

namespace {

class FakeTap;

} // namespace

struct FakeCameraSource::Device {
    std::shared_ptr<Counters> counters;
    QSize size;
    mutable std::mutex mutex;
    std::vector<FakeTap*> taps;
    bool lost = false;

    ~Device() { ++counters->closes; }
};

namespace {

class FakeTap final : public CameraTap {
public:
    explicit FakeTap(std::shared_ptr<FakeCameraSource::Device> device) : m_device(std::move(device))
    {
        std::lock_guard lock(m_device->mutex);
        m_device->taps.push_back(this);
    }
    ~FakeTap() override
    {
        std::lock_guard lock(m_device->mutex);
        // The device is still held here, as members are released after this body, so its mutex
        // outlives the lock.
        std::erase(m_device->taps, this);
    }

    void setHandler(Handler handler) override
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    // The new tap joins the same device without counting as an open, and starts without a handler.
    std::shared_ptr<CameraTap> share() override { return std::make_shared<FakeTap>(m_device); }
    QSize size() const override { return m_device->size; }
    bool lost() const override
    {
        std::lock_guard lock(m_device->mutex);
        return m_device->lost;
    }

    void deliver(const CameraFrame& frame)
    {
        // The handler runs under this lock: setHandler() on another thread waits for the frame to
        // finish, and a handler must not call setHandler() on its own tap.
        std::lock_guard lock(m_mutex);
        if (m_handler)
            m_handler(frame);
    }

private:
    std::shared_ptr<FakeCameraSource::Device> m_device;
    std::mutex m_mutex;
    Handler m_handler;
};

} // namespace

FakeCameraSource::FakeCameraSource(Clock* clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_counters(std::make_shared<Counters>())
{
}

FakeCameraSource::~FakeCameraSource() = default;

QCoro::Task<std::shared_ptr<CameraTap>> FakeCameraSource::open(QSize preferred)
{
    // The source may be destroyed while the open is suspended, so its members are touched
    // afterwards only if this still points to it.
    QPointer<FakeCameraSource> self(this);
    if (holdOpens) {
        ++m_waiting;
        co_await qCoro(this, &FakeCameraSource::opensReleased);
        if (!self)
            throw CameraUnavailable(CameraUnavailable::Reason::failed);
        --m_waiting;
    }
    std::shared_ptr<CameraTap> tap = co_await join(preferred);
    co_return tap;
}

QCoro::Task<std::shared_ptr<CameraTap>> FakeCameraSource::join(QSize preferred)
{
    std::shared_ptr<Device> device = m_device.lock();
    // Old taps can keep a lost device alive; a new open must not join it.
    if (device && device->lost)
        device.reset();
    if (!device) {
        // These switches matter only when a device has to be created; a running one is joined
        // whatever they say.
        if (!present)
            throw CameraUnavailable(CameraUnavailable::Reason::missing);
        if (busyElsewhere)
            throw CameraUnavailable(CameraUnavailable::Reason::busy);
        if (failsToStart)
            throw CameraUnavailable(CameraUnavailable::Reason::failed);
        device = std::make_shared<Device>();
        device->counters = m_counters;
        // The first open settles the size: if it asked for 640x480, a later one preferring 320x240
        // still gets 640x480.
        device->size = preferred.isEmpty() ? nativeSize : preferred;
        ++m_counters->opens;
        m_device = device;
    }
    co_return std::make_shared<FakeTap>(device);
}

void FakeCameraSource::releaseOpens() { Q_EMIT opensReleased(); }

bool FakeCameraSource::frame()
{
    std::shared_ptr<Device> device = m_device.lock();
    if (!device || device->lost)
        return false;
    const int n = m_frames++;
    QImage picture(device->size, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = pixel(x, y, n);
    }
    // Multiplying before dividing keeps rounding from adding up: frame 1 is at 33 ms and frame 30
    // at exactly 1000 ms.
    const Duration time = m_clock ? m_clock->now() : Duration(std::chrono::milliseconds(1000) * n / 30);
    const CameraFrame frame = CameraFrame::fromImage(picture, time);
    std::vector<FakeTap*> taps;
    {
        // The list is copied and the lock released before delivery, so a handler may call share()
        // or taps(), which take the same lock.
        std::lock_guard lock(device->mutex);
        taps = device->taps;
    }
    // Taps are removed under the device's lock only by their own destructor,
    // which runs on the thread that holds them; tests deliver on that thread.
    for (FakeTap* tap : taps)
        tap->deliver(frame);
    return true;
}

std::unique_ptr<ClockTimer> FakeCameraSource::run(Clock& clock, Duration interval)
{
    // The callback uses this source, so the timer must not fire after the source is gone. Ticks
    // without an open device do nothing.
    return clock.every(interval, [this] { frame(); });
}

void FakeCameraSource::disappear()
{
    // Cleared before the taps are told, so a consumer that reopens at once gets the missing
    // reason.
    present = false;
    std::shared_ptr<Device> device = m_device.lock();
    if (!device || device->lost)
        return;
    std::vector<FakeTap*> taps;
    {
        std::lock_guard lock(device->mutex);
        device->lost = true;
        taps = device->taps;
    }
    // All callbacks are gathered before the first runs, because that one may destroy other taps
    // and leave their pointers dangling.
    std::vector<std::function<void()>> calls;
    for (FakeTap* tap : taps)
        if (tap->onLost)
            calls.push_back(tap->onLost);
    // A consumer may drop its tap when told; the copies keep the calls alive.
    for (auto& call : calls)
        call();
}

bool FakeCameraSource::isOpen() const
{
    auto device = m_device.lock();
    // A lost device that taps still hold counts as closed here, though taps() and openedSize() go
    // on reporting it.
    return device && !device->lost;
}

int FakeCameraSource::taps() const
{
    auto device = m_device.lock();
    if (!device)
        return 0;
    std::lock_guard lock(device->mutex);
    return int(device->taps.size());
}

int FakeCameraSource::deviceOpens() const { return m_counters->opens; }
int FakeCameraSource::deviceCloses() const { return m_counters->closes; }

QSize FakeCameraSource::openedSize() const
{
    auto device = m_device.lock();
    return device ? device->size : QSize();
}

} // namespace molvik::test
