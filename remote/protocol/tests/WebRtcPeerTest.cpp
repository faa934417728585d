/*
 * Runs WebRtcPeer against a fake WebRTC library and a hand-driven clock, so signalling, data
 * channels, recovery and quality sampling can be checked to the millisecond without a network.
 * Many tests build a host Side and a viewer Side through make(); pair() then negotiates them,
 * joins their channels by carriers that take 1 ms, and starts steady traffic and pictures. What a
 * peer reports lands in its Side, and the tests compare those records after advancing the clock.
 * The shared cut flag silences the link: packet counts and pictures stop, reliable messages wait
 * in held and the rest are lost, until restore(). Time moves when a test advances the clock, so
 * the order of cut, advance and restore decides what a recovery sees.
 */
#include "remote/protocol/WebRtcPeer.h"

#include "remote/protocol/tests/PeerReports.h"
#include "remote/protocol/tests/VideoReports.h"
#include "testsupport/Await.h"
#include "testsupport/FakeWebRtc.h"
#include "testsupport/ManualClock.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::remote;
using namespace std::chrono_literals;
using test::FakeDataChannel;
using test::FakePeerConnection;
using webrtc::ChannelState;
using webrtc::ConnectionState;
using molvik::remote::RemoteQuality;

namespace {

// make() hands this to WebRtcPeer::create as the one relay host to accept, so relay lists in these
// tests must name it or creation is refused.
const QString kRelayHost = QStringLiteral("relay.test");

// User and credential are both filled in because creation refuses a relay that lacks either; the
// cases that need one missing build their Relay by hand.
Relay relay(const char* url)
{
    return {{QLatin1String(url)}, QStringLiteral("user"), QStringLiteral("secret")};
}

// The smallest list that creation and renewal accept, used wherever the relays themselves are not
// under test.
std::vector<Relay> relays()
{
    return {relay("turn:relay.test:3478?transport=udp")};
}

// Text that does not parse gives an empty object, so a malformed packet shows up as a failed
// comparison and not as a crash.
QJsonObject json(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// A candidate line of exactly the given length.
QString candidateLine(int length, const char* type = "relay")
{
    // With the type "relay" this base is 46 characters long. A requested length at or below the
    // base returns it unpadded, so the exact length holds from 46 upwards for relay lines.
    QString line = QStringLiteral("candidate:1 1 UDP 1 203.0.113.5 3478 typ %1").arg(QLatin1String(type));
    // The padding starts with a space so that the type stays a word of its own: "relayed" would be
    // refused as a type. For length 60 that is 46 characters, the space and 13 letters.
    if (length > line.size())
        line += u' ' + QString(length - line.size() - 1, u'x');
    return line;
}

// Carries a size and no pixels. The tests here depend on the size of a picture and on the clock
// reading when it arrives.
webrtc::VideoFrame picture(int width, int height)
{
    return {width, height, {}, 0};
}

// One side of a session: a peer on a fake connection, and what it told its
// owner.
struct Side : test::PeerReports {
    // Owned by the side, while the callbacks set in make() refer back to the side. A Side
    // therefore has to stay at its address for as long as its peer can call out.
    std::unique_ptr<WebRtcPeer> peer;
    // Not owned. The connection goes away when the peer closes or is destroyed, so a test that
    // carries on after that sets this to null, and channel() then finds nothing.
    FakePeerConnection* connection = nullptr;
    // One entry for each send call, holding either a description or a candidate. Taking
    // back().first as the newest description works while no candidate has been sent after it,
    // which is the case in pair().
    std::vector<std::pair<std::optional<Description>, std::optional<Candidate>>> sent;

    // Finds a channel by label on whichever side made it. A null result is normal: the carriers
    // use it to drop messages for a side that is gone.
    std::shared_ptr<FakeDataChannel> channel(const QString& label) const
    {
        if (!connection)
            return nullptr;
        if (auto made = connection->channel(label))
            return made;
        // The host creates "input" itself, so it is found among the connection's own channels
        // above. The viewer receives it from the other end, and there it is known only through
        // adopted.
        return adopted && label == u"input" ? adopted : nullptr;
    }
    // The "input" channel as the viewer got it from FakePeerConnection::open. Tests that open the
    // channel by hand must store it here, or channel("input") stays null for the viewer.
    std::shared_ptr<FakeDataChannel> adopted;
};

// Holds one library, one clock and a ready host and viewer. Tests that need a fresh peer for each
// case declare a local Side and pass it to make().
class WebRtcPeerTest : public ::testing::Test {
protected:
    // A peer as the session makes it; with `transport` the two optional
    // transport callbacks are set as well.
    std::optional<PeerFailure> make(Side& side, PeerSetup setup, bool transport = true)
    {
        // Creation answers with either a failure or a peer. No callback is set yet at this point,
        // so a refused setup can be learnt only from this result.
        WebRtcPeer::Made made = WebRtcPeer::create(library, clock, setup, {kRelayHost, {}});
        if (auto* failed = std::get_if<PeerFailure>(&made))
            return *failed;
        side.peer = std::move(std::get<std::unique_ptr<WebRtcPeer>>(made));
        // The newest connection belongs to the peer just created, so this has to be read before
        // another peer is made.
        side.connection = library.connections.back();
        side.peer->send = [&side](auto d, auto c) { side.sent.emplace_back(d, c); };
        side.listen(*side.peer, transport);
        return std::nullopt;
    }

    // A setup with relays and no LAN, which gives a relay-only peer. Tests change the returned
    // copy, for example lan or savePower, before handing it to make().
    static PeerSetup setup(bool host, bool control = true, bool native = true)
    {
        PeerSetup s;
        s.host = host;
        s.control = control;
        s.native = native;
        s.relays = relays();
        return s;
    }

    // Drives the coroutine to its end. True means that the signal was not refused; it may still
    // have been queued, ignored as outside the local route, or ignored because the peer is closed.
    bool receive(Side& side, std::optional<Description> d, std::optional<Candidate> c = std::nullopt)
    {
        return test::finish(side.peer->receive(std::move(d), std::move(c)));
    }

    // Host and viewer negotiated and connected; each message reaches the
    // other side 1 ms later while the link is up. A cut holds back what the
    // reliable channels carry and loses the rest.
    void pair(bool control = true)
    {
        // The order matters: only a host can offer, the viewer's answer exists only once it has
        // received that offer, and each step reads the newest entry in sent.
        ASSERT_FALSE(make(host, setup(true, control)));
        ASSERT_FALSE(make(viewer, setup(false, control)));
        ASSERT_TRUE(test::finish(host.peer->offer()));
        ASSERT_TRUE(receive(viewer, host.sent.back().first));
        ASSERT_TRUE(receive(host, viewer.sent.back().first));
        for (Side* side : {&host, &viewer}) {
            // The counter must hold a value before the traffic timer below increments it through
            // the dereference.
            side->connection->packets = 0;
            for (const auto& made : side->connection->channels)
                made->become(ChannelState::Open);
        }
        // Joins the channels by label. The viewer has no "input" at this point, so only the host's
        // direction of it is wired here; the way back is set when the channel is opened below.
        for (const auto& made : host.connection->channels) {
            const QString label = made->name;
            // The ordered flag doubles as "reliable": the ordered channels have no retransmission
            // limit, and the unordered ones allow no retransmission. The receiver is looked up on
            // arrival, which lets the host's "input" find a channel the viewer adopts later.
            made->carry = carrier(made->options.ordered, [this, label] { return viewer.channel(label); });
            if (auto other = viewer.channel(label))
                other->carry = carrier(made->options.ordered, [this, label] { return host.channel(label); });
        }
        // The states change after the carriers are in place, so a message sent in answer to the
        // connection coming up has a way to travel.
        host.connection->become(ConnectionState::Connected);
        viewer.connection->become(ConnectionState::Connected);
        // The carrier goes in through open() and is not set on the returned channel, because that
        // would come too late for anything the peer sends while it takes the channel over, such as
        // its motion request.
        viewer.adopted = viewer.connection->open(QStringLiteral("input"), true, [this](FakeDataChannel& c) {
            c.carry = carrier(true, [this] { return host.channel(QStringLiteral("input")); });
        });
        // Traffic both ways, and pictures every 33 ms, while the link is up.
        traffic = clock.every(20ms, [this] {
            // Packet counts that stand still are what the peers see as silence, so stopping them
            // here is what lets a cut be noticed.
            if (cut)
                return;
            ++*host.connection->packets;
            ++*viewer.connection->packets;
        });
        // The test of cut comes before the use of viewer.connection. A test may clear that pointer
        // while the link stays cut, and the short circuit then keeps the tick away from it.
        pictures = clock.every(33ms, [this] {
            if (!cut && viewer.connection->onVideoFrame)
                viewer.connection->onVideoFrame(picture(1920, 1080));
        });
        // Long enough for traffic ticks at 20 and 40 ms, a picture at 33 ms and the 1 ms hops, so
        // a test starts with a picture shown and the motion path agreed.
        clock.advance(40ms);
    }

    // Builds the sending half of one direction. The cut is judged when a message is sent, not when
    // it arrives, so a message already under way still lands after the link goes down.
    std::function<void(const QByteArray&, bool)> carrier(bool reliable,
                                                         std::function<std::shared_ptr<FakeDataChannel>()> to)
    {
        return [this, reliable, to](const QByteArray& bytes, bool binary) {
            std::function<void()> arrive = [this, to, bytes, binary] {
                if (auto channel = to())
                    channel->deliver(bytes, binary);
            };
            // The timer is kept in inFlight because a ClockTimer has to stay alive to fire. During
            // a cut a reliable message waits in held, while one on an unordered channel is simply
            // dropped.
            if (!cut)
                inFlight.push_back(clock.schedule(1ms, std::move(arrive)));
            else if (reliable)
                held.push_back(std::move(arrive));
        };
    }

    // Clears the flag first, so that whatever is sent from here on travels normally behind the
    // held messages.
    void restore()
    {
        cut = false;
        // Taking the list out leaves held empty for a second cut in the same test. The messages
        // are rescheduled in the order they were sent, 1 ms from now.
        for (auto& arrive : std::exchange(held, {}))
            inFlight.push_back(clock.schedule(1ms, std::move(arrive)));
    }

    // The clock and the library are handed to the peers, and members are destroyed in reverse
    // order. Declared ahead of the sides and the timers, both outlive them.
    test::ManualClock clock;
    test::FakeWebRtc library;
    Side host, viewer;
    bool cut = false;
    std::vector<std::function<void()>> held;
    // Keeps the arrival timers alive. Fired ones are not taken out, so the list grows until the
    // fixture goes.
    std::vector<std::unique_ptr<ClockTimer>> inFlight;
    // Separate timers so that a test can stop one stream alone: without pictures the packet counts
    // still rise, and the link counts as alive with no fresh video.
    std::unique_ptr<ClockTimer> traffic, pictures;
};

// ---- Creation

TEST_F(WebRtcPeerTest, RelayListsNameOnlyTheRelayHost)
{
    // Each refused row is one step from an accepted one. "relayXtest" catches a dot used as a
    // wildcard, the trailing line breaks catch an end anchor that matches before a final newline,
    // and the row with port 1 shows that one bad relay refuses the whole list.
    const struct {
        std::vector<Relay> list;
        bool accepted;
    } cases[] = {
        {{relay("turn:relay.test:3478")}, true},
        {{relay("turns:relay.test:5349?transport=tcp"), relay("turn:relay.test:80?transport=udp")}, true},
        {{relay("turns:relay.test:443")}, true},
        {{relay("turn:other.test:3478")}, false},
        {{relay("turn:relay.test:3479")}, false},
        {{relay("turn:relay.test:3478?transport=tls")}, false},
        {{relay("turn:relay.test:3478?transport=udp&x=1")}, false},
        {{relay("turn:relay.test:3478\n")}, false},
        {{relay("turn:relay.test:3478?transport=udp\n")}, false},
        {{relay("\nturn:relay.test:3478")}, false},
        {{relay("TURN:relay.test:3478")}, false},
        {{relay("turn:relayXtest:3478")}, false},
        {{relay("turn:relay.test.evil:3478")}, false},
        {{relay("stun:relay.test:3478")}, false},
        {{relay("turn:relay.test:3478"), relay("turn:relay.test:1")}, false},
        {{Relay{{QStringLiteral("turn:relay.test:3478")}, {}, QStringLiteral("secret")}}, false},
        {{Relay{{QStringLiteral("turn:relay.test:3478")}, QStringLiteral("user"), {}}}, false},
        {{Relay{{}, QStringLiteral("user"), QStringLiteral("secret")}}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        PeerSetup s = setup(true);
        s.relays = c.list;
        Side side;
        const auto failed = make(side, s);
        // failed is empty when the peer was created. urls.value(0) gives an empty string for the
        // relay without URLs, so the message can be built for that row too.
        EXPECT_EQ(!failed, c.accepted) << (c.list.empty() ? QString() : c.list.back().urls.value(0)).toStdString();
        if (failed) {
            EXPECT_EQ(*failed, PeerFailure::unavailable);
        }
    }
    Side side;
    PeerSetup s = setup(false);
    // Two relays must become two servers in the same order, each with its own URL and credential;
    // the checks read the second one, which a peer keeping only the first would miss.
    s.relays = {relay("turn:relay.test:3478"), relay("turns:relay.test:443?transport=tcp")};
    ASSERT_FALSE(make(side, s));
    ASSERT_EQ(side.connection->configuration.servers.size(), 2u);
    EXPECT_EQ(side.connection->configuration.servers[1].urls, QStringList{"turns:relay.test:443?transport=tcp"});
    EXPECT_EQ(side.connection->configuration.servers[1].credential, u"secret");
}

// The peers the application makes gather on loopback when the run names a
// relay on a loopback address (the agent leaves loopback out, and a request
// from another interface never reaches such a relay); otherwise on every
// interface.
TEST_F(WebRtcPeerTest, ThePeersOfARunWhoseRelayIsOnLoopbackGatherOnLoopback)
{
    const struct {
        const char* relayHost;
        QStringList gathered;
    } cases[] = {
        {"127.18.4.9", {"127.0.0.1"}},
        {"relay.test", {}},
        {"203.0.113.5", {}},
        {"localhost", {}},
    };
    for (const auto& c : cases) {
        // The variable is in place before the factory is made and before it is called, so the
        // result does not depend on which of the two reads it.
        qputenv("MOLVIK_RELAY_HOST", c.relayHost);
        // This make is the application's own factory and hides the fixture's helper of that name.
        // The peers it returns have no Side, so the settings are read from the library's newest
        // connection.
        const PeerFactory make = remote::webRtcPeers(library, clock);
        PeerSetup s = setup(true);
        s.relays = {Relay{{QStringLiteral("turn:%1:3478").arg(QLatin1String(c.relayHost))}, QStringLiteral("user"),
                          QStringLiteral("secret")}};
        const PeerResult made = make(s);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RemotePeer>>(made)) << c.relayHost;
        EXPECT_EQ(library.connections.back()->configuration.localAddresses, c.gathered) << c.relayHost;
    }
    // The environment belongs to the whole process, so the name must not stay behind for later
    // tests.
    qunsetenv("MOLVIK_RELAY_HOST");
}

TEST_F(WebRtcPeerTest, RolesChooseRouteChannelsAndCodecs)
{
    const remote::RemoteLAN lan{{{0x0a090000, 0xffffff00}}, false};
    // A LAN that is present but names no interface. It opens the connection to all candidates, as
    // the table shows, yet the encoder still starts with the relay limits; the last test checks
    // that half.
    const remote::RemoteLAN emptyLan{{}, false};
    // The native flag decides as much as the LAN does: the browser guest is given a route and
    // still stays on the relay. Control decides whether the four extra channels exist.
    const struct {
        const char* what;
        bool host, control, native;
        std::optional<remote::RemoteLAN> lan;
        webrtc::IceTransportPolicy policy;
        bool localRoute;
        QStringList channels;
    } cases[] = {
        {"native host without a route", true, true, true, std::nullopt, webrtc::IceTransportPolicy::Relay, false,
         {"input", "molvik-mic-control-v1", "molvik-mic-audio-v1", "molvik-apps-v1", "molvik-motion-v1"}},
        {"native viewer on the LAN", false, true, true, lan, webrtc::IceTransportPolicy::All, true,
         {"molvik-mic-control-v1", "molvik-mic-audio-v1", "molvik-apps-v1", "molvik-motion-v1"}},
        {"empty interface list", false, true, true, emptyLan, webrtc::IceTransportPolicy::All, true,
         {"molvik-mic-control-v1", "molvik-mic-audio-v1", "molvik-apps-v1", "molvik-motion-v1"}},
        {"browser guest with a route", true, true, false, lan, webrtc::IceTransportPolicy::Relay, false, {"input"}},
        {"watch-only host", true, false, true, std::nullopt, webrtc::IceTransportPolicy::Relay, false, {"input"}},
    };
    for (const auto& c : cases) {
        PeerSetup s = setup(c.host, c.control, c.native);
        s.lan = c.lan;
        Side side;
        ASSERT_FALSE(make(side, s)) << c.what;
        const auto& configuration = side.connection->configuration;
        EXPECT_EQ(configuration.policy, c.policy) << c.what;
        EXPECT_EQ(configuration.disableTcp, c.localRoute) << c.what;
        EXPECT_EQ(configuration.disableLinkLocal, c.localRoute) << c.what;
        QStringList labels;
        for (const auto& channel : side.connection->channels)
            labels << channel->name;
        // Compares the whole list, so an extra channel or a changed creation order fails as well.
        // "input" is missing from the viewer rows because the viewer waits for the host to open
        // it.
        EXPECT_EQ(labels, c.channels) << c.what;
        EXPECT_EQ(side.peer->hasVideoSink(), c.host) << c.what;
    }

    // The negotiated channels' settings, and the sizes checked on the
    // library's thread.
    Side side;
    ASSERT_FALSE(make(side, setup(true)));
    // These channels are negotiated in advance: both ends create them under the same id and
    // nothing is announced on the wire. The ids and delivery settings therefore have to match on
    // both sides. Zero retransmissions means that a lost packet is gone.
    const struct {
        const char* label;
        int id;
        bool ordered;
        std::optional<int> retransmits;
        std::size_t limit;
    } channels[] = {
        {"molvik-mic-control-v1", 12, true, std::nullopt, 680},
        {"molvik-mic-audio-v1", 14, false, 0, 680},
        {"molvik-apps-v1", 16, true, std::nullopt, 16402},
        {"molvik-motion-v1", 18, false, 0, 680},
    };
    for (const auto& c : channels) {
        const auto channel = side.connection->channel(QLatin1String(c.label));
        ASSERT_TRUE(channel) << c.label;
        EXPECT_EQ(channel->options.negotiatedId, c.id) << c.label;
        EXPECT_EQ(channel->options.ordered, c.ordered) << c.label;
        EXPECT_EQ(channel->options.maxRetransmits, c.retransmits) << c.label;
        EXPECT_EQ(channel->maxMessage, c.limit) << c.label;
    }
    // "input" has no agreed id, so it is announced to the other end when it opens. That is why the
    // viewer adopts it and does not create it.
    const auto input = side.connection->channel(QStringLiteral("input"));
    EXPECT_FALSE(input->options.negotiatedId);
    EXPECT_TRUE(input->options.ordered);
}

TEST_F(WebRtcPeerTest, ASavingHostLeadsWithTheDesktopH264Formats)
{
    library.sendCodecs = {{QStringLiteral("VP8"), {}}, webrtc::VideoCodec::h264(QStringLiteral("42e01f"))};
    const auto h264 = [](const char* id) { return webrtc::VideoCodec::h264(QLatin1String(id)); };
    // Every peer offers the desktop formats beside the stock ones.
    const std::vector<webrtc::VideoCodec> offered{library.sendCodecs[0], h264("640c34"), h264("42e034"), h264("42e01f")};
    PeerSetup s = setup(true);
    s.savePower = true;
    Side saving, guest, plain;
    ASSERT_FALSE(make(saving, s));
    ASSERT_EQ(saving.connection->preferences.size(), 1u);
    // Saving power moves VP8 from the front to the back; the three H.264 formats keep the order
    // they have in offered.
    EXPECT_EQ(saving.connection->preferences[0],
              (std::vector<webrtc::VideoCodec>{h264("640c34"), h264("42e034"), h264("42e01f"), offered[0]}));
    EXPECT_TRUE(saving.peer->savingPower());
    // The setup still asks for power saving here, so the guest's unchanged order shows that a peer
    // that is not native overrides the request.
    s.native = false; // a guest never saves power nor gets reordered
    ASSERT_FALSE(make(guest, s));
    EXPECT_EQ(guest.connection->preferences, std::vector<std::vector<webrtc::VideoCodec>>{offered});
    EXPECT_FALSE(guest.peer->savingPower());
    ASSERT_FALSE(make(plain, setup(true))); // no AV1 here: the stock order stays
    EXPECT_EQ(plain.connection->preferences, std::vector<std::vector<webrtc::VideoCodec>>{offered});
}

TEST_F(WebRtcPeerTest, CreationFailsWhenTheLibraryHoldsSomethingBack)
{
    // In both cases a connection exists but refuses one part, a track or a channel. A peer with a
    // part missing must not be handed out.
    const std::function<void(FakePeerConnection&)> refusals[] = {
        [](FakePeerConnection& c) { c.refuseTrack = true; },
        [](FakePeerConnection& c) { c.refuseChannels = true; },
    };
    for (const auto& refuse : refusals) {
        library.prepare = refuse;
        Side side;
        // An empty optional never equals a value, so this also fails if the peer was created after
        // all.
        EXPECT_EQ(make(side, setup(true)), PeerFailure::unavailable);
    }
    // The hook is removed so that the last case fails through the unavailable library alone.
    library.prepare = nullptr;
    library.unavailable = true;
    Side side;
    EXPECT_EQ(make(side, setup(false)), PeerFailure::unavailable);
}

// ---- Signalling

TEST_F(WebRtcPeerTest, TheOfferGoesOutBeforeTheCandidatesGatheredForIt)
{
    // Candidates may be gathered before the offer is made. Sent at once they would reach the
    // viewer ahead of the description they belong to, so the peer holds them until offer() has
    // sent its own message.
    ASSERT_FALSE(make(host, setup(true)));
    host.connection->generate({QStringLiteral("candidate:1 1 UDP 1 203.0.113.5 3478 typ relay"), {}, 0});
    host.connection->generate({QStringLiteral("candidate:2 1 UDP 1 203.0.113.5 3479 typ relay"), "video0", 0});
    EXPECT_TRUE(host.sent.empty());
    ASSERT_TRUE(test::finish(host.peer->offer()));
    // The offer and then the two held candidates, in the order they were gathered.
    ASSERT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(host.sent[0].first->type, u"offer");
    EXPECT_EQ(host.sent[0].first->sdp, host.connection->offerSdp);
    EXPECT_FALSE(host.sent[0].second);
    EXPECT_EQ(host.sent[1].second->sdpMid, u"0"); // none from the library
    EXPECT_EQ(host.sent[2].second->sdpMid, u"video0");
    EXPECT_TRUE(host.sent[2].second->candidate.contains(u"3479"));
    // Once the offer is out, a new candidate goes straight through without another call.
    host.connection->generate({QStringLiteral("candidate:3 1 UDP 1 203.0.113.5 3480 typ relay"), "video0", 0});
    EXPECT_EQ(host.sent.size(), 4u);

    ASSERT_FALSE(make(viewer, setup(false)));
    EXPECT_FALSE(test::finish(viewer.peer->offer()));
    EXPECT_EQ(viewer.peer->lastFailure(), PeerFailure::invalid);
    // The second close must do nothing. An offer after closing is an error, unlike a received
    // signal, which a closed peer ignores and reports as accepted.
    host.peer->close();
    host.peer->close();
    EXPECT_FALSE(test::finish(host.peer->offer()));
    EXPECT_EQ(host.peer->lastFailure(), PeerFailure::invalid);
}

TEST_F(WebRtcPeerTest, ReceivedSignalsAreBoundedBeforeUse)
{
    // The header is 37 bytes long, and sdpOf pads it with single-byte letters up to the requested
    // size.
    const QString header = QStringLiteral("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n");
    const auto sdpOf = [&](int bytes) { return header + QString(bytes - header.size(), u'a'); };
    const Description offer{QStringLiteral("offer"), header};
    const Candidate relayed{candidateLine(60), QStringLiteral("video0"), 0};
    // The limits count UTF-8 bytes. The row with two-byte letters has 37 header bytes and 32750
    // letters, 65537 bytes in only 32787 characters, and would pass if characters were counted.
    // The candidate rows run before an offer, so an accepted one is checked and queued.
    const struct {
        const char* what;
        std::optional<Description> description;
        std::optional<Candidate> candidate;
        bool accepted;
    } cases[] = {
        {"both at once", offer, relayed, false},
        {"neither", std::nullopt, std::nullopt, false},
        {"an answer to a viewer", Description{QStringLiteral("answer"), header}, std::nullopt, false},
        {"SDP of 65535 bytes", Description{QStringLiteral("offer"), sdpOf(65535)}, std::nullopt, true},
        {"SDP of 65536 bytes", Description{QStringLiteral("offer"), sdpOf(65536)}, std::nullopt, false},
        {"SDP of 65535 bytes in two-byte letters",
         Description{QStringLiteral("offer"), header + QString((65537 - header.size()) / 2, QChar(0xe9))},
         std::nullopt, false},
        {"line of 2047 bytes", std::nullopt, Candidate{candidateLine(2047), "video0", 0}, true},
        {"line of 2048 bytes", std::nullopt, Candidate{candidateLine(2048), "video0", 0}, false},
        {"index -1", std::nullopt, Candidate{candidateLine(60), "video0", -1}, false},
        {"relay with attributes after", std::nullopt,
         Candidate{QStringLiteral("candidate:1 1 UDP 1 203.0.113.5 3478 typ relay raddr 0.0.0.0 rport 0"), "0", 0},
         true},
        {"host candidate", std::nullopt, Candidate{candidateLine(60, "host"), "video0", 0}, false},
        {"server reflexive", std::nullopt, Candidate{candidateLine(60, "srflx"), "video0", 0}, false},
        {"relay as a prefix", std::nullopt,
         Candidate{QStringLiteral("candidate:1 1 UDP 1 203.0.113.5 3478 typ relayed"), "0", 0}, false},
    };
    for (const auto& c : cases) {
        // A fresh viewer for each row: an accepted offer changes what the next one may do.
        Side side;
        ASSERT_FALSE(make(side, setup(false)));
        EXPECT_EQ(receive(side, c.description, c.candidate), c.accepted) << c.what;
        EXPECT_EQ(side.peer->lastFailure(), c.accepted ? std::nullopt : std::optional(PeerFailure::invalid))
            << c.what;
    }

    // A second offer without a renewal between.
    Side side;
    // One negotiated round allows one offer. Another is taken only after renew(), as the renewal
    // test shows.
    ASSERT_FALSE(make(side, setup(false)));
    ASSERT_TRUE(receive(side, offer));
    EXPECT_EQ(side.sent.back().first->type, u"answer");
    EXPECT_FALSE(receive(side, offer));
    // After closing, signals are ignored without an error.
    side.peer->close();
    EXPECT_TRUE(receive(side, offer));
}

TEST_F(WebRtcPeerTest, EarlyCandidatesWaitUpToSixtyFourAndGoInOrder)
{
    ASSERT_FALSE(make(viewer, setup(false)));
    // The lengths run from 60 to 123, so each line can be told from the others by its size when
    // the order is checked below.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(receive(viewer, std::nullopt, Candidate{candidateLine(60 + i), "video0", 0})) << i;
    EXPECT_TRUE(viewer.connection->addedCandidates.empty());
    // The 65th is refused, and the 64 already waiting are kept.
    EXPECT_FALSE(receive(viewer, std::nullopt, Candidate{candidateLine(200), "video0", 0}));
    EXPECT_EQ(viewer.peer->lastFailure(), PeerFailure::invalid);
    // The remote description is what the candidates were waiting for: setting it hands them to the
    // library.
    ASSERT_TRUE(receive(viewer, Description{QStringLiteral("offer"), viewer.connection->offerSdp}));
    ASSERT_EQ(viewer.connection->addedCandidates.size(), 64u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(viewer.connection->addedCandidates[i].line.size(), 60 + i);
    // The same line that was refused above is accepted now, because it goes directly to the
    // library and no longer needs a place in the queue.
    ASSERT_TRUE(receive(viewer, std::nullopt, Candidate{candidateLine(200), "video0", 0}));
    EXPECT_EQ(viewer.connection->addedCandidates.size(), 65u);
}

TEST_F(WebRtcPeerTest, LibraryErrorsFailTheCallWithoutAPeerFailure)
{
    ASSERT_FALSE(make(host, setup(true)));
    // An error from the library makes the call return false but leaves lastFailure empty. A caller
    // must therefore go by the result, not by lastFailure, to learn that an offer did not go out.
    host.connection->failNext = QStringLiteral("refused");
    EXPECT_FALSE(test::finish(host.peer->offer()));
    EXPECT_FALSE(host.peer->lastFailure());
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(WebRtcPeerTest, LocalRouteFiltersCandidatesAndDescriptions)
{
    PeerSetup s = setup(false);
    s.lan = remote::RemoteLAN{{{0x0a090008, 0xffffff00}}, false}; // 10.9.0.8/24
    ASSERT_FALSE(make(viewer, s));
    // The offer comes first so that a candidate which passes the filter is added at once and the
    // count below means something.
    ASSERT_TRUE(receive(viewer, Description{QStringLiteral("offer"), viewer.connection->offerSdp}));
    // A loopback host candidate is outside the route: ignored, no error.
    ASSERT_TRUE(receive(viewer, std::nullopt,
                        Candidate{QStringLiteral("candidate:1 1 udp 2122 127.0.0.1 5000 typ host"), "video0", 0}));
    ASSERT_TRUE(receive(viewer, std::nullopt,
                        Candidate{QStringLiteral("candidate:1 1 udp 2122 10.9.0.7 5000 typ host"), "video0", 0}));
    ASSERT_EQ(viewer.connection->addedCandidates.size(), 1u);
    EXPECT_TRUE(viewer.connection->addedCandidates[0].line.contains(u"10.9.0.7"));
    viewer.connection->generate({QStringLiteral("candidate:1 1 udp 2122 127.0.0.1 5001 typ host"), "video0", 0});
    viewer.connection->generate({QStringLiteral("candidate:1 1 udp 2122 10.9.0.8 5001 typ host"), "video0", 0});
    // The answer and one candidate. The peer's own loopback candidate is dropped before sending,
    // by the same rule as a received one.
    ASSERT_EQ(viewer.sent.size(), 2u);
    EXPECT_TRUE(viewer.sent[1].second->candidate.contains(u"10.9.0.8"));
}

TEST_F(WebRtcPeerTest, RenewalNeedsAStableNegotiatedLinkOutsideRecovery)
{
    ASSERT_FALSE(make(host, setup(true)));
    ASSERT_FALSE(make(viewer, setup(false)));
    EXPECT_FALSE(test::finish(host.peer->renew(relays()))); // before negotiation
    EXPECT_EQ(host.peer->lastFailure(), PeerFailure::unavailable);
    ASSERT_TRUE(test::finish(host.peer->offer()));
    ASSERT_TRUE(receive(viewer, host.sent.back().first));
    ASSERT_TRUE(receive(host, viewer.sent.back().first));

    // The two knobs stand for a negotiation still under way and for a library that does not take
    // the new servers. Each is put back after its turn, so the refusals are tested one at a time.
    const std::function<void()> refusals[] = {
        [this] { host.connection->signaling = webrtc::SignalingState::HaveLocalOffer; },
        [this] { host.connection->refuseServers = true; },
    };
    std::vector<Relay> bad{relay("turn:other.test:3478")};
    EXPECT_FALSE(test::finish(host.peer->renew(bad)));
    for (std::size_t i = 0; i < std::size(refusals); ++i) {
        refusals[i]();
        EXPECT_FALSE(test::finish(host.peer->renew(relays()))) << i;
        EXPECT_EQ(host.peer->lastFailure(), PeerFailure::unavailable) << i;
        host.connection->signaling = webrtc::SignalingState::Stable;
        host.connection->refuseServers = false;
    }
    // No refused renewal left servers behind: the bad list, the unfinished negotiation and the
    // library's refusal are all covered by this one check.
    EXPECT_TRUE(host.connection->serverUpdates.empty());

    // The viewer takes the relays and waits; the host offers again.
    std::vector<Relay> next{relay("turns:relay.test:443?transport=tcp")};
    // The viewer has to renew first. Without that it would refuse the host's second offer as a
    // repeat.
    ASSERT_TRUE(test::finish(viewer.peer->renew(next)));
    EXPECT_EQ(viewer.connection->serverUpdates.back()[0].urls, next[0].urls);
    const std::size_t before = host.sent.size();
    ASSERT_TRUE(test::finish(host.peer->renew(next)));
    ASSERT_EQ(host.sent.size(), before + 1);
    EXPECT_EQ(host.sent.back().first->type, u"offer");
    ASSERT_TRUE(receive(viewer, host.sent.back().first));
    EXPECT_TRUE(receive(host, viewer.sent.back().first));
}

TEST_F(WebRtcPeerTest, FailedAndClosedLinksFallBackToFailure)
{
    // With the two transport callbacks set, Failed and Closed go to them, one report each. Without
    // them both states arrive as plain failures, so an owner that sets neither still hears of a
    // lost link.
    for (bool transport : {true, false}) {
        Side side;
        ASSERT_FALSE(make(side, setup(true), transport));
        side.connection->become(ConnectionState::Failed);
        side.connection->become(ConnectionState::Closed);
        EXPECT_EQ(side.interruptions + side.closings, transport ? 2 : 0);
        EXPECT_EQ(side.failures, transport ? 0 : 2);
        // Neither state is final for the peer: a later Connected is still reported, once.
        side.connection->become(ConnectionState::Connected);
        EXPECT_EQ(side.connects, 1);
    }
}

// ---- Data channels

TEST_F(WebRtcPeerTest, InputPacketsAreBoundedAndABacklogFailsTheLink)
{
    pair();
    // {"type":"key","code":"…"} padded to the size under test.
    const auto event = [](int bytes) {
        // The compact text with an empty code takes 24 bytes, so event(512) carries 488 letters
        // and event(513) one more. The key order differs between the two texts, but not the
        // length.
        const QByteArray shell = R"({"code":"","type":"key"})";
        return json(QByteArray(R"({"type":"key","code":")") + QByteArray(bytes - shell.size(), 'k') + "\"}");
    };
    const auto input = viewer.adopted;
    // Removes the motion request that pair() caused, so the counts below start at zero.
    input->sent.clear();
    // An oversized event is dropped without a failure, while a backlog, further down, ends in one.
    viewer.peer->sendEvent(event(513), false);
    EXPECT_TRUE(input->sent.empty());
    viewer.peer->sendEvent(event(512), false);
    ASSERT_EQ(input->sent.size(), 1u);
    EXPECT_EQ(input->sent[0].first.size(), 512);
    clock.advance(1ms);
    ASSERT_EQ(host.inputs.size(), 1u);

    // The backlog is judged before the new packet is added: at 131071 a 40-byte event still goes,
    // although it takes the total past 131072.
    input->buffered = 131071;
    viewer.peer->sendEvent(event(40), false);
    EXPECT_EQ(viewer.failures, 0);
    input->buffered = 131072;
    viewer.peer->sendEvent(event(40), false);
    EXPECT_EQ(viewer.failures, 1);
}

TEST_F(WebRtcPeerTest, AppAndVoiceSendersKeepTheirLimits)
{
    pair();
    const auto apps = [](Side& s) { return s.channel(QStringLiteral("molvik-apps-v1")); };
    // The app limits differ by direction. The viewer sends requests of up to 18 bytes, the host
    // replies of up to 16402.
    EXPECT_TRUE(viewer.peer->sendAppMessage(QByteArray(18, 'a')));
    EXPECT_FALSE(viewer.peer->sendAppMessage(QByteArray(19, 'a')));
    EXPECT_FALSE(viewer.peer->sendAppMessage({}));
    EXPECT_TRUE(host.peer->sendAppMessage(QByteArray(16402, 'a')));
    EXPECT_FALSE(host.peer->sendAppMessage(QByteArray(16403, 'a')));
    apps(host)->buffered = 262143;
    EXPECT_TRUE(host.peer->sendAppMessage(QByteArray(10, 'a')));
    apps(host)->buffered = 262144;
    EXPECT_FALSE(host.peer->sendAppMessage(QByteArray(10, 'a')));
    // One hop later the accepted messages have arrived: one request at the host, and at the viewer
    // the reply of 16402 bytes and the one of 10.
    clock.advance(1ms);
    EXPECT_EQ(host.apps.size(), 1u);
    EXPECT_EQ(viewer.apps.size(), 2u);

    const auto audio = viewer.channel(QStringLiteral("molvik-mic-audio-v1"));
    EXPECT_TRUE(viewer.peer->sendVoice(QByteArray(32, 'c'), false));
    EXPECT_FALSE(viewer.peer->sendVoice(QByteArray(33, 'c'), false));
    EXPECT_FALSE(viewer.peer->sendVoice(QByteArray(681, 'v'), true));
    EXPECT_TRUE(viewer.peer->sendVoice(QByteArray(680, 'v'), true));
    // Two full packets are 1360 bytes. At 1400 the new audio is dropped, since late speech is
    // worth less than none, and the caller sees no error; at 1200 it goes out.
    audio->buffered = 1400; // more than two packets wait: shed, but reported sent
    EXPECT_TRUE(viewer.peer->sendVoice(QByteArray(680, 'v'), true));
    audio->buffered = 1200;
    EXPECT_TRUE(viewer.peer->sendVoice(QByteArray(600, 'v'), true));
    // Control messages are not shed like audio: with this backlog the call returns false, so the
    // sender knows that the message did not go.
    viewer.channel(QStringLiteral("molvik-mic-control-v1"))->buffered = 4096;
    EXPECT_FALSE(viewer.peer->sendVoice(QByteArray(8, 'c'), false));
    clock.advance(1ms);
    // The control message and the audio packets of 680 and 600 bytes. The shed packet was reported
    // as sent, so this count is what shows that it was dropped.
    ASSERT_EQ(host.voice.size(), 3u);
    EXPECT_EQ(host.voice[0], std::make_pair(QByteArray(32, 'c'), false));
    EXPECT_EQ(host.voice[1].first.size(), 680);
    EXPECT_TRUE(host.voice[1].second);
}

TEST_F(WebRtcPeerTest, ReceivedMessagesAreCheckedForKindSizeAndAge)
{
    pair();
    const auto on = [](Side& s, const char* label) { return s.channel(QLatin1String(label)); };
    // The host drops an app request over 18 bytes; the viewer takes replies.
    on(host, "molvik-apps-v1")->deliver(QByteArray(19, 'a'), true);
    on(host, "molvik-apps-v1")->deliver(QByteArray(18, 'a'), true);
    on(host, "molvik-apps-v1")->deliver(QByteArray(18, 'a'), false); // text
    EXPECT_EQ(host.apps.size(), 1u);

    // Audio ages out at 140 ms, motion at 100 ms.
    on(host, "molvik-mic-audio-v1")->deliver("a", true, 139ms);
    // The age limit itself is already too old: 139 ms passes and 140 ms does not. The control
    // message below fails by size, one byte over 32.
    on(host, "molvik-mic-audio-v1")->deliver("b", true, 140ms);
    on(host, "molvik-mic-control-v1")->deliver(QByteArray(33, 'c'), true);
    ASSERT_EQ(host.voice.size(), 1u);
    EXPECT_EQ(host.voice[0].first, "a");

    // The motion channel is used once the viewer's request has come over "input"; pair() has let
    // that happen.
    ASSERT_TRUE(host.peer->motionReady());
    RemoteMotion sender;
    const std::size_t before = host.inputs.size();
    on(host, "molvik-motion-v1")->deliver(sender.packet({0.1, 0.1}), true, 99ms);
    on(host, "molvik-motion-v1")->deliver(sender.packet({0.2, 0.2}), true, 100ms);
    ASSERT_EQ(host.inputs.size(), before + 1);
    // The owner gets the point as the same text that a move on "input" gives it, so it cannot tell
    // which channel brought the move.
    EXPECT_EQ(host.inputs.back(), RemoteMotion::Point({0.1, 0.1}).data());

    // A watch-only session takes nothing at all.
    Side watcher, shown;
    // A peer without control. Its "input" is opened and a valid message delivered, so the silence
    // that follows comes from the missing control and not from a closed channel.
    ASSERT_FALSE(make(watcher, setup(true, false)));
    watcher.connection->become(ConnectionState::Connected);
    const auto input = watcher.connection->channel(QStringLiteral("input"));
    input->become(ChannelState::Open);
    input->deliver(R"({"type":"reset"})", false);
    EXPECT_TRUE(watcher.inputs.empty());
    EXPECT_FALSE(watcher.peer->sendAppMessage("x"));
    EXPECT_FALSE(watcher.peer->sendVoice("x", false));
}

TEST_F(WebRtcPeerTest, PointerMovesTakeTheMotionPathAndLandOnce)
{
    pair();
    const auto motion = viewer.channel(QStringLiteral("molvik-motion-v1"));
    const auto input = viewer.adopted;
    ASSERT_TRUE(viewer.peer->motionReady());
    ASSERT_EQ(input->sent.size(), 1u); // the motion request
    EXPECT_EQ(input->sent[0].first, RemoteMotion::request);
    const auto move = [](double x, double y) { return QJsonObject{{"type", "move"}, {"x", x}, {"y", y}}; };

    // With the first move at 0 ms, the second at 5 ms waits for the 8 ms spacing. The landing, a
    // copy of the last point on the reliable channel, is due 65 ms after the last move, at 70 ms.
    // The advances of 5, 64 and 1 ms stop just before and just on it.
    viewer.peer->sendEvent(move(0.1, 0.1), true);
    clock.advance(5ms);
    viewer.peer->sendEvent(move(0.2, 0.25), true);
    EXPECT_EQ(motion->sent.size(), 1u); // coalesced within 8 ms
    clock.advance(64ms);
    EXPECT_EQ(input->sent.size(), 1u);
    clock.advance(1ms); // 65 ms after the last move, the video live
    ASSERT_EQ(input->sent.size(), 2u);
    EXPECT_EQ(input->sent[1].first, QByteArray(R"({"type":"move","x":0.2,"y":0.25})"));
    clock.advance(1ms);
    // The second point came twice, by motion and as the landing, and is passed on once. The
    // landing is there in case the lossy packet went missing.
    EXPECT_EQ(host.inputs, (std::vector<QByteArray>{RemoteMotion::Point({0.1, 0.1}).data(),
                                                    RemoteMotion::Point({0.2, 0.25}).data()}));

    // The same landing text once the host already has that point by motion.
    clock.advance(10ms);
    viewer.peer->sendEvent(move(0.5, 0.25), true);
    // Covers the 65 ms wait and the hop, so the landing has reached the host by the time the
    // duplicates are counted.
    clock.advance(70ms);
    EXPECT_EQ(host.inputs.back(), RemoteMotion::Point({0.5, 0.25}).data());
    EXPECT_EQ(std::count(host.inputs.begin(), host.inputs.end(), RemoteMotion::Point({0.5, 0.25}).data()), 1);

    // With a button held, moves go in order as JSON; "reset" lets go.
    viewer.peer->sendEvent(QJsonObject{{"type", "down"}, {"button", 0}, {"x", 0.5}, {"y", 0.5}}, false);
    const std::size_t ordered = input->sent.size();
    const std::size_t lossy = motion->sent.size();
    viewer.peer->sendEvent(move(0.6, 0.6), true);
    EXPECT_EQ(motion->sent.size(), lossy);
    ASSERT_EQ(input->sent.size(), ordered + 1);
    EXPECT_EQ(json(input->sent.back().first), move(0.6, 0.6));
    viewer.peer->sendEvent(QJsonObject{{"type", "reset"}}, false);
    // More than the 8 ms spacing, so the next move is not held back.
    clock.advance(10ms);
    viewer.peer->sendEvent(move(0.7, 0.7), true);
    EXPECT_EQ(motion->sent.size(), lossy + 1);

    // Without a picture for 6 s the landing is discarded.
    pictures.reset();
    // Packets still arrive, so the link stays up and only the video goes stale. The landing still
    // due from the 0.7 move falls within this time and is part of the count taken next.
    clock.advance(6s);
    const std::size_t landed = input->sent.size();
    viewer.peer->sendEvent(move(0.8, 0.8), true);
    // Well past the 65 ms landing time. The move itself still went by motion; what is missing is
    // the reliable copy.
    clock.advance(100ms);
    EXPECT_EQ(motion->sent.size(), lossy + 2);
    EXPECT_EQ(input->sent.size(), landed);
}

TEST_F(WebRtcPeerTest, ABrowserGuestSendsEverythingAsJsonOnInput)
{
    // Not native, so there is no motion, app or voice channel. The move goes out at once as text
    // on "input", and the other senders return false.
    ASSERT_FALSE(make(viewer, setup(false, true, false)));
    viewer.adopted = viewer.connection->open(QStringLiteral("input"));
    viewer.connection->become(ConnectionState::Connected);
    EXPECT_TRUE(viewer.adopted->sent.empty()); // no motion request without the channel
    viewer.peer->sendEvent(QJsonObject{{"type", "move"}, {"x", 0.5}, {"y", 0.5}}, true);
    ASSERT_EQ(viewer.adopted->sent.size(), 1u);
    EXPECT_FALSE(viewer.adopted->sent[0].second);
    EXPECT_FALSE(viewer.peer->sendAppMessage("x"));
    EXPECT_FALSE(viewer.peer->sendVoice("x", true));
}

TEST_F(WebRtcPeerTest, UnexpectedChannelsFromThePeerFailTheLink)
{
    // The host creates "input" itself, so one offered by the other end is unexpected there even
    // under the right name.
    ASSERT_FALSE(make(host, setup(true)));
    host.connection->open(QStringLiteral("input"));
    EXPECT_EQ(host.failures, 1);
    const struct {
        const char* label;
        bool ordered;
    } cases[] = {{"other", true}, {"input", false}};
    for (const auto& c : cases) {
        Side side;
        ASSERT_FALSE(make(side, setup(false)));
        side.connection->open(QLatin1String(c.label), c.ordered);
        EXPECT_EQ(side.failures, 1) << c.label;
    }
    // The first "input" is the viewer's to adopt; the failure comes from the second one.
    Side side;
    ASSERT_FALSE(make(side, setup(false)));
    side.connection->open(QStringLiteral("input"));
    side.connection->open(QStringLiteral("input"));
    EXPECT_EQ(side.failures, 1);
}

// ---- Viewer video

TEST_F(WebRtcPeerTest, VideoIsPublishedOncePerSizeAndWaitsForInput)
{
    ASSERT_FALSE(make(viewer, setup(false)));
    const auto frame = [&](int w, int h) { viewer.connection->onVideoFrame(picture(w, h)); };
    // Sizes of zero or below do not count as a picture at all, so they start no expiry and are not
    // remembered for later.
    frame(0, 0);
    frame(-1, 1080);
    EXPECT_FALSE(viewer.peer->hasProbe());
    frame(1920, 1080); // no "input" yet
    EXPECT_TRUE(viewer.videos.empty());
    EXPECT_TRUE(viewer.peer->hasProbe());
    // The clock has not moved since the picture came, so now plus 6 s is its arrival plus 6 s.
    EXPECT_EQ(viewer.peer->frameExpires(), clock.continuousNow() + 6s);
    // The remembered size is published as soon as the channel opens; no further picture is needed.
    viewer.adopted = viewer.connection->open(QStringLiteral("input"));
    EXPECT_EQ(viewer.videos, std::vector<QSize>{QSize(1920, 1080)});
    // The same size again is not reported, but it does replace the latest frame. Only the change
    // to 1440 by 900 adds an entry.
    frame(1920, 1080);
    frame(1440, 900);
    EXPECT_EQ(viewer.videos, (std::vector<QSize>{QSize(1920, 1080), QSize(1440, 900)}));
    EXPECT_EQ(viewer.peer->latestFrame()->width, 1440);
    viewer.peer->close();
    EXPECT_FALSE(viewer.peer->frameExpires());
    EXPECT_FALSE(viewer.peer->hasProbe());
}

// ---- Recovery

TEST_F(WebRtcPeerTest, AShortCutEndsWithTheEchoedBarrier)
{
    pair();
    cut = true;
    clock.advance(1750ms); // silent for 1.5 s: down on both sides
    EXPECT_EQ(host.recoveries, std::vector<bool>{true});
    EXPECT_EQ(viewer.recoveries, std::vector<bool>{true});
    EXPECT_TRUE(viewer.peer->recovering());
    // Nothing passes while recovering.
    EXPECT_FALSE(viewer.peer->sendAppMessage("x"));
    // Relays cannot be renewed during a recovery. The failure is the one for a link not ready yet,
    // not the one for a bad request.
    EXPECT_FALSE(test::finish(viewer.peer->renew(relays())));
    EXPECT_EQ(viewer.peer->lastFailure(), PeerFailure::unavailable);

    clock.advance(250ms); // 2 s: the link is back
    restore();
    // A barrier is a binary message of 16 bytes on "input"; JSON events are text and do not count.
    const auto barriers = [](const std::shared_ptr<FakeDataChannel>& c) {
        int n = 0;
        for (const auto& [bytes, binary] : c->sent)
            n += binary && bytes.size() == 16;
        return n;
    };
    // Time for the traffic to be noticed, for the barrier to cross, for a picture to come within
    // 33 ms and for the echo to return.
    clock.advance(300ms);
    EXPECT_EQ(barriers(host.channel(QStringLiteral("input"))), 1);
    EXPECT_EQ(barriers(viewer.adopted), 1); // echoed after a fresh frame
    EXPECT_EQ(host.recoveries, (std::vector<bool>{true, false}));
    EXPECT_EQ(viewer.recoveries, (std::vector<bool>{true, false}));
    EXPECT_EQ(viewer.videos.back(), QSize(1920, 1080));
    // Longer than the 5 s a recovery may take, so a deadline left running after the resume would
    // show here as an interruption.
    clock.advance(10s);
    EXPECT_EQ(host.interruptions + viewer.interruptions + host.failures + viewer.failures, 0);
}

TEST_F(WebRtcPeerTest, ALongCutInterruptsBothSides)
{
    pair();
    cut = true;
    // The silence is noticed after 1.5 s and by 1.75 s, which puts the deadline 5 s later, between
    // 6.5 and 6.75 s. The checks stand at 6 and 7 s on either side of it.
    clock.advance(6s);
    EXPECT_EQ(host.interruptions + viewer.interruptions, 0);
    clock.advance(1s); // 5 s after the silence was noticed
    EXPECT_EQ(host.interruptions, 1);
    EXPECT_EQ(viewer.interruptions, 1);
    // Giving up is reported as an interruption alone; no false follows, so an owner must not wait
    // for one to leave its recovering state.
    EXPECT_EQ(host.recoveries, std::vector<bool>{true});
    // The recovery has given up: a second later the picture is stale.
    clock.advance(1s);
    // During the recovery the picture was kept from expiring. That extension ends with it, or a
    // dead link would go on showing an old picture as current.
    EXPECT_LE(viewer.peer->frameExpires(), clock.continuousNow());
}

TEST_F(WebRtcPeerTest, ASecondOutageKeepsTheFirstDeadline)
{
    pair();
    cut = true;
    clock.advance(1750ms); // noticed: 5 s from here
    // Cuts the viewer's sending on "input" while packets and pictures still flow, so the host sees
    // the link return but cannot finish its recovery.
    viewer.adopted->carry = nullptr; // the echo never comes
    restore();
    clock.advance(500ms);
    cut = true;
    // This is 6.5 s after the first cut. The first deadline falls due by 6.75 s, within the next
    // 300 ms; a deadline restarted by the second cut could not pass before 8.75 s.
    clock.advance(4250ms);
    EXPECT_EQ(host.interruptions, 0);
    clock.advance(300ms);
    EXPECT_EQ(host.interruptions, 1);
    EXPECT_EQ(host.recoveries, std::vector<bool>{true});
}

// A still screen sends about a picture a second: its last one may be older
// than the outage, and the video watch must not end what the recovery saves.
TEST_F(WebRtcPeerTest, AStillPictureStaysFreshWhileTheLinkRecovers)
{
    pair();
    pictures.reset();
    viewer.connection->onVideoFrame(picture(1920, 1080));
    // The picture's own expiry is counted from here: 6 s later it would be stale if the link were
    // up.
    const Duration shown = clock.continuousNow();
    clock.advance(900ms);
    cut = true;
    clock.advance(1750ms); // noticed: the deadline is 5 s from here
    ASSERT_TRUE(viewer.peer->recovering());
    // Moves on by 3850 ms, to 6.5 s after the picture. The recovery, noticed at about 2.4 to 2.65
    // s, has until at least 7.4 s, so the picture has outlived its own time but the recovery has
    // not.
    clock.advance(shown + 6s + 500ms - clock.continuousNow()); // past the picture's own 6 s
    ASSERT_TRUE(viewer.peer->recovering());
    EXPECT_GT(viewer.peer->frameExpires(), clock.continuousNow());

    restore();
    clock.advance(300ms); // the link is back, the host's barrier has come
    viewer.connection->onVideoFrame(picture(1920, 1080));
    // Lets the viewer's echo reach the host, which ends its recovery only then.
    clock.advance(10ms);
    EXPECT_FALSE(viewer.peer->recovering());
    EXPECT_FALSE(host.peer->recovering());
    // The normal rule is back: 6 s from the arrival of the new picture, which was 10 ms ago.
    EXPECT_EQ(viewer.peer->frameExpires(), clock.continuousNow() - 10ms + 6s);
    EXPECT_EQ(host.interruptions + viewer.interruptions + host.failures + viewer.failures, 0);
}

TEST_F(WebRtcPeerTest, LinkBackWithoutAFreshFrameTimesOut)
{
    pair();
    pictures.reset();
    cut = true;
    clock.advance(2s);
    restore();
    // Takes the time since the cut to 7 s, past the deadline. Packets flow again from 2 s on, but
    // a returned link alone does not end the viewer's recovery; it needs a picture from after the
    // outage.
    clock.advance(5s);
    EXPECT_EQ(viewer.interruptions, 1);
    EXPECT_EQ(viewer.recoveries, std::vector<bool>{true});
}

TEST_F(WebRtcPeerTest, BarriersAreCheckedByLengthSessionAndValue)
{
    pair();
    const auto input = host.channel(QStringLiteral("input"));
    // 15 and 17 bytes are nothing; 16 start a recovery on the viewer.
    input->sendBinary(QByteArray(15, 'b'));
    input->sendBinary(QByteArray(17, 'b'));
    clock.advance(1ms);
    EXPECT_TRUE(viewer.recoveries.empty());
    // Marks the place after the motion request, so that the next entry is the first thing the
    // viewer sends in answer to the barrier.
    const std::size_t sent = viewer.adopted->sent.size();
    input->sendBinary(QByteArray(16, 'b'));
    clock.advance(1ms);
    EXPECT_EQ(viewer.recoveries, std::vector<bool>{true});
    ASSERT_GT(viewer.adopted->sent.size(), sent);
    // The reset goes first so that keys or buttons held when the link broke are let go before any
    // new input follows.
    EXPECT_EQ(viewer.adopted->sent[sent].first, R"({"type":"reset"})");
    clock.advance(100ms); // the next picture resumes, and the barrier goes back
    EXPECT_EQ(viewer.recoveries, (std::vector<bool>{true, false}));
    EXPECT_EQ(viewer.adopted->sent.back().first, QByteArray(16, 'b'));
    // The host got the barrier back without having started a recovery of its own, so there is no
    // value to match.
    EXPECT_TRUE(host.recoveries.empty()); // not asked for: ignored

    // A wrong echo leaves the host recovering until its deadline.
    cut = true;
    clock.advance(1750ms);
    // Stops the true echo; the false one below is put straight into the host's channel.
    viewer.adopted->carry = nullptr;
    restore();
    clock.advance(300ms);
    EXPECT_TRUE(host.peer->recovering());
    // The right length with a different value. Accepting it would let a stale echo from an earlier
    // outage end this recovery.
    input->deliver(QByteArray(16, 'w'), true);
    EXPECT_TRUE(host.peer->recovering());
    clock.advance(5s);
    EXPECT_EQ(host.interruptions, 1);
    // The viewer finished on its own side with the barrier and a fresh picture; it does not learn
    // that its echo was lost.
    EXPECT_EQ(viewer.interruptions, 0);
}

TEST_F(WebRtcPeerTest, APictureFromTheInstantOfTheRequestDoesNotUseItUp)
{
    pair();
    pictures.reset();
    // Sent straight from the host's channel, so only the viewer starts a recovery, at the moment
    // the barrier arrives 1 ms later.
    host.channel(QStringLiteral("input"))->sendBinary(QByteArray(16, 'b'));
    clock.advance(1ms);
    ASSERT_TRUE(viewer.peer->recovering());
    viewer.connection->onVideoFrame(picture(1920, 1080)); // the same instant: not fresh
    EXPECT_TRUE(viewer.peer->recovering());
    // Freshness is strict: the picture must be later than the request, since one from the same
    // instant may show the screen as it was before. One millisecond is enough.
    clock.advance(1ms);
    viewer.connection->onVideoFrame(picture(1920, 1080)); // same size, later
    EXPECT_FALSE(viewer.peer->recovering());
}

TEST_F(WebRtcPeerTest, WatchOnlySessionsResumeWithoutABarrier)
{
    pair(false);
    // Without control there is no input to put in order, so returned packets and, at the viewer,
    // pictures are enough to resume.
    cut = true;
    clock.advance(1750ms);
    restore();
    clock.advance(300ms);
    EXPECT_EQ(host.recoveries, (std::vector<bool>{true, false}));
    EXPECT_EQ(viewer.recoveries, (std::vector<bool>{true, false}));
    // Nothing at all was sent on "input": no barrier, and no motion reply either.
    EXPECT_TRUE(host.channel(QStringLiteral("input"))->sent.empty());
    viewer.adopted->deliver(QByteArray(16, 'b'), true); // ignored
    EXPECT_FALSE(viewer.peer->recovering());
}

TEST_F(WebRtcPeerTest, AnOwnerMayDropThePeerInsideItsCallbacks)
{
    pair();
    // The viewer goes as its recovery starts (inside the liveness watch), the
    // host when its deadline passes.
    viewer.peer->recoveryChanged = [this](bool) {
        // Destroys the peer while its own code is still on the stack, so the peer must not touch
        // its members after such a callback. Clearing the connection lets later arrivals find no
        // channel.
        viewer.peer.reset();
        viewer.connection = nullptr;
    };
    host.peer->transportInterrupted = [this] {
        host.peer.reset();
        host.connection = nullptr;
    };
    cut = true;
    // Covers both points: the viewer's recovery starts by 1.75 s and the host's deadline passes by
    // 6.75 s. The link stays cut, which keeps the traffic and picture timers off the cleared
    // connections.
    clock.advance(7s);
    EXPECT_FALSE(viewer.peer);
    EXPECT_FALSE(host.peer);
}

TEST_F(WebRtcPeerTest, ClosingIsQuietAndFinal)
{
    pair();
    cut = true;
    clock.advance(1750ms);
    // The traffic tick goes through host.connection, which is cleared below.
    traffic.reset();
    // Copies the shared pointers, so the channels can still be examined when the connection is
    // gone.
    const auto channels = host.connection->channels; // they outlive the connection
    host.peer->close();
    host.peer->close();
    host.connection = nullptr;
    // Past the deadline of the recovery that was running at the close. It must neither expire as
    // an interruption nor be reported as ended.
    clock.advance(10s);
    EXPECT_EQ(host.recoveries, std::vector<bool>{true});
    EXPECT_EQ(host.interruptions + host.failures + host.closings, 0);
    for (const auto& c : channels)
        EXPECT_EQ(c->closes, 1) << c->name.toStdString();
    EXPECT_FALSE(host.peer->videoSink());
    EXPECT_TRUE(test::finish(host.peer->receive(std::nullopt, Candidate{candidateLine(60), "0", 0})));
}

} // namespace

// ---- Link quality

namespace {

// A host second over a relay: counters at `n` seconds in, the receiver's
// report with the given loss fraction, fresh each second.
test::VideoSecond hostSecond(double n, double fractionLost = 0, double rtt = 0.03, const char* route = "relay")
{
    // Builds cumulative counters, so a rate comes from two calls. From one second to the next the
    // bytes grow by 500,000, which is 4 Mbit/s, and the frames by 30.
    test::VideoSecond s;
    s.seconds = 10 + n;
    s.local = QLatin1String(route);
    s.remoteType = QLatin1String(route);
    s.video = test::values({{"bytesSent", n * 500'000}, {"framesSent", n * 30}, {"packetsSent", n * 400}});
    s.remote = test::values({{"roundTripTime", rtt}, {"fractionLost", fractionLost}});
    // The receiver's report is 0.1 s older than the sample, in microseconds: for n = 2 the sample
    // is at 12 s and the report at 11,900,000. It moves on with n, so it counts as new each time.
    s.reportTimeUs = s.seconds * 1e6 - 100'000;
    return s;
}

} // namespace

TEST_F(WebRtcPeerTest, SamplingFillsTheQualityAndSteersTheHostsEncoder)
{
    pair();
    auto& sender = *host.connection->sender;
    // A relay start: constrained from the moment the track exists.
    EXPECT_EQ(sender.maxBitrateBps, 3'000'000);
    EXPECT_EQ(sender.maxFramerate, 20);
    EXPECT_EQ(sender.scaleDownBy, 1.5);

    // The clock is not advanced between samples: the rates come from the times inside the reports,
    // which hostSecond() spaces one second apart.
    const auto second = [&](const test::VideoSecond& s) {
        host.connection->report = s.report();
        return test::finish(host.peer->sampleQuality());
    };
    auto q = second(hostSecond(0));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->route, RemoteQuality::Route::relay);
    EXPECT_EQ(q->codec, u"H.264");
    EXPECT_EQ(q->roundTripMilliseconds, 30.0);
    EXPECT_EQ(q->health(), RemoteQuality::Health::good);
    EXPECT_FALSE(q->framesPerSecond); // nothing to compare with yet

    // Clean seconds while probing the relay: balanced after two.
    second(hostSecond(1));
    q = second(hostSecond(2));
    // From the samples at 1 and 2 s: 60 less 30 frames, and 500,000 bytes of 8 bits, over one
    // second.
    EXPECT_EQ(q->framesPerSecond, 30.0);
    EXPECT_EQ(q->megabitsPerSecond, 4.0);
    EXPECT_EQ(host.peer->videoProfile(), RemoteVideoPolicy::Profile::balanced);
    EXPECT_EQ(sender.maxBitrateBps, 7'000'000);
    // Three lossy seconds: back to constrained.
    for (int n = 3; n <= 5; ++n)
        q = second(hostSecond(n, 0.06));
    // The last loss fraction of 0.06 as a percentage. It takes the quality to poor although the
    // round trip is still 30 ms.
    EXPECT_EQ(q->packetLossPercent, 6.0);
    EXPECT_EQ(q->health(), RemoteQuality::Health::poor);
    EXPECT_EQ(sender.maxBitrateBps, 3'000'000);
    // No local route: the estimation bounds are never touched.
    EXPECT_TRUE(host.connection->bounds.empty());

    // The viewer reads its inbound stream.
    test::VideoSecond v;
    v.host = false;
    v.video = test::values({{"framesDecoded", 100.0}, {"jitterBufferDelay", 1.0}, {"jitterBufferEmittedCount", 100.0}});
    viewer.connection->report = v.report();
    ASSERT_TRUE(test::finish(viewer.peer->sampleQuality()));
    v.seconds += 1;
    // The jitter buffer figures are totals as well: 7.5 s more delay over 30 more frames is 0.25 s
    // a frame, which counts as delayed video.
    v.video = test::values({{"framesDecoded", 130.0}, {"jitterBufferDelay", 8.5}, {"jitterBufferEmittedCount", 130.0}});
    viewer.connection->report = v.report();
    q = test::finish(viewer.peer->sampleQuality());
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->videoDelayed());
    EXPECT_EQ(q->health(), RemoteQuality::Health::poor);
}

TEST_F(WebRtcPeerTest, ARecoveryOrAFailedReadRestartsTheRates)
{
    pair();
    host.connection->report = hostSecond(0).report();
    ASSERT_TRUE(test::finish(host.peer->sampleQuality()));
    cut = true;
    clock.advance(1750ms);
    ASSERT_TRUE(host.peer->recovering());
    // Remembers how often the library was asked, to tell a sample refused at once from one that
    // was read and then discarded.
    const int calls = host.connection->statisticsCalls;
    EXPECT_FALSE(test::finish(host.peer->sampleQuality()));
    EXPECT_EQ(host.connection->statisticsCalls, calls); // not even asked
    clock.advance(250ms);
    restore();
    clock.advance(300ms);
    ASSERT_FALSE(host.peer->recovering());
    // A second after the first sample, yet no rates: the gap forgot it.
    host.connection->report = hostSecond(1).report();
    auto q = test::finish(host.peer->sampleQuality());
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->framesPerSecond);
    host.connection->report = hostSecond(2).report();
    // Two good reads in a row give rates again.
    EXPECT_EQ(test::finish(host.peer->sampleQuality())->framesPerSecond, 30.0);

    // A read the library refuses, or a report without video, forgets it too.
    host.connection->failNext = QStringLiteral("no statistics");
    EXPECT_FALSE(test::finish(host.peer->sampleQuality()));
    // The sample from second 2 would have been a valid partner for this one, but the failed read
    // in between removed it. The empty report below does the same to second 3.
    host.connection->report = hostSecond(3).report();
    EXPECT_FALSE(test::finish(host.peer->sampleQuality())->framesPerSecond);
    host.connection->report = {};
    EXPECT_FALSE(test::finish(host.peer->sampleQuality()));
    host.connection->report = hostSecond(4).report();
    EXPECT_FALSE(test::finish(host.peer->sampleQuality())->framesPerSecond);
}

TEST_F(WebRtcPeerTest, ThePeerMayCloseOrGoWhileItsStatisticsAreOnTheWay)
{
    enum class Meanwhile { close, destroy, recover };
    for (const Meanwhile meanwhile : {Meanwhile::close, Meanwhile::destroy, Meanwhile::recover}) {
        host = {};
        viewer = {};
        cut = false;
        pair();
        host.connection->report = hostSecond(0).report();
        // Keeps the read open, so that each case below happens between the question and the
        // answer.
        host.connection->holdStatistics = true;
        // A plain pointer that is used after the switch only in the recovery case, where the peer
        // and its connection are still there.
        FakePeerConnection* connection = host.connection;
        // The outer optional tells whether the coroutine has ended, the inner one whether it
        // brought a quality. The test wants the first filled and the second empty.
        std::optional<std::optional<RemoteQuality>> out;
        auto waiting = test::keepResult(host.peer->sampleQuality(), out);
        switch (meanwhile) {
        case Meanwhile::close: host.peer->close(); break;
        case Meanwhile::destroy: host.peer.reset(); break;
        case Meanwhile::recover:
            cut = true;
            clock.advance(1750ms);
            ASSERT_TRUE(host.peer->recovering());
            break;
        }
        // A closed connection is gone with the peer; a held read still ends.
        if (meanwhile == Meanwhile::recover)
            connection->answerStatistics();
        // A bounded number of turns, so a read that never ends fails the check below and does not
        // hang the test.
        for (int turn = 0; turn < 10 && !out; ++turn)
            QCoreApplication::processEvents();
        ASSERT_TRUE(out) << int(meanwhile);
        // In the recovery case an answer did arrive, and it is still thrown away: figures from
        // across an outage would give wrong rates.
        EXPECT_FALSE(*out) << int(meanwhile);
    }
}

TEST_F(WebRtcPeerTest, ALocalRouteRaisesTheEstimationFloorWhileItIsHealthy)
{
    PeerSetup s = setup(true);
    s.lan = remote::RemoteLAN{{{0x0a090008, 0xffffff00}}, false};
    ASSERT_FALSE(make(host, s));
    auto& sender = *host.connection->sender;
    EXPECT_EQ(sender.maxBitrateBps, 12'000'000); // a direct start is at full
    EXPECT_EQ(sender.maxFramerate, 60);
    host.connection->become(ConnectionState::Connected);
    using Bounds = FakePeerConnection::Bounds;
    // Three clean seconds at a round trip of 5 ms on a direct route.
    for (int n = 0; n < 3; ++n) {
        host.connection->report = hostSecond(n, 0, 0.005, "host").report();
        ASSERT_TRUE(test::finish(host.peer->sampleQuality()));
    }
    // A single entry: the raised bounds are set once and not repeated with each healthy sample.
    EXPECT_EQ(host.connection->bounds, (std::vector<Bounds>{{12'000'000, 12'000'000, std::nullopt}}));
    // Only the round trip changes, from 5 to 25 ms. That is enough to take the floor back from
    // 12,000,000 to 30,000, so the estimate can fall again when the route gets slower.
    host.connection->report = hostSecond(3, 0, 0.025, "host").report();
    test::finish(host.peer->sampleQuality());
    EXPECT_EQ(host.connection->bounds.back(), (Bounds{30'000, std::nullopt, std::nullopt}));

    // An empty interface list is no local route.
    Side other;
    s.lan = remote::RemoteLAN{{}, false};
    ASSERT_FALSE(make(other, s));
    EXPECT_EQ(other.connection->sender->maxBitrateBps, 3'000'000);
    other.connection->become(ConnectionState::Connected);
    // One sample more than the first host needed, on an equally good direct route. The bounds
    // still stay untouched, because the raise depends on the configured LAN and not on the route
    // the report names.
    for (int n = 0; n < 4; ++n) {
        other.connection->report = hostSecond(n, 0, 0.005, "host").report();
        test::finish(other.peer->sampleQuality());
    }
    EXPECT_TRUE(other.connection->bounds.empty());
}
