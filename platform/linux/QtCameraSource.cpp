/*
 * Opens the default camera once and shares its frames among any number of taps. A Device runs the
 * Qt capture session, and its sink callback wraps each picture with toFrame() and hands it to the
 * taps listed in a shared Fanout, on the thread that delivered it. open() joins a Device that is
 * still usable or starts a new one, then waits until a first frame, an error or the time limit
 * settles it. The taps own the Device, so the camera stops when the last one goes. Loss after a
 * good start travels through the Fanout's flag and each tap's onLost.
 */
#include "platform/linux/QtCameraSource.h"

#include "platform/Clock.h"

#include <QCamera>
#include <QCoreApplication>
#include <QCameraDevice>
#include <QCoroSignal>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace molvik {

// Only EBUSY counts as busy: a missing node or a refused permission gives false, and the caller
// then reports a plain failure.
bool videoDeviceBusy(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    // Asking for no buffers allocates nothing, but the driver refuses it
    // with EBUSY while another handle owns the stream.
    v4l2_requestbuffers request{};
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // errno is compared before close(), which may overwrite it.
    const bool busy = ::ioctl(fd, VIDIOC_REQBUFS, &request) < 0 && errno == EBUSY;
    ::close(fd);
    return busy;
}

namespace {

class QtTap;

// The taps of one device, reached from the thread that delivers frames.
struct Fanout {
    std::mutex mutex;
    std::vector<QtTap*> taps;
    // Set once and never cleared. It is atomic because the frame thread reads it without the
    // mutex.
    std::atomic<bool> lost{false};
    std::atomic<bool> delivered{false};
};

// An empty result sends the frame through image conversion. BGRA passes as bgrx because the bytes
// lie in the same order and only the meaning of the fourth differs.
std::optional<CameraFrame::Format> layout(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_BGRX8888:
    case QVideoFrameFormat::Format_BGRA8888: return CameraFrame::Format::bgrx;
    case QVideoFrameFormat::Format_YUYV: return CameraFrame::Format::yuyv;
    case QVideoFrameFormat::Format_NV12: return CameraFrame::Format::nv12;
    case QVideoFrameFormat::Format_YUV420P: return CameraFrame::Format::yuv420;
    default: return std::nullopt;
    }
}

// Known layouts are wrapped without copying pixels: the planes point into the mapped video frame,
// and they stay valid as long as some copy of keep exists.
CameraFrame toFrame(const QVideoFrame& video, Duration time)
{
    if (const auto format = layout(video.pixelFormat())) {
        auto* held = new QVideoFrame(video);
        if (held->map(QVideoFrame::ReadOnly)) {
            CameraFrame frame;
            frame.format = *format;
            frame.size = held->size();
            frame.time = time;
            for (int plane = 0; plane < std::min(held->planeCount(), 3); ++plane) {
                frame.planes[size_t(plane)] = held->bits(plane);
                frame.strides[size_t(plane)] = held->bytesPerLine(plane);
            }
            frame.keep = std::shared_ptr<const void>(held, [](const void* p) {
                auto* f = static_cast<QVideoFrame*>(const_cast<void*>(p));
                f->unmap();
                delete f;
            });
            // With fewer mapped planes than the layout needs, an empty frame goes back and keep
            // releases the mapping on return.
            if (frame.planeCount() <= held->planeCount())
                return frame;
            return {};
        }
        // Mapping failed, so the image conversion below is tried instead.
        delete held;
    }
    // A layout the consumers do not read: converted once for all of them.
    return CameraFrame::fromImage(video.toImage(), time);
}

} // namespace

class QtCameraSource::Device final : public QObject {
    Q_OBJECT
public:
    // Leaves starting once and then stays put. A camera lost after going live still reads live
    // here; Fanout::lost tells the difference.
    enum class State { starting, live, failed };

