/*
 * Runs real sessions over TLS WebSockets against a directory inside the test process, first one
 * session alone and then a host and a viewer whose peer links are fakes. The single-session tests
 * replace the directory's reply to "hello" or make it refuse the connection, then look at how
 * sign-in ended. The paired tests put a relay between both sessions and take them live before
 * renewing, ending or feeding them bad records. Socket traffic needs the event loop, so tests pump
 * until a condition holds, while session timers follow a manual clock that moves when a test
 * advances it.
 */
#include "platform/linux/BeastWebSocketClient.h"
#include "remote/protocol/RemoteSession.h"
#include "testsupport/DirectoryRelay.h"
#include "testsupport/EventLoop.h"
#include "testsupport/LoopbackDirectory.h"
#include "remote/protocol/tests/FakePeer.h"
#include "testsupport/ManualClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;
using molvik::test::LoopbackDirectory;
using molvik::test::ManualClock;
using molvik::test::pumpUntil;
using Phase = RemoteSession::Phase;

namespace {

// Compared by exact equality, for bad frames and for the refused redirect alike, so a change to
// the session's wording has to be repeated here.
const QString kDisconnected = QStringLiteral("Remote disconnected. Check your network and Quenvarlin sign-in.");

// A valid "ready" of exactly `size` bytes, so only its size can refuse it.
QString readyOfSize(int size)
{
    // Everything is ASCII, so the length in characters is also the length in bytes. Head and tail
    // take 37 + 2 = 39, which leaves 71961 fill characters for a size of 72000. A size below 39
    // cannot be met.
    const QString head = QStringLiteral(R"({"type":"ready","sub":"sub-1","pad":")");
    const QString tail = QStringLiteral(R"("})");
    return head + QString(size - int(head.size() + tail.size()), u'x') + tail;
}

// A session over real TLS sockets to the loopback directory.
struct Loopback {
    // The order of these members matters. The session is given pointers to the clock and the
    // client, and the client refers to the clock, so the session is declared last and destroyed
    // first.
    LoopbackDirectory directory;
    ManualClock clock;
    // Given the test authority's certificate, so the handshake with the loopback directory can be
    // verified as a real one would be.
    BeastWebSocketClient client{clock, LoopbackDirectory::testAuthorityPem()};
    std::unique_ptr<RemoteSession> session;
    // What the directory sends once it has read "hello".
    std::function<void(QWebSocket*)> answer = [](QWebSocket* socket) {
        socket->sendTextMessage(QStringLiteral(R"({"type":"ready","sub":"sub-1"})"));
    };

    Loopback()
    {
        EXPECT_TRUE(directory.listen());
        directory.setConnectionHook([this](QWebSocket* socket, const LoopbackDirectory::Request&) {
            // The socket is also the context object, so the handler goes away with it. The lambda
            // holds `this`, so a Loopback must stay where it was built.
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this, socket](const QString& text) {
                // `answer` is looked up when "hello" arrives, not when the hook is installed. That
                // is why a test may replace it after construction, as long as it does so before
                // connecting.
                if (QJsonDocument::fromJson(text.toUtf8()).object().value("type") == "hello")
                    answer(socket);
            });
        });
        RemoteSession::Services services;
        services.clock = &clock;
        // No peer factory is set, because the tests using this rig stop at sign-in and never ask
        // for a session with a peer.
        services.sockets = &client;
        session = std::make_unique<RemoteSession>(directory.url(), std::move(services), true);
    }

    void connect(const std::optional<QString>& mac = std::nullopt)
    {
        session->connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Desk"), mac);
    }
    bool settled()
    {
        // True as soon as sign-in is over, whether it succeeded or failed, so callers still have
        // to check the phase. It is meant to follow connect().
        return pumpUntil([this] { return session->phase() != Phase::signingIn; });
    }
};

} // namespace

