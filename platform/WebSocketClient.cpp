/*
 * Matches incoming frames with the coroutine waiting for one, and tracks writes until they end.
 * deliver() hands a frame straight to the waiting receive(), or queues it in m_frames for the next
 * call. send() records a result that startWrite()'s callback, fail() or the destructor settles.
 * The first failure is kept in m_failure, and from then on send() returns it at once.
 */
#include "platform/WebSocketClient.h"

#include "platform/OneShot.h"

#include <QCoreApplication>

#include <cstring>

namespace molvik {

WebSocketError WebSocketError::posixError(int errnoValue, QString detail)
{
    const char* name = ::strerrorname_np(errnoValue);
    // An errno without a symbol gives null here, so its decimal number serves as the name.
    return {Kind::posix, errnoValue, name ? QString::fromLatin1(name) : QString::number(errnoValue), std::move(detail)};
}

QByteArray WebSocketResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

struct WebSocket::Waiter {
    OneShot<WebSocketReceived> result;
    CancelToken token;
    int cancelId = 0;
};

namespace {

WebSocketReceived cancelledReceive()
{
    return {{}, WebSocketError::of(WebSocketError::Kind::cancelled)};
}

// After the object is gone: on the next turn, so no waiter resumes inside
// the destructor of the socket its owner is just dropping.
template <typename F> void later(F fn)
{
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    else
        fn();
}

} // namespace

WebSocket::~WebSocket()
{
    if (m_waiter) {
        auto waiter = std::move(m_waiter);
        // The cancel callback captures this object, so it is removed before the object goes.
        waiter->token.forget(waiter->cancelId);
        later([waiter] { waiter->result.settle(cancelledReceive()); });
    }
    for (auto& write : m_writes) {
        // Copies of a OneShot share one result: settling this copy wakes the coroutine waiting in
        // send().
        OneShot<WebSocketError> shot = write;
        later([shot]() mutable { shot.settle(WebSocketError::of(WebSocketError::Kind::cancelled)); });
    }
}

QCoro::Task<WebSocketReceived> WebSocket::receive(CancelToken token)
{
    // The order matters: queued frames come before the failure, and both before a cancelled token.
    if (!m_frames.empty()) {
        WebSocketReceived next{std::move(m_frames.front()), {}};
        m_frames.pop_front();
        co_return next;
    }
    if (m_failure)
        co_return WebSocketReceived{{}, m_failure};
    if (token.cancelled())
        co_return cancelledReceive();
    if (m_waiter) {
        // One reader at a time: the earlier one gives way.
        auto previous = std::move(m_waiter);
        previous->token.forget(previous->cancelId);
        previous->result.settle(cancelledReceive());
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->token = token;
    m_waiter = waiter;
    std::weak_ptr<Waiter> weak = waiter;
    std::function<void()> onCancel = [this, weak] {
        // A cancel meant for an earlier wait must not end the present one, hence the comparison
        // with m_waiter.
        auto w = weak.lock();
        if (!w || m_waiter != w)
            return;
        m_waiter.reset();
        w->result.settle(cancelledReceive());
    };
    waiter->cancelId = token.onCancel(std::move(onCancel));
    OneShot<WebSocketReceived> result = waiter->result;
    waiter.reset();
    // Nothing of this object is touched after the wait: it may be gone.
    WebSocketReceived received = co_await result.wait();
    co_return received;
}

QCoro::Task<WebSocketError> WebSocket::send(QByteArray data, bool binary)
{
    if (m_failure)
        co_return m_failure;
    // Finished writes are dropped here, so the list does not grow with every frame sent.
    std::erase_if(m_writes, [](const OneShot<WebSocketError>& w) { return w.settled(); });
    OneShot<WebSocketError> shot;
    // Recorded before the write starts, so a fail() during startWrite() settles it too.
    m_writes.push_back(shot);
    std::function<void(WebSocketError)> done = [shot](WebSocketError error) mutable { shot.settle(std::move(error)); };
    startWrite(std::move(data), binary, std::move(done));
    const WebSocketError error = co_await shot.wait();
    co_return error;
}

void WebSocket::deliver(WebSocketMessage message)
{
    if (m_failure)
        return;
    // receive() installs a waiter only when the queue is empty, so handing over directly overtakes
    // no earlier frame.
    if (m_waiter) {
        auto waiter = std::move(m_waiter);
        waiter->token.forget(waiter->cancelId);
        waiter->result.settle({std::move(message), {}});
    } else {
        m_frames.push_back(std::move(message));
    }
    Q_EMIT changed();
}

void WebSocket::fail(WebSocketError error)
{
    if (m_failure || !error)
        return;
    // Set before anything is settled: a coroutine that resumes and calls send() again gets the
    // failure instead of starting a write.
    m_failure = error;
    // Frames that came before the failure are still read first.
    if (m_waiter && m_frames.empty()) {
        auto waiter = std::move(m_waiter);
        waiter->token.forget(waiter->cancelId);
        waiter->result.settle({{}, error});
    }
    auto writes = std::move(m_writes);
    for (auto& write : writes)
        write.settle(error);
    Q_EMIT changed();
}

} // namespace molvik
