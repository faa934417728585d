#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "remote/protocol/RemoteSpeechCodec.h"
#include "remote/protocol/RemoteVoiceSource.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace molvik::remote {

// The microphone relay of a remote session, in both roles. The viewer sends
// its microphone as 20 ms frames (Opus when both sides can, else PCM); the
// host plays them through its playback hooks into the virtual microphone and
// answers with receipts. Control packets (17 bytes: code, token) go on the
// reliable channel, audio packets (token, sequence, payload) on the
// unordered one. Every run has a token of its own; anything carrying
// another is dropped. Main thread only; instants are continuous time.
class RemoteVoice : public Observable {
    Q_OBJECT
public:
    enum class State { off, connecting, sending, receiving };
    // The control signals; a signal's code is its position plus 8.
    enum class Signal {
        startPCM,
        startOpus,
        startPCMKeys,
        startOpusKeys,
        readyPCM,
        readyOpus,
        heard,
        stop,
        noMicrophone,
        inputNotSelected
    };

    static constexpr int kTokenBytes = 16;
    static constexpr int kControlBytes = 17;
    static constexpr int kAudioHeaderBytes = 20;
    static constexpr int kMinAudioBytes = 21;
    static constexpr int kMaxAudioBytes = 660;
    static constexpr int kFrameBytes = 640;

    static constexpr Duration kAnswerLimit = std::chrono::seconds(5);
    static constexpr Duration kCaptureLimit = std::chrono::seconds(28);
    static constexpr Duration kReceiptLimit = std::chrono::seconds(3);
    static constexpr Duration kFirstSoundLimit = std::chrono::seconds(30);
    static constexpr Duration kReceiptInterval = std::chrono::milliseconds(600);
    static constexpr Duration kFrameFreshness = std::chrono::milliseconds(120);
    static constexpr Duration kRedundancyAge = std::chrono::milliseconds(45);
    static constexpr Duration kWatchStep = std::chrono::milliseconds(250);

    static const QString kNoResponse;
    static const QString kTimedOut;
    static const QString kStopped;
    static const QString kCouldNotStart;
    static const QString kChanged;
    static const QString kNoVirtualMicrophone;
    static const QString kInputNotSelected;

    RemoteVoice(std::unique_ptr<RemoteVoiceSource> source, Clock& clock, QObject* parent = nullptr);
    ~RemoteVoice() override;

    // Published.
    State state() const { return m_state; }
    const std::optional<QString>& issue() const { return m_issue; }
    bool active() const { return m_state != State::off; }
    // A viewer's capture is starting and nothing was sent yet: releasing the
    // viewer's input then leaves the relay alone.
    bool awaitingMicPermission() const;

    // The role; the session sets it.
    bool host = false;

    // Hooks. A missing hook refuses.
    std::function<bool(const QByteArray& message, bool audio)> send;
    std::function<bool()> authorized = [] { return false; };
    std::function<void(const QStringList& keys)> trigger = [](const QStringList&) {};
    // Host, set by the window owner: opens playback (false when it cannot);
    // ended runs on the main thread if the playback stops by itself later.
    std::function<bool(std::function<void()> ended)> beginOutput;
    std::function<void(const QByteArray& frame)> pushOutput;
    std::function<void()> endOutput;
    std::function<bool()> outputHasRendered = [] { return false; };
    std::function<bool()> pellucorInputReady = [] { return false; };
    // The codec of a run (encoder true); none falls back to PCM.
    std::function<std::unique_ptr<RemoteSpeechCodec>(bool encoding)> makeCodec = RemoteSpeechCodec::make;

    // Viewer: starts sending; the keys of the voice shortcut to press on the
    // host once the voice arrives there, or none.
    void start(const std::optional<QStringList>& pellucor);
    void stop();
    void interrupted();
    void recovered();
    void disconnect();
    void receive(const QByteArray& message, bool audio);
    void clearIssue();

    const RemoteVoiceSource& source() const { return *m_source; }
    // What the relay run is at (tests and the views read it).
    quint32 sequence() const { return m_sequence; }
    bool usesOpus() const { return m_useOpus; }
    bool hasPendingStop() const { return m_pendingStop.has_value(); }

    static QByteArray controlPacket(Signal signal, const QByteArray& token);
    static QByteArray audioPacket(const QByteArray& token, quint32 sequence, QByteArrayView payload);

private:
    Duration now() const { return m_clock.continuousNow(); }
    bool signal(Signal signal, const QByteArray& token);
    void reset();
    void fail(const QString& text);
    void startWatchdog(Duration limit);
    void startCapture(const QByteArray& token);
    void hostStart(int code, const QByteArray& token);
    void viewerSignal(Signal signal);
    void sendSample(const QByteArray& frame, const QByteArray& token);
    void receiveSample(const QByteArray& message);
    void frameArrived(const QByteArray& frame, Duration at, const QByteArray& token);
    void setState(State state) { set(m_state, state); }
    void setIssue(std::optional<QString> issue) { set(m_issue, std::move(issue)); }
    QCoro::Task<> watch(CancelToken token);
    QCoro::Task<> capture(QByteArray token, CancelToken cancel);

    struct Previous {
        QByteArray encoded;
        Duration sent{};
    };

    Clock& m_clock;
    std::unique_ptr<RemoteVoiceSource> m_source;
    State m_state = State::off;
    std::optional<QString> m_issue;
    std::optional<QByteArray> m_token;
    std::optional<QByteArray> m_pendingStop;
    quint32 m_sequence = 0;
    std::optional<QStringList> m_shortcut;
    bool m_requiresDefaultInput = false;
    std::optional<Previous> m_previousFrame;
    std::unique_ptr<RemoteSpeechCodec> m_codec;
    bool m_useOpus = false;
    bool m_opened = false;
    // Present from a capture start until the run's reset.
    std::unique_ptr<CancelSource> m_starting;
    std::unique_ptr<CancelSource> m_watchdog;
    Duration m_deadline;
    Duration m_lastReceipt;
    // Counts resets, so a hook that resets the relay from inside is noticed.
    quint64 m_run = 0;
    // Ends every frame and callback in transit with the relay.
    std::shared_ptr<RemoteVoice*> m_self;
};

} // namespace molvik::remote
