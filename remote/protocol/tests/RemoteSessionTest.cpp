/*
 * Drives a RemoteSession through its whole life against a fake directory service, a fake peer link
 * and a clock that moves by hand. Each Rig ties these together: a test connects, feeds the
 * service's JSON messages in with serve, moves time, then reads back the phase, the issue shown to
 * the user and the messages sent. A viewer goes from signing in to online, requesting, pending,
 * approved and live, and a host takes the same way from an incoming request through consent. Order
 * matters: a hook that shapes the opening, such as canRenewHosting, is set before connecting, and
 * messages are served in the order the protocol expects. Advancing the clock without serving pongs
 * runs into the heartbeat limit, so long waits use keepAlive instead of advance.
 */
#include "remote/protocol/RemoteSession.h"
#include "remote/protocol/tests/SessionRig.h"
#include "testsupport/FakeWebSocket.h"
#include "testsupport/ManualClock.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;
using molvik::test::FakeWebSocket;
using molvik::test::FakeWebSocketClient;
using molvik::test::ManualClock;
using Phase = RemoteSession::Phase;
using molvik::test::FakePeer;
using molvik::test::Rig;
using molvik::test::json;
using molvik::test::device;
using molvik::test::relays;

namespace {

// The wording tells two kinds of failure apart. This text is expected after failures that may be
// retried, such as a missed heartbeat or a 503, and kDisconnected after those that may not, such
// as a protocol error or a 401. The comparisons are exact, so a change of wording in the session
// has to be made here too.
const QString kTemporarily = QStringLiteral("My computers is temporarily unavailable.");
const QString kDisconnected = QStringLiteral("Remote disconnected. Check your network and Quenvarlin sign-in.");
// Shared by the phase deadlines and the one-hour lease, so a test that expects it has to fix the
// time as well to show which limit was reached.
const QString kTimedOut = QStringLiteral("The session timed out.");
const QString kEnrolledId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
// Three parts joined by dots: 64 characters, the enrolled id and 64 more. The middle part repeats
// kEnrolledId, so the two constants have to change together.
const QString kCredential = QString(64, 'a') + "." + kEnrolledId + "." + QString(64, 'b');

// Dereferences the result of make without a check, so the id and credential above must stay a pair
// that make accepts. Otherwise the tests that use it fail before they reach the session.
RemoteEnrollment::Mac enrolled()
{
    return *RemoteEnrollment::Mac::make(kEnrolledId, kCredential);
}

using molvik::test::displayStarts;

} // namespace

// The starting point the other tests build on. The renewal interval of 3300 s lies 300 s before
// the 3600 s lease that the hosted session test runs out.
TEST(RemoteSessionState, ANewSessionIsOfflineWithNothingShown)
{
    Rig rig;
    RemoteSession& s = *rig.session;
    EXPECT_EQ(s.phase(), Phase::offline);
    EXPECT_EQ(s.hostAvailability(), RemoteAvailability::unknown);
    EXPECT_FALSE(s.issue());
    EXPECT_TRUE(s.devices().empty());
    EXPECT_EQ(s.renewalInterval(), 3300s);
    EXPECT_FALSE(s.savePower());
    EXPECT_EQ(RemoteSession::serviceEndpoint().scheme(), "wss");
    EXPECT_EQ(RemoteSession::serviceEndpoint().path(), "/v1/connect");
}

// A named directory replaces the built-in one only if it is wss and has no path of its own. A lone
// trailing slash counts as no path, and /v1/connect is added either way. Anything else in the
// table falls back to the built-in endpoint as a whole, without taking over the host.
TEST(RemoteSessionConnection, ARunMayNameADirectoryOverTlsOnly)
{
    // Read before the variable is set, so it holds the endpoint that the refused names must give
    // back.
    const QUrl built = RemoteSession::serviceEndpoint();
    const struct {
        const char* named;
        QUrl endpoint;
    } cases[] = {
        {"wss://127.0.0.1:4433", QUrl(QStringLiteral("wss://127.0.0.1:4433/v1/connect"))},
        {"wss://directory.example/", QUrl(QStringLiteral("wss://directory.example/v1/connect"))},
        {"ws://127.0.0.1:4433", built},
        {"wss://directory.example/elsewhere", built},
    };
    for (const auto& c : cases) {
        qputenv("MOLVIK_DIRECTORY_URL", c.named);
        EXPECT_EQ(RemoteSession::serviceEndpoint(), c.endpoint) << c.named;
    }
    // The environment belongs to the whole process, so a value left here would change the endpoint
    // seen by tests that run later.
    qunsetenv("MOLVIK_DIRECTORY_URL");
    EXPECT_EQ(RemoteSession::serviceEndpoint(), built);
}

TEST(RemoteSessionConnection, ConnectsOnlyWhenOfflineWithCredentials)
{
    Rig rig;
    // The token is the second argument. With it empty, connect returns without opening a socket,
    // and the session can still sign in afterwards.
    rig.session->connect(QStringLiteral("sub-1"), QString(), QStringLiteral("Desk"));
    EXPECT_EQ(rig.sockets.openCount(), 0) << "empty token";
    rig.signIn();
    EXPECT_EQ(rig.session->phase(), Phase::online);
    // Called while online, this must leave the open connection alone. The count of 1 is the socket
    // that signIn opened.
    rig.session->connect(QStringLiteral("sub-1"), QStringLiteral("token"), QStringLiteral("Desk"));
    EXPECT_EQ(rig.sockets.openCount(), 1) << "already online";

    Rig app;
    // This hook is the one difference from the enrolled sign-in that succeeds further down. Its
    // presence marks the session as the application's, and connect with an enrolled machine then
    // opens nothing.
    app.session->reopenDirectory = [](const QString&) { return false; };
    app.session->connect(enrolled(),
                         QStringLiteral("Desk"));
    EXPECT_EQ(app.sockets.openCount(), 0) << "the application's session never signs in as an enrolled machine";
}

// The machine id is sent only as a lower-case UUID. The upper-case form of the same id is left
// out, not converted, and the connection opens without it. The instance header depends on
// canRenewHosting and not on the id, which is why the cases mix the two.
TEST(RemoteSessionConnection, HeadersAndTheNameSentInHello)
{
    const QString lower = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    struct Case {
        std::optional<QString> mac;
        bool renewSlot;
        QString name;
        bool macSent;
        QString helloName;
    };
    const Case cases[] = {
        {lower, false, QStringLiteral("Desk"), true, QStringLiteral("Desk")},
        {lower.toUpper(), false, QStringLiteral("Desk"), false, QStringLiteral("Desk")},
        {QStringLiteral("not-a-uuid"), true, QStringLiteral("  \u0001\u200b "), false, QStringLiteral("Molvik")},
        {std::nullopt, true, QString(50, 'x'), false, QString(38, 'x')},
    };
    // A fresh Rig for each case keeps the headers and hello of one connection from being read as
    // those of the next.
    for (const Case& c : cases) {
        Rig rig;
        // The instance header goes out with the opening request, so the hook has to be in place
        // before connect.
        if (c.renewSlot)
            rig.session->canRenewHosting = [] { return true; };
        rig.session->connect(QStringLiteral("sub-1"), QStringLiteral("tok"), c.name, c.mac);
        FakeWebSocket& socket = rig.socket();
        EXPECT_EQ(socket.requestHeader("Authorization"), "Bearer tok");
        EXPECT_EQ(socket.hasRequestHeader("X-Molvik-Mac"), c.macSent) << c.mac.value_or("none").toStdString();
        EXPECT_EQ(socket.hasRequestHeader("X-Molvik-Instance"), c.renewSlot);
        EXPECT_EQ(rig.lastSent().value("type"), "hello");
        // The name is cleaned before it is sent. Spaces, the control character U+0001 and the
        // zero-width U+200B leave nothing of the third name, so the fallback is used, and 50
        // letters are cut to 38.
        EXPECT_EQ(rig.lastSent().value("name").toString(), c.helloName);
        EXPECT_EQ(rig.lastSent().value("hosting"), false);
    }
}

