#pragma once

#include "platform/Audio.h"
#include "platform/Clock.h"

#include <QCoroTask>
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
    // A sound server that has not opened the stream within this long fails
    // the start with kNoAnswer.
    static constexpr Duration kStartLimit = std::chrono::seconds(3);
    static inline const QString kNoAnswer = QStringLiteral("The microphone didn’t start: the sound server isn’t answering.");

    // Starts delivering; the failure's description, or empty on success.
    // Waits for the sound server, at most kStartLimit.
    virtual QString start(qsizetype framesPerBuffer, Handler handler) = 0;
    // The same, without holding up the calling thread, which must be the
    // main thread: the time limit runs on the input's clock.
    virtual QCoro::Task<QString> startLater(qsizetype framesPerBuffer, Handler handler);
    // Once it returns, no call of the handler runs or will run. Never waits
    // for the sound server.
    virtual void stop() = 0;

    // Called from any thread, at most once, when the running stream fails,
    // is moved to another device or is suspended: what it delivers is no
    // longer the default input's sound. Set before start().
    using Lost = std::function<void()>;
    virtual void onLost(Lost lost) { (void)lost; }

    // What the sound server lists the stream as, for what it records
    // ("Dictation", "Narration"). Set before start().
    void setName(QString name) { m_name = std::move(name); }
    const QString& name() const { return m_name; }

private:
    QString m_name = QStringLiteral("Microphone");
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
