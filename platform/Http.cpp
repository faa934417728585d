#include "platform/Http.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>

#include <coroutine>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace molvik {

namespace {
// Takes no cookies and offers none.
class NoCookies final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// A request body that tells when the network stack takes the next piece of
// it. Qt reads it as the connection accepts more, so every read is progress;
// its own upload signal is rate-limited in real time and says too little.
// (Not a QBuffer: Qt reads those without calling readData.)
// The callback belongs to the exchange: it is called only while the
// exchange's context object lives.
class BodyDevice final : public QIODevice {
public:
    BodyDevice(QByteArray body, QObject* context, std::function<void()> taken)
        : m_body(std::move(body)), m_context(context), m_taken(std::move(taken))
    {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return m_body.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = std::min(maxSize, m_body.size() - pos());
        if (n <= 0)
            return 0;
        std::memcpy(data, m_body.constData() + pos(), size_t(n));
        if (m_context && m_taken)
            m_taken();
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_body;
    QPointer<QObject> m_context;
    std::function<void()> m_taken;
};

// Waits until the reply has finished or is gone (its manager deleted it), and
// resumes the waiting frame from the event loop, never inside the reply's own
// signal: abort() from a cancel or a time-out emits finished before it
// returns, and a caller resumed there may free the manager, and the reply
// with it, under that abort.
class ReplyEnd final {
public:
    explicit ReplyEnd(QNetworkReply* reply) : m_reply(reply), m_state(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return !m_reply || m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_state->waiting = waiting;
        // Both may come; the first wakes, and the context dies with the
        // awaiter, dropping the other.
        State* state = m_state.get();
        const auto wake = [state] {
            if (state->waiting)
                std::exchange(state->waiting, {}).resume();
        };
        QObject::connect(m_reply, &QNetworkReply::finished, &state->context, wake, Qt::QueuedConnection);
        QObject::connect(m_reply, &QObject::destroyed, &state->context, wake, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    struct State {
        QObject context;
        std::coroutine_handle<> waiting;
    };
    QPointer<QNetworkReply> m_reply;
    std::shared_ptr<State> m_state;
};

// Qt reports an HTTP error status as an error too (404 is
// ContentNotFoundError); those are answers. The connection's own faults, the
// proxy's and a reply that broke off mid-way are not: a body cut short of its
// declared length, or a reset after the headers, would otherwise pass as a
// complete answer.
bool transportFailed(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError;
}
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

    // With the idle rule the time-out counts from the exchange's last
    // progress (a piece of the body taken, headers or bytes of the answer
    // arrived), not from its start: a slow link that keeps moving is not cut off.
    Duration lastProgress = m_clock.now();
    // Every callback of the reply, its body and the clock goes through this
    // frame's own context, so none of them can reach the frame once it ends.
    QObject context;
    // The clock may go before the exchange (its owner torn down while the
    // client is still held): the exchange then ends, and nothing reads it.
    const QPointer<Clock> clock(&m_clock);
    const auto progressed = [&lastProgress, clock] {
        if (clock)
            lastProgress = clock->now();
    };

    QNetworkReply* reply = nullptr;
    if (ex.upload) {
        reply = m_manager->sendCustomRequest(request, ex.method, ex.upload);
    } else if (ex.timeoutWhenIdle && !ex.body.isEmpty()) {
        auto* body = new BodyDevice(ex.body, &context, progressed);
        reply = m_manager->sendCustomRequest(request, ex.method, body);
        body->setParent(reply);
    } else {
        reply = m_manager->sendCustomRequest(request, ex.method, ex.body);
    }
    QPointer<QNetworkReply> guard(reply);
    qint64 received = 0;
    bool tooLarge = false;
    bool sinkFailed = false;
    QByteArray kept;
    auto drain = [&] {
        // An aborted reply is closed and has nothing more to read.
        if (!guard || !guard->isOpen() || tooLarge || sinkFailed)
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
    QObject::connect(reply, &QNetworkReply::readyRead, &context, drain);
    QObject::connect(reply, &QNetworkReply::readyRead, &context, progressed);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, progressed);
    // For a device of the caller's, Qt's own signal, rate-limited but enough.
    // Only there: it comes queued from Qt's network thread, often after the
    // whole body has gone, and would count as progress made later than it was.
    QObject::connect(reply, &QNetworkReply::uploadProgress, &context, [&](qint64 sent, qint64 total) {
        if (ex.upload)
            progressed();
        if (ex.uploadProgress)
            ex.uploadProgress(sent, total);
    });

    // The timer fires at most once per time-out; with the idle rule it
    // re-arms for what is left since the last progress.
    bool timedOut = false;
    bool cancelled = false;
    std::unique_ptr<ClockTimer> timer;
    std::function<void()> watch = [&] {
        const Duration idle = m_clock.now() - lastProgress;
        if (ex.timeoutWhenIdle && idle < ex.timeout) {
            timer = m_clock.schedule(ex.timeout - idle, watch);
            return;
        }
        timedOut = true;
        if (guard)
            guard->abort();
    };
    timer = m_clock.schedule(ex.timeout, watch);
    QObject::connect(&m_clock, &QObject::destroyed, &context, [&] {
        if (guard)
            guard->abort();
    });
    const int cancelId = ex.cancel.onCancel([&] {
        cancelled = true;
        if (guard)
            guard->abort();
    });

    co_await ReplyEnd(reply);
    ex.cancel.forget(cancelId);
    timer.reset();
    drain();

    // The reply is gone when its manager went first; nothing of it is read.
    if (cancelled)
        result.outcome = HttpResponse::Outcome::Cancelled;
    else if (timedOut)
        result.outcome = HttpResponse::Outcome::TimedOut;
    else if (!guard)
        result.outcome = HttpResponse::Outcome::Failed;
    else if (tooLarge) {
        result.outcome = HttpResponse::Outcome::TooLarge;
        result.status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    else if (!sinkFailed && !transportFailed(guard->error()) &&
             guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        result.outcome = HttpResponse::Outcome::Answered;
        result.status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.headers = guard->rawHeaderPairs();
        result.body = kept;
    } else {
        result.outcome = HttpResponse::Outcome::Failed;
    }
    if (guard) {
        result.networkError = guard->error();
        // At once, not later: Qt may still have queued reads of the caller's
        // upload device, which the caller may free as soon as this returns.
        // Safe here, as this frame never runs inside the reply's signals.
        delete guard.data();
    } else {
        result.networkError = cancelled ? QNetworkReply::OperationCanceledError : QNetworkReply::UnknownNetworkError;
    }
    co_return result;
}

} // namespace molvik