    Device(Clock& clock, const QCameraDevice& device, QSize preferred)
        : m_clock(clock), m_id(device.id()), m_fanout(std::make_shared<Fanout>())
    {
        m_camera = new QCamera(device, this);
        const QCameraFormat format = pick(device, preferred);
        // A null format leaves the camera on its own default.
        if (!format.isNull())
            m_camera->setCameraFormat(format);
        m_sink = new QVideoSink(this);
        m_session = new QMediaCaptureSession(this);
        m_session->setCamera(m_camera);
        m_session->setVideoSink(m_sink);
        m_devices = new QMediaDevices(this);

        // Frames arrive on the backend's own thread and go out from there.
        std::shared_ptr<Fanout> fanout = m_fanout;
        QPointer<Device> self(this);
        connect(
            m_sink, &QVideoSink::videoFrameChanged, m_sink,
            [fanout, self, clock = &m_clock](const QVideoFrame& video) {
                if (fanout->lost || !video.isValid())
                    return;
                const CameraFrame frame = toFrame(video, clock->now());
                if (!frame.valid())
                    return;
                deliver(*fanout, frame);
                // The exchange lets just the first good frame post the change to live, which is
                // queued so that m_state changes on the Device's thread.
                if (!fanout->delivered.exchange(true))
                    QMetaObject::invokeMethod(
                        self.data(), [self] { if (self) self->settle(State::live); }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
        connect(m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& text) { fail(text); });
        // m_stopping keeps a stop made by this class from being taken for a failure.
        connect(m_camera, &QCamera::activeChanged, this, [this](bool active) {
            if (!active && !m_stopping)
                fail(QStringLiteral("stopped"));
        });
        connect(m_devices, &QMediaDevices::videoInputsChanged, this, [this] {
            for (const QCameraDevice& input : QMediaDevices::videoInputs())
                if (input.id() == m_id)
                    return;
            fail(QStringLiteral("gone"));
        });
        m_limit = m_clock.schedule(kStartLimit, [this] {
            if (m_state == State::starting)
                fail(QStringLiteral("silent"));
        });
        m_camera->start();
    }

    ~Device() override
    {
        m_stopping = true;
        m_fanout->lost = true;
        m_session->setVideoSink(nullptr);
        m_camera->stop();
    }

    State state() const { return m_state; }
    CameraUnavailable::Reason reason() const { return m_reason; }
    QSize size() const { return m_camera->cameraFormat().resolution(); }
    const std::shared_ptr<Fanout>& fanout() const { return m_fanout; }

    // Defined after QtTap, which is still an incomplete type here; the same goes for lostCall().
    static void deliver(Fanout& fanout, const CameraFrame& frame);

Q_SIGNALS:
    void settled();

private:
    // An exact match wins at once; otherwise the largest area within both bounds, the earlier one
    // on a tie. For 1280x720 among 640x480, 800x600 and 1920x1080, the last is too big and 800x600
    // (480000 pixels) beats 640x480 (307200). Null when nothing fits.
    static QCameraFormat pick(const QCameraDevice& device, QSize preferred)
    {
        const QList<QCameraFormat> formats = device.videoFormats();
        if (formats.isEmpty() || preferred.isEmpty())
            return {};
        QCameraFormat best;
        for (const QCameraFormat& format : formats) {
            const QSize r = format.resolution();
            if (r == preferred)
                return format;
            const bool fits = r.width() <= preferred.width() && r.height() <= preferred.height();
            if (fits && (best.isNull() || r.width() * r.height() > best.resolution().width() * best.resolution().height()))
                best = format;
        }
        return best;
    }

    void settle(State state)
    {
        if (m_state != State::starting)
            return;
        m_state = state;
        m_limit.reset();
        // Waiters resume on the next turn, never inside the camera's signal.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT settled(); }, Qt::QueuedConnection);
    }

    void fail(const QString& why)
    {
        Q_UNUSED(why);
        // No tap exists before the Device is live, so there is no onLost to call: open() learns of
        // the failure from settled and reason().
        if (m_state == State::starting) {
            m_reason = videoDeviceBusy(m_id) ? CameraUnavailable::Reason::busy : CameraUnavailable::Reason::failed;
            m_fanout->lost = true;
            // Set before stop(), whose activeChanged would otherwise enter fail() again.
            m_stopping = true;
            m_camera->stop();
            settle(State::failed);
            return;
        }
        // Several signals may report one loss; the first alone notifies the taps.
        if (m_fanout->lost.exchange(true))
            return;
        m_stopping = true;
        m_camera->stop();
        // Copies of the callbacks, so a queued call does not read a tap that may be gone by then.
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(m_fanout->mutex);
            for (QtTap* tap : m_fanout->taps)
                calls.push_back(lostCall(tap));
        }
        // On the next turn: a consumer may let go of the last tap when told,
        // which must not destroy the camera inside its own signal.
        for (auto& call : calls)
            if (call)
                QMetaObject::invokeMethod(QCoreApplication::instance(), call, Qt::QueuedConnection);
    }

    static std::function<void()> lostCall(QtTap* tap);

    Clock& m_clock;
    QByteArray m_id;
    std::shared_ptr<Fanout> m_fanout;
    QCamera* m_camera = nullptr;
    QVideoSink* m_sink = nullptr;
    QMediaCaptureSession* m_session = nullptr;
    QMediaDevices* m_devices = nullptr;
    std::unique_ptr<ClockTimer> m_limit;
    State m_state = State::starting;
    CameraUnavailable::Reason m_reason = CameraUnavailable::Reason::failed;
    bool m_stopping = false;
};

namespace {

// Handlers run with the Fanout's mutex and m_mutex held, neither recursive, so a handler must not
// create, share or destroy a tap of this device, nor call setHandler().
class QtTap final : public CameraTap {
public:
    explicit QtTap(std::shared_ptr<QtCameraSource::Device> device)
        : m_device(std::move(device)), m_fanout(m_device->fanout())
    {
        std::lock_guard lock(m_fanout->mutex);
        m_fanout->taps.push_back(this);
    }
    ~QtTap() override
    {
        std::lock_guard lock(m_fanout->mutex);
        std::erase(m_fanout->taps, this);
    }