// An enrolled machine doesn't know its subject when it connects, so it takes it from ready. The
// ready names the enrolled id as its device. In the dispatch table, a ready with a device fails a
// session that signed in by subject and token.
TEST(RemoteSessionConnection, AnEnrolledMachineSignsInWithItsCredentialAndTakesTheSubjectFromReady)
{
    Rig rig;
    rig.session->connect(enrolled(),
                         QStringLiteral("Desk"));
    EXPECT_EQ(rig.socket().requestHeader("Authorization"), ("MolvikDevice " + kCredential).toUtf8());
    rig.serve({{"type", "ready"}, {"sub", "owner"}, {"device", kEnrolledId}});
    EXPECT_EQ(rig.session->phase(), Phase::online);
    EXPECT_EQ(rig.session->subject(), "owner");
}

// The heartbeat runs every 15 s, and both limits are checked on its beat. A limit that passes
// between two beats takes effect at the next one.
TEST(RemoteSessionHeartbeat, ReadyWithinFifteenSecondsAndAPongWithinForty)
{
    {
        Rig rig;
        rig.session->connect(QStringLiteral("sub-1"), QStringLiteral("tok"), QStringLiteral("Desk"));
        rig.advance(14s);
        EXPECT_EQ(rig.session->phase(), Phase::signingIn);
        rig.advance(1s);
        EXPECT_EQ(rig.session->phase(), Phase::offline) << "no ready by the first heartbeat";
        EXPECT_EQ(rig.session->issue(), kTemporarily);
        EXPECT_TRUE(rig.session->mayRetryDiscovery());
    }
    {
        Rig rig;
        rig.signIn();
        // Twenty rounds of 15 s make 300 s with one ping in each. The pong comes right after each
        // beat, so the last pong is as old as the last beat when the loop ends.
        for (int i = 0; i < 20; ++i) {
            rig.advance(15s);
            rig.serve({{"type", "pong"}});
        }
        EXPECT_EQ(rig.session->phase(), Phase::online) << "pongs every 15 s keep it";
        EXPECT_EQ(rig.sentTypes().count("ping"), 20);
        // Beats fall 15, 30 and 45 s after the last pong. At 30 s the pong is still within 40 s,
        // and at 44 s the limit has passed but no beat has looked, so the session stays online
        // until 45 s.
        rig.advance(44s);
        EXPECT_EQ(rig.session->phase(), Phase::online);
        rig.advance(1s);
        EXPECT_EQ(rig.session->phase(), Phase::offline) << "the first heartbeat more than 40 s after the last pong";
    }
    {
        Rig rig;
        rig.signIn();
        // The jump is far beyond the 40 s allowed since the last pong. After it the session must
        // give the connection up as one that may have died in the meantime, not wait another 40 s.
        rig.clock.sleepMachine(1h);
        rig.settle();
        EXPECT_EQ(rig.session->phase(), Phase::offline) << "an hour asleep";
        EXPECT_EQ(rig.session->issue(), kTemporarily);
    }
}

// Messages go out one at a time, and the next write waits until the one before it has finished.
// The service depends on that order, since an invite makes sense only after hosting has been
// announced.
TEST(RemoteSessionConnection, WritesLeaveInOrderBehindASlowOne)
{
    Rig rig;
    // Set before connect, because the write to be held is the hello sent on opening.
    rig.holdFirst = true;
    // Without a startDisplay hook allowHosting does nothing, and neither a host message nor an
    // invite would be queued.
    rig.session->startDisplay = displayStarts;
    rig.session->connect(QStringLiteral("sub-1"), QStringLiteral("tok"), QStringLiteral("Desk"));
    rig.serve({{"type", "ready"}, {"sub", "sub-1"}});
    rig.session->allowHosting(true);
    rig.session->inviteBrowser();
    EXPECT_EQ(rig.sentTypes(), QStringList{"hello"}) << "the next waits for the slow first write";
    // Holding is switched off before the held write is finished. In the other order the queued
    // host message could be held in its turn.
    rig.socket().holdWrites(false);
    rig.socket().finishWrite();
    rig.settle();
    EXPECT_EQ(rig.sentTypes(), (QStringList{"hello", "host", "invite"}));
}

// A write error counts as a lost connection, not as a protocol error, so the issue is the
// temporary one. Hosting is allowed only to give the session something to write while writes are
// held.
TEST(RemoteSessionConnection, AFailedWriteFailsTheConnection)
{
    Rig rig;
    rig.signIn();
    rig.socket().holdWrites(true);
    rig.session->startDisplay = displayStarts;
    rig.session->allowHosting(true);
    rig.socket().finishWrite(WebSocketError::posixError(EPIPE));
    rig.settle();
    EXPECT_EQ(rig.session->phase(), Phase::offline);
    EXPECT_EQ(rig.session->issue(), kTemporarily);
}

