#include "testsupport/SlowPeer.h"

#include "testsupport/EventLoop.h"

#include <sys/socket.h>

namespace molvik::test {

SlowPeer::SlowPeer()
{
    m_server.listen(QHostAddress::LocalHost);
    // A small kernel buffer, inherited by the connection, keeps what the
    // sender wrote from hiding in it: each bite makes the sender write.
    const int kernelBuffer = 64 * 1024;
    ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &kernelBuffer, sizeof kernelBuffer);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        m_socket = m_server.nextPendingConnection();
        // Qt stops reading from the kernel once this much waits: the sender's
        // window closes until the test takes more.
        m_socket->setReadBufferSize(64 * 1024);
    });
}

QUrl SlowPeer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

bool SlowPeer::takeUpTo(qint64 total)
{
    return pumpUntil([&] {
        if (m_socket)
            m_taken += m_socket->readAll().size();
        return m_taken >= total;
    });
}

bool SlowPeer::takeSlowly(qint64 total, qint64 bite, ManualClock& clock, Duration pause,
                          const std::function<bool()>& waiting)
{
    for (qint64 goal = bite; goal < total + bite; goal += bite) {
        clock.advance(pause);
        QCoreApplication::processEvents();
        if (!waiting() || !takeUpTo(std::min(goal, total)))
            return false;
    }
    return true;
}

void SlowPeer::answer(const QByteArray& raw)
{
    if (m_socket)
        m_socket->write(raw);
}

} // namespace molvik::test
