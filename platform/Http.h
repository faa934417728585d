#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>

#include <QCoroTask>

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
};

struct HttpExchange {
    QByteArray method = "GET";
    QNetworkRequest request;
    QByteArray body;
    QIODevice* upload = nullptr;  // streamed instead of body when set
    QIODevice* sink = nullptr;    // the answer's body is written here instead of kept
    // Ends the exchange when this long passes without progress (nothing
    // sent, nothing received), as a time-out.
    Duration timeout = std::chrono::seconds(60);
    qint64 maxBody = 16 * 1024 * 1024; // larger answers end as TooLarge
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