// What each message does in each state: ignored (connection stays, nothing
// changes), handled, or a protocol error (the connection fails for good).
TEST(RemoteSessionDispatch, MessagesByTypePhaseAndKeys)
{
    // A setup names the state the message arrives in. Those past online rest on session s1 and the
    // peer Studio, so a case that names s2 or Other is aimed at something the session doesn't
    // have.
    enum class Setup { signingIn, online, requesting, pending, hostIncoming, viewerLive };
    // An ignored message must also cause no reply and no call on the peer. A handled one may move
    // the phase, so here it need only leave the connection up, and the tests below check what it
    // does.
    enum class Outcome { ignored, handled, protocolError };
    struct Case {
        const char* what;
        Setup setup;
        QJsonObject message;
        Outcome outcome;
    };
    const QJsonObject ready{{"type", "ready"}, {"sub", "sub-1"}};
    // Messages about a session that isn't the current one are dropped for renew, signal and ended,
    // since they can cross with its end on the way. An approved for an unknown session fails the
    // connection instead. Generations differ too: after generation 0 a renew must carry 1, and 2
    // is an error, while a signal with an unexpected generation is dropped and one without a
    // generation is accepted.
    const Case cases[] = {
        {"devices before ready", Setup::signingIn, {{"type", "devices"}, {"devices", QJsonArray{}}}, Outcome::protocolError},
        {"ready for another subject", Setup::signingIn, {{"type", "ready"}, {"sub", "other"}}, Outcome::protocolError},
        {"ready with a device", Setup::signingIn, {{"type", "ready"}, {"sub", "sub-1"}, {"device", "e1"}}, Outcome::protocolError},
        {"ready", Setup::signingIn, ready, Outcome::handled},
        {"a second ready", Setup::online, ready, Outcome::protocolError},
        {"unknown type", Setup::online, {{"type", "weather"}}, Outcome::protocolError},
        {"no type", Setup::online, {{"session", "s1"}}, Outcome::protocolError},
        {"devices without the list", Setup::online, {{"type", "devices"}}, Outcome::protocolError},
        {"devices mistyped", Setup::online, {{"type", "devices"}, {"devices", "d1"}}, Outcome::protocolError},
        {"devices with a repeated id", Setup::online,
         {{"type", "devices"}, {"devices", QJsonArray{device("d1", "A"), device("d1", "B")}}}, Outcome::protocolError},
        {"devices empty", Setup::online, {{"type", "devices"}, {"devices", QJsonArray{}}}, Outcome::handled},
        {"pong", Setup::online, {{"type", "pong"}}, Outcome::handled},
        {"invite while not hosting", Setup::online, {{"type", "invite"}, {"invite", QString(30, 'a')}, {"expiresIn", 60}}, Outcome::ignored},
        {"incoming without control", Setup::online, {{"type", "incoming"}, {"session", "s9"}, {"peer", "P"}, {"browser", false}}, Outcome::protocolError},
        {"incoming while not hosting", Setup::online,
         {{"type", "incoming"}, {"session", "s9"}, {"peer", "P"}, {"browser", false}, {"control", true}}, Outcome::handled},
        {"pending while not requesting", Setup::online, {{"type", "pending"}, {"session", "s1"}, {"peer", "Studio"}}, Outcome::protocolError},
        {"pending for another peer", Setup::requesting, {{"type", "pending"}, {"session", "s1"}, {"peer", "Other"}}, Outcome::protocolError},
        {"pending", Setup::requesting, {{"type", "pending"}, {"session", "s1"}, {"peer", "Studio"}}, Outcome::handled},
        {"approved without session", Setup::pending, {{"type", "approved"}, {"control", true}, {"iceServers", relays()}}, Outcome::protocolError},
        {"approved for an unknown session", Setup::pending,
         {{"type", "approved"}, {"session", "s2"}, {"control", true}, {"iceServers", relays()}}, Outcome::protocolError},
        {"approved without relays", Setup::pending, {{"type", "approved"}, {"session", "s1"}, {"control", true}}, Outcome::protocolError},
        {"approved with mistyped control", Setup::pending,
         {{"type", "approved"}, {"session", "s1"}, {"control", "yes"}, {"iceServers", relays()}}, Outcome::protocolError},
        {"renew for another session", Setup::viewerLive,
         {{"type", "renew"}, {"session", "s2"}, {"generation", 1}, {"iceServers", relays()}}, Outcome::ignored},
        {"renew skipping a generation", Setup::viewerLive,
         {{"type", "renew"}, {"session", "s1"}, {"generation", 2}, {"iceServers", relays()}}, Outcome::protocolError},
        {"renew", Setup::viewerLive, {{"type", "renew"}, {"session", "s1"}, {"generation", 1}, {"iceServers", relays()}}, Outcome::handled},
        {"signal for another session", Setup::viewerLive, {{"type", "signal"}, {"session", "s2"}}, Outcome::ignored},
        {"signal with a stale generation", Setup::viewerLive, {{"type", "signal"}, {"session", "s1"}, {"generation", 3}}, Outcome::ignored},
        {"signal", Setup::viewerLive,
         {{"type", "signal"}, {"session", "s1"}, {"sdp", QJsonObject{{"type", "offer"}, {"sdp", "v=0"}}}}, Outcome::handled},
        {"ended for another session", Setup::viewerLive, {{"type", "ended"}, {"session", "s2"}}, Outcome::ignored},
        {"error while online", Setup::online, {{"type", "error"}, {"message", "Service says no."}}, Outcome::handled},
    };
    // The trace names the case in each failure, because the checks below are shared by the whole
    // table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        switch (c.setup) {
        case Setup::signingIn:
            rig.session->connect(QStringLiteral("sub-1"), QStringLiteral("tok"), QStringLiteral("Desk"));
            break;
        case Setup::online:
            rig.signIn();
            break;
        case Setup::requesting:
            rig.requesting();
            break;
        case Setup::pending:
            rig.requesting();
            rig.serve({{"type", "pending"}, {"session", "s1"}, {"peer", "Studio"}});
            break;
        case Setup::hostIncoming:
            rig.incoming();
            break;
        case Setup::viewerLive:
            rig.viewerLive();
            break;
        }
        // Taken after the setup and before the message, so that only what this message causes is
        // compared.
        const Phase before = rig.session->phase();
        const int sentBefore = int(rig.socket().sentTexts().size());
        // A peer exists only in setups that got as far as a link. In the others the counters stand
        // at 0 and aren't compared.
        const int renewals = rig.peer ? rig.peer->renewals : 0;
        const int received = rig.peer ? rig.peer->received : 0;
        rig.serve(c.message);
        switch (c.outcome) {
        case Outcome::protocolError:
            // A protocol error is final. Discovery isn't retried, since the same service would
            // probably send the same message again.
            EXPECT_EQ(rig.session->phase(), Phase::offline);
            EXPECT_EQ(rig.session->issue(), kDisconnected);
            EXPECT_FALSE(rig.session->mayRetryDiscovery());
            break;
        case Outcome::ignored:
            EXPECT_TRUE(rig.open());
            EXPECT_EQ(rig.session->phase(), before);
            // A silent drop is part of the rule. A reply to a message about an old session would
            // reach the service as news about the current one.
            EXPECT_EQ(int(rig.socket().sentTexts().size()), sentBefore);
            if (rig.peer) {
                EXPECT_EQ(rig.peer->renewals, renewals);
                EXPECT_EQ(rig.peer->received, received);
            }
            break;
        case Outcome::handled:
            EXPECT_TRUE(rig.open());
            EXPECT_NE(rig.session->phase(), Phase::offline);
            break;
        }
    }
}

// Goes further than the table above, which shows only that the connection survives, and checks the
// reply, the phase and the text that a handled message leaves behind.
TEST(RemoteSessionDispatch, HandledMessagesTakeEffect)
{
    {
        Rig rig;
        rig.signIn();
        EXPECT_FALSE(rig.session->hosting());
        // A request that reaches a machine that isn't hosting is answered with end, so the caller
        // isn't left waiting for a consent that nobody is asked for.
        rig.serve({{"type", "incoming"}, {"session", "s9"}, {"peer", "P"}, {"browser", false}, {"control", true}});
        EXPECT_EQ(rig.lastSent(), (QJsonObject{{"type", "end"}, {"session", "s9"}})) << "refused while not hosting";
        rig.serve({{"type", "error"}, {"message", "Service says no."}});
        EXPECT_EQ(rig.session->issue(), "Service says no.");
    }
    {
        Rig rig;
        rig.requesting();
        // The service hasn't numbered the session yet, so the error can't name one. It is taken as
        // the answer to the request under way, and the connection stays online.
        rig.serve({{"type", "error"}, {"message", "Not for you."}});
        EXPECT_EQ(rig.session->phase(), Phase::online) << "an error before pending finishes the request";
        EXPECT_EQ(rig.session->issue(), "Not for you.");
    }
    // The same ended message leads to different advice. Before approval the user is told to check
    // the computer, and after it that the display couldn't be shared. The service's own reason
    // isn't shown in either case.
    for (const bool afterApproval : {false, true}) {
        Rig rig;
        rig.requesting();
        rig.serve({{"type", "pending"}, {"session", "s1"}, {"peer", "Studio"}});
        if (afterApproval)
            rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", relays()}});
        rig.serve({{"type", "ended"}, {"session", "s1"}, {"reason", "The session ended."}});
        EXPECT_EQ(rig.session->phase(), Phase::online);
        EXPECT_TRUE(rig.session->issue()->startsWith(afterApproval ? "The computer couldn’t share its display."
                                                                   : "Couldn’t connect. Check that the computer"));
        // A late approval of the ended session is ignored.
        rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", relays()}});
        // An approval can cross with the end of its session, so the id of a session that has just
        // ended must not count as unknown. In the table above an approval for an unknown id, sent
        // while a request is pending, fails the connection.
        EXPECT_TRUE(rig.open());
    }
}

