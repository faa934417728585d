// Two peers in one process, signalled by hand, reaching each other only
// through a relay server the test starts on a loopback address of its own.
#include "platform/linux/GstWebRtc.h"
#include "remote/protocol/WebRtcPeer.h"
#include "remote/protocol/RemoteQuality.h"
#include "testsupport/media/ScreenFeed.h"
#include "platform/linux/X11ScreenSource.h"
#include "remote/protocol/tests/PeerReports.h"
#include "remote/protocol/tests/relay/RecordingWebRtc.h"
#include "remote/protocol/tests/relay/TurnRelay.h"
#include "testsupport/AdvancingPump.h"
#include "testsupport/Await.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/NeedsService.h"
#include "testsupport/media/Services.h"
#include "testsupport/media/TestPattern.h"

#include <QCoreApplication>
#include <QMap>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

#include <unistd.h>

using namespace molvik;
using namespace molvik::remote;
using namespace std::chrono_literals;

namespace {

// A forwarded signal in flight; kept until it finishes.
QCoro::Task<> track(QCoro::Task<bool> task, std::optional<bool>* out)
{
    const bool result = co_await std::move(task);
    *out = result;
}

QCoro::Task<> forward(WebRtcPeer* to, std::optional<Description> sdp, std::optional<Candidate> candidate, int* refused)
{
    const bool taken = co_await to->receive(std::move(sdp), std::move(candidate));
    if (!taken)
        ++*refused;
}

// The way to the relay for a case that loses each client's first datagrams,
// as a relay slow to answer or a lossy network does; the rest pass both ways.
class LossyFront {
public:
    LossyFront(const QString& relay, int lose) : m_relay(relay), m_lose(lose)
    {
        QObject::connect(&m_front, &QUdpSocket::readyRead, [this] { fromClients(); });
    }
    bool listen(const QString& host) { return m_front.bind(QHostAddress(host), 3478); }
    int lost() const { return m_lost; }

private:
    struct Client {
        std::unique_ptr<QUdpSocket> upstream;
        int sent = 0;
    };
    void fromClients()
    {
        while (m_front.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_front.receiveDatagram();
            const QHostAddress from = datagram.senderAddress();
            const quint16 port = quint16(datagram.senderPort());
            Client& client = m_clients[{from.toIPv4Address(), port}];
            if (!client.upstream) {
                client.upstream = std::make_unique<QUdpSocket>();
                client.upstream->bind(QHostAddress::LocalHost, 0);
                QUdpSocket* socket = client.upstream.get();
                QObject::connect(socket, &QUdpSocket::readyRead, [this, socket, from, port] {
                    while (socket->hasPendingDatagrams())
                        m_front.writeDatagram(socket->receiveDatagram().data(), from, port);
                });
            }
            if (client.sent++ < m_lose)
                ++m_lost;
            else
                client.upstream->writeDatagram(datagram.data(), m_relay, 3478);
        }
    }

