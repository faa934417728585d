#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace molvik::test {

// A small HTTP/1.1 server on 127.0.0.1 for protocol tests: real sockets, a
// handler per test, and every request recorded.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
        bool has(const QByteArray& name) const { return headers.contains(name.toLower()); }
        // The request line and header fields of a head without its blank line.
        static Request parseHead(const QByteArray& head);
    };
    struct Response {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Never answer (a time-out) while true; writeHeld() may answer later.
        bool hold = false;
        // Written exactly as given in place of the formatted answer.
        std::optional<QByteArray> raw;
        // What becomes of the connection once the answer is written.
        enum class After { keepOpen, close, reset };
        After after = After::keepOpen;

        static Response json(int status, const QByteArray& body);
        // The headers promise more than the body that comes before the
        // connection is reset: a reply cut off on its way.
        static Response brokenOff(int status, const QByteArray& body);
        static Response redirect(const QByteArray& location, int status = 302);
    };
    using Handler = std::function<Response(const Request&)>;

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    // Speaks https with the given certificate and key instead.
    explicit LoopbackHttpServer(const QSslConfiguration& tls, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    bool listen();
    quint16 port() const;
    QUrl url(const QString& path = QString()) const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<Request>& requests() const { return m_requests; }
    // Largest request body accepted; larger ones are answered 413.
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }
    // Writes to the connection of the last held request, for an answer that
    // comes slowly; then ends the connection as asked.
    void writeHeld(const QByteArray& bytes, Response::After after = Response::After::keepOpen);

Q_SIGNALS:
    void requestReceived();

private:
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Response& response);
    static void finish(QTcpSocket* socket, Response::After after);

    void acceptConnections();

    QTcpServer* m_server;
    bool m_tls = false;
    Handler m_handler;
    QList<Request> m_requests;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    QPointer<QTcpSocket> m_held;
    qint64 m_bodyLimit = 64 * 1024 * 1024;
};

} // namespace molvik::test
