#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/Http.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>

namespace molvik {

// True while the session a cloud client was made for is still the signed-in
// one with the same token. Runs on the main thread.
using SessionCheck = std::function<bool()>;

// The one HTTP connection shared by the cloud library and settings clients:
// no redirects followed, no cookies, no cache. Copies share the connection,
// so a client that outlives its maker still has a live one.
class CloudTransport {
public:
    CloudTransport() = default;
    // allowLoopback lets a plain-http endpoint on 127.0.0.1 carry the token;
    // only tests set it, every real endpoint is https.
    static CloudTransport make(Clock& clock, bool allowLoopback = false);

    bool valid() const { return bool(m_http); }
    bool allowLoopback() const { return m_allowLoopback; }
    HttpClient* http() const { return m_http.get(); }

    struct Request {
        QByteArray method = "GET";
        QUrl url;
        QByteArray body;
        QByteArray contentType; // none when empty
        // Counted from the last progress of the exchange.
        Duration timeout = std::chrono::seconds(90);
        qint64 maxBody = 1024 * 1024;
    };

    // Sends with "Authorization: Bearer <token>" to an endpoint whose origin
    // may carry it. Returns an answered or too-large response; a cancellation
    // throws CloudCancelled, a failed connection or time-out CloudConnectionError.
    QCoro::Task<HttpResponse> send(Request request, QString token, QUrl origin, CancelToken cancel) const;

private:
    std::shared_ptr<HttpClient> m_http;
    bool m_allowLoopback = false;
};

// The calling task was cancelled.
class CloudCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// The request got no HTTP answer: no connection, a time-out, or an endpoint
// that may not carry the token (not https).
class CloudConnectionError : public std::exception {
public:
    enum class Reason { NoConnection, TimedOut, Insecure };
    explicit CloudConnectionError(Reason reason, QNetworkReply::NetworkError error = QNetworkReply::NoError)
        : m_reason(reason), m_error(error) {}
    Reason reason() const { return m_reason; }
    QNetworkReply::NetworkError networkError() const { return m_error; }
    const char* what() const noexcept override { return "cloud connection failed"; }

private:
    Reason m_reason;
    QNetworkReply::NetworkError m_error;
};

// Throws CloudCancelled once the task is cancelled, and the client's
// Failure(SessionChanged) when the session it was made for has ended; an
// empty token has no session to speak for.
template <class Failure>
void requireSession(const QString& token, const SessionCheck& current, const CancelToken& cancel)
{
    if (cancel.cancelled())
        throw CloudCancelled();
    if (token.isEmpty() || !current || !current())
        throw Failure(Failure::Kind::SessionChanged);
}

// send() for a client bound to one session, with the checks above before
// sending and again on the answer: one that arrives after the account signed
// out or changed is dropped. An answer too large to read is
// Failure(InvalidResponse).
template <class Failure>
QCoro::Task<HttpResponse> sendInSession(CloudTransport transport, CloudTransport::Request request, QString token,
                                        QUrl origin, SessionCheck current, CancelToken cancel)
{
    requireSession<Failure>(token, current, cancel);
    const HttpResponse response = co_await transport.send(std::move(request), token, std::move(origin), cancel);
    requireSession<Failure>(token, current, cancel);
    if (!response.answered())
        throw Failure(Failure::Kind::InvalidResponse);
    co_return response;
}

// url with each component appended as one escaped path segment.
QUrl appendingPath(const QUrl& base, const QStringList& components);

} // namespace molvik
