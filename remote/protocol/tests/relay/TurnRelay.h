#pragma once

#include "testsupport/EventLoop.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace molvik::test {

// A relay server (coturn) on a loopback address of its own, so parallel runs
// never share one; user "molvik", password "s3cret".
class TurnRelay {
public:
    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("turnserver")); }

    // False when the server did not start listening.
    bool start()
    {
        auto* random = QRandomGenerator::global();
        m_host = QStringLiteral("127.%1.%2.%3")
                     .arg(random->bounded(1, 255))
                     .arg(random->bounded(0, 255))
                     .arg(random->bounded(1, 255));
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
        return m_turn.waitForStarted(10000) && waitUntil([this] { return listening(); });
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
    bool listening() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(3478);
        ::inet_pton(AF_INET, m_host.toLatin1().constData(), &to.sin_addr);
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
        ::close(fd);
        return ok;
    }

    TempFolder m_folder;
    QProcess m_turn;
    QString m_host;
};

} // namespace molvik::test
