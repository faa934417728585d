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

const QString kDisconnected = QStringLiteral("Remote disconnected. Check your network and Quenvarlin sign-in.");

// A session over real TLS sockets to the loopback directory.
struct Loopback {
    LoopbackDirectory directory;
    ManualClock clock;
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
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this, socket](const QString& text) {
                if (QJsonDocument::fromJson(text.toUtf8()).object().value("type") == "hello")
                    answer(socket);
            });
        });
        RemoteSession::Services services;
        services.clock = &clock;
        services.sockets = &client;
        session = std::make_unique<RemoteSession>(directory.url(), std::move(services), true);
    }

    void connect(const std::optional<QString>& mac = std::nullopt)
    {
        session->connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Desk"), mac);
    }
    bool settled()
    {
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
    const Case cases[] = {
        {"72001 bytes", [](QWebSocket* s) { s->sendTextMessage(QString(72001, 'x')); }},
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
        EXPECT_FALSE(rig.session->mayRetryDiscovery());
    }
}

TEST(RemoteSessionLoopback, ARefusalWithRetryAfterHoldsTheRetryBackAndARedirectIsNotFollowed)
{
    {
        Loopback rig;
        rig.directory.setRefusal(LoopbackDirectory::Refusal{503, {{"Retry-After", "120"}}, "busy"});
        rig.connect();
        ASSERT_TRUE(rig.settled());
        EXPECT_TRUE(rig.session->mayRetryDiscovery());
        std::optional<bool> over;
        struct Waiter {
            static QCoro::Task<> run(RemoteSession& s, std::optional<bool>& over)
            {
                QCoro::Task<bool> wait = s.waitForDiscoveryRetry(1s);
                over = co_await std::move(wait);
            }
        };
        Waiter::run(*rig.session, over);
        rig.clock.advance(119s);
        EXPECT_FALSE(over);
        rig.clock.advance(1s);
        EXPECT_EQ(over, true);
    }
    {
        LoopbackDirectory elsewhere;
        ASSERT_TRUE(elsewhere.listen());
        Loopback rig;
        rig.directory.setRefusal(LoopbackDirectory::Refusal{302, {{"Location", elsewhere.url().toEncoded()}}, {}});
        rig.connect();
        ASSERT_TRUE(rig.settled());
        EXPECT_EQ(rig.session->issue(), kDisconnected);
        EXPECT_TRUE(elsewhere.requests().isEmpty());
    }
}

TEST(RemoteSessionLoopback, AHostAndAViewerMeetGoLiveRenewAndEnd)
{
    LoopbackDirectory directory;
    ASSERT_TRUE(directory.listen());
    test::DirectoryRelay relay(directory);
    relay.capabilities = {{"supportsRenewal", true}};
    ManualClock clock;
    BeastWebSocketClient client{clock, LoopbackDirectory::testAuthorityPem()};
    int closes = 0;
    test::FakePeer* hostPeer = nullptr;
    test::FakePeer* viewerPeer = nullptr;
    RemoteSession::Services services;
    services.clock = &clock;
    services.sockets = &client;
    services.peers = [&](const remote::PeerSetup& setup) -> remote::PeerResult {
        auto peer = std::make_unique<test::FakePeer>(setup, clock, closes);
        (setup.host ? hostPeer : viewerPeer) = peer.get();
        return peer;
    };
    RemoteSession host(directory.url(), services, true);
    RemoteSession viewer(directory.url(), services, true);
    host.startDisplay = test::displayStarts;
    host.displayAvailability = [] { return RemoteAvailability::ready; };
    host.canRenewHosting = [] { return true; };
    viewer.reopenDirectory = [](const QString&) { return false; };

    host.connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Host"));
    ASSERT_TRUE(pumpUntil([&] { return host.phase() == Phase::online; }));
    host.allowHosting(true);
    ASSERT_TRUE(host.hosting());
    viewer.connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Viewer"));
    ASSERT_TRUE(pumpUntil([&] { return !viewer.devices().empty(); }));

    viewer.request(viewer.devices().front(), true);
    EXPECT_EQ(viewer.phase(), Phase::requesting);
    ASSERT_TRUE(pumpUntil([&] { return host.phase() == Phase::incoming; }));
    EXPECT_EQ(host.peerName(), "Viewer");
    host.approve(true);
    ASSERT_TRUE(pumpUntil([&] { return viewerPeer && viewerPeer->received == 1; })) << "the host's offer reached the viewer";
    EXPECT_EQ(hostPeer->offers, 1);
    EXPECT_EQ(viewer.phase(), Phase::establishing);

    hostPeer->connected();
    viewerPeer->video(QSize(1280, 800));
    EXPECT_EQ(host.phase(), Phase::live);
    EXPECT_EQ(viewer.phase(), Phase::live);
    EXPECT_TRUE(viewer.control());

    // The service renews the lease; signals then carry the new generation.
    ASSERT_EQ(relay.sessions().size(), 1);
    ASSERT_TRUE(relay.renew(relay.sessions().front()));
    ASSERT_TRUE(pumpUntil([&] { return hostPeer->renewals == 1 && viewerPeer->renewals == 1; }));
    hostPeer->send(std::nullopt, remote::Candidate{QStringLiteral("candidate:1 1 udp 1 127.0.0.1 9 typ host"),
                                                   QStringLiteral("0"), 0});
    ASSERT_TRUE(pumpUntil([&] { return viewerPeer->received == 2; })) << "a signal of generation 1 reached the viewer";
    EXPECT_EQ(host.phase(), Phase::live);
    EXPECT_EQ(viewer.phase(), Phase::live);

    viewer.end();
    EXPECT_EQ(viewer.phase(), Phase::online);
    ASSERT_TRUE(pumpUntil([&] { return host.phase() == Phase::online; }));
    EXPECT_FALSE(host.issue());
    EXPECT_EQ(closes, 2);
}
