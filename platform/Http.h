#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>

#include <QCoroTask>

#include <functional>

class QIODevice;
class QNetworkAccessManager;

namespace molvik {

// One answer of an HTTP exchange. A 3xx is an answer like any other: no
// client follows redirects.
struct HttpResponse {
    // Failed: no answer, or one that broke off before its end.
    enum class Outcome { Answered, TimedOut, Cancelled, TooLarge, Failed };
    Outcome outcome = Outcome::Failed;
    int status = 0; // valid when Answered
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;

    bool answered() const { return outcome == Outcome::Answered; }
    bool ok() const { return answered() && status >= 200 && status < 300; }
    QByteArray header(const QByteArray& name) const;
    // The sentence for an exchange that got no answer, as the loading system
    // words it ("The request timed out.", …).
    QString failureDescription() const;
};

struct HttpExchange {
    QByteArray method = "GET";
    QNetworkRequest request;
    QByteArray body;
    QIODevice* upload = nullptr;  // streamed instead of body when set
    QIODevice* sink = nullptr;    // the answer's body is written here instead of kept
    // Ends the exchange as a time-out this long after its start.
    Duration timeout = std::chrono::seconds(60);
    // The time-out counts from the last progress instead (a piece of the
    // body taken, headers or bytes of the answer arrived), so a long
    // transfer that keeps moving is not cut off.
    bool timeoutWhenIdle = false;
    qint64 maxBody = 16 * 1024 * 1024; // larger answers end as TooLarge (status kept when known)
    // Bytes of the request body sent so far and their total (-1 unknown).
    std::function<void(qint64 sent, qint64 total)> uploadProgress;
    CancelToken cancel;
};

// The project's HTTP client: no redirects followed, no cookies, no cache, a
// time-out on the injected clock and a cap on what an answer may bring.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(Clock& clock, QObject* parent = nullptr);
    ~HttpClient() override;

    QCoro::Task<HttpResponse> send(HttpExchange exchange);

    // "Authorization: Bearer …" only when the request goes to exactly this
    // origin (scheme, host, port) and over https, or to loopback when allowed.
    static bool mayCarryToken(const QUrl& target, const QUrl& origin, bool allowLoopback);

    QNetworkAccessManager* manager() const { return m_manager; }

private:
    Clock& m_clock;
    QNetworkAccessManager* m_manager;
};

} // namespace molvik
