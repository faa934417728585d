/*
 * Runs one SSH client on a pseudo-terminal and turns its bytes into text, state flags and an issue
 * that a view can follow. connect() starts the child and readLoop(), which calls poll() between
 * pauses until it returns false. poll() feeds the output and, at the end of the stream, leaves the
 * verdict to endOfStream(). A failure while running sets the issue and then goes through stop(),
 * which frees the terminal but keeps the text.
 */
#include "remote/mac/ssh/MolvikSSHSession.h"

#include "remote/protocol/RemoteMac.h"

#include <system_error>

#include <termios.h>

namespace molvik {

QString MolvikSSHSession::exitedWith(int status)
{
    // A client ended by signal 15 reads as 143 here, since exitStatus() gives 128 plus the signal.
    return QStringLiteral("SSH exited with status %1.").arg(status);
}

MolvikSSHSession::MolvikSSHSession(Clock& clock, MakeClient makeClient, QObject* parent)
    : Observable(parent), m_clock(clock), m_makeClient(std::move(makeClient))
{
}

MolvikSSHSession::~MolvikSSHSession() = default;

void MolvikSSHSession::connect(const RemoteMac& mac, const QString& user)
{
    if (m_running)
        return;
    // Kept local until the launch succeeds: a failed one leaves the last session's text and opened
    // flag as they were.
    std::unique_ptr<MolvikSSHPTY> terminal;
    try {
        terminal = std::make_unique<MolvikSSHPTY>(m_makeClient(mac, user));
    } catch (const RemoteMacError& error) {
        setIssue(error.errorDescription());
        return;
    } catch (const std::system_error& error) {
        setIssue(QString::fromLocal8Bit(error.code().message()));
        return;
    }
    m_terminal = std::move(terminal);
    m_endedAt.reset();
    setIssue(std::nullopt);
    mutate([this] { m_output = MolvikSSHOutput(); });
    set(m_opened, true);
    set(m_running, true);
    readLoop(m_reader.token());
}

QCoro::Task<> MolvikSSHSession::readLoop(CancelToken token)
{
    for (;;) {
        if (token.cancelled())
            co_return;
        const bool more = poll();
        if (!more)
            co_return;
        const bool slept = co_await m_clock.sleep(kPollInterval, token);
        if (!slept)
            co_return;
    }
}

bool MolvikSSHSession::terminalIsRaw() const
{
    termios modes{};
    return ::tcgetattr(m_terminal->master(), &modes) == 0 && (modes.c_lflag & (ECHO | ICANON)) == 0;
}

bool MolvikSSHSession::poll()
{
    if (!m_terminal)
        return false;
    if (m_endedAt)
        return endOfStream();
    std::optional<QByteArray> chunk;
    try {
        chunk = m_terminal->read();
    } catch (const std::system_error&) {
        setIssue(kInterrupted);
        stop();
        return false;
    }
    if (chunk) {
        // Set once and then kept: later polls skip the test, and send() reads the modes afresh.
        if (!m_ready && m_terminal->isOpen() && m_terminal->running() && terminalIsRaw())
            set(m_ready, true);
        m_received += quint64(chunk->size());
        if (!chunk->isEmpty())
            mutate([&] { m_output.append(*chunk); });
        return true;
    }
    m_endedAt = m_clock.now();
    return endOfStream();
}

bool MolvikSSHSession::endOfStream()
{
    // A stream that ends before raw mode was seen gets the general message, whatever the status.
    // Otherwise polling goes on for up to kExitWait to learn the status; zero, or none by then,
    // sets no issue.
    if (m_ready) {
        // The output may end before the client's status: read as still
        // running, a failure would pass for a clean end.
        if (m_terminal->running() && m_clock.now() - *m_endedAt < kExitWait)
            return true;
        const std::optional<int> status = m_terminal->exitStatus();
        if (status && *status != 0)
            setIssue(exitedWith(*status));
    } else {
        setIssue(kShellFailed);
    }
    stop();
    return false;
}

void MolvikSSHSession::send(QByteArrayView bytes)
{
    // Ready stays set until stop(), so echo or line editing switched back on is caught here and
    // the bytes are dropped.
    if (!m_ready || !m_terminal || !m_terminal->isOpen() || !m_terminal->running() || !terminalIsRaw())
        return;
    setIssue(std::nullopt);
    try {
        m_terminal->send(bytes);
    } catch (const std::system_error&) {
        setIssue(kSendFailed);
        stop();
    }
}

void MolvikSSHSession::stop()
{
    m_reader.cancel();
    m_terminal.reset();
    m_endedAt.reset();
    set(m_ready, false);
    set(m_running, false);
}

void MolvikSSHSession::clear()
{
    mutate([this] { m_output.clear(); });
}

} // namespace molvik
