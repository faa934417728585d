/*
 * Sends real requests through Qt's network manager to a server in the same process, then checks
 * both the replies and what the server recorded. One handler serves both requests and picks its
 * answer by target.
 */
#include "testsupport/EventLoop.h"
#include "testsupport/LoopbackHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <gtest/gtest.h>

using molvik::test::LoopbackHttpServer;

TEST(LoopbackHttpServer, AnswersAndRecordsRealRequests)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    server.setHandler([](const LoopbackHttpServer::Request& r) {
        if (r.target == "/redirect")
            return LoopbackHttpServer::Response::redirect("https://elsewhere.invalid/");
        return LoopbackHttpServer::Response::json(201, "{\"echo\":\"" + r.body + "\"}");
    });

    QNetworkAccessManager nam;
    QNetworkRequest request(server.url("/v1/things?x=1"));
    request.setRawHeader("Authorization", "Bearer t");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(nam.post(request, "hi"));
    // The event loop has not run since the post, so the spy is in place before finished can be
    // emitted. wait() then runs the loop that client and server share.
    QSignalSpy done(reply.get(), &QNetworkReply::finished);
    ASSERT_TRUE(done.wait(molvik::test::kGiveUpMs));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(reply->readAll(), QByteArray("{\"echo\":\"hi\"}"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, QByteArray("POST"));
    // The recorded target keeps the query string, not just the path.
    EXPECT_EQ(server.requests()[0].target, QByteArray("/v1/things?x=1"));
    EXPECT_EQ(server.requests()[0].header("authorization"), QByteArray("Bearer t"));

    QNetworkRequest manual(server.url("/redirect"));
    // The reply has to stop at the redirect itself. Following it would lead to a host under
    // .invalid, which never resolves, and the 302 would not be seen.
    manual.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> redirected(nam.get(manual));
    QSignalSpy done2(redirected.get(), &QNetworkReply::finished);
    ASSERT_TRUE(done2.wait(molvik::test::kGiveUpMs));
    EXPECT_EQ(redirected->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
}
