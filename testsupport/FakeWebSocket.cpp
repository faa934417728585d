/*
 * Plays the service's end of a WebSocket without a network. Writes are recorded as they start,
 * then complete at once or queue while held. Refusing, closing and breaking all go through fail();
 * once the connection has ended, a write gets that failure and is not recorded.
 */
#include "testsupport/FakeWebSocket.h"

namespace molvik::test {

QByteArray FakeWebSocket::requestHeader(const QByteArray& name) const
{
    // The first match wins. An empty result may mean an absent header or an empty value;
    // hasRequestHeader() tells them apart.
    for (const auto& [key, value] : m_request.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakeWebSocket::hasRequestHeader(const QByteArray& name) const
{
    return std::any_of(m_request.headers.begin(), m_request.headers.end(),
                       [&](const auto& field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
}

void FakeWebSocket::accept()
{
    // Set before the signal, so a handler of opened() can read the response.
    setResponse({101, {}});
    Q_EMIT opened();
}

void FakeWebSocket::refuse(int status, QList<std::pair<QByteArray, QByteArray>> headers)
{
    setResponse({status, std::move(headers)});
    fail(WebSocketError::of(WebSocketError::Kind::badServerResponse));
}

void FakeWebSocket::closeFromPeer(quint16 code)
{
    // A close code arriving after the end must not replace what the connection ended with.
    if (!ended())
        setCloseCode(code);
    fail(WebSocketError::of(WebSocketError::Kind::connectionLost));
}

QList<QByteArray> FakeWebSocket::sentTexts() const
{
    QList<QByteArray> texts;
    for (const Sent& frame : m_sent) {
        if (!frame.binary)
            texts << frame.data;
    }
    return texts;
}

void FakeWebSocket::startWrite(QByteArray data, bool binary, std::function<void(WebSocketError)> done)
{
    if (ended()) {
        done(failure());
        return;
    }
    m_sent.append({std::move(data), binary});
    if (m_hold)
        m_held.append(std::move(done));
    else
        done({});
}

void FakeWebSocket::finishWrite(WebSocketError error)
{
    if (m_held.isEmpty())
        return;
    // Taken off the queue before it runs, because the callback may start or finish another write.
    // The oldest goes first.
    auto done = m_held.takeFirst();
    done(std::move(error));
}

void FakeWebSocket::close(quint16 code)
{
    m_closedWith << code;
    fail(WebSocketError::of(WebSocketError::Kind::cancelled));
}

std::unique_ptr<WebSocket> FakeWebSocketClient::open(const WebSocketRequest& request)
{
    auto socket = std::make_unique<FakeWebSocket>(request);
    // Listed before onOpen runs, so last() already finds it there.
    m_opened << QPointer<FakeWebSocket>(socket.get());
    if (onOpen)
        onOpen(*socket);
    return socket;
}

} // namespace molvik::test
