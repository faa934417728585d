#pragma once

#include "platform/AudioInput.h"
#include "platform/AudioOutput.h"
#include "platform/AudioStreams.h"

#include <memory>

namespace molvik {

class Clock;
class PulseConnection;

class PulseAudioInput final : public AudioInput {
    Q_OBJECT
public:
    explicit PulseAudioInput(std::shared_ptr<PulseConnection> connection, QObject* parent = nullptr);
    std::optional<AudioDevice> defaultInput() const override;
    std::unique_ptr<AudioCapture> open() override;

private:
    std::shared_ptr<PulseConnection> m_connection;
};

class PulseAudioOutput final : public AudioOutput {
    Q_OBJECT
public:
    explicit PulseAudioOutput(std::shared_ptr<PulseConnection> connection, QObject* parent = nullptr);
    std::optional<AudioDevice> defaultOutput() const override;
    using AudioOutput::play;
    std::unique_ptr<AudioPlayback> play(const PcmBuffer& buffer, float volume, long* code,
                                        const QString& name) override;

private:
    std::shared_ptr<PulseConnection> m_connection;
};

// The streams of the other clients of the server, read over its
// introspection; our own process's streams are left out.
class PulseAudioStreams final : public AudioStreams {
public:
    explicit PulseAudioStreams(std::shared_ptr<PulseConnection> connection);
    std::optional<Listing> list(bool always) override;

    // The process of a stream from its client's properties: the server's
    // own record of the peer ("pipewire.sec.pid") before what the client
    // says of itself ("application.process.id"). A value that is not a
    // plain decimal pid reads as absent.
    static std::optional<qint32> pidOf(const char* serverPid, const char* clientPid);

private:
    std::shared_ptr<PulseConnection> m_connection;
};

// The session's sound server through the PulseAudio API (which PipeWire
// serves too): the default input and output, followed as they change.
// It connects in the background and again whenever the server comes back;
// until then there are no devices. Microphone buffers are delivered on the
// server connection's own thread.
class PulseAudio {
public:
    // When the connection starts: at once, or at start() or the first
    // stream or listing, whichever comes first. Until then no function of
    // the server's library has run (a program that loads it on first use
    // starts without it) and there are no devices.
    enum class Start { now, later };

    // server: a server string such as "unix:/run/user/1000/pulse/native";
    // empty for the session's own. Buffers are stamped with the clock's
    // monotonic time, read on that thread. A new stream that the server has
    // not opened within startLimit fails.
    explicit PulseAudio(Clock& clock, const QString& server = {}, Duration startLimit = AudioCapture::kStartLimit,
                        Start when = Start::now);
    ~PulseAudio();

    // Starts the connection unless it has started; from any thread.
    void start();

    AudioInput& input() { return *m_input; }
    AudioOutput& output() { return *m_output; }
    AudioStreams& streams() { return *m_streams; }
    // Connected and the devices read.
    bool connected() const;

private:
    std::shared_ptr<PulseConnection> m_connection;
    std::unique_ptr<PulseAudioInput> m_input;
    std::unique_ptr<PulseAudioOutput> m_output;
    std::unique_ptr<PulseAudioStreams> m_streams;
};

} // namespace molvik
