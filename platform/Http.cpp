#include "platform/Http.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>

#include <QCoroNetworkReply>
#include <QCoroSignal>

namespace molvik {

namespace {
// Takes no cookies and offers none.
class NoCookies final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};
} // namespace

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QString HttpResponse::failureDescription() const
{
    if (outcome == Outcome::TimedOut)
        return QStringLiteral("The request timed out.");
    switch (networkError) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Could not connect to the server.");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("cancelled");
    default:
        return QStringLiteral("The network connection was lost.");
    }
}

HttpClient::HttpClient(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setCookieJar(new NoCookies(m_manager));
    m_manager->setCache(nullptr);
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_manager->setAutoDeleteReplies(false);
}

HttpClient::~HttpClient() = default;

bool HttpClient::mayCarryToken(const QUrl& target, const QUrl& origin, bool allowLoopback)
{
    if (target.scheme() != origin.scheme() || target.host() != origin.host() ||
        target.port(-1) != origin.port(-1) || !target.userInfo().isEmpty())
        return false;
    if (target.scheme() == QLatin1String("https"))
        return true;
    return allowLoopback && target.scheme() == QLatin1String("http") &&
           QHostAddress(target.host()).isLoopback();
}

QCoro::Task<HttpResponse> HttpClient::send(HttpExchange ex)
{
    QNetworkRequest request = ex.request;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    HttpResponse result;
    if (ex.cancel.cancelled()) {
        result.outcome = HttpResponse::Outcome::Cancelled;
        co_return result;
    }

    QNetworkReply* reply = ex.upload ? m_manager->sendCustomRequest(request, ex.method, ex.upload)
                                     : m_manager->sendCustomRequest(request, ex.method, ex.body);
    QPointer<QNetworkReply> guard(reply);
    qint64 received = 0;
    bool tooLarge = false;
    bool sinkFailed = false;
    QByteArray kept;
    auto drain = [&] {
        if (!guard || tooLarge || sinkFailed)
            return;
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (received > ex.maxBody) {
            tooLarge = true;
            reply->abort();
            return;
        }
        if (ex.sink) {
            if (ex.sink->write(chunk) != chunk.size()) {
                sinkFailed = true;
                reply->abort();
            }
        } else {
            kept += chunk;
        }
    };
    bool timedOut = false;
    bool cancelled = false;
    const auto expire = [&] {
        timedOut = true;
        if (guard)
            guard->abort();
    };
    auto timer = m_clock.schedule(ex.timeout, expire);
    const auto moved = [&] {
        if (ex.timeoutWhenIdle && !timedOut)
            timer = m_clock.schedule(ex.timeout, expire);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        moved();
        drain();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [&](qint64 sent, qint64 total) {
        moved();
        if (ex.uploadProgress)
            ex.uploadProgress(sent, total);
    });
    const int cancelId = ex.cancel.onCancel([&] {
        cancelled = true;
        if (guard)
            guard->abort();
    });

    if (!reply->isFinished())
        co_await reply;
    ex.cancel.forget(cancelId);
    timer.reset();
    drain();

    if (cancelled)
        result.outcome = HttpResponse::Outcome::Cancelled;
    else if (timedOut)
        result.outcome = HttpResponse::Outcome::TimedOut;
    else if (tooLarge) {
        result.outcome = HttpResponse::Outcome::TooLarge;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    else if (!sinkFailed && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        result.outcome = HttpResponse::Outcome::Answered;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.headers = reply->rawHeaderPairs();
        result.body = kept;
    } else {
        result.outcome = HttpResponse::Outcome::Failed;
    }
    result.networkError = reply->error();
    // The handlers above hold this frame's locals.
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    reply->deleteLater();
    co_return result;
}

} // namespace molvik
