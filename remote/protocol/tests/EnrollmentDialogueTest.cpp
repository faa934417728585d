/*
 * Plays the service's side of the enrolment dialogues by hand and checks what is sent, what comes
 * back and how each dialogue fails. A test starts enroll(), list() or remove(), which opens a fake
 * socket, then serves JSON packets one at a time and looks at the optional result after them. The
 * dialogue's command goes out only once a ready packet has come. Time passes only through the
 * manual clock, which the deadline test uses.
 */
#include "remote/protocol/EnrollmentDialogue.h"
#include "testsupport/FakeWebSocket.h"
#include "testsupport/ManualClock.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;
using molvik::test::FakeWebSocket;
using molvik::test::FakeWebSocketClient;
using molvik::test::ManualClock;
using Kind = EnrollmentFailure::Kind;

namespace {

// Written in lower case on purpose: tests pass it in upper case and expect this form in the
// packets sent.
const QString kId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
// The id stands between the two dots, which lets a reply whose id field differs from its
// credential be refused.
const QString kCredential = QString(64, 'a') + "." + kId + "." + QString(64, 'b');
const QUrl kEndpoint(QStringLiteral("wss://directory.test/v1/connect"));

// The result is written through a reference, so the optional must outlive the coroutine; the tests
// declare it before the task. An optional still empty means that the dialogue has not finished.
template <typename T> QCoro::Task<> keep(QCoro::Task<T> task, std::optional<T>& out)
{
    out.emplace(co_await std::move(task));
}

QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

struct Rig {
    ManualClock clock;
    FakeWebSocketClient sockets;
    Rig()
    {
        // Each socket is accepted as it is opened, so a test can serve packets as soon as the
        // dialogue function has returned.
        sockets.onOpen = [](FakeWebSocket& s) { s.accept(); };
    }
    // Needs a socket to have been opened. The refusals that open none therefore have no packets to
    // serve.
    FakeWebSocket& socket() { return *sockets.last(); }
    void serve(const QJsonObject& o)
    {
        // No event turn: the finished dialogue's socket stays to be read.
        socket().sendText(json(o));
    }
    QList<QJsonObject> sent()
    {
        QList<QJsonObject> out;
        // Parsed back into objects, so comparisons do not depend on key order or spacing.
        for (const QByteArray& t : socket().sentTexts())
            out << QJsonDocument::fromJson(t).object();
        return out;
    }
};

} // namespace

TEST(EnrollmentDialogue, EnrolsAfterReadyAndClosesNormally)
{
    Rig rig;
    std::optional<EnrollmentResult<RemoteEnrollment::Mac>> result;
    auto running = keep(EnrollmentDialogue::enroll(rig.clock, rig.sockets, kEndpoint, QStringLiteral("tok"),
                                                   QStringLiteral(" Desk\u0007 "), kId.toUpper()),
                        result);
    EXPECT_EQ(rig.socket().requestHeader("Authorization"), "Bearer tok");
    rig.serve({{"type", "enrollment"}, {"id", kId}, {"credential", kCredential}});
    ASSERT_FALSE(result) << "a reply before the command is ignored";
    rig.serve({{"type", "ready"}, {"supportsSignIn", true}});
    ASSERT_FALSE(result);
    rig.serve({{"type", "ready"}, {"supportsSignIn", true}});
    ASSERT_FALSE(result);
    rig.serve({{"type", "enrollment"}, {"id", kId}, {"credential", kCredential}});
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<RemoteEnrollment::Mac>(*result));
    EXPECT_EQ(std::get<RemoteEnrollment::Mac>(*result).credential(), kCredential);
    // The hello carries a fixed name, not that of the machine being enrolled, which appears only
    // in the enroll packet.
    EXPECT_EQ(rig.sent(), (QList<QJsonObject>{{{"type", "hello"}, {"name", "Molvik setup"}, {"hosting", false}},
                                              {{"type", "enroll"}, {"name", "Desk"}, {"replaces", kId}}}))
        << "the command goes once, however many times ready comes";
    // 1000 is the WebSocket code for a normal closure. One entry in the list means that the socket
    // was closed once.
    EXPECT_EQ(rig.socket().closedWith(), QList<quint16>{1000});
}

