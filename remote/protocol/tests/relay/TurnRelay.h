#pragma once

#include "testsupport/EventLoop.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace molvik::test {

// A relay server (coturn) on a loopback address of its own, so parallel runs
// never share one; user "molvik", password "s3cret".
class TurnRelay {
public:
    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("turnserver")); }

    // A loopback address of its own for a server of a test.
    static QString freshLoopback()
    {
        auto* random = QRandomGenerator::global();
        return QStringLiteral("127.%1.%2.%3")
            .arg(random->bounded(1, 255))
            .arg(random->bounded(0, 255))
            .arg(random->bounded(1, 255));
    }

    // False when the server did not start answering.
    bool start()
    {
        m_host = freshLoopback();
        m_turn.setProcessChannelMode(QProcess::MergedChannels);
        m_turn.setStandardOutputFile(QProcess::nullDevice());
        m_turn.start(program(),
                     {
                         QStringLiteral("-n"),
                         QStringLiteral("--listening-ip=") + m_host,
                         QStringLiteral("--relay-ip=") + m_host,
                         QStringLiteral("--listening-port=3478"),
                         QStringLiteral("--allow-loopback-peers"),
                         QStringLiteral("--lt-cred-mech"),
                         QStringLiteral("--user=molvik:s3cret"),
                         QStringLiteral("--realm=molvik.test"),
                         QStringLiteral("--no-tls"),
                         QStringLiteral("--no-dtls"),
                         QStringLiteral("--no-cli"),
                         QStringLiteral("--userdb=") + m_folder.file(QStringLiteral("turndb")),
                         QStringLiteral("--pidfile=") + m_folder.file(QStringLiteral("turn.pid")),
                         QStringLiteral("--log-file=") + m_folder.file(QStringLiteral("turn.log")),
                         // Each request's outcome, for log().
                         QStringLiteral("--verbose"),
                     });
        return m_turn.waitForStarted(kGiveUpMs) && waitUntil([this] { return answering(); });
    }
    ~TurnRelay()
    {
        if (m_turn.state() != QProcess::NotRunning) {
            m_turn.terminate();
            m_turn.waitForFinished(5000);
        }
    }

    const QString& host() const { return m_host; }
    // What the server logged so far (its file's name gains the date).
    QString log() const
    {
        QString text;
        for (const QString& name : QDir(m_folder.path()).entryList({QStringLiteral("turn*.log")}, QDir::Files))
            text += QString::fromUtf8(TempFolder::read(m_folder.file(name)));
        return text;
    }
    QString url() const { return QStringLiteral("turn:%1:3478?transport=udp").arg(m_host); }

private:
    // Answers a binding request over UDP, as the peers will reach it: a
    // TCP connect only shows the port is bound, and a server starting on a
    // busy machine may read nothing for seconds after.
    bool answering() const
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const timeval wait{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(3478);
        ::inet_pton(AF_INET, m_host.toLatin1().constData(), &to.sin_addr);
        // Type, length 0, the magic cookie, then a transaction ID.
        unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42};
        for (int i = 8; i < 20; ++i)
            request[i] = static_cast<unsigned char>(QRandomGenerator::global()->bounded(256));
        bool ok = false;
        if (::sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
            ssize_t(sizeof request)) {
            unsigned char reply[512];
            const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
            ok = got >= 20 && reply[0] == 0x01 && reply[1] == 0x01 && std::memcmp(reply + 4, request + 4, 16) == 0;
        }
        ::close(fd);
        return ok;
    }

    TempFolder m_folder;
    QProcess m_turn;
    QString m_host;
};

} // namespace molvik::test
