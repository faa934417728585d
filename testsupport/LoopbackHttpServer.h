#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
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
    };
    struct Response {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Never answer (a time-out) while true.
        bool hold = false;

        static Response json(int status, const QByteArray& body);
        static Response redirect(const QByteArray& location, int status = 302);
    };
    using Handler = std::function<Response(const Request&)>;

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    bool listen();
    quint16 port() const;
    QUrl url(const QString& path = QString()) const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<Request>& requests() const { return m_requests; }
    // Largest request body accepted; larger ones are answered 413.
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }

Q_SIGNALS:
    void requestReceived();

private:
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Response& response);

    QTcpServer* m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    qint64 m_bodyLimit = 64 * 1024 * 1024;
};

} // namespace molvik::test
