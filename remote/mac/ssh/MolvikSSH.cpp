#include "remote/mac/ssh/MolvikSSH.h"

#include "remote/protocol/RemoteMac.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <pty.h>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace molvik {

namespace MolvikSSH {

QString trimmedUser(const QString& user)
{
    return trimmedOfSpaces(user);
}

QStringList arguments(const RemoteMac& mac, const QString& user)
{
    const QString name = trimmedUser(user);
    (void)mac.terminalURL(name); // validates the route and the name; throws
    QStringList list;
    if (!name.isEmpty())
        list << QStringLiteral("-l") << name;
    // The host always follows "--", so it is never read as an option.
    list << QStringLiteral("--") << mac.host();
    return list;
}

MolvikSSHProcess client(const RemoteMac& mac, const QString& user)
{
    MolvikSSHProcess process;
    process.program = kClient;
    // The console signs in with keys and the agent only: without a terminal
    // the client would answer a password or a new host key's question with
    // nothing, and the server would count each empty password as a failure.
    // (The Terminal application, which can ask, gets arguments() alone.)
    process.arguments = QStringList{QStringLiteral("-o"), QStringLiteral("BatchMode=yes")} + arguments(mac, user);
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray variable(*entry);
        if (!variable.startsWith("TERM=") && !variable.startsWith("SSH_ASKPASS_REQUIRE="))
            process.environment << variable;
    }
    process.environment << QByteArrayLiteral("TERM=dumb") << QByteArrayLiteral("SSH_ASKPASS_REQUIRE=never");
    return process;
}

std::optional<QByteArray> paste(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || bytes.size() > 4096 || hasControlOrLineBreak(text))
        return std::nullopt;
    return bytes;
}

} // namespace MolvikSSH

namespace {

std::system_error posixError(int code)
{
    return std::system_error(code, std::generic_category());
}

void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Collects children that were asked to end and have not yet done so, when
// their pidfd becomes readable, so none is left a zombie and nobody waits.
void reapLater(int pidfd)
{
    siginfo_t info{};
    if (::waitid(idtype_t(P_PIDFD), id_t(pidfd), &info, WEXITED | WNOHANG) != 0 || info.si_pid != 0 ||
        !QCoreApplication::instance()) {
        ::close(pidfd);
        return;
    }
    auto* notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pidfd] {
        siginfo_t done{};
        if (::waitid(idtype_t(P_PIDFD), id_t(pidfd), &done, WEXITED | WNOHANG) == 0 && done.si_pid == 0)
            return;
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(pidfd);
    });
}

} // namespace

MolvikSSHPTY::MolvikSSHPTY(const MolvikSSHProcess& process)
{
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<QByteArray> storage;
    storage.push_back(process.program);
    for (const QString& argument : process.arguments)
        storage.push_back(argument.toUtf8());
    const std::size_t argc = storage.size();
    for (const QByteArray& variable : process.environment)
        storage.push_back(variable);
    std::vector<char*> argv, envp;
    for (std::size_t i = 0; i < storage.size(); ++i)
        (i < argc ? argv : envp).push_back(storage[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    winsize size{};
    size.ws_row = 20;
    size.ws_col = 80;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        throw posixError(EIO);
    m_master = master;
    // Only the child may keep the slave; another child started meanwhile
    // must not inherit it.
    struct SlaveCloser {
        int fd;
        ~SlaveCloser() { closeQuietly(fd); }
    } slaveCloser{slave};
    const int flags = ::fcntl(master, F_GETFL);
    if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) {
        close();
        throw posixError(EIO);
    }

    // The child reports a failed exec here; a successful one closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        close();
        throw posixError(error);
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const auto fail = [&](int fd) {
            const int error = errno;
            (void)!::write(fd, &error, sizeof error);
            ::_exit(127);
        };
        // A session of its own and no controlling terminal: the slave is
        // never made one, so the client cannot prompt on it.
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        const int s = ::fcntl(slave, F_DUPFD, 10);
        const int r = ::fcntl(report[1], F_DUPFD_CLOEXEC, 10);
        if (s < 0 || r < 0)
            fail(report[1]);
        if (::dup2(s, 0) < 0 || ::dup2(s, 1) < 0 || ::dup2(s, 2) < 0 || ::dup3(r, 3, O_CLOEXEC) < 0)
            fail(r);
        if (::close_range(4, ~0U, 0) != 0)
            fail(3);
        // Dispositions we ignore and signals we block would pass through exec.
        struct sigaction byDefault{};
        byDefault.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            ::sigaction(signal, &byDefault, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        fail(3);
    }
    ::close(report[1]);
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        close();
        throw posixError(error);
    }
    m_pid = pid;
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int childError = 0;
    ssize_t got;
    do
        got = ::read(report[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got > 0 || m_pidfd < 0) {
        if (m_pidfd < 0)
            ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        closeQuietly(m_pidfd);
        m_pidfd = -1;
        m_status = 127;
        close();
        throw posixError(got > 0 && childError != 0 ? childError : EIO);
    }
}

MolvikSSHPTY::~MolvikSSHPTY()
{
    close();
    if (m_pidfd < 0)
        return;
    if (m_status)
        ::close(m_pidfd);
    else
        reapLater(m_pidfd);
}

bool MolvikSSHPTY::running()
{
    if (m_status || m_pidfd < 0)
        return false;
    siginfo_t info{};
    if (::waitid(idtype_t(P_PIDFD), id_t(m_pidfd), &info, WEXITED | WNOHANG) != 0)
        return false;
    if (info.si_pid == 0)
        return true;
    m_status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return false;
}

std::optional<int> MolvikSSHPTY::exitStatus()
{
    (void)running();
    return m_status;
}

void MolvikSSHPTY::send(QByteArrayView bytes)
{
    if (m_master < 0 || !running() || kQueueLimit - m_pending.size() < bytes.size())
        throw posixError(EIO);
    m_pending.append(bytes);
    flush();
}

void MolvikSSHPTY::flush()
{
    if (m_pending.isEmpty())
        return;
    const ssize_t wrote = ::write(m_master, m_pending.constData(), size_t(m_pending.size()));
    if (wrote > 0)
        m_pending.remove(0, qsizetype(wrote));
    else if (wrote < 0 && errno != EAGAIN && errno != EINTR)
        throw posixError(EIO);
}

std::optional<QByteArray> MolvikSSHPTY::read()
{
    if (m_master < 0)
        return std::nullopt;
    flush();
    // A Linux master hands out at most one line discipline buffer (4 KiB) per
    // call, so the chunk is gathered from reads until it is full or nothing
    // more is there now.
    QByteArray chunk(kChunk, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < kChunk) {
        const ssize_t got = ::read(m_master, chunk.data() + filled, size_t(kChunk - filled));
        if (got > 0) {
            filled += qsizetype(got);
            continue;
        }
        if (filled > 0)
            break; // the end or an error shows on the next call
        // A master reads EIO once the last slave descriptor has closed.
        if (got == 0 || errno == EIO)
            return std::nullopt;
        if (errno == EAGAIN || errno == EINTR)
            return QByteArray();
        throw posixError(EIO);
    }
    chunk.truncate(filled);
    return chunk;
}

void MolvikSSHPTY::close()
{
    if (m_master < 0)
        return;
    ::close(m_master);
    m_master = -1;
    m_pending.clear();
    if (running())
        ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGTERM, nullptr, 0);
}

} // namespace molvik
