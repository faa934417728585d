#pragma once

#include "account/QuenvarlinApp.h"
#include "testsupport/EventLoop.h"
#include "testsupport/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace molvik::test {

// The account service's sign-in and account endpoints over real HTTP on
// 127.0.0.1: it issues sign-in pages, checks the PKCE exchange, hands out
// tokens and knows which are valid. Each failure the client maps has a
// switch, per endpoint word ("start", "exchange", "account", "logout").
class FakeAccountService {
public:
    static inline const QString kIdHost = QStringLiteral("id.quenvarlin.test");
    using Request = LoopbackHttpServer::Request;
    using Response = LoopbackHttpServer::Response;

    FakeAccountService();
    bool listen() { return server.listen(); }
    QuenvarlinService service() const { return QuenvarlinService::loopbackForTests(server.port(), idHost); }

    // The host its sign-in pages name: a build's own id host when the
    // application binary itself signs in here.
    QString idHost = kIdHost;
    // The account the service signs in.
    QString subject = QStringLiteral("user-1");
    std::optional<QString> name = QStringLiteral("Ada");
    QStringList formerSubs{QStringLiteral("old-1")};
    // Tokens the account endpoint accepts.
    QSet<QString> validTokens;
    QString issueToken();

    // Switches; each applies to its endpoint word while set.
    QMap<QString, int> status;            // answer this status with "{}"
    QMap<QString, QByteArray> body;       // answer 200 with exactly these bytes
    QMap<QString, QByteArray> redirectTo; // answer 302 to this address
    QSet<QString> hold;                   // never answer
    QSet<QString> brokenOff;              // a 200 whose body is cut off by a reset
    QMap<QString, qint64> oversize;       // answer 200 with this many bytes of JSON
    // Runs when a request arrives, before it is answered (the test may change
    // the account here, as another device would).
    std::function<void(const Request&)> onRequest;
    // Answers requests outside the auth endpoints (another client of the
    // same site); without it they get 404.
    std::function<Response(const Request&)> elsewhere;
    // Rewrites the sign-in page the start request returns.
    std::function<QString(const QString& page)> tamperPage;

    // Plays the user on the sign-in page: checks the page as the real one
    // would and returns the callback URL with a fresh code (or an error).
    QUrl approve(const QUrl& page) const;

    const QList<Request>& requests() const { return server.requests(); }
    int count(const QString& word) const;
    // The last request to that endpoint; fails the test when there is none.
    Request last(const QString& word) const;
    static QString wordOf(const Request& request);

    LoopbackHttpServer server;

private:
    Response handle(const Request& request);
    Response json(const QJsonObject& object) const;
    QJsonObject accountJson() const;
    struct Pending {
        QString challenge;
        QString redirect;
    };
    // By state: what the start request asked for.
    QMap<QString, Pending> m_started;
    // By code: the state it answers.
    mutable QMap<QString, QString> m_codes;
    int m_nextToken = 1;
};

// Marks the end of an operation that never fails to its caller.
inline QCoro::Task<> markDone(QCoro::Task<> task, bool& done)
{
    co_await std::move(task);
    done = true;
}

// Runs such an operation on the event loop until it ends.
inline void runToEnd(QCoro::Task<> task)
{
    bool done = false;
    auto marked = markDone(std::move(task), done);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
}

} // namespace molvik::test
