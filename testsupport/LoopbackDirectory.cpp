/*
 * Accepts TLS connections on the loopback address, looks at each upgrade request without consuming
 * it, and then leaves it unanswered, refuses it over plain HTTP, or passes the socket to a
 * WebSocket server. Control runs from accept() through peek() to the newConnection lambda in the
 * constructor, which pairs each new WebSocket with the oldest request in m_handedOver. That
 * pairing relies on upgrades finishing in the order they were handed over. Silence and refusal are
 * looked up when a request head is complete, so a test sets them before its client connects.
 */
#include "testsupport/LoopbackDirectory.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace molvik::test {

namespace {

QByteArray resource(const QString& name)
{
    QFile file(QStringLiteral(":/loopback-tls/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing loopback certificate %s", qPrintable(name));
    return file.readAll();
}

// A socket that has buffered this many bytes (16384) with no blank line among them is aborted by
// peek().
constexpr qsizetype kLargestRequest = 16 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

} // namespace

// The WebSocket server runs in non-secure mode and never listens itself: the sockets it is given
// have already been through TLS in m_server.
LoopbackDirectory::LoopbackDirectory(Certificate certificate, QObject* parent)
    : QObject(parent),
      m_server(new QSslServer(this)),
      m_websockets(new QWebSocketServer(QStringLiteral("loopback"), QWebSocketServer::NonSecureMode, this))
{
    const QString who = certificate == Certificate::testAuthority ? QStringLiteral("test") : QStringLiteral("other");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(resource(who + QStringLiteral("-server.pem"))));
    // The key files must hold elliptic-curve keys; QSslKey yields a null key when the algorithm
    // does not match.
    tls.setPrivateKey(QSslKey(resource(who + QStringLiteral("-server.key")), QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(tls);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &LoopbackDirectory::accept);
    connect(m_websockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_websockets->nextPendingConnection()) {
            socket->setParent(this);
            // The queue may be empty, and takeFirst() must not be called on an empty list, so the
            // hook then gets a blank request.
            const Request request = m_handedOver.isEmpty() ? Request{} : m_handedOver.takeFirst();
            m_connections << QPointer<QWebSocket>(socket);
            // The hook runs before the signal, so whatever it attaches to the socket is in place
            // when connected() is handled.
            if (m_hook)
                m_hook(socket, request);
            Q_EMIT connected(socket);
        }
    });
}

LoopbackDirectory::~LoopbackDirectory() = default;

QByteArray LoopbackDirectory::testAuthorityPem()
{
    return resource(QStringLiteral("test-ca.pem"));
}

bool LoopbackDirectory::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 LoopbackDirectory::port() const
{
    return m_server->serverPort();
}

QUrl LoopbackDirectory::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    return url;
}

QList<QWebSocket*> LoopbackDirectory::connections() const
{
    QList<QWebSocket*> open;
    for (const auto& socket : m_connections) {
        // The pointer is null once a socket has been deleted, and a socket that is closing still
        // exists but no longer counts as open.
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            open << socket.data();
    }
    return open;
}

void LoopbackDirectory::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { peek(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Data that came in before readyRead was connected may raise no further signal, so it is
        // looked at here.
        if (socket->bytesAvailable() > 0)
            peek(socket);
    }
}

// Reads the upgrade request without taking it from the socket, so the
// WebSocket server can still read it whole.
void LoopbackDirectory::peek(QTcpSocket* socket)
{
    const QByteArray head = socket->peek(kLargestRequest);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= kLargestRequest)
            socket->abort();
        return;
    }
    // The head is complete, so later data must not come back here and record the same request
    // twice.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    const Request request = Request::parseHead(head.left(end));
    m_requests << request;
    Q_EMIT requestReceived();

    // Silence wins over a refusal: the request is recorded and the socket stays open with no
    // reply.
    if (m_silent)
        return;
    if (m_refusal) {
        // Nobody else reads the request on this path, so the peeked bytes are dropped here.
        socket->readAll();
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(m_refusal->status) + ' ' + reasonPhrase(m_refusal->status) + "\r\n";
        for (const auto& [name, value] : m_refusal->headers)
            answer += name + ": " + value + "\r\n";
        answer += "Content-Length: " + QByteArray::number(m_refusal->body.size()) + "\r\nConnection: close\r\n\r\n";
        answer += m_refusal->body;
        socket->write(answer);
        socket->disconnectFromHost();
        return;
    }
    // Queued before the hand-over so that the request is there whenever newConnection fires, even
    // from within handleConnection().
    m_handedOver << request;
    // Takes back the deleteLater that accept() set up, so the socket is not deleted under the
    // WebSocket that now uses it.
    disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
    // It reads the request that is already buffered itself.
    m_websockets->handleConnection(socket);
}

} // namespace molvik::test