    void setHandler(Handler handler) override
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    std::shared_ptr<CameraTap> share() override { return std::make_shared<QtTap>(m_device); }
    QSize size() const override { return m_device->size(); }
    bool lost() const override { return m_fanout->lost; }

    void deliver(const CameraFrame& frame)
    {
        std::lock_guard lock(m_mutex);
        if (m_handler)
            m_handler(frame);
    }

private:
    std::shared_ptr<QtCameraSource::Device> m_device;
    std::shared_ptr<Fanout> m_fanout;
    std::mutex m_mutex;
    Handler m_handler;
};

} // namespace

void QtCameraSource::Device::deliver(Fanout& fanout, const CameraFrame& frame)
{
    // Held while handing out, so a tap that goes away waits for its call.
    std::lock_guard lock(fanout.mutex);
    for (QtTap* tap : fanout.taps)
        tap->deliver(frame);
}

std::function<void()> QtCameraSource::Device::lostCall(QtTap* tap) { return tap->onLost; }

QtCameraSource::QtCameraSource(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

QtCameraSource::~QtCameraSource() = default;

// preferred counts only when a new Device is made; a caller that joins a running one gets its
// present format.
QCoro::Task<std::shared_ptr<CameraTap>> QtCameraSource::open(QSize preferred)
{
    std::shared_ptr<Device> device = m_device.lock();
    if (device && (device->state() == Device::State::failed || device->fanout()->lost))
        device.reset();
    if (!device) {
        const QCameraDevice input = QMediaDevices::defaultVideoInput();
        if (input.isNull())
            throw CameraUnavailable(CameraUnavailable::Reason::missing);
        device = std::make_shared<Device>(m_clock, input, preferred);
        // Stored before the wait, so a second open() in the meantime joins this start.
        m_device = device;
    }
    // settled comes once per Device, so waiting for it is right only while the state is starting.
    if (device->state() == Device::State::starting)
        co_await qCoro(device.get(), &Device::settled);
    // The device's own limit ends every start, so the wait above is bounded.
    if (device->state() != Device::State::live)
        throw CameraUnavailable(device->reason());
    co_return std::make_shared<QtTap>(device);
}

} // namespace molvik

#include "QtCameraSource.moc"