TEST(RemoteSessionLoopback, SignsInWithTheHeadersItMaySend)
{
    const QString lower = QStringLiteral("6f1c2a3e-4b5d-4e6f-8a9b-0c1d2e3f4a5b");
    struct Case {
        QString mac;
        bool renewSlot;
        bool macSent;
    };
    // A lower-case id is sent as it is; the same id in upper case is left out, and sign-in still
    // succeeds. The instance header depends on whether the session can renew hosting, not on the
    // id.
    for (const Case& c : {Case{lower, false, true}, Case{lower.toUpper(), true, false}}) {
        Loopback rig;
        if (c.renewSlot)
            rig.session->canRenewHosting = [] { return true; };
        rig.connect(c.mac);
        ASSERT_TRUE(rig.settled());
        EXPECT_EQ(rig.session->phase(), Phase::online);
        ASSERT_EQ(rig.directory.requests().size(), 1);
        const auto& request = rig.directory.requests().front();
        EXPECT_EQ(request.header("authorization"), "Bearer t0ken");
        EXPECT_EQ(request.has("x-molvik-mac"), c.macSent);
        EXPECT_EQ(request.has("x-molvik-instance"), c.renewSlot);
        if (c.renewSlot) {
            // The header must carry the session's own nonce, so the directory and the session name
            // the same host instance.
            EXPECT_EQ(request.header("x-molvik-instance"), rig.session->hostInstance()->nonce.toUtf8());
        }
    }
}