TEST(EnrollmentDialogue, Refusals)
{
    struct Case {
        const char* what;
        QUrl endpoint;
        QString token;
        QList<QJsonObject> service;
        Kind kind;
        QString message;
        // Whether a socket is expected at all; input that is refused up front must not reach the
        // network.
        bool opened;
    };
    const QJsonObject ready{{"type", "ready"}, {"supportsSignIn", true}};
    // A ready packet without supportsSignIn counts as no support. Only the service's own error
    // text is passed on as a message; the other failures carry a kind alone. In the undecodable
    // case the type is a number where a string is needed.
    const Case cases[] = {
        {"empty token", kEndpoint, {}, {}, Kind::invalid, {}, false},
        {"not TLS, even on loopback", QUrl("ws://127.0.0.1:9/v1/connect"), "tok", {}, Kind::invalid, {}, false},
        {"no sign-in support", kEndpoint, "tok", {{{"type", "ready"}}}, Kind::unsupported, {}, true},
        {"service error", kEndpoint, "tok", {ready, {{"type", "error"}, {"message", "Too many."}}}, Kind::refused,
         "Too many.", true},
        {"credential for another id", kEndpoint, "tok",
         {ready, {{"type", "enrollment"}, {"id", QString(kId).replace('0', '1')}, {"credential", kCredential}}},
         Kind::invalid, {}, true},
        {"undecodable", kEndpoint, "tok", {{{"type", 3}}}, Kind::undecodable, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        std::optional<EnrollmentResult<RemoteEnrollment::Mac>> result;
        auto running = keep(EnrollmentDialogue::enroll(rig.clock, rig.sockets, c.endpoint, c.token,
                                                       QStringLiteral("Desk"), std::nullopt),
                            result);
        // Checked before any packet is served, so an unwanted connection cannot be hidden by a
        // later failure.
        EXPECT_EQ(rig.sockets.openCount(), c.opened ? 1 : 0);
        for (const QJsonObject& packet : c.service)
            rig.serve(packet);
        ASSERT_TRUE(result);
        ASSERT_TRUE(std::holds_alternative<EnrollmentFailure>(*result));
        // The whole failure is compared, so a message or third field filled in unexpectedly is
        // noticed too.
        EXPECT_EQ(std::get<EnrollmentFailure>(*result), (EnrollmentFailure{c.kind, c.message, {}}));
    }
}

TEST(EnrollmentDialogue, ASilentServiceFailsAtTheDeadline)
{
    Rig rig;
    std::optional<EnrollmentResult<std::vector<RemoteEnrollment::Listed>>> result;
    auto running = keep(EnrollmentDialogue::list(rig.clock, rig.sockets, kEndpoint, QStringLiteral("tok")), result);
    // The socket is open but no ready comes. After 19 s the dialogue still waits, and at 20 s it
    // gives up.
    rig.clock.advance(19s);
    EXPECT_FALSE(result);
    rig.clock.advance(1s);
    ASSERT_TRUE(result);
    // Running out of time has the same kind as a bad token or address, so the kind alone does not
    // tell them apart.
    EXPECT_EQ(std::get<EnrollmentFailure>(*result).kind, Kind::invalid);
}

TEST(EnrollmentDialogue, RemovingSendsTheIdAndGivesTheRemainingList)
{
    Rig rig;
    std::optional<EnrollmentResult<std::vector<RemoteEnrollment::Listed>>> result;
    auto running = keep(EnrollmentDialogue::remove(rig.clock, rig.sockets, kEndpoint, QStringLiteral("tok"),
                                                   kId.toUpper()),
                        result);
    rig.serve({{"type", "ready"}, {"supportsSignIn", true}});
    EXPECT_EQ(rig.sent().back(), (QJsonObject{{"type", "unenroll"}, {"id", kId}}));
    // The packet has no list in it, which is read as an empty list and not as a failure.
    rig.serve({{"type", "enrolled"}});
    ASSERT_TRUE(result);
    EXPECT_TRUE(std::get<std::vector<RemoteEnrollment::Listed>>(*result).empty());

    std::optional<EnrollmentResult<std::vector<RemoteEnrollment::Listed>>> refused;
    auto bad = keep(EnrollmentDialogue::remove(rig.clock, rig.sockets, kEndpoint, QStringLiteral("tok"),
                                               QStringLiteral("not-an-id")),
                    refused);
    // The result is there although no packet was served, since a malformed id ends the dialogue at
    // once.
    ASSERT_TRUE(refused);
    EXPECT_EQ(std::get<EnrollmentFailure>(*refused).kind, Kind::invalid);
    // The one socket counted is that of the first removal above.
    EXPECT_EQ(rig.sockets.openCount(), 1) << "nothing opened for a bad id";
}
