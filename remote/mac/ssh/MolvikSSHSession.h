#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "remote/mac/ssh/MolvikSSH.h"
#include "remote/mac/ssh/MolvikSSHOutput.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class RemoteMac;

// One SSH console's connection: the client on its pseudo-terminal, polled
// every 25 ms on the main thread, and the text it printed. Typing goes
// through only once the client has put the terminal in raw mode, which it
// does when the remote shell has started.
class MolvikSSHSession : public Observable {
    Q_OBJECT
public:
    using MakeClient = std::function<MolvikSSHProcess(const RemoteMac&, const QString&)>;

    static constexpr Duration kPollInterval = std::chrono::milliseconds(25);
    // The client's exit status can follow the end of its output.
    static constexpr Duration kExitWait = std::chrono::seconds(2);

    static inline const QString kInterrupted = QStringLiteral("The SSH connection was interrupted.");
    static inline const QString kShellFailed =
        QStringLiteral("Couldn’t open a shell. Use a terminal to verify a new computer or sign in with a password.");
    static inline const QString kSendFailed = QStringLiteral("Couldn’t send input. The SSH session has closed.");
    static inline const QString kInvalidPaste = QStringLiteral("Paste one line of plain text, up to 4 KB.");
    static QString exitedWith(int status);

    explicit MolvikSSHSession(Clock& clock, MakeClient makeClient = &MolvikSSH::client, QObject* parent = nullptr);
    ~MolvikSSHSession() override;

    const MolvikSSHOutput& output() const { return m_output; }
    // Bytes read from the terminal since this session was made.
    quint64 received() const { return m_received; }
    bool running() const { return m_running; }
    bool opened() const { return m_opened; }
    bool ready() const { return m_ready; }
    const std::optional<QString>& issue() const { return m_issue; }
    MolvikSSHPTY* terminal() const { return m_terminal.get(); }

    void connect(const RemoteMac& mac, const QString& user);
    // One look at the terminal; false once polling should end.
    bool poll();
    void send(QByteArrayView bytes);
    void stop();
    // Empties the text; the decoder keeps its place.
    void clear();
    void setIssue(const std::optional<QString>& issue) { set(m_issue, issue); }

private:
    QCoro::Task<> readLoop(CancelToken token);
    bool endOfStream();
    bool terminalIsRaw() const;

    Clock& m_clock;
    MakeClient m_makeClient;
    MolvikSSHOutput m_output;
    quint64 m_received = 0;
    bool m_running = false;
    bool m_opened = false;
    bool m_ready = false;
    std::optional<QString> m_issue;
    std::unique_ptr<MolvikSSHPTY> m_terminal;
    std::optional<Duration> m_endedAt;
    CancelSource m_reader;
};

} // namespace molvik
