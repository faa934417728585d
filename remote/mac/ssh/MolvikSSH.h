#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace molvik {

class RemoteMac;

// A child process as configured, not yet started: the program, its
// arguments (without the program's own name) and its whole environment as
// NAME=value bytes.
struct MolvikSSHProcess {
    QByteArray program;
    QStringList arguments;
    QList<QByteArray> environment;
};

// The system's SSH client for one saved computer. Keys, agent, config and
// known hosts are the client's own, so a terminal shares the same trust.
namespace MolvikSSH {

inline constexpr char kClient[] = "/usr/bin/ssh";

// The account name with spaces and tabs around it dropped.
QString trimmedUser(const QString& user);
// ["-l", user,] "--", host. Throws RemoteMacError for a computer without the
// network route or an account name that is not plain.
QStringList arguments(const RemoteMac& mac, const QString& user);
// The client with those arguments, in this process's environment with
// TERM=dumb and SSH_ASKPASS_REQUIRE=never.
MolvikSSHProcess client(const RemoteMac& mac, const QString& user);
// The bytes to type for pasted text: one line of plain text up to 4096
// UTF-8 bytes; none otherwise.
std::optional<QByteArray> paste(const QString& text);

} // namespace MolvikSSH

// The child on a pseudo-terminal of 80 × 20: the slave is its standard
// input, output and error and nothing else; it leads a session of its own
// without a controlling terminal, so it cannot prompt on any terminal. The
// master is non-blocking, so nothing here ever waits. Errors are
// std::system_error.
class MolvikSSHPTY {
public:
    static constexpr qsizetype kQueueLimit = 16384;
    static constexpr qsizetype kChunk = 16384;

    // Starts the child. EIO when the terminal cannot be made; the launch's
    // own error (a missing program: ENOENT) when it cannot start.
    explicit MolvikSSHPTY(const MolvikSSHProcess& process);
    ~MolvikSSHPTY();
    MolvikSSHPTY(const MolvikSSHPTY&) = delete;
    MolvikSSHPTY& operator=(const MolvikSSHPTY&) = delete;

    // Queues the bytes and tries to write them. EIO after close(), once the
    // child has exited, or when the queue would pass kQueueLimit (nothing is
    // queued then).
    void send(QByteArrayView bytes);
    // Writes what is queued first, then reads once: the bytes, an empty
    // chunk when nothing is there now, none at the end of the stream.
    std::optional<QByteArray> read();
    // Closes the master, drops the queue and asks a running child to
    // terminate; it is reaped once it exits, without waiting here.
    void close();

    bool isOpen() const { return m_master >= 0; }
    int master() const { return m_master; }
    // Whether the child still runs; its exit is collected here.
    bool running();
    // The exit status once it has exited (128 + the signal for a child a
    // signal ended); none while it runs.
    std::optional<int> exitStatus();
    // Readable once the child has exited.
    int pidfd() const { return m_pidfd; }
    pid_t pid() const { return m_pid; }
    const QByteArray& pending() const { return m_pending; }

private:
    void flush();

    int m_master = -1;
    int m_pidfd = -1;
    pid_t m_pid = -1;
    std::optional<int> m_status;
    QByteArray m_pending;
};

} // namespace molvik
