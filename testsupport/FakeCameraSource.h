#pragma once

#include "platform/CameraSource.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <vector>

namespace molvik::test {

// A camera of synthetic pictures. Frames are made only when asked
// (frame(), or run() on a clock) and are delivered on the asking thread.
// Opens can be held back to show a camera that is slow to start, and the
// device can disappear while open.
class FakeCameraSource final : public QObject, public CameraSource {
    Q_OBJECT
public:
    // Frames are stamped with the clock's time; without one, 1/30 s apart.
    explicit FakeCameraSource(Clock* clock = nullptr, QObject* parent = nullptr);
    ~FakeCameraSource() override;

    // How the next open of the device goes.
    bool present = true;
    bool busyElsewhere = false;
    bool failsToStart = false;
    // Opens wait until releaseOpens().
    bool holdOpens = false;
    // The device's own size, used when an open prefers none.
    QSize nativeSize{320, 240};

    // The colour of a pixel of the n-th frame.
    static QRgb pixel(int x, int y, int n) { return qRgb((x + n) & 0xff, y & 0xff, n & 0xff); }

    QCoro::Task<std::shared_ptr<CameraTap>> open(QSize preferred = {}) override;

    // Lets every held open go on.
    void releaseOpens();
    int waitingOpens() const { return m_waiting; }
    // Delivers one frame to every tap that has a handler; false when the
    // device is not open.
    bool frame();
    // Delivers a frame at every interval of the clock.
    std::unique_ptr<ClockTimer> run(Clock& clock, Duration interval);
    // The device goes away: every tap is lost and told so once.
    void disappear();

    bool isOpen() const;
    int taps() const;
    // How often the device was opened and closed.
    int deviceOpens() const;
    int deviceCloses() const;
    int framesMade() const { return m_frames; }
    QSize openedSize() const;

    struct Counters;
    struct Device;

Q_SIGNALS:
    void opensReleased();

private:
    QCoro::Task<std::shared_ptr<CameraTap>> join(QSize preferred);

    Clock* m_clock;
    std::shared_ptr<Counters> m_counters;
    std::weak_ptr<Device> m_device;
    int m_waiting = 0;
    int m_frames = 0;
};

} // namespace molvik::test
