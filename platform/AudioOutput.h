#pragma once

#include "platform/Audio.h"

#include <QObject>

#include <memory>
#include <optional>

namespace molvik {

// One buffer playing on an output. Destroying it stops the sound.
class AudioPlayback : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // Every frame of the buffer has been played out.
    void played();
    // The output changed under it (another device, a new format, suspended,
    // gone); the sound may have stopped.
    void reconfigured();
    // It never started (the output refused the stream, or did not open it
    // within the start limit); nothing plays. The error code.
    void failed(long code);
};

// The sound server's default output. Main thread.
class AudioOutput : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The default output device; none without a device or a sound server.
    virtual std::optional<AudioDevice> defaultOutput() const = 0;
    // Starts a mono buffer on the default output at a volume of 0...1,
    // without waiting for the output. Null when it is refused at once, with
    // an error code in *code; a later refusal comes as failed().
    // name: what the sound server lists the stream as ("Dictation cue").
    virtual std::unique_ptr<AudioPlayback> play(const PcmBuffer& buffer, float volume, long* code,
                                                const QString& name) = 0;
    std::unique_ptr<AudioPlayback> play(const PcmBuffer& buffer, float volume, long* code)
    {
        return play(buffer, volume, code, QStringLiteral("Sound"));
    }

Q_SIGNALS:
    void defaultOutputChanged();
};

} // namespace molvik