    QUdpSocket m_front;
    QHostAddress m_relay;
    int m_lose = 0, m_lost = 0;
    std::map<std::pair<quint32, quint16>, Client> m_clients;
};

struct Side : test::PeerReports {
    std::unique_ptr<WebRtcPeer> peer;
    webrtc::PeerConnection* connection = nullptr;
    std::vector<QString> candidates;
    int refused = 0, answers = 0;
};

class PeerRelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (test::TurnRelay::program().isEmpty())
            MOLVIK_NEEDS_SERVICE("no relay server (coturn) here");
        ASSERT_TRUE(turn.start()) << "the relay server did not start";
        relayHost = turn.host();
        relayUrl = turn.url();
    }

    void TearDown() override
    {
        for (Side* side : {&host, &viewer}) {
            if (side->peer)
                side->peer->close();
        }
    }

    void make(Side& side, bool isHost, bool control = true, bool native = true)
    {
        PeerSetup setup;
        setup.host = isHost;
        setup.control = control;
        setup.native = native;
        setup.relays = {{{relayUrl},
                         QStringLiteral("molvik"), QStringLiteral("s3cret")}};
        WebRtcPeer::Made made =
            WebRtcPeer::create(library, clock, setup, {relayHost, {QStringLiteral("127.0.0.1")}});
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(made));
        side.peer = std::move(std::get<std::unique_ptr<WebRtcPeer>>(made));
        side.connection = library.connections.back();
        Side* other = &side == &host ? &viewer : &host;
        WebRtcPeer& peer = *side.peer;
        peer.send = [this, &side, other](std::optional<Description> d, std::optional<Candidate> c) {
            if (c)
                side.candidates.push_back(c->candidate);
            if (d && d->type == u"answer")
                ++side.answers;
            inFlight.push_back(forward(other->peer.get(), std::move(d), std::move(c), &other->refused));
        };
        side.listen(peer);
    }

    // Real work until done; the host's screen sends a picture every turn,
    // and virtual time moves slower than real time, so pictures arrive at
    // instants of their own while the watch never sees more time pass than
    // really did.
    template <typename Done> bool settle(Done done, int boundMs = test::kGiveUpMs)
    {
        const auto sink = host.peer->videoSink();
        return test::pumpUntilAdvancing(
            clock,
            [&] {
                // Stamped as capture stamps them, so the profile's frame
                // rate cap lets pictures through.
                frame.timestampNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count();
                if (sink)
                    sink(frame);
                return done();
            },
            boundMs);
    }

    static std::uint64_t count(const Side& side) { return side.connection->inboundPackets().value_or(0); }

    // One interval of the liveness watch in virtual time: while the link is
    // up only after packets came in on both sides, as they would meanwhile.
    bool tick(bool flowing)
    {
        if (flowing) {
            const std::uint64_t h = count(host), v = count(viewer);
            if (!settle([&] { return count(host) > h && count(viewer) > v; }))
                return false;
        }
        clock.advance(250ms);
        return true;
    }

    template <typename Done> bool ticksUntil(Done done, bool flowing = true)
    {
        for (int turn = 0; turn < 100 && !done(); ++turn) {
            if (!tick(flowing))
                return false;
        }
        return done();
    }

    void connect(bool control = true, bool native = true)
    {
        make(host, true, control, native);
        make(viewer, false, control, native);
        frame = {320, 240, QByteArray(320 * 240 * 3 / 2, '\x60'), 0};
        inFlight.push_back(offer());
        // Going live took up to half a minute on a machine loaded to twice
        // its cores; the bound only says when to give up.
        ASSERT_TRUE(settle([&] { return host.connects > 0 && !viewer.videos.empty(); }, 90000))
            << "host connected " << host.connects << ", viewer pictures " << viewer.videos.size()
            << library.report(turn);
    }

    QCoro::Task<> offer()
    {
        const bool offered = co_await host.peer->offer();
        EXPECT_TRUE(offered);
    }

    void cut(bool on)
    {
        for (Side* side : {&host, &viewer})
            ASSERT_TRUE(GstWebRtc::blockInbound(*side->connection, on));
    }

    test::TurnRelay turn;
    QString relayHost, relayUrl;
    test::ManualClock clock;
    test::RecordingWebRtc library{clock};
    Side host, viewer;
    webrtc::VideoFrame frame;
    std::vector<QCoro::Task<>> inFlight;
};

} // namespace

// The H.264 profile-level-ids of an offer's video line, in its order.
static std::vector<QString> offeredH264(const QString& sdp)
{
    std::vector<QString> payloads;
    QMap<QString, QString> profiles;
    static const QRegularExpression fmtp(QStringLiteral("^a=fmtp:(\\d+) .*profile-level-id=([0-9a-fA-F]{6})"));
    for (const QString& line : sdp.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(u"m=video ")) {
            const QStringList fields = line.split(u' ').mid(3);
            payloads.assign(fields.begin(), fields.end());
        }
        if (const auto m = fmtp.match(line); m.hasMatch())
            profiles.insert(m.captured(1), m.captured(2).toLower());
    }
    std::vector<QString> out;
    for (const QString& payload : payloads) {
        if (profiles.contains(payload))
            out.push_back(profiles.value(payload));
    }
    return out;
}

TEST_F(PeerRelayTest, TheOfferCarriesTheDesktopH264FormatsFirst)
{
    const std::vector<QString> stock{QStringLiteral("640c34"), QStringLiteral("42e034"), QStringLiteral("42e01f"),
                                     QStringLiteral("640c1f")};
    for (const bool savePower : {false, true}) {
        SCOPED_TRACE(savePower);
        PeerSetup setup;
        setup.host = true;
        setup.control = true;
        setup.native = true;
        setup.savePower = savePower;
        setup.relays = {{{relayUrl}, QStringLiteral("molvik"), QStringLiteral("s3cret")}};
        WebRtcPeer::Made made = WebRtcPeer::create(library, clock, setup, {relayHost, {QStringLiteral("127.0.0.1")}});
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(made));
        std::unique_ptr<WebRtcPeer> peer = std::move(std::get<std::unique_ptr<WebRtcPeer>>(made));
        std::optional<QString> offer;
        peer->send = [&](std::optional<Description> d, std::optional<Candidate>) {
            if (d && d->type == u"offer")
                offer = d->sdp;
        };
        std::optional<bool> offered;
        inFlight.push_back(track(peer->offer(), &offered));
        ASSERT_TRUE(test::pumpUntilAdvancing(clock, [&] { return offer.has_value(); }));
        EXPECT_EQ(offeredH264(*offer), stock) << offer->toStdString();
        peer->close();
    }
}

