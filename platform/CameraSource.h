#pragma once

#include "platform/Clock.h"

#include <QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>

namespace molvik {

// One picture from the camera. The pixels belong to the device's buffer and
// are shared, never copied, by every consumer that keeps the frame; they stay
// valid while any copy of the frame exists.
struct CameraFrame {
    enum class Format {
        // 32-bit pixels, blue first, the fourth byte unused: one plane.
        bgrx,
        // Packed 4:2:2, Y0 U Y1 V: one plane.
        yuyv,
        // 4:2:0, a Y plane and one plane of interleaved U and V.
        nv12,
        // 4:2:0, Y, U and V planes.
        yuv420,
    };

    Format format = Format::bgrx;
    QSize size;
    std::array<const uchar*, 3> planes{};
    std::array<int, 3> strides{};
    // When the picture was taken, on the monotonic clock the screen frames
    // and microphone buffers are stamped with.
    Duration time{};
    // Keeps the pixels alive.
    std::shared_ptr<const void> keep;

    bool valid() const { return planes[0] != nullptr && !size.isEmpty(); }
    int planeCount() const;
    // The picture as 32-bit RGB: it shares the pixels when they are bgrx and
    // converts the others. A null image for an invalid frame.
    QImage image() const;
    // A frame that shares the pixels of a 32-bit RGB image.
    static CameraFrame fromImage(const QImage& image, Duration time);
};

// Why the camera could not be opened, with the sentence for the user.
class CameraUnavailable : public std::runtime_error {
public:
    enum class Reason {
        // No video device at all.
        missing,
        // The device exists but another program holds it.
        busy,
        // The device opened but delivered no picture.
        failed,
    };

    static inline const QString kMissing = QStringLiteral("Connect a camera or turn the camera off.");
    static inline const QString kBusy = QStringLiteral("The camera isn’t available. Check other apps using the camera.");
    static inline const QString kFailed =
        QStringLiteral("The camera didn’t start. Check other apps using it, or turn the camera off.");
    // What a tap reports when the opened camera goes away.
    static inline const QString kLost = QStringLiteral("The camera disconnected or stopped responding.");

    explicit CameraUnavailable(Reason reason);
    Reason reason() const { return m_reason; }
    const QString& message() const { return m_message; }

private:
    Reason m_reason;
    QString m_message;
};

// One consumer's share of the opened camera. The device stays open while any
// tap on it exists and closes when the last one goes. Main thread, except
// the frame handler.
class CameraTap {
public:
    // Called on the camera's thread with each frame. It must not block and
    // must not call back into the tap.
    using Handler = std::function<void(const CameraFrame& frame)>;

    virtual ~CameraTap() = default;

    // Frames go to the handler from now on; an empty handler stops them. Once
    // it returns, the previous handler is not running and will not run.
    virtual void setHandler(Handler handler) = 0;
    // Another tap on the same opened device, at once.
    virtual std::shared_ptr<CameraTap> share() = 0;
    // The size pictures arrive in.
    virtual QSize size() const = 0;
    // True once the device went away or stopped with an error; the tap then
    // delivers nothing more.
    virtual bool lost() const = 0;

    // Called once, on the main thread, when the device goes away or stops
    // with an error. Set by the consumer.
    std::function<void()> onLost;
};

// The camera: the default video device, opened once and shared by every
// consumer (a device usually allows one opener). Main thread.
class CameraSource {
public:
    virtual ~CameraSource() = default;

    // A tap on the default camera, opening it unless it is open already (then
    // at once, at the size it has). Resolves when pictures flow; throws
    // CameraUnavailable, never waits without end. preferred is the size to
    // ask a newly opened device for; empty: the device's own.
    virtual QCoro::Task<std::shared_ptr<CameraTap>> open(QSize preferred = {}) = 0;
};

} // namespace molvik
