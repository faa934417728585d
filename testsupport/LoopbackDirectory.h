#pragma once

#include "testsupport/LoopbackHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QSslServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace molvik::test {

// The remote directory's transport on 127.0.0.1 for tests: TLS with a
// certificate of the test authority (or of another one), every upgrade
// request recorded, refused when asked, and otherwise handed to an
// independent WebSocket server whose connections the test drives.
class LoopbackDirectory : public QObject {
    Q_OBJECT
public:
    enum class Certificate { testAuthority, otherAuthority };
    // The upgrade request as it came (the body is always empty).
    using Request = LoopbackHttpServer::Request;
    struct Refusal {
        int status = 503;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };
    // Called for each upgrade taken, with the socket and its request; the
    // socket belongs to the directory.
    using ConnectionHook = std::function<void(QWebSocket*, const Request&)>;

    explicit LoopbackDirectory(Certificate certificate = Certificate::testAuthority, QObject* parent = nullptr);
    ~LoopbackDirectory() override;

    // The authority that signed the trusted certificate, in PEM.
    static QByteArray testAuthorityPem();

    // On 127.0.0.1; port 0 takes a free one.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // wss://127.0.0.1:<port><path>
    QUrl url(const QString& path = QStringLiteral("/v1/connect")) const;

    // While set, every upgrade is answered with this instead.
    void setRefusal(std::optional<Refusal> refusal) { m_refusal = std::move(refusal); }
    // While true, requests are read but never answered.
    void setSilent(bool silent) { m_silent = silent; }
    void setConnectionHook(ConnectionHook hook) { m_hook = std::move(hook); }

    const QList<Request>& requests() const { return m_requests; }
    // Open connections, oldest first.
    QList<QWebSocket*> connections() const;

Q_SIGNALS:
    void requestReceived();
    void connected(QWebSocket* socket);

private:
    void accept();
    void peek(QTcpSocket* socket);

    QSslServer* m_server;
    QWebSocketServer* m_websockets;
    std::optional<Refusal> m_refusal;
    bool m_silent = false;
    ConnectionHook m_hook;
    QList<Request> m_requests;
    QList<QPointer<QWebSocket>> m_connections;
    QList<Request> m_handedOver; // requests waiting for their socket
};

} // namespace molvik::test
