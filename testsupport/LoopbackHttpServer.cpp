/*
 * Serves HTTP/1.1 over plain TCP or TLS, turning the bytes of each connection into requests and
 * answering them through a replaceable handler. Incoming data gathers in a buffer per socket until
 * a head and its whole body are there; the request is then recorded, announced and given to the
 * handler. The response decides whether an answer is written at once or held for writeHeld(), and
 * what happens to the connection afterwards. All of it runs from socket signals, so the thread's
 * event loop has to be running.
 */
#include "testsupport/LoopbackHttpServer.h"

#include <QHostAddress>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

namespace molvik::test {

LoopbackHttpServer::Response LoopbackHttpServer::Response::json(int status, const QByteArray& body)
{
    Response r;
    r.status = status;
    r.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("application/json")));
    r.body = body;
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::brokenOff(int status, const QByteArray& body)
{
    Response r;
    // The announced length is 64 more than what is sent: a 10-byte body is declared as 74, so the
    // client is still waiting for data when the reset arrives.
    r.raw = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: application/json\r\n"
            "Content-Length: " + QByteArray::number(body.size() + 64) + "\r\n\r\n" + body;
    r.after = After::reset;
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::redirect(const QByteArray& location, int status)
{
    Response r;
    r.status = status;
    r.headers.append(std::make_pair(QByteArray("Location"), location));
    return r;
}

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    acceptConnections();
}

LoopbackHttpServer::LoopbackHttpServer(const QSslConfiguration& tls, QObject* parent)
    : QObject(parent), m_server(nullptr), m_tls(true)
{
    auto* server = new QSslServer(this);
    server->setSslConfiguration(tls);
    m_server = server;
    acceptConnections();
}

void LoopbackHttpServer::acceptConnections()
{
    // Until setHandler() is called, requests are answered 404 with an empty JSON object.
    m_handler = [](const Request&) { return Response::json(404, "{}"); };
    const auto take = [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Buffers are keyed by the socket's address, so a stale entry could otherwise pass
                // old bytes to a later socket at the same address.
                m_buffers.remove(socket);
                socket->deleteLater();
            });
            // Bytes that arrived before readyRead was connected may not be signalled again.
            if (socket->bytesAvailable() > 0)
                onReadable(socket);
        }
    };
    // A TLS server hands a connection over only after its handshake.
    if (m_tls)
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, take);
    else
        connect(m_server, &QTcpServer::newConnection, this, take);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

bool LoopbackHttpServer::listen()
{
    // Port 0 lets the system pick a free port, so port() and url() are meaningful only after this
    // succeeds.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 LoopbackHttpServer::port() const
{
    return m_server->serverPort();
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(port()).arg(path));
}

// Splits at line feeds and trims off the carriage returns. "GET /a?b=1 HTTP/1.1" gives the method
// GET and the target /a?b=1; value() yields empty fields when parts are absent. A repeated header
// keeps its last value, since insert() replaces the earlier one.
LoopbackHttpServer::Request LoopbackHttpServer::Request::parseHead(const QByteArray& head)
{
    Request request;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Lines with no colon, or with nothing before it, are skipped.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    return request;
}

void LoopbackHttpServer::onReadable(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may bring several requests or only part of one, so this loops until the buffer
    // holds no complete request.
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request = Request::parseHead(buffer.left(headerEnd));
        // An absent or unreadable length converts to 0, so the request is taken to have no body.
        const qint64 length = request.header("content-length").toLongLong();
        // Decided on the announced length, before the body has arrived; such a request is neither
        // recorded nor passed to the handler.
        if (length > m_bodyLimit) {
            answer(socket, Response::json(413, "{}"));
            socket->disconnectFromHost();
            buffer.clear();
            return;
        }
        // The 4 is the blank line's "\r\n\r\n": with headerEnd at 50 and a length of 10, 64 bytes
        // are needed.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        // Taken out before the handler runs, so what is left starts at the next request.
        buffer.remove(0, headerEnd + 4 + length);
        m_requests.append(request);
        Q_EMIT requestReceived();
        const Response response = m_handler(request);
        if (response.hold) {
            // Only the latest held connection is remembered; holding another request replaces it.
            m_held = socket;
        } else {
            answer(socket, response);
            // The connection may be gone, and its buffer with it.
            if (response.after != Response::After::keepOpen)
                return;
        }
    }
}

// Does nothing if no request was held or its socket has since been deleted. m_held is kept, so
// repeated calls can send one answer in pieces, with the last call choosing how the connection
// ends.
void LoopbackHttpServer::writeHeld(const QByteArray& bytes, Response::After after)
{
    if (!m_held)
        return;
    m_held->write(bytes);
    m_held->flush();
    finish(m_held, after);
}

void LoopbackHttpServer::finish(QTcpSocket* socket, Response::After after)
{
    switch (after) {
    case Response::After::keepOpen:
        return;
    case Response::After::close:
        socket->disconnectFromHost();
        return;
    case Response::After::reset: {
        // abort() throws away unsent data, so the answer is pushed out first. The linger option
        // has to be set while the descriptor is still open.
        socket->flush();
        // A zero linger time makes the close a reset.
        const linger reset{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        socket->abort();
        return;
    }
    }
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const Response& response)
{
    // Raw bytes go out without a status line, headers or length being added, but the chosen ending
    // still applies.
    if (response.raw) {
        socket->write(*response.raw);
        finish(socket, response.after);
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // The length tells the client where the body ends, which it needs when the connection stays
    // open.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    out += response.body;
    socket->write(out);
    finish(socket, response.after);
}

} // namespace molvik::test
