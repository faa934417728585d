#pragma once

#include "platform/Cancel.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace molvik {

class Clock;
class UserDefaults;

// A jitter buffer of 20 ms voice frames (16 kHz mono signed 16-bit) between
// the main thread, which pushes, and the sound server's thread, which
// renders. Times are uptime nanoseconds (CLOCK_BOOTTIME).
class RemoteVoiceBuffer {
public:
    static constexpr qsizetype kFrameBytes = 640;
    static constexpr qsizetype kCapacity = 2560;
    static constexpr qsizetype kKeep = kCapacity - kFrameBytes;
    static constexpr qsizetype kPrimed = 2 * kFrameBytes;
    static constexpr uint64_t kPause = 120'000'000;
    static constexpr uint64_t kStillComing = 25'000'000;

    struct State {
        qsizetype count = 0;
        bool closed = false;
        bool priming = true;
        uint64_t lastWrite = 0;
        uint64_t lastRender = 0;
        std::optional<uint64_t> lastVoice;
    };

    explicit RemoteVoiceBuffer(uint64_t now);

    // Main thread; anything but one whole frame is ignored.
    void push(QByteArrayView frame, uint64_t now);
    // Audio thread: fills n bytes, silence where there is no voice. Never
    // waits for the lock and never allocates.
    void render(uint8_t* destination, size_t n, uint64_t now) noexcept;
    // Ends delivery for good and wipes the voice held.
    void close();

    State state() const;
    // The bytes waiting (tests).
    QByteArrayView held() const { return QByteArrayView(m_bytes.get(), m_state.count); }

private:
    std::unique_ptr<char[]> m_bytes;
    mutable std::mutex m_lock;
    State m_state;
};

// Plays a remote viewer's voice into a virtual microphone (a null sink whose
// monitor, or a remap source of it, is an input other programs record), and
// on request makes that input the default one while it plays, giving the
// previous default back afterwards, also after a crash. Main thread only.
class RemoteMicrophoneOutput {
public:
    struct Device {
        QString id;   // the sink's name
        QString name; // its description
        bool operator==(const Device&) const = default;
    };

    struct Endpoint {
        Device device;
        uint32_t objectID = 0;
        double rate = 0;
        uint32_t channels = 0;
        bool operator==(const Endpoint&) const = default;
    };

    struct InputRoute {
        struct Current {
            uint32_t id = 0;
            QString uid;
        };
        std::function<std::optional<Current>()> current;
        std::function<bool(uint32_t)> set;
        std::function<std::optional<uint32_t>(const QString& uid)> device;
    };

    // A running output into a device.
    class Playback {
    public:
        virtual ~Playback() = default;
        // The device it plays into while it runs; none once stopped or broken.
        virtual std::optional<uint32_t> runningDevice() const = 0;
        virtual void stop() = 0;
    };

    struct Dependencies {
        std::function<std::optional<Endpoint>(const QString& uid)> find;
        // Null when the device cannot be opened.
        std::function<std::unique_ptr<Playback>(const Endpoint&, std::shared_ptr<RemoteVoiceBuffer>)> open;
        std::function<std::optional<uint32_t>()> defaultInput;
        InputRoute route;
        UserDefaults* defaults = nullptr;
        // The device check's pace (continuous sleeps).
        Clock* clock = nullptr;
        // Uptime in nanoseconds, the render thread's time base.
        std::function<uint64_t()> uptime = bootUptime;
    };

    static constexpr const char* kBorrowedKey = "remote.virtualMicrophone.borrowedInput";
    static constexpr const char* kDefaultName = "Molvik Microphone";
    static const QString kUnavailable;
    static constexpr uint64_t kSilentDevice = 999'999'999;
    static constexpr uint64_t kRenderedRecently = 150'000'000;

    explicit RemoteMicrophoneOutput(Dependencies dependencies);
    ~RemoteMicrophoneOutput();
    RemoteMicrophoneOutput(const RemoteMicrophoneOutput&) = delete;
    RemoteMicrophoneOutput& operator=(const RemoteMicrophoneOutput&) = delete;

    // False (kUnavailable) when the device cannot play; onFailure runs once
    // if playback dies later.
    bool start(const QString& deviceID, bool switchInput, std::function<void()> onFailure);
    void stop();
    void push(QByteArrayView frame);
    bool hasRenderedVoice() const;
    bool isSelectedInput() const;
    void returnBorrowedInput();
    bool active() const { return m_active.has_value(); }

    // The stored choice when there is one, else the first device named
    // kDefaultName, else empty.
    static QString device(const std::optional<QString>& stored, const std::vector<Device>& available);
    // Sorted by name as people read it, ties in the given order.
    static std::vector<Device> sorted(std::vector<Device> devices);
    static uint64_t bootUptime();

private:
    struct Active {
        Endpoint endpoint;
        std::shared_ptr<RemoteVoiceBuffer> buffer;
        std::unique_ptr<Playback> output;
        std::function<void()> failure;
    };

    bool running() const;
    bool healthy() const;
    void fail();
    void borrow(const Endpoint& endpoint);
    void giveBack(const Endpoint& endpoint);
    QCoro::Task<> monitor(CancelToken token);

    Dependencies m_deps;
    std::optional<QString> m_borrowedFrom;
    std::optional<Active> m_active;
    std::unique_ptr<CancelSource> m_monitor;
};

} // namespace molvik