TEST_F(PeerRelayTest, ControllingSessionRunsOverRelaysAlone)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    // A relay start sends the lighter profile: two thirds of 320 × 240.
    EXPECT_EQ(viewer.videos.front(), QSize(212, 160));
    for (Side* side : {&host, &viewer}) {
        EXPECT_FALSE(side->candidates.empty());
        for (const QString& line : side->candidates)
            EXPECT_TRUE(line.contains(u" typ relay")) << line.toStdString();
        EXPECT_EQ(side->refused, 0);
    }

    // Input, app bar and microphone both ways over the negotiated channels.
    ASSERT_TRUE(settle([&] { return viewer.peer->motionReady() && host.peer->motionReady(); }));
    const QJsonObject key{{"type", "key"}, {"code", "KeyA"}, {"down", true}};
    const QJsonObject move{{"type", "move"}, {"x", 0.5}, {"y", 0.25}};
    const std::pair<QByteArray, bool> sound{QByteArray(640, 'v'), true};
    viewer.peer->sendEvent(key, false);
    EXPECT_TRUE(viewer.peer->sendAppMessage("apps?"));
    EXPECT_TRUE(host.peer->sendAppMessage(QByteArray(16402, 'i')));
    EXPECT_TRUE(viewer.peer->sendVoice("ctl", false));
    // A move goes without retransmission, its landing after it on the
    // ordered channel. Sound goes without retransmission too and is dropped
    // once late, as it may be on a busy machine: it is sent again until some
    // arrives.
    viewer.peer->sendEvent(move, true);
    ASSERT_TRUE(settle([&] {
        const bool moved = host.inputs.size() >= 2;
        const bool heard = std::count(host.voice.begin(), host.voice.end(), sound) > 0;
        if (!heard) {
            EXPECT_TRUE(viewer.peer->sendVoice(sound.first, sound.second));
        }
        return moved && heard && host.apps.size() == 1 && viewer.apps.size() == 1 &&
               std::count(host.voice.begin(), host.voice.end(), std::make_pair(QByteArray("ctl"), false)) == 1;
    })) << host.inputs.size() << " inputs, " << host.apps.size() << " and " << viewer.apps.size() << " app messages, "
        << host.voice.size() << " voice messages";
    EXPECT_EQ(host.inputs[0], QJsonDocument(key).toJson(QJsonDocument::Compact));
    for (std::size_t i = 1; i < host.inputs.size(); ++i)
        EXPECT_EQ(host.inputs[i], QJsonDocument(move).toJson(QJsonDocument::Compact)) << "the move or its landing";
    EXPECT_EQ(viewer.apps[0].size(), 16402);
    EXPECT_EQ(host.voice.size(), std::size_t(std::count(host.voice.begin(), host.voice.end(), sound) + 1));

    // Each side's own view of the stream: relayed, in H.264.
    for (Side* side : {&host, &viewer}) {
        std::optional<std::optional<RemoteQuality>> sampled;
        auto sampling = test::keepResult(side->peer->sampleQuality(), sampled);
        ASSERT_TRUE(settle([&] { return sampled.has_value(); }));
        ASSERT_TRUE(*sampled);
        EXPECT_EQ((*sampled)->route, RemoteQuality::Route::relay);
        EXPECT_EQ((*sampled)->codec, u"H.264");
    }

    // A renewal: the viewer waits, the host offers again, pictures go on.
    const std::vector<Relay> relays{{{QStringLiteral("turn:%1:3478").arg(relayHost)}, "molvik", "s3cret"}};
    std::optional<bool> viewerRenewed, hostRenewed;
    inFlight.push_back(track(viewer.peer->renew(relays), &viewerRenewed));
    ASSERT_TRUE(settle([&] { return viewerRenewed.has_value(); }));
    EXPECT_TRUE(*viewerRenewed);
    const int answers = viewer.answers;
    inFlight.push_back(track(host.peer->renew(relays), &hostRenewed));
    ASSERT_TRUE(settle([&] { return hostRenewed.has_value() && viewer.answers > answers; }));
    EXPECT_TRUE(*hostRenewed);
    clock.advance(1s);
    const Duration since = clock.continuousNow();
    const std::uint64_t received = count(viewer);
    EXPECT_TRUE(settle([&] { return count(viewer) > received + 50 && viewer.peer->frameExpires() > since + 6s; }));
    EXPECT_EQ(host.refused + viewer.refused, 0);

    // Closing twice is quiet; signals afterwards are ignored.
    viewer.peer->close();
    viewer.peer->close();
    std::optional<bool> late;
    inFlight.push_back(track(viewer.peer->receive(Description{QStringLiteral("offer"), QStringLiteral("v=0")}, {}), &late));
    EXPECT_EQ(late, true);
    EXPECT_EQ(viewer.failures + viewer.interruptions, 0);
}

