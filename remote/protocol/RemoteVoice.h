#pragma once

#include "platform/Observable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace molvik::remote {

// This computer's microphone as the voice relay's source. No capture runs
// on this system yet: it stays idle.
class RemoteMicrophoneCapture {
public:
    RemoteMicrophoneCapture() = default;
    // Each capture attempt has an id of its own.
    const QUuid& attempt() const { return m_attempt; }
    bool running() const { return false; }

private:
    QUuid m_attempt = QUuid::createUuid();
};

// The microphone relay of a remote session. The relay itself (capture,
// encoding, playback on the host) is not part of this system yet, so it
// never starts: it holds no session token, sends nothing and plays
// nothing, and what the session wires into it is only kept and reset.
class RemoteVoice : public Observable {
    Q_OBJECT
public:
    enum class State { off, connecting, sending, receiving };

    explicit RemoteVoice(std::unique_ptr<RemoteMicrophoneCapture> source, QObject* parent = nullptr);

    State state() const { return m_state; }
    bool active() const { return m_state != State::off; }
    // Viewer: starts sending, pressing the voice shortcut's keys on the host
    // once its voice arrives (none: a plain microphone).
    void start(const std::optional<QStringList>& pellucor);

    // Host: the playback into the virtual microphone, set by the window
    // owner. beginOutput is false when playback cannot start; its callback
    // runs when the playback stops by itself.
    std::function<bool(std::function<void()> ended)> beginOutput;
    std::function<void(const QByteArray& frame)> pushOutput;
    std::function<bool()> outputHasRendered = [] { return false; };
    std::function<bool()> pellucorInputReady = [] { return false; };
    std::function<void()> endOutput;

    // The side of the live session; the session sets it.
    bool host = false;
    // Asked before anything is sent or played.
    std::function<bool()> authorized = [] { return false; };
    // How control messages (audio false) and audio packets go to the peer.
    std::function<bool(const QByteArray&, bool audio)> send;
    // Viewer: asks for the voice shortcut to be pressed on the host.
    std::function<void(const QStringList& keys)> trigger = [](const QStringList&) {};

    const std::optional<QString>& issue() const { return m_issue; }
    void clearIssue() { set(m_issue, std::optional<QString>()); }
    // Viewer: still waiting for the microphone's permission. Never, as the
    // relay never starts.
    bool awaitingMicPermission() const { return false; }
    const RemoteMicrophoneCapture& source() const { return *m_source; }

    void receive(const QByteArray& packet, bool audio);
    void stop();
    void interrupted();
    void recovered();
    void disconnect();

private:
    std::unique_ptr<RemoteMicrophoneCapture> m_source;
    State m_state = State::off;
    std::optional<QString> m_issue;
};

} // namespace molvik::remote
