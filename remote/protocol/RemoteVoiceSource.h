#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace molvik::remote {

// Why the microphone capture could not start.
enum class MicrophoneCaptureError { busy, denied, unavailable, inactive };

QString describe(MicrophoneCaptureError error);

// A start that did not succeed: one of the capture's own errors, a
// cancellation (stopped meanwhile), or the sound server's reason.
struct VoiceSourceFailure {
    std::optional<MicrophoneCaptureError> capture;
    bool cancelled = false;
    QString detail;
};

// The voice relay's microphone: 20 ms frames of 16 kHz mono signed 16-bit
// PCM, 640 bytes each.
class RemoteVoiceSource {
public:
    // Any thread: each whole frame as it is made.
    using OnFrame = std::function<void(const QByteArray& frame)>;
    // Main thread, at most once per start: the capture stopped by itself.
    using OnFailure = std::function<void()>;

    virtual ~RemoteVoiceSource() = default;
    // Main thread. Nothing on success.
    virtual QCoro::Task<std::optional<VoiceSourceFailure>> start(OnFrame onFrame, OnFailure onFailure) = 0;
    // Main thread; at any time, as often as wanted.
    virtual void stop() = 0;
};

} // namespace molvik::remote