TEST(RemoteSessionLoopback, BadFramesFailTheConnectionWithoutRetry)
{
    struct Case {
        const char* what;
        std::function<void(QWebSocket*)> send;
    };
    // Each entry replaces the "ready" reply. The first is valid JSON and one byte over the limit,
    // so nothing but its size can be the cause of the refusal.
    const Case cases[] = {
        {"72001 bytes", [](QWebSocket* s) { s->sendTextMessage(readyOfSize(72001)); }},
        {"binary", [](QWebSocket* s) { s->sendBinaryMessage(QByteArrayLiteral("{\"type\":\"ready\"}")); }},
        {"bad JSON", [](QWebSocket* s) { s->sendTextMessage(QStringLiteral("{\"type\":")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loopback rig;
        rig.answer = c.send;
        rig.connect();
        ASSERT_TRUE(rig.settled());
        EXPECT_EQ(rig.session->phase(), Phase::offline);
        EXPECT_EQ(rig.session->issue(), kDisconnected);
        // This is what sets a bad frame apart from the 503 further down: both fail the sign-in,
        // but only the 503 leaves a retry allowed.
        EXPECT_FALSE(rig.session->mayRetryDiscovery());
    }
}

TEST(RemoteSessionLoopback, ARecordOfExactlyTheLimitIsTaken)
{
    Loopback rig;
    // The other side of the boundary: 72000 bytes are taken, where 72001 were refused above.
    rig.answer = [](QWebSocket* s) { s->sendTextMessage(readyOfSize(72000)); };
    rig.connect();
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.session->phase(), Phase::online);
    EXPECT_EQ(rig.session->issue(), std::nullopt);
}

TEST(RemoteSessionLoopback, ARefusalWithRetryAfterHoldsTheRetryBackAndARedirectIsNotFollowed)
{
    {
        Loopback rig;
        rig.directory.setRefusal(LoopbackDirectory::Refusal{503, {{"Retry-After", "120"}}, "busy"});
        rig.connect();
        ASSERT_TRUE(rig.settled());
        EXPECT_TRUE(rig.session->mayRetryDiscovery());
        // Empty means the wait is still going on, which a plain bool could not tell from a wait
        // that ended with false.
        std::optional<bool> over;
        struct Waiter {
            // A static function with reference parameters, because those are kept in the
            // coroutine's frame. A temporary lambda's captures would be gone by the time the wait
            // resumed.
            static QCoro::Task<> run(RemoteSession& s, std::optional<bool>& over)
            {
                QCoro::Task<bool> wait = s.waitForDiscoveryRetry(1s);
                over = co_await std::move(wait);
            }
        };
        // The coroutine runs at once up to its first suspension and carries on after the returned
        // task is dropped. The session and `over` must outlive the wait, which they do, since it
        // finishes inside this block.
        Waiter::run(*rig.session, over);
        // The caller asked for a wait of 1 s, but Retry-After says 120, and the longer one holds.
        // At 119 s the wait is still open, and one more second completes it.
        rig.clock.advance(119s);
        EXPECT_FALSE(over);
        rig.clock.advance(1s);
        EXPECT_EQ(over, true);
    }
    {
        LoopbackDirectory elsewhere;
        // The target really listens, so a redirect that was followed would show up in its list of
        // requests.
        ASSERT_TRUE(elsewhere.listen());
        Loopback rig;
        rig.directory.setRefusal(LoopbackDirectory::Refusal{302, {{"Location", elsewhere.url().toEncoded()}}, {}});
        rig.connect();
        ASSERT_TRUE(rig.settled());
        EXPECT_EQ(rig.session->issue(), kDisconnected);
        EXPECT_TRUE(elsewhere.requests().isEmpty());
    }
}

namespace {

// A host and a viewer of one account meeting through the loopback
// directory, their peer links fakes.
struct Meeting {
    LoopbackDirectory directory;
    std::unique_ptr<test::DirectoryRelay> relay;
    ManualClock clock;
    BeastWebSocketClient client{clock, LoopbackDirectory::testAuthorityPem()};
    int closes = 0;
    // Borrowed pointers, set when a session asks for its link and null before that. The sessions
    // own the peers, so these must not be used once a session has ended.
    test::FakePeer* hostPeer = nullptr;
    test::FakePeer* viewerPeer = nullptr;
    std::unique_ptr<RemoteSession> host, viewer;

    Meeting()
    {
        EXPECT_TRUE(directory.listen());
        relay = std::make_unique<test::DirectoryRelay>(directory);
        relay->capabilities = {{"supportsRenewal", true}};
        RemoteSession::Services services;
        services.clock = &clock;
        services.sockets = &client;
        services.peers = [this](const remote::PeerSetup& setup) -> remote::PeerResult {
            // The raw pointer is taken before ownership passes to the session. setup.host tells
            // which side is asking, since both sessions share this factory.
            auto peer = std::make_unique<test::FakePeer>(setup, clock, closes);
            (setup.host ? hostPeer : viewerPeer) = peer.get();
            return peer;
        };
        // The services are copied for each session, so both run on one clock, one socket client
        // and one factory.
        host = std::make_unique<RemoteSession>(directory.url(), services, true);
        viewer = std::make_unique<RemoteSession>(directory.url(), services, true);
        host->startDisplay = test::displayStarts;
        host->displayAvailability = [] { return RemoteAvailability::ready; };
        host->canRenewHosting = [] { return true; };
        viewer->reopenDirectory = [](const QString&) { return false; };
    }

    // A failed ASSERT here returns from this function only, so callers must check
    // HasFatalFailure() before they use the peers. The host has to be online and sharing before
    // the viewer can see it in its device list.
    void goLive()
    {
        host->connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Host"));
        ASSERT_TRUE(pumpUntil([&] { return host->phase() == Phase::online; }));
        host->allowHosting(true);
        ASSERT_TRUE(host->hosting());
        viewer->connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Viewer"));
        ASSERT_TRUE(pumpUntil([&] { return !viewer->devices().empty(); }));

        viewer->request(viewer->devices().front(), true);
        EXPECT_EQ(viewer->phase(), Phase::requesting);
        ASSERT_TRUE(pumpUntil([&] { return host->phase() == Phase::incoming; }));
        EXPECT_EQ(host->peerName(), "Viewer");
        host->approve(true);
        // The viewer's link does not exist until the approval has come through the directory,
        // hence the null check ahead of the count.
        ASSERT_TRUE(pumpUntil([&] { return viewerPeer && viewerPeer->received == 1; }))
            << "the host's offer reached the viewer";
        EXPECT_EQ(hostPeer->offers, 1);
        EXPECT_EQ(viewer->phase(), Phase::establishing);

        // The two sides go live on different events: the host when its link connects, the viewer
        // when video with a size arrives. Both calls act at once, so no pumping is needed before
        // the checks.
        hostPeer->connected();
        viewerPeer->video(QSize(1280, 800));
        EXPECT_EQ(host->phase(), Phase::live);
        EXPECT_EQ(viewer->phase(), Phase::live);
        EXPECT_TRUE(viewer->control());
    }
};

} // namespace

TEST(RemoteSessionLoopback, AHostAndAViewerMeetGoLiveRenewAndEnd)
{
    Meeting m;
    m.goLive();
    if (::testing::Test::HasFatalFailure())
        return;
    RemoteSession& host = *m.host;
    RemoteSession& viewer = *m.viewer;
    test::FakePeer*& hostPeer = m.hostPeer;
    test::FakePeer*& viewerPeer = m.viewerPeer;
    test::DirectoryRelay& relay = *m.relay;

    // The service renews the lease; signals then carry the new generation.
    ASSERT_EQ(relay.sessions().size(), 1);
    ASSERT_TRUE(relay.renew(relay.sessions().front()));
    // Both sides must have taken the renewal before the host signals again, or the two could
    // disagree about the generation.
    ASSERT_TRUE(pumpUntil([&] { return hostPeer->renewals == 1 && viewerPeer->renewals == 1; }));
    hostPeer->send(std::nullopt, remote::Candidate{QStringLiteral("candidate:1 1 udp 1 127.0.0.1 9 typ host"),
                                                   QStringLiteral("0"), 0});
    // The offer from goLive() was the first signal received, so this candidate is the second.
    ASSERT_TRUE(pumpUntil([&] { return viewerPeer->received == 2; })) << "a signal of generation 1 reached the viewer";
    EXPECT_EQ(host.phase(), Phase::live);
    EXPECT_EQ(viewer.phase(), Phase::live);

    viewer.end();
    EXPECT_EQ(viewer.phase(), Phase::online);
    // The viewer left its session at once, but the host learns of it through the directory, so
    // this side has to be pumped.
    ASSERT_TRUE(pumpUntil([&] { return host.phase() == Phase::online; }));
    EXPECT_FALSE(host.issue());
    // One shared counter serves both fakes, so 2 means that the host's link and the viewer's were
    // each closed once.
    EXPECT_EQ(m.closes, 2);
}

TEST(RemoteSessionLoopback, ABadRecordFromThePeerEndsOnlyItsSession)
{
    // The text has 70 characters: without the two placeholders 66, and with a nine-character
    // session id 75. The fill is therefore 72001 - 75 = 71926. Passing "%1" as the first argument
    // puts that placeholder back, so the session can still be filled in later.
    const QString sdp = QStringLiteral(R"({"type":"signal","session":"%1","sdp":{"type":"offer","sdp":"v=0 %2"}})");
    const struct {
        const char* what;
        QString record; // %1: the session
        // False for the oversized record: it is refused for its size before its session is known,
        // so it cannot be passed over as being about another session.
        bool named = true; // its session can be read, so one about another session is ignored
    } cases[] = {
        {"sdp of the wrong type", QStringLiteral(R"({"type":"signal","session":"%1","sdp":5})")},
        {"candidate of the wrong type", QStringLiteral(R"({"type":"signal","session":"%1","candidate":"candidate:1"})")},
        {"description text of the wrong type", QStringLiteral(R"({"type":"signal","session":"%1","sdp":{"type":"offer","sdp":7}})")},
        {"generation of the wrong type", QStringLiteral(R"({"type":"signal","session":"%1","generation":"1"})")},
        // Session ids here are nine characters.
        {"72001 bytes", sdp.arg(QStringLiteral("%1"), QString(72001 - (sdp.size() - 4) - 9, u'x')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Meeting m;
        m.goLive();
        if (::testing::Test::HasFatalFailure())
            return;
        const QString session = m.relay->sessions().value(0);
        // About another session first: nothing, and the good signal behind it still lands.
        if (c.named) {
            ASSERT_TRUE(m.relay->relayToHost(session, c.record.arg(QStringLiteral("session-9")).toUtf8()));
        }
        ASSERT_TRUE(m.relay->relayToHost(
            session, QStringLiteral(R"({"type":"signal","session":"%1","candidate":{"candidate":"candidate:1 1 udp 1 )"
                                    R"(127.0.0.1 9 typ host","sdpMid":"0","sdpMLineIndex":0}})")
                         .arg(session)
                         .toUtf8()));
        // The good candidate was relayed behind the bad record, so once it has been counted, the
        // bad one has been dealt with as well. The live phase then shows that it changed nothing.
        ASSERT_TRUE(pumpUntil([&] { return m.hostPeer->received == 1; }));
        EXPECT_EQ(m.host->phase(), Phase::live);

        // The same record again, now naming the live session, so the session id is the one thing
        // that differs from the record ignored above.
        ASSERT_TRUE(m.relay->relayToHost(session, c.record.arg(session).toUtf8()));
        ASSERT_TRUE(pumpUntil([&] { return m.host->phase() == Phase::online && m.viewer->phase() == Phase::online; }));
        EXPECT_EQ(m.host->issue(), "The peer couldn’t negotiate this connection.");
        EXPECT_TRUE(m.host->hosting()) << "the host stays online and offered";
        EXPECT_FALSE(m.host->mayRetryDiscovery());
        // Back online, the viewer must find the host listed again, which shows that the host's
        // connection to the directory outlived the failed session.
        ASSERT_TRUE(pumpUntil([&] { return !m.viewer->devices().empty(); }));
        EXPECT_EQ(m.viewer->devices().front().name, "Host");
    }
}
