#pragma once

#include "platform/CameraSource.h"

#include <QObject>

#include <memory>

namespace molvik {

class Clock;

// The default Video4Linux2 camera through Qt Multimedia. One opened device
// serves every tap: its frames are handed out as they come, mapped, never
// copied (other pixel layouts than the four of CameraFrame are converted).
class QtCameraSource final : public QObject, public CameraSource {
    Q_OBJECT
public:
    // How long an opened device may take to deliver its first picture.
    static constexpr Duration kStartLimit = std::chrono::seconds(6);

    explicit QtCameraSource(Clock& clock, QObject* parent = nullptr);
    ~QtCameraSource() override;

    QCoro::Task<std::shared_ptr<CameraTap>> open(QSize preferred = {}) override;

    class Device;

private:
    Clock& m_clock;
    // The device while it starts or is open; taps keep it alive.
    std::weak_ptr<Device> m_device;
};

// Whether another file handle streams from the V4L2 device at path.
bool videoDeviceBusy(const QByteArray& path);

} // namespace molvik
