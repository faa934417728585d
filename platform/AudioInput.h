#pragma once

#include "platform/Audio.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

// One opened microphone stream of the default input. It delivers nothing
// until start(); destroying it stops it.
class AudioCapture {
public:
    // Called on the capture thread with each buffer: exactly the frames asked
    // for, in format(), stamped with the host's monotonic clock (seconds) when
    // it arrived. The buffer is valid only during the call.
    using Handler = std::function<void(const PcmBuffer& buffer)>;

    virtual ~AudioCapture() = default;

    // 32-bit float, mono, at the device's own rate. Not usable() when there is
    // no input to open.
    virtual AudioFormat format() const = 0;
    // Starts delivering; the failure's description, or empty on success.
    virtual QString start(qsizetype framesPerBuffer, Handler handler) = 0;
    // Once it returns, no call of the handler runs or will run.
    virtual void stop() = 0;
};

// The microphone: the sound server's default input. Main thread, except the
// handlers of its captures.
class AudioInput : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The default input device; none without a device or a sound server.
    virtual std::optional<AudioDevice> defaultInput() const = 0;
    // A capture of the default input as it is now.
    virtual std::unique_ptr<AudioCapture> open() = 0;

Q_SIGNALS:
    // The default input came, went or became another device.
    void defaultInputChanged();
};

} // namespace molvik