// The answer may not grant more than was asked for. Control granted to a view-only request is
// treated as a protocol error, so the session doesn't start with either right.
TEST(RemoteSessionDispatch, AViewOnlyRequestGrantedControlFailsTheConnection)
{
    Rig rig;
    rig.requesting(false);
    rig.serve({{"type", "pending"}, {"session", "s1"}, {"peer", "Studio"}});
    rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", relays()}});
    EXPECT_EQ(rig.session->phase(), Phase::offline);
    EXPECT_EQ(rig.session->issue(), kDisconnected);
}

// A request to a machine that isn't ready leaves guidance in the issue and remembers which machine
// was chosen. Later lists are compared with that machine: ready clears the guidance, and a list
// without it puts another text in its place.
TEST(RemoteSessionDispatch, DevicesClearOrReplaceTheGuidanceForTheChosenMachine)
{
    Rig rig;
    rig.signIn();
    rig.serve({{"type", "devices"}, {"devices", QJsonArray{device("d1", "Studio", "locked")}}});
    rig.session->request(rig.session->devices().front(), true);
    EXPECT_EQ(rig.session->issue(), "Unlock this computer to connect.");
    rig.serve({{"type", "devices"}, {"devices", QJsonArray{device("d1", "Studio", "ready")}}});
    EXPECT_FALSE(rig.session->issue());

    // The guidance was cleared above, so a second request is needed before the empty list has
    // something to replace.
    rig.serve({{"type", "devices"}, {"devices", QJsonArray{device("d1", "Studio", "asleep")}}});
    rig.session->request(rig.session->devices().front(), true);
    rig.serve({{"type", "devices"}, {"devices", QJsonArray{}}});
    EXPECT_EQ(rig.session->issue(),
              "The previous desktop disconnected. Choose your computer again when it’s available.");
}

