#pragma once

#include "platform/WebSocketClient.h"

#include <QList>
#include <QPointer>

#include <functional>

namespace molvik::test {

// A connection the test plays the service's side of: it takes or refuses
// the upgrade, sends frames, drops or closes, and sees every frame written.
class FakeWebSocket final : public WebSocket {
    Q_OBJECT
public:
    struct Sent {
        QByteArray data;
        bool binary = false;
    };

    explicit FakeWebSocket(WebSocketRequest request) : m_request(std::move(request)) {}

    const WebSocketRequest& request() const { return m_request; }
    QByteArray requestHeader(const QByteArray& name) const;
    bool hasRequestHeader(const QByteArray& name) const;

    // The upgrade is taken (101).
    void accept();
    // Refused with this answer: the connection fails as badServerResponse.
    void refuse(int status, QList<std::pair<QByteArray, QByteArray>> headers = {});
    // Over the request's limit, a connection that skips such messages gets
    // them as `oversized`, as the client would.
    void sendText(const QByteArray& text) { deliver(framed(false, text)); }
    void sendBinary(const QByteArray& bytes) { deliver(framed(true, bytes)); }
    // The service closes with a close frame.
    void closeFromPeer(quint16 code);
    // The connection breaks without one.
    void drop(WebSocketError error = WebSocketError::posixError(ECONNRESET)) { fail(std::move(error)); }

    // Frames as written, in order (a held write is listed as it starts).
    const QList<Sent>& sent() const { return m_sent; }
    QList<QByteArray> sentTexts() const;
    // While held, writes start but do not finish until finishWrite().
    void holdWrites(bool hold) { m_hold = hold; }
    int heldWrites() const { return static_cast<int>(m_held.size()); }
    void finishWrite(WebSocketError error = {});

    void close(quint16 code = 1001) override;
    // The codes close() was called with.
    const QList<quint16>& closedWith() const { return m_closedWith; }

protected:
    void startWrite(QByteArray data, bool binary, std::function<void(WebSocketError)> done) override;

private:
    WebSocketMessage framed(bool binary, const QByteArray& data) const
    {
        if (m_request.skipOversized && data.size() > m_request.maxMessage)
            return {binary, {}, true};
        return {binary, data};
    }

    WebSocketRequest m_request;
    QList<Sent> m_sent;
    QList<std::function<void(WebSocketError)>> m_held;
    QList<quint16> m_closedWith;
    bool m_hold = false;
};

// Hands out fake connections and keeps a weak list of them.
class FakeWebSocketClient final : public WebSocketClient {
public:
    std::unique_ptr<WebSocket> open(const WebSocketRequest& request) override;

    // Runs on each new connection before open() returns (to accept at once).
    std::function<void(FakeWebSocket&)> onOpen;
    int openCount() const { return static_cast<int>(m_opened.size()); }
    // The latest connection; null once its owner dropped it.
    FakeWebSocket* last() const { return m_opened.isEmpty() ? nullptr : m_opened.back().data(); }

private:
    QList<QPointer<FakeWebSocket>> m_opened;
};

} // namespace molvik::test