// The relay hears neither side's first three requests, as many as libnice
// sends a request by default: gathering asks again until it has its relay
// candidate, and the link comes up.
TEST_F(PeerRelayTest, TheLinkComesUpThoughTheRelaysFirstRequestsAreLost)
{
    LossyFront front(turn.host(), 3);
    relayHost = test::TurnRelay::freshLoopback();
    relayUrl = QStringLiteral("turn:%1:3478?transport=udp").arg(relayHost);
    ASSERT_TRUE(front.listen(relayHost));
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(front.lost(), 6);
}

TEST_F(PeerRelayTest, ACutLinkRecoversWithinFiveSecondsAndIsInterruptedAfter)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(tick(true));
    EXPECT_TRUE(host.recoveries.empty());

    // Two seconds without a packet either way: both notice after 1.5 s; the
    // host's barrier comes back once a fresh picture has arrived.
    ASSERT_NO_FATAL_FAILURE(cut(true));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(tick(false));
    EXPECT_EQ(host.recoveries, std::vector<bool>{true});
    EXPECT_EQ(viewer.recoveries, std::vector<bool>{true});
    ASSERT_NO_FATAL_FAILURE(cut(false));
    ASSERT_TRUE(ticksUntil([&] { return !host.peer->recovering() && !viewer.peer->recovering(); }))
        << "host " << testing::PrintToString(host.recoveries) << " " << host.interruptions << ", viewer "
        << testing::PrintToString(viewer.recoveries) << " " << viewer.interruptions;
    EXPECT_EQ(host.recoveries.back(), false);
    EXPECT_EQ(viewer.recoveries.back(), false);
    EXPECT_EQ(host.interruptions + viewer.interruptions + host.failures + viewer.failures, 0);
    const QJsonObject key{{"type", "key"}, {"code", "KeyB"}, {"down", true}};
    viewer.peer->sendEvent(key, false);
    EXPECT_TRUE(settle([&] {
        return !host.inputs.empty() && host.inputs.back() == QJsonDocument(key).toJson(QJsonDocument::Compact);
    }));

    // Cut for good: 5 s after the silence is noticed both sides give up.
    ASSERT_NO_FATAL_FAILURE(cut(true));
    for (int i = 0; i < 28; ++i)
        ASSERT_TRUE(tick(false));
    EXPECT_EQ(host.interruptions, 1);
    EXPECT_EQ(viewer.interruptions, 1);
}

TEST_F(PeerRelayTest, AWatchOnlySessionShowsThePictureAndRecoversWithoutInput)
{
    ASSERT_NO_FATAL_FAILURE(connect(false));
    EXPECT_EQ(viewer.videos.front(), QSize(212, 160));
    EXPECT_FALSE(viewer.peer->sendAppMessage("x"));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(tick(true));
    ASSERT_NO_FATAL_FAILURE(cut(true));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(tick(false));
    ASSERT_NO_FATAL_FAILURE(cut(false));
    ASSERT_TRUE(ticksUntil([&] { return !host.peer->recovering() && !viewer.peer->recovering(); }));
    EXPECT_EQ(host.recoveries, (std::vector<bool>{true, false}));
    EXPECT_EQ(viewer.recoveries, (std::vector<bool>{true, false}));
    EXPECT_TRUE(host.inputs.empty());
}