// A refused invitation leaves the connection open and simply isn't shown.
TEST(RemoteSessionDispatch, AnInvitationNeedsAGoodCodeAndLifetimeAndExpires)
{
    struct Case {
        QString code;
        int expiresIn;
        bool shown;
    };
    // The first case sits on both limits, 24 characters and 120 s. One character less, one second
    // more or a lifetime of 0 is refused. The last code has 27 characters, so it is refused for
    // its spaces and not for its length.
    const Case cases[] = {
        {QString(24, 'a'), 120, true},  {QString(23, 'a'), 60, false}, {QString(24, 'a'), 0, false},
        {QString(24, 'a'), 121, false}, {QStringLiteral("abc def ghi jkl mno pqr stu"), 60, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.session->startDisplay = displayStarts;
        rig.signIn();
        rig.session->allowHosting(true);
        rig.serve({{"type", "invite"}, {"invite", c.code}, {"expiresIn", c.expiresIn}});
        EXPECT_TRUE(rig.open());
        EXPECT_EQ(rig.session->invitation().has_value(), c.shown) << c.code.toStdString() << " " << c.expiresIn;
        if (!c.shown)
            continue;
        // The code follows the # as a fragment, which a browser doesn't send to the server when it
        // opens the page.
        EXPECT_EQ(rig.session->invitation()->toString(), "https://directory.test/#invite=" + c.code);
        // The lifetime of 120 s is far beyond the heartbeat limit, so the pongs have to keep
        // coming. Otherwise the invitation would vanish with the connection and the test would
        // prove nothing about its expiry.
        rig.keepAlive(119s);
        EXPECT_TRUE(rig.session->invitation());
        rig.keepAlive(1s);
        EXPECT_FALSE(rig.session->invitation());
    }
}

// Each phase that waits for somebody has its own deadline, counted from the moment it was entered.
// What the end looks like depends on whether the service has given the session an id.
TEST(RemoteSessionPhases, DeadlinesRestartOnEveryEntryAndEndTheSession)
{
    Rig rig;
    std::vector<Phase> seen;
    // Set before the first connect so that signingIn is recorded too. The check inside holds the
    // session to changing its phase before it calls out, so a handler may read it.
    rig.session->onPhase = [&](Phase p) {
        EXPECT_EQ(rig.session->phase(), p) << "published before onPhase";
        seen.push_back(p);
    };
    rig.requesting();
    rig.keepAlive(49s);
    EXPECT_EQ(rig.session->phase(), Phase::requesting);
    // The request runs out at 50 s. No pending has come, so there is no id to put in an end
    // message, and closing the connection is the only way to withdraw the request. That is why the
    // phase ends offline and not online.
    rig.keepAlive(1s);
    EXPECT_EQ(rig.session->issue(), kTimedOut);
    EXPECT_FALSE(rig.open()) << "ending a request the service has not numbered closes the directory";
    EXPECT_EQ(seen, (std::vector<Phase>{Phase::signingIn, Phase::online, Phase::requesting, Phase::offline}));

    Rig host;
    host.incoming();
    host.keepAlive(49s);
    EXPECT_EQ(host.session->phase(), Phase::incoming);
    // Approving moves the host to establishing, which has a limit of 30 s. By then 49 s have gone
    // by since the request came in, so a deadline carried over would fire during the next 29 s.
    host.session->approve(true);
    host.serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", relays()}});
    EXPECT_EQ(host.session->phase(), Phase::establishing);
    host.keepAlive(29s);
    EXPECT_EQ(host.session->phase(), Phase::establishing) << "the approval restarted the 30 s";
    host.keepAlive(1s);
    EXPECT_EQ(host.session->phase(), Phase::online);
    EXPECT_EQ(host.session->issue(), kTimedOut);
    // With an id known the session can be ended by message, so the directory connection stays up
    // and the phase goes back to online.
    EXPECT_EQ(host.lastSent(), (QJsonObject{{"type", "end"}, {"session", "s1"}}));
    EXPECT_EQ(host.peerCloses, 1);
}

// A hosted session lives for 3600 s unless the service renews it. A renewal starts the hour again
// from the moment it arrives.
TEST(RemoteSessionPhases, HostedSessionLeaseAndRenewal)
{
    {
        Rig rig;
        rig.hostLive();
        EXPECT_EQ(rig.session->phase(), Phase::live);
        EXPECT_EQ(rig.peer->offers, 1) << "the display started and the host offered";
        rig.keepAlive(3599s);
        EXPECT_EQ(rig.session->phase(), Phase::live);
        rig.keepAlive(1s);
        EXPECT_EQ(rig.session->issue(), kTimedOut);
    }
    {
        Rig rig;
        // Set before hostLive, which also signs in, because the ability to renew is announced with
        // the opening.
        rig.session->canRenewHosting = [] { return true; };
        rig.hostLive({{"renewable", true}});
        rig.keepAlive(3000s);
        rig.serve({{"type", "renew"}, {"session", "s1"}, {"generation", 1}, {"iceServers", relays()}});
        EXPECT_EQ(rig.peer->renewals, 1);
        // An offer of the new generation follows the renewal. It has to carry generation 1, since
        // signals of another generation are dropped.
        rig.serve({{"type", "signal"}, {"session", "s1"}, {"generation", 1},
                   {"sdp", QJsonObject{{"type", "offer"}, {"sdp", "v=0"}}}});
        // The renewal came at 3000 s. Another 3000 s give 6000 s in all, well past the first
        // lease, and the last 600 s complete 3600 s since the renewal.
        rig.keepAlive(3000s);
        EXPECT_EQ(rig.session->phase(), Phase::live) << "6000 s in, 3000 s after the renewal";
        rig.keepAlive(600s);
        EXPECT_EQ(rig.session->issue(), kTimedOut);
    }
}

// The check inside the hook proves the order: the display stops while the peer is still open.
// Counting the calls shows that the steps of the ending don't stop it twice.
TEST(RemoteSessionPhases, EndingAHostedSessionStopsTheDisplayOnceBeforeClosingThePeer)
{
    Rig rig;
    int stops = 0;
    rig.session->stopDisplay = [&] {
        EXPECT_EQ(rig.peerCloses, 0);
        ++stops;
    };
    rig.hostLive();
    rig.session->end();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(rig.peerCloses, 1);
    EXPECT_EQ(rig.session->phase(), Phase::online);
    // The name must go with the session, or the next screen would still show the peer that has
    // left.
    EXPECT_EQ(rig.session->peerName(), "");
}

// Stopping hangs on the role and not on the link. A host gets one stopDisplay even if the request
// was refused at consent or no peer could be made, and a viewer gets none, since it has no display
// of its own to stop.
TEST(RemoteSessionPhases, TheDisplayStopsWheneverPresentingEndsPeerOrNot)
{
    const struct {
        const char* name;
        std::function<void(Rig&)> run;
        int stops;
    } cases[] = {
        {"refused at consent", [](Rig& rig) { rig.incoming(); rig.session->end(); }, 1},
        {"no peer link",
         [](Rig& rig) {
             // Set before the approval arrives, since that is when the session asks for a peer
             // link.
             rig.makePeers = false;
             rig.incoming();
             rig.session->approve(true);
             rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", relays()}});
         },
         1},
        {"viewer", [](Rig& rig) { rig.viewerLive(); rig.session->end(); }, 0},
    };
    for (const auto& c : cases) {
        Rig rig;
        int stops = 0;
        // Installed before the case runs, because the case itself goes all the way to the end of
        // the session.
        rig.session->stopDisplay = [&] { ++stops; };
        c.run(rig);
        EXPECT_EQ(rig.session->phase(), Phase::online) << c.name;
        EXPECT_EQ(stops, c.stops) << c.name;
    }
}

// The approval is valid, so a missing link is a local failure. The session ends with advice for
// the host, and the connection to the directory stays up.
TEST(RemoteSessionPhases, WithoutAPeerLinkAnApprovedSessionEnds)
{
    Rig rig;
    rig.makePeers = false;
    rig.incoming();
    rig.session->approve(true);
    rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", relays()}});
    EXPECT_EQ(rig.session->phase(), Phase::online);
    EXPECT_EQ(rig.session->issue(), "Couldn’t start screen sharing. Check permissions and relay availability.");
}

// A change of availability ends a running session that it no longer suits, but doesn't touch a
// request still waiting for consent. There it takes effect when the user approves.
TEST(RemoteSessionHosting, AvailabilityChangesEndWhatNoLongerSuits)
{
    RemoteAvailability now = RemoteAvailability::ready;
    Rig rig;
    rig.hostLive();
    // The hook captures the variable by reference, so assigning to now is all it takes to change
    // what the display reports at the next refresh.
    rig.session->displayAvailability = [&] { return now; };
    const int sent = int(rig.socket().sentTexts().size());
    rig.session->refreshAvailability();
    // The second call shows that a refresh compares with what was last announced and doesn't send
    // the same state again.
    rig.session->refreshAvailability();
    EXPECT_EQ(int(rig.socket().sentTexts().size()), sent) << "unchanged: nothing sent";
    now = RemoteAvailability::viewOnly;
    rig.session->refreshAvailability();
    EXPECT_EQ(rig.session->phase(), Phase::online);
    EXPECT_EQ(rig.session->issue(), guidance(RemoteAvailability::viewOnly));

    Rig waiting;
    waiting.incoming();
    waiting.session->displayAvailability = [&] { return now; };
    waiting.session->refreshAvailability();
    EXPECT_EQ(waiting.session->phase(), Phase::incoming) << "consent still pending";
    waiting.session->approve(true);
    // Control was approved, but the display can only be viewed. The approval turns into an ending
    // with the guidance for that state.
    EXPECT_EQ(waiting.session->issue(), guidance(RemoteAvailability::viewOnly));
}

// The error, the HTTP status and the close code decide together. A 503 may be retried when it is
// the server's answer, but not when the attempt timed out. A status of 101 means the upgrade had
// succeeded, so a later reset counts as a lost connection and not as a refusal. Close code 1000 is
// a normal goodbye and 1006 a connection that broke off without one.
TEST(RemoteSessionDirectory, RetryClassification)
{
    struct Case {
        const char* what;
        WebSocketError error;
        std::optional<int> status;
        int close;
        bool retry;
    };
    using Kind = WebSocketError::Kind;
    const Case cases[] = {
        {"close 1000", WebSocketError::of(Kind::connectionLost), std::nullopt, 1000, false},
        {"close 1006", WebSocketError::of(Kind::connectionLost), std::nullopt, 1006, true},
        {"refused", WebSocketError::posixError(ECONNREFUSED), std::nullopt, 0, true},
        {"ENODATA", WebSocketError::posixError(ENODATA), std::nullopt, 0, false},
        {"reset after 101", WebSocketError::posixError(ECONNRESET), 101, 0, true},
        {"resolver", WebSocketError::of(Kind::resolver), std::nullopt, 0, true},
        {"tls", WebSocketError::of(Kind::tls), std::nullopt, 0, false},
        {"too large", WebSocketError::of(Kind::tooLarge), std::nullopt, 1009, false},
        {"503 refusal", WebSocketError::of(Kind::badServerResponse), 503, 0, true},
        {"503 timed out", WebSocketError::of(Kind::timedOut), 503, 0, false},
        {"401", WebSocketError::of(Kind::badServerResponse), 401, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteSession::discoveryRetryAllowed(c.error, c.status, c.close), c.retry) << c.what;
}

// The server's Retry-After outweighs the shorter wait the caller asks for. The generation goes up
// for a failure that may be retried and stays at 0 for a 401.
TEST(RemoteSessionDirectory, RetryAfterHoldsTheNextAttemptBack)
{
    Rig rig;
    // The refusal is installed before connect, because it has to meet the socket as it opens.
    rig.sockets.onOpen = [](FakeWebSocket& socket) { socket.refuse(503, {{"Retry-After", "120"}}); };
    rig.session->connect(QStringLiteral("sub-1"), QStringLiteral("tok"), QStringLiteral("Desk"));
    rig.settle();
    EXPECT_EQ(rig.session->issue(), kTemporarily);
    EXPECT_TRUE(rig.session->mayRetryDiscovery());
    EXPECT_EQ(rig.session->discoveryGeneration(), 1u);

    bool over = false;
    // A static function with reference parameters keeps those references in the coroutine's own
    // frame. A lambda with captures would lose them as soon as the lambda object was gone, while
    // the wait was still suspended.
    struct Waiter {
        static QCoro::Task<> run(RemoteSession& s, bool& over)
        {
            QCoro::Task<bool> wait = s.waitForDiscoveryRetry(1s);
            over = co_await std::move(wait);
        }
    };
    // QCoro coroutines start at once and run on when the returned task is dropped, so the wait has
    // begun before the clock moves. It ends at 119 + 1 = 120 s and not after the 1 s asked for.
    Waiter::run(*rig.session, over);
    rig.advance(119s);
    EXPECT_FALSE(over);
    rig.advance(1s);
    EXPECT_TRUE(over);

    Rig denied;
    denied.sockets.onOpen = [](FakeWebSocket& socket) { socket.refuse(401); };
    denied.session->connect(QStringLiteral("sub-1"), QStringLiteral("tok"), QStringLiteral("Desk"));
    denied.settle();
    EXPECT_EQ(denied.session->issue(), kDisconnected);
    EXPECT_FALSE(denied.session->mayRetryDiscovery());
    EXPECT_EQ(denied.session->discoveryGeneration(), 0u);
}

// The service can give a dropped session back only to a host it recognises by its instance header.
// The value is therefore kept for 90 s after the drop, provided the session was live and
// renewable, and replaced afterwards.
TEST(RemoteSessionDirectory, AHostKeepsItsInstanceNinetySecondsAfterALiveRenewableDrop)
{
    Rig rig;
    rig.session->canRenewHosting = [] { return true; };
    rig.session->startDisplay = displayStarts;
    rig.session->displayAvailability = [] { return RemoteAvailability::ready; };
    rig.signIn({{"supportsRenewal", true}, {"supportsHostReturn", true}});
    // Read while the first socket is current, since each later connect opens a new one with its
    // own headers.
    const QByteArray nonce = rig.socket().requestHeader("X-Molvik-Instance");
    rig.session->allowHosting(true);
    rig.serve({{"type", "incoming"}, {"session", "s1"}, {"peer", "P"}, {"browser", false}, {"control", true},
               {"renewable", true}});
    rig.session->approve(true);
    rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", relays()},
               {"renewable", true}});
    rig.peer->connected();
    rig.socket().drop();
    rig.settle();
    EXPECT_EQ(rig.session->phase(), Phase::offline);
    rig.advance(80s);
    rig.session->connect(QStringLiteral("sub-1"), QStringLiteral("token"), QStringLiteral("Desk"));
    EXPECT_EQ(rig.socket().requestHeader("X-Molvik-Instance"), nonce) << "within 90 s";
    // The second connection never got a ready, so its drop doesn't start a new window. The time
    // runs on from the first drop: 80 + 11 = 91 s, just past the 90.
    rig.socket().drop();
    rig.settle();
    rig.advance(11s);
    rig.session->connect(QStringLiteral("sub-1"), QStringLiteral("token"), QStringLiteral("Desk"));
    EXPECT_NE(rig.socket().requestHeader("X-Molvik-Instance"), nonce) << "after the window";
}

