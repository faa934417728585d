#pragma once

#include "platform/Cancel.h"
#include "platform/OneShot.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <deque>
#include <memory>
#include <utility>
#include <vector>
#include <functional>

namespace molvik {

// Why a WebSocket connection failed or a frame could not be sent.
struct WebSocketError {
    enum class Kind {
        none,
        // A system call failed: code is the errno, name its symbol ("ECONNREFUSED").
        posix,
        // The host name did not resolve (code: the resolver's).
        resolver,
        // The TLS handshake or the certificate check failed.
        tls,
        // The peer closed (see closeCode()) or the stream ended.
        connectionLost,
        // Nothing came in time: the handshake or a write.
        timedOut,
        // The upgrade was refused or answered with something that is not one.
        badServerResponse,
        // A message longer than the limit; the connection closes with 1009.
        tooLarge,
        // Closed or destroyed on our side.
        cancelled,
    };
    Kind kind = Kind::none;
    int code = 0;
    QString name;
    QString detail; // for logs only

    explicit operator bool() const { return kind != Kind::none; }
    static WebSocketError of(Kind kind, QString detail = {}) { return {kind, 0, {}, std::move(detail)}; }
    static WebSocketError posixError(int errnoValue, QString detail = {});
};

struct WebSocketMessage {
    bool binary = false;
    QByteArray data;
    // Longer than the limit and dropped unread (only when the request skips
    // such messages): data is empty.
    bool oversized = false;
};

// One frame received, or the failure that ended the connection.
struct WebSocketReceived {
    WebSocketMessage message;
    WebSocketError error;
};

// The HTTP answer to the upgrade: 101 when it was taken, the refusal's status
// and header fields otherwise; 0 when no answer came.
struct WebSocketResponse {
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // First field of that name, compared without case; null when absent.
    QByteArray header(const QByteArray& name) const;
};

struct WebSocketRequest {
    QUrl url; // wss only
    QList<std::pair<QByteArray, QByteArray>> headers;
    qint64 maxMessage = 72000;
    // A message over the limit is dropped and reported as `oversized`, and
    // the connection stays open; otherwise it fails the connection (1009).
    bool skipOversized = false;
};

// One client connection. The handshake starts as it is made; frames sent
// before it completes wait for it. Every completion arrives on the thread
// that owns the object, and none arrives once it is destroyed.
class WebSocket : public QObject {
    Q_OBJECT
public:
    ~WebSocket() override;

    // The next frame in arrival order, or the failure that ended the
    // connection (the same one for every later call). A cancelled token
    // ends the wait with Kind::cancelled and leaves frames queued.
    QCoro::Task<WebSocketReceived> receive(CancelToken token = {});
    // Writes one frame; completes once it is written or has failed. Frames
    // leave in the order of the calls.
    QCoro::Task<WebSocketError> send(QByteArray data, bool binary = false);
    // Sends a close frame with code (best effort) and ends the connection.
    virtual void close(quint16 code = 1001) = 0;

    // The close code the peer sent, or 1009 once a message was too large;
    // 0 when none.
    quint16 closeCode() const { return m_closeCode; }
    const WebSocketResponse& response() const { return m_response; }
    const WebSocketError& failure() const { return m_failure; }
    bool ended() const { return bool(m_failure); }

Q_SIGNALS:
    // The upgrade was taken.
    void opened();
    // Frames arrived, or the connection ended.
    void changed();

protected:
    explicit WebSocket(QObject* parent = nullptr) : QObject(parent) {}
    // Starts writing one frame; done(error) reports its end, once.
    virtual void startWrite(QByteArray data, bool binary, std::function<void(WebSocketError)> done) = 0;

    // For backends and doubles: what happened on the wire.
    void setResponse(WebSocketResponse response) { m_response = std::move(response); }
    void setCloseCode(quint16 code) { m_closeCode = code; }
    void deliver(WebSocketMessage message);
    // The first failure wins; later ones are ignored.
    void fail(WebSocketError error);

private:
    struct Waiter;
    std::deque<WebSocketMessage> m_frames;
    std::shared_ptr<Waiter> m_waiter;
    std::vector<OneShot<WebSocketError>> m_writes;
    WebSocketResponse m_response;
    WebSocketError m_failure;
    quint16 m_closeCode = 0;
};

// Opens client WebSocket connections: no redirects followed, the system's
// certificate authorities, the host name checked.
class WebSocketClient {
public:
    virtual ~WebSocketClient() = default;
    virtual std::unique_ptr<WebSocket> open(const WebSocketRequest& request) = 0;
};

} // namespace molvik