TEST_F(PeerRelayTest, AGuestSessionCarriesInputAsJsonOnly)
{
    ASSERT_NO_FATAL_FAILURE(connect(true, false));
    for (const QString& line : host.candidates)
        EXPECT_TRUE(line.contains(u" typ relay")) << line.toStdString();
    EXPECT_FALSE(viewer.peer->motionReady());
    const QJsonObject move{{"type", "move"}, {"x", 0.5}, {"y", 0.5}};
    viewer.peer->sendEvent(move, true);
    ASSERT_TRUE(settle([&] { return !host.inputs.empty(); }));
    EXPECT_EQ(QJsonDocument::fromJson(host.inputs[0]).object(), move);
    EXPECT_FALSE(host.peer->sendAppMessage("x"));
    EXPECT_FALSE(viewer.peer->sendVoice("x", false));
}

namespace {

// The host's real screen: a private X server showing the known pattern,
// read by the screen feed in place of the test's own pictures.
class ScreenTrackTest : public PeerRelayTest {
protected:
    void SetUp() override
    {
        PeerRelayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        x = std::make_unique<test::XvfbServer>(kScreen);
        qputenv("DISPLAY", x->display().toLocal8Bit());
        pattern = std::make_unique<test::TestPatternWindow>(x->display(), QStringLiteral("known"));
        ASSERT_NO_FATAL_FAILURE(connect());
        if (HasFatalFailure())
            return;
        frame = {}; // from now on the screen alone
        ASSERT_TRUE(viewer.peer->probe());
        viewer.peer->probe()->attach([this](const webrtc::VideoFrame&) { ++rendered; });
    }

    void TearDown() override
    {
        feed.reset();
        PeerRelayTest::TearDown();
    }

    void startFeed() { feed = std::make_unique<ScreenFeed>(screen, QRect(QPoint(), kScreen), host.peer->videoSink()); }

    // A relay start sends the lighter profile: two thirds of each side.
    static constexpr QSize kScreen{1280, 800};
    static constexpr QSize kSent{852, 532};
    std::unique_ptr<test::XvfbServer> x;
    std::unique_ptr<test::TestPatternWindow> pattern;
    X11ScreenSource screen;
    std::unique_ptr<ScreenFeed> feed;
    std::atomic<int> rendered{0};
};

} // namespace

TEST_F(ScreenTrackTest, TheScreenArrivesDecodedAtTheSentSizeInItsColours)
{
    startFeed();
    ASSERT_TRUE(settle([&] { return !viewer.videos.empty() && viewer.videos.back() == kSent; }))
        << testing::PrintToString(viewer.videos) << ", feed " << feed->pictures() << " "
        << feed->failure().value_or(QString()).toStdString();
    // Keyframes heal the first pictures' blur: a later one is compared.
    const int after = rendered + 10;
    ASSERT_TRUE(settle([&] { return rendered > after; }));
    const auto latest = viewer.peer->latestFrame();
    ASSERT_TRUE(latest);
    ASSERT_EQ(QSize(latest->width, latest->height), kSent);
    for (int stripe = 0; stripe < 8; ++stripe) {
        const int px = (2 * stripe + 1) * kSent.width() / 16, py = kSent.height() * 3 / 8;
        const QColor expected =
            test::knownPixel((2 * stripe + 1) * kScreen.width() / 16, kScreen.height() * 3 / 8, kScreen.width(),
                             kScreen.height());
        const QColor seen = test::decodedColour(latest->i420, latest->width, latest->height, px, py);
        EXPECT_NEAR(seen.red(), expected.red(), 32) << "stripe " << stripe;
        EXPECT_NEAR(seen.green(), expected.green(), 32) << "stripe " << stripe;
        EXPECT_NEAR(seen.blue(), expected.blue(), 32) << "stripe " << stripe;
    }
    EXPECT_EQ(viewer.failures + host.failures, 0);
}

TEST_F(ScreenTrackTest, PicturesStopWithTheScreenFeedAndComeBackWithIt)
{
    startFeed();
    ASSERT_TRUE(settle([&] { return !viewer.videos.empty() && viewer.videos.back() == kSent; }));
    const std::size_t announced = viewer.videos.size();

    feed.reset();
    // What was on its way lands; then nothing more comes.
    test::pumpUntil([] { return false; }, 500);
    const int before = rendered;
    test::pumpUntil([] { return false; }, 1500);
    EXPECT_EQ(rendered, before);

    // A new feed: pictures again, of the same size, so no new announcement.
    startFeed();
    ASSERT_TRUE(settle([&] { return rendered > before + 5; }));
    EXPECT_EQ(viewer.videos.size(), announced);
    EXPECT_EQ(viewer.peer->latestFrame()->width, kSent.width());
}