// A viewer that loses the directory reopens it by itself and requests the same computer again. The
// wait doubles with each drop that follows soon after going live.
TEST(RemoteSessionDirectory, AViewerReconnectsWithBackOffResetAfterTenSecondsLive)
{
    Rig rig;
    int reopens = 0;
    // The hook does the signing in and reports whether it has begun. A false would end the
    // reconnect.
    rig.session->reopenDirectory = [&](const QString& subject) {
        ++reopens;
        rig.session->connect(subject, QStringLiteral("token"), QStringLiteral("Desk"));
        return rig.session->phase() == Phase::signingIn;
    };
    rig.viewerLive();
    ASSERT_TRUE(rig.session->destination());

    // Each drop comes right after going live again, so the back-off grows.
    std::vector<int> waits;
    for (int round = 0; round < 4; ++round) {
        rig.socket().drop();
        rig.settle();
        EXPECT_TRUE(rig.session->reconnecting());
        // The viewer runs its own reconnect, so the general discovery retry has to stay out of it.
        // Otherwise two timers would open connections side by side.
        EXPECT_FALSE(rig.session->mayRetryDiscovery());
        EXPECT_FALSE(rig.session->issue()) << "a kept viewer shows no issue";
        const int before = reopens;
        int waited = 0;
        // Steps of one second give the wait in whole seconds. The limit of 120 makes a reopen that
        // never comes fail the comparison below instead of looping for ever.
        while (reopens == before && waited < 120) {
            rig.advance(1s);
            ++waited;
        }
        waits.push_back(waited);
        rig.serve({{"type", "ready"}, {"sub", "sub-1"}, {"supportsRenewal", true}});
        rig.serve({{"type", "devices"}, {"devices", QJsonArray{device("d1", "Studio")}}});
        rig.advance(3s); // the request spacing
        EXPECT_EQ(rig.session->phase(), Phase::requesting) << round;
        // Each round gets a session id of its own, since a message with the id of an ended session
        // is ignored.
        rig.serve({{"type", "pending"}, {"session", QString("r%1").arg(round)}, {"peer", "Studio"}});
        rig.serve({{"type", "approved"}, {"session", QString("r%1").arg(round)}, {"control", true},
                   {"iceServers", relays()}, {"renewable", true}, {"hostTag", QString(64, 'a')}});
        // The first picture makes the session live. No time passes between this and the next drop,
        // so the ten seconds that reset the back-off aren't reached.
        rig.peer->video(QSize(100, 100));
        EXPECT_EQ(rig.session->phase(), Phase::live);
    }
    EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8}));

    // After waits of 1, 2, 4 and 8 s the next one wouldn't be shorter than 8 without a reset, so a
    // reopen after 1 s can only come from the ten seconds live.
    rig.advance(10s);
    rig.serve({{"type", "pong"}});
    rig.socket().drop();
    rig.settle();
    const int before = reopens;
    rig.advance(1s);
    EXPECT_EQ(reopens, before + 1) << "ten seconds live reset the back-off";
}

// A false from the hook means there is no sign-in to reconnect with. More attempts would fail the
// same way, so the destination is dropped and the user is told what to do.
TEST(RemoteSessionDirectory, AReopenThatFailsEndsTheReconnect)
{
    Rig rig;
    rig.session->reopenDirectory = [](const QString&) { return false; };
    rig.viewerLive();
    rig.socket().drop();
    rig.settle();
    rig.advance(1s);
    EXPECT_EQ(rig.session->issue(), "Check your Quenvarlin sign-in to reconnect.");
    EXPECT_FALSE(rig.session->reconnecting());
    EXPECT_FALSE(rig.session->destination());
}

// The request leaves its deadline and the heartbeat pending when the session is destroyed.
// Advancing an hour makes them fall due. There is no value to compare: the test passes if nothing
// reaches into the released session.
TEST(RemoteSessionLifetime, ReleasingASessionWithPendingTasksCallsNothingBack)
{
    Rig rig;
    rig.requesting();
    rig.session.reset();
    rig.advance(1h);
    SUCCEED();
}

