#pragma once

#include "remote/mac/host/RemoteMicrophoneOutput.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

class Clock;
class UserDefaults;

// The sound server (PulseAudio's API, which PipeWire serves too) as the
// virtual microphone sees it. A device is a null sink without the hardware
// flag; what other programs record from it is a remap source of its monitor,
// else the monitor itself. Object ids: a device is its sink's index + 1, any
// other input kSourceTag | its source's index. Queries run on the calling
// thread and wait for the server at most a couple of seconds.
class VirtualMicrophones {
public:
    using Device = RemoteMicrophoneOutput::Device;
    using Endpoint = RemoteMicrophoneOutput::Endpoint;
    using Current = RemoteMicrophoneOutput::InputRoute::Current;

    static constexpr uint32_t kSourceTag = 0x80000000u;

    // What the server says of one sink and one source.
    struct Sink {
        uint32_t index = 0;
        QString name;
        QString description;
        QString driver;
        QString factory; // PipeWire's "factory.name"
        bool hardware = false;
        uint32_t channels = 0;
        uint32_t rate = 0;
        QString monitor;
    };
    struct Source {
        uint32_t index = 0;
        QString name;
        QString master; // "device.master_device" of a remap source
        uint32_t channels = 0;
    };
    struct Qualified {
        Endpoint endpoint;
        QString input; // the source other programs record
    };
    static std::optional<Qualified> qualify(const Sink& sink, const std::vector<Source>& sources);

    // server: a server string; empty for the session's own.
    explicit VirtualMicrophones(const QString& server = {});
    ~VirtualMicrophones();
    VirtualMicrophones(const VirtualMicrophones&) = delete;
    VirtualMicrophones& operator=(const VirtualMicrophones&) = delete;

    std::vector<Device> devices();
    std::optional<Endpoint> find(const QString& uid);
    std::optional<Current> defaultInput();
    std::optional<QString> defaultInputUID()
    {
        const std::optional<Current> current = defaultInput();
        return current ? std::optional(current->uid) : std::nullopt;
    }
    bool setDefaultInput(uint32_t id);
    std::optional<uint32_t> inputDevice(const QString& uid);
    std::unique_ptr<RemoteMicrophoneOutput::Playback> open(const Endpoint& endpoint,
                                                          std::shared_ptr<RemoteVoiceBuffer> buffer);

    // The output's dependencies over this server.
    RemoteMicrophoneOutput::Dependencies dependencies(UserDefaults& defaults, Clock& clock);

    // One write of the render path: frames of voice from the buffer, on the
    // first two of channels interleaved signed 16-bit channels, the others
    // silent. mono holds at least frames samples. No allocation.
    static void render(RemoteVoiceBuffer& buffer, int16_t* out, uint32_t frames, uint32_t channels, int16_t* mono,
                       uint64_t now) noexcept;

    class Connection;

private:
    const std::shared_ptr<Connection>& connection();

    QString m_server;
    std::shared_ptr<Connection> m_connection;
};

} // namespace molvik
