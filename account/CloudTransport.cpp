/*
 * Sends requests with a bearer token through a shared HTTP client and turns every outcome without
 * an answer into an exception. It also builds endpoint addresses from path segments.
 */
#include "account/CloudTransport.h"

#include <QNetworkRequest>

namespace molvik {

CloudTransport CloudTransport::make(Clock& clock, bool allowLoopback)
{
    CloudTransport transport;
    transport.m_http = std::make_shared<HttpClient>(clock);
    transport.m_allowLoopback = allowLoopback;
    return transport;
}

QCoro::Task<HttpResponse> CloudTransport::send(Request r, QString token, QUrl origin, CancelToken cancel) const
{
    if (cancel.cancelled())
        throw CloudCancelled();
    if (!m_http)
        throw CloudConnectionError(CloudConnectionError::Reason::NoConnection);
    // Decided before the request is put together, so a refused address is never contacted and the
    // token goes nowhere.
    if (!HttpClient::mayCarryToken(r.url, origin, m_allowLoopback))
        throw CloudConnectionError(CloudConnectionError::Reason::Insecure);

    HttpExchange ex;
    ex.method = r.method;
    ex.request.setUrl(r.url);
    ex.request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (!r.contentType.isEmpty())
        ex.request.setRawHeader("Content-Type", r.contentType);
    ex.body = r.body;
    ex.timeout = r.timeout;
    // A part is 4 MiB: on a slow link it may take longer than the time-out
    // in all, so the time-out counts from the last bytes that moved.
    ex.timeoutWhenIdle = true;
    ex.maxBody = r.maxBody;
    ex.cancel = cancel;

    // Keeps the connection alive while the exchange runs.
    const std::shared_ptr<HttpClient> http = m_http;
    HttpResponse response = co_await http->send(std::move(ex));
    switch (response.outcome) {
    case HttpResponse::Outcome::Answered:
    // Returned, not thrown: sendInSession() checks answered() and raises the client's own failure.
    case HttpResponse::Outcome::TooLarge:
        co_return response;
    case HttpResponse::Outcome::Cancelled:
        throw CloudCancelled();
    case HttpResponse::Outcome::TimedOut:
        throw CloudConnectionError(CloudConnectionError::Reason::TimedOut, response.networkError);
    case HttpResponse::Outcome::Failed:
        break;
    }
    throw CloudConnectionError(CloudConnectionError::Reason::NoConnection, response.networkError);
}

QUrl appendingPath(const QUrl& base, const QStringList& components)
{
    QUrl url = base;
    // Taken in encoded form so that escapes already in the base survive. An empty path with "api"
    // and "a/b" becomes "/api/a%2Fb": the slash inside a component is escaped and cannot start a
    // new segment.
    QString path = url.path(QUrl::FullyEncoded);
    for (const QString& component : components) {
        // A base path that already ends in a slash gets no second one.
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += QString::fromLatin1(QUrl::toPercentEncoding(component));
    }
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

} // namespace molvik