// After its session has ended, a viewer looks for the same computer in the next device list. It
// matches by device id, by host tag and name, or by computer id, and then requests it again, gives
// up or waits.
TEST(RemoteSessionDirectory, AReconnectFindsTheSameComputerOrWaitsForIt)
{
    const QString tag(64, 'a');
    // Leaves out a key that has no value instead of sending it empty, so a case can show a list
    // entry that lacks the tag or the computer id.
    const auto listed = [](const QString& id, const QString& name, const QString& availability,
                           std::optional<QString> hostTag, std::optional<QString> mac) {
        QJsonObject d = device(id, name, availability);
        if (hostTag)
            d.insert("hostTag", *hostTag);
        if (mac)
            d.insert("mac", *mac);
        return d;
    };
    // A case has one of three outcomes, tested in the order of the last three members. waitFor
    // must be set when the other two are empty, because it is then dereferenced.
    struct Case {
        const char* what;
        bool destinationMac;
        QJsonArray devices;
        QString requested;          // the request sent again, or
        QString issue;              // the issue at once, or
        std::optional<int> waitFor; // seconds until it gives up
    };
    const QString offline = QStringLiteral("The original computer went offline. Choose it again in My computers.");
    // A computer id allows a longer wait, 180 s against 90 s, when the machine is missing or turns
    // up under a new id but isn't ready. Busy waits 90 s even with a computer id. Two entries with
    // the same tag and name can't be told apart, so neither is requested.
    const Case cases[] = {
        {"same id and name", true, {listed("d1", "Studio", "ready", tag, "m1")}, "d1", {}, {}},
        {"same tag and name under a new id", false, {listed("d2", "Studio", "ready", tag, {})}, "d2", {}, {}},
        {"same computer under a new id", true, {listed("d3", "Other", "ready", {}, "m1")}, "d3", {}, {}},
        {"same computer that does not suit", true, {listed("d3", "Other", "locked", {}, "m1")}, {}, {}, 180},
        {"not listed, with a computer id", true, {listed("d9", "Else", "ready", {}, "m9")}, {}, {}, 180},
        {"not listed, no computer id", false, {listed("d9", "Else", "ready", {}, {})}, {}, {}, 90},
        {"busy", true, {listed("d1", "Studio", "busy", tag, "m1")}, {}, {}, 90},
        {"the same id turned locked", true, {listed("d1", "Studio", "locked", tag, "m1")}, {},
         "Unlock this computer to connect.", {}},
        {"two with the same tag", false,
         {listed("d2", "Studio", "ready", tag, {}), listed("d4", "Studio", "ready", tag, {})}, {}, offline, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.session->reopenDirectory = [](const QString&) { return false; };
        rig.signIn({{"supportsRenewal", true}});
        // The entry the viewer chose first, and so the source of the computer id. With
        // destinationMac false, only the id, name and tag are left to match by.
        const QJsonObject first = listed("d1", "Studio", "ready", tag, c.destinationMac ? std::optional<QString>("m1")
                                                                                          : std::nullopt);
        rig.serve({{"type", "devices"}, {"devices", QJsonArray{first}}});
        rig.session->request(rig.session->devices().front(), true);
        rig.serve({{"type", "pending"}, {"session", "s1"}, {"peer", "Studio"}});
        rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", relays()},
                   {"renewable", true}, {"hostTag", tag}});
        rig.peer->video(QSize(100, 100));
        ASSERT_EQ(rig.session->phase(), Phase::live);
        // The 15 s are longer than the 3 s spacing between requests, so the list served below can
        // be answered with a new request without moving the clock again.
        rig.keepAlive(15s);
        // Only the session ends here. The directory stays connected, so the search starts with the
        // next list and needs no reopening.
        rig.serve({{"type", "ended"}, {"session", "s1"}, {"reason", "The session expired."}});
        EXPECT_TRUE(rig.session->reconnecting());
        EXPECT_EQ(rig.session->peerName(), "Studio") << "the destination's name while reconnecting";
        rig.serve({{"type", "devices"}, {"devices", c.devices}});
        if (!c.requested.isEmpty()) {
            EXPECT_EQ(rig.session->phase(), Phase::requesting);
            EXPECT_EQ(rig.lastSent().value("target").toString(), c.requested);
            // Control was part of the first request and must be asked for again, or the viewer
            // would come back with less than it had.
            EXPECT_EQ(rig.lastSent().value("control"), true);
        } else if (!c.issue.isEmpty()) {
            EXPECT_EQ(rig.session->issue(), c.issue);
            EXPECT_FALSE(rig.session->reconnecting());
        } else {
            // One second short of the limit the viewer is still waiting, and the next second ends
            // it. The pongs are needed because both limits are longer than the heartbeat allows.
            rig.keepAlive(std::chrono::seconds(*c.waitFor - 1));
            EXPECT_TRUE(rig.session->reconnecting());
            rig.keepAlive(1s);
            EXPECT_EQ(rig.session->issue(),
                      "The original computer didn’t return. Choose it again in My computers.");
            EXPECT_FALSE(rig.session->destination());
        }
    }
}

// Going to the background closes the connection but keeps the destination, so the session counts
// as reconnecting while offline. The reconnect itself waits for the foreground.
TEST(RemoteSessionViewer, AParkedViewerKeepsItsDestinationAndReconnectsInTheForeground)
{
    Rig rig;
    int reopens = 0;
    rig.session->reopenDirectory = [&](const QString&) {
        ++reopens;
        return false;
    };
    rig.viewerLive();
    rig.session->backgroundViewer();
    EXPECT_EQ(rig.session->phase(), Phase::offline);
    EXPECT_TRUE(rig.session->reconnecting());
    // Two minutes are far longer than the first back-off of 1 s, so a reconnect that wasn't held
    // back would show up in the count.
    rig.keepAlive(120s);
    EXPECT_EQ(reopens, 0) << "no reconnect while parked";
    rig.session->foregroundViewer();
    // The clock isn't moved: coming back reopens at once, with no back-off.
    rig.settle();
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(rig.session->issue(), "Check your Quenvarlin sign-in to reconnect.");
}

// Input and display hang on the same frames. When they stop coming, the user would be steering a
// picture that is out of date, so the session ends.
TEST(RemoteSessionViewer, InputGoesWhileFramesAreFreshAndAStalledDisplayEndsTheSession)
{
    Rig rig;
    rig.requesting();
    rig.serve({{"type", "pending"}, {"session", "s1"}, {"peer", "Studio"}});
    rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", relays()}});
    rig.peer->frame();
    rig.peer->video(QSize(800, 600));
    ASSERT_EQ(rig.session->phase(), Phase::live);
    EXPECT_EQ(rig.session->videoSize(), QSize(800, 600));
    rig.session->sendCommandSpace();
    rig.session->releaseViewerInput();
    // An assertion and not an expectation, because the lines below index into the list. The
    // shortcut and the release give six events together, and the reset comes last so that the host
    // isn't left with a key held down.
    ASSERT_EQ(rig.peer->events.size(), 6);
    EXPECT_EQ(rig.peer->events[1], (QJsonObject{{"type", "key"}, {"code", "MetaLeft"}, {"down", true}}));
    EXPECT_EQ(rig.peer->events.back(), (QJsonObject{{"type", "reset"}}));

    // The frame at 5 s starts the count again. At 10 s the last frame is 5 s old and the session
    // is still live, and at 11 s it is 6 s old and the session ends.
    rig.keepAlive(5s);
    rig.peer->frame();
    rig.keepAlive(5s);
    EXPECT_EQ(rig.session->phase(), Phase::live) << "a frame at 5 s keeps it fresh until 11 s";
    rig.keepAlive(1s);
    EXPECT_EQ(rig.session->phase(), Phase::online);
    EXPECT_EQ(rig.session->issue(), "The remote display stopped updating. Reconnect to continue.");
    // The stall is noticed on this side, so the service has to be told. The directory connection
    // isn't affected and stays online.
    EXPECT_EQ(rig.lastSent(), (QJsonObject{{"type", "end"}, {"session", "s1"}}));
}

// Hosting is announced in terms the service knows. loginRequired is sent as locked, with the extra
// flag only if ready offered supportsLoginStatus, and busy and unknown leave the availability out.
TEST(RemoteSessionHosting, HostingIsAnnouncedOnceWithWhatTheServiceReads)
{
    struct Case {
        RemoteAvailability availability;
        bool loginStatus;
        QJsonObject announced;
    };
    const Case cases[] = {
        {RemoteAvailability::ready, true, {{"type", "host"}, {"hosting", true}, {"availability", "ready"}}},
        {RemoteAvailability::loginRequired, true,
         {{"type", "host"}, {"hosting", true}, {"availability", "locked"}, {"loginRequired", true}}},
        {RemoteAvailability::loginRequired, false, {{"type", "host"}, {"hosting", true}, {"availability", "locked"}}},
        {RemoteAvailability::busy, true, {{"type", "host"}, {"hosting", true}}},
        {RemoteAvailability::unknown, true, {{"type", "host"}, {"hosting", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.availability).toStdString());
        Rig rig;
        rig.session->startDisplay = displayStarts;
        rig.session->displayAvailability = [a = c.availability] { return a; };
        rig.signIn({{"supportsAvailability", true}, {"supportsLoginStatus", c.loginStatus}});
        rig.session->allowHosting(true);
        // The repeated call changes nothing, so it must not send a second announcement.
        rig.session->allowHosting(true);
        EXPECT_EQ(rig.sentTypes().count("host"), 1);
        EXPECT_EQ(rig.lastSent(), c.announced);
    }

    Rig offline;
    offline.session->startDisplay = displayStarts;
    // No sign-in has taken place. The call isn't kept for later but has no effect.
    offline.session->allowHosting(true);
    EXPECT_FALSE(offline.session->hosting()) << "hosting needs the directory";
    Rig noDisplay;
    noDisplay.signIn();
    noDisplay.session->allowHosting(true);
    EXPECT_FALSE(noDisplay.session->hosting()) << "hosting needs a display to share";
    EXPECT_EQ(noDisplay.sentTypes(), QStringList{"hello"});
}

// The host may grant less than was asked for, but not more.
TEST(RemoteSessionHosting, ConsentDecidesWhatIsGranted)
{
    {
        Rig rig;
        rig.incoming(false);
        // Approving control that wasn't requested is ignored and not reduced to viewing, so the
        // request stays open for a proper answer.
        rig.session->approve(true);
        EXPECT_EQ(rig.session->phase(), Phase::incoming) << "control was not asked for";
        rig.session->approve(false);
        EXPECT_EQ(rig.lastSent(), (QJsonObject{{"type", "approve"}, {"session", "s1"}, {"control", false}}));
    }
    {
        Rig rig;
        rig.incoming(true);
        rig.session->approve(false);
        EXPECT_EQ(rig.session->phase(), Phase::establishing);
        EXPECT_FALSE(rig.session->control()) << "a control request approved for viewing only";
    }
    {
        Rig rig;
        rig.incoming(true);
        rig.session->end();
        EXPECT_EQ(rig.lastSent(), (QJsonObject{{"type", "end"}, {"session", "s1"}}));
        EXPECT_EQ(rig.session->phase(), Phase::online);
        // Refusing is the host's own decision, so it is shown no issue.
        EXPECT_FALSE(rig.session->issue());
    }
}

// What a broken link leads to depends on the role and on whether the session is renewable: wait
// for the service, end at once, or hold on for a short time.
TEST(RemoteSessionPeer, InterruptionsOfTheLink)
{
    {
        // A renewable hosted session survives its link failing: the host
        // tells the service and waits to be given the session back.
        Rig rig;
        rig.session->canRenewHosting = [] { return true; };
        rig.session->startDisplay = displayStarts;
        rig.session->displayAvailability = [] { return RemoteAvailability::ready; };
        rig.signIn({{"supportsRenewal", true}, {"supportsHostReturn", true}});
        rig.session->allowHosting(true);
        rig.serve({{"type", "incoming"}, {"session", "s1"}, {"peer", "P"}, {"browser", false}, {"control", true},
                   {"renewable", true}});
        rig.session->approve(true);
        rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", relays()},
                   {"renewable", true}});
        rig.peer->connected();
        rig.peer->transportInterrupted();
        EXPECT_EQ(rig.lastSent(), (QJsonObject{{"type", "interrupted"}, {"session", "s1"}}));
        // The host leaves the session without an error, because the service may hand it back. The
        // message is interrupted and not end, which would give the session up.
        EXPECT_EQ(rig.session->phase(), Phase::online);
        EXPECT_FALSE(rig.session->issue());
    }
    {
        Rig rig;
        // This session wasn't approved as renewable, so nothing can bring it back and it is ended
        // at once with an issue.
        rig.hostLive();
        rig.peer->transportInterrupted();
        EXPECT_EQ(rig.session->issue(), "The screen connection was interrupted.");
        EXPECT_EQ(rig.lastSent(), (QJsonObject{{"type", "end"}, {"session", "s1"}}));
    }
    {
        // A renewable viewer holds its input back and waits 3 s for the
        // service's end before ending the session itself.
        Rig rig;
        rig.viewerLive();
        rig.peer->transportInterrupted();
        EXPECT_TRUE(rig.session->recovering());
        EXPECT_EQ(rig.lastSent(), (QJsonObject{{"type", "interrupted"}, {"session", "s1"}}));
        // After 2 s the viewer still shows the session as live, and at 3 s it ends it. The
        // service's own end would normally arrive within that time.
        rig.advance(2s);
        EXPECT_EQ(rig.session->phase(), Phase::live);
        rig.advance(1s);
        EXPECT_EQ(rig.session->phase(), Phase::online);
        EXPECT_EQ(rig.session->issue(), "The screen connection was interrupted.");
    }
    {
        // A callback of an earlier session does nothing.
        Rig rig;
        rig.hostLive();
        FakePeer* old = rig.peer;
        // Copied out first, because ending the session closes the peer and the callback has to be
        // called after that.
        auto stale = old->failure;
        rig.session->end();
        rig.serve({{"type", "incoming"}, {"session", "s2"}, {"peer", "P"}, {"browser", false}, {"control", true}});
        // A new request is waiting by now. If the old callback acted on whatever session is
        // current, it would end s2 and the phase would fall back to online.
        stale();
        EXPECT_EQ(rig.session->phase(), Phase::incoming);
    }
}

// The viewer asks for a new stream at 3300 s, the value of renewalInterval, and so has 300 s left
// before a lease of one hour runs out.
TEST(RemoteSessionPhases, AViewerThatCanReconnectRenewsItsLeaseBeforeTheHour)
{
    Rig rig;
    rig.viewerLive();
    ASSERT_TRUE(rig.session->destination());
    rig.keepAlive(3299s);
    EXPECT_FALSE(rig.session->recovering());
    rig.keepAlive(1s);
    EXPECT_TRUE(rig.session->recovering()) << "3300 s: the stream is replaced through the service";
    // Searches all that was sent and not just the last message, since pings go out during
    // keepAlive as well.
    EXPECT_TRUE(rig.sent().contains(QJsonObject{{"type", "interrupted"}, {"session", "s1"}}));
}
