// Two webrtcbins in one process, signalled by hand, ICE on 127.0.0.1 alone.
#include "platform/linux/GstWebRtc.h"
#include "testsupport/Await.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <ostream>

namespace molvik::webrtc {
void PrintTo(const VideoCodec& codec, std::ostream* out)
{
    *out << codec.name.toStdString();
}
} // namespace molvik::webrtc

using namespace molvik;
using namespace molvik::webrtc;
using namespace Qt::StringLiterals;

namespace {

// Waits for a task through real library threads, on the event loop.
template <typename T> T settle(QCoro::Task<T> task)
{
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    auto runner = test::detail::keep(std::move(task), out, error, done);
    EXPECT_TRUE(test::pumpUntil([&] { return done; }));
    if (error)
        std::rethrow_exception(error);
    return std::move(*out);
}

void settle(QCoro::Task<> task)
{
    std::exception_ptr error;
    bool done = false;
    auto runner = test::detail::keepVoid(std::move(task), error, done);
    EXPECT_TRUE(test::pumpUntil([&] { return done; }));
    if (error)
        std::rethrow_exception(error);
}

// Stamped as the capture stamps pictures; the track's timing follows them.
std::int64_t captureStamp()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Side {
    std::unique_ptr<PeerConnection> connection;
    std::map<QString, std::shared_ptr<DataChannel>> channels;
    std::vector<IceCandidate> candidates;
    std::vector<std::pair<QString, QByteArray>> received;
    ConnectionState state = ConnectionState::New;
    int callbacks = 0;

    void watch(const std::shared_ptr<DataChannel>& channel)
    {
        const QString label = channel->label();
        channels[label] = channel;
        channel->onMessage = [this, label](const QByteArray& bytes, bool, std::chrono::nanoseconds waited) {
            // A wait for the main thread, not a stamp of some clock.
            EXPECT_GE(waited.count(), 0);
            EXPECT_LT(waited, std::chrono::seconds(30));
            ++callbacks;
            received.emplace_back(label, bytes);
        };
        channel->onState = [this](ChannelState) { ++callbacks; };
    }
};

const char* const kNegotiated[] = {"molvik-mic-control-v1", "molvik-mic-audio-v1", "molvik-apps-v1", "molvik-motion-v1"};

void negotiatedChannels(Side& side)
{
    for (int i = 0; i < 4; ++i) {
        ChannelOptions options;
        options.negotiatedId = 12 + 2 * i;
        options.ordered = i % 2 == 0;
        if (!options.ordered)
            options.maxRetransmits = 0;
        auto channel = side.connection->createDataChannel(QLatin1String(kNegotiated[i]), options);
        ASSERT_TRUE(channel) << kNegotiated[i];
        side.watch(channel);
    }
}

class GstWebRtcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Configuration configuration;
        configuration.policy = IceTransportPolicy::All;
        configuration.localAddresses = {QStringLiteral("127.0.0.1")};
        try {
            host.connection = library.connect(configuration);
            viewer.connection = library.connect(configuration);
        } catch (const Error& error) {
            GTEST_SKIP() << "no WebRTC elements here: " << error.what();
        }
        for (Side* side : {&host, &viewer}) {
            side->connection->onIceCandidate = [side](const IceCandidate& c) { side->candidates.push_back(c); };
            side->connection->onConnectionState = [side](ConnectionState s) {
                ++side->callbacks;
                side->state = s;
            };
        }
        viewer.connection->onDataChannel = [this](std::shared_ptr<DataChannel> channel) { viewer.watch(channel); };
    }

    // Offer, answer and every candidate both ways, in order.
    void negotiate()
    {
        negotiate(answer);
    }
    void negotiate(SessionDescription& answerOut)
    {
        const SessionDescription offer = settle(host.connection->createOffer());
        ASSERT_EQ(offer.type, SdpType::Offer);
        settle(host.connection->setLocalDescription(offer));
        settle(viewer.connection->setRemoteDescription(offer));
        const SessionDescription answer = settle(viewer.connection->createAnswer());
        answerOut = answer;
        settle(viewer.connection->setLocalDescription(answer));
        settle(host.connection->setRemoteDescription(answer));
        std::size_t sentByHost = 0;
        std::size_t sentByViewer = 0;
        ASSERT_TRUE(test::pumpUntil([&] {
            for (; sentByHost < host.candidates.size(); ++sentByHost)
                settle(viewer.connection->addIceCandidate(host.candidates[sentByHost]));
            for (; sentByViewer < viewer.candidates.size(); ++sentByViewer)
                settle(host.connection->addIceCandidate(viewer.candidates[sentByViewer]));
            return host.state == ConnectionState::Connected && viewer.state == ConnectionState::Connected;
        }));
    }

    test::ManualClock clock;
    GstWebRtc library{clock};
    SessionDescription answer;
    Side host;
    Side viewer;
};

} // namespace

TEST(GstWebRtcRelays, TurnUrlsCarryEncodedCredentials)
{
    struct Case {
        const char* url;
        const char* user;
        const char* credential;
        const char* expected;
    } cases[] = {
        {"turn:relay.example:3478?transport=udp", "1700000000:ab", "p@ss/w:rd",
         "turn://1700000000%3Aab:p%40ss%2Fw%3Ard@relay.example:3478?transport=udp"},
        {"turns:relay.example:443?transport=tcp", "u", "c", "turns://u:c@relay.example:443?transport=tcp"},
        {"turn:relay.example:3478", "u", "c", "turn://u:c@relay.example:3478"},
        {"turn:relay.example:3478?transport=tls", "u", "c", ""},
        {"stun:relay.example:3478", "u", "c", ""},
        {"turn:u:c@relay.example:3478", "u", "c", ""},
        {"turn:relay.example:3478", "", "c", ""},
        {"turn:relay.example:3478", "u", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GstWebRtc::turnUrl(QLatin1String(c.url), QString::fromUtf8(c.user), QString::fromUtf8(c.credential)),
                  QLatin1String(c.expected))
            << c.url;
    }
}

TEST_F(GstWebRtcTest, ChannelsCarryMessagesBothWaysAndCloseQuietly)
{
    negotiatedChannels(host);
    negotiatedChannels(viewer);
    auto input = host.connection->createDataChannel(QStringLiteral("input"), ChannelOptions{});
    ASSERT_TRUE(input);
    host.watch(input);
    negotiate();

    // The viewer adopts the in-band channel; both sides' negotiated ones open
    // with the ids they were made with.
    ASSERT_TRUE(test::pumpUntil([&] {
        return viewer.channels.count(QStringLiteral("input")) && input->state() == ChannelState::Open
            && viewer.channels[QStringLiteral("input")]->state() == ChannelState::Open;
    }));
    EXPECT_TRUE(viewer.channels[QStringLiteral("input")]->ordered());
    for (int i = 0; i < 4; ++i) {
        const QString label = QLatin1String(kNegotiated[i]);
        EXPECT_EQ(host.channels[label]->id(), 12 + 2 * i);
        EXPECT_EQ(viewer.channels[label]->id(), 12 + 2 * i);
        EXPECT_EQ(viewer.channels[label]->ordered(), i % 2 == 0);
        ASSERT_TRUE(test::pumpUntil([&] { return host.channels[label]->state() == ChannelState::Open; })) << i;
    }

    // Over the limit is dropped before it reaches the main thread; at it passes.
    input->setMaxMessageBytes(512);
    ASSERT_TRUE(viewer.channels[QStringLiteral("input")]->sendText(QByteArray(513, 'a')));
    QByteArray packet = R"({"type":"key","code":4,"down":true})";
    packet += QByteArray(512 - packet.size(), ' ');
    ASSERT_EQ(packet.size(), 512);
    ASSERT_TRUE(viewer.channels[QStringLiteral("input")]->sendText(packet));
    const QByteArray barrier(16, '\x7f');
    ASSERT_TRUE(host.channels[QStringLiteral("molvik-apps-v1")]->sendBinary(barrier));
    ASSERT_TRUE(test::pumpUntil([&] { return !host.received.empty() && !viewer.received.empty(); }));
    EXPECT_EQ(host.received.front(), std::make_pair(QStringLiteral("input"), packet));
    EXPECT_EQ(viewer.received.front(), std::make_pair(QStringLiteral("molvik-apps-v1"), barrier));

    // The candidates name their m-line's own mid, never a bare index.
    ASSERT_FALSE(host.candidates.empty());
    for (const IceCandidate& c : host.candidates) {
        EXPECT_TRUE(c.line.startsWith(u"candidate:")) << c.line.toStdString();
        EXPECT_FALSE(c.mid.isEmpty());
        EXPECT_NE(c.mid, QStringLiteral("0"));
    }
    EXPECT_EQ(host.connection->signalingState(), SignalingState::Stable);

    // Closing: nothing fires because of it, and a closed channel refuses.
    // The viewer's channels close with their connection.
    for (auto& [label, channel] : host.channels)
        channel->close();
    const int before = host.callbacks + viewer.callbacks;
    host.connection->close();
    viewer.connection->close();
    host.connection->close();
    test::pumpUntil([] { return false; }, 300);
    EXPECT_EQ(host.callbacks + viewer.callbacks, before);
    EXPECT_FALSE(input->sendText("late"));
    for (auto& [label, channel] : viewer.channels) {
        EXPECT_EQ(channel->state(), ChannelState::Closed) << label.toStdString();
        EXPECT_FALSE(channel->sendBinary("late"));
    }
    EXPECT_EQ(host.connection->connectionState(), ConnectionState::Closed);
    EXPECT_THROW(settle(host.connection->createOffer()), Error);
}

TEST_F(GstWebRtcTest, BadDescriptionsAndRefusedRelaysFail)
{
    EXPECT_THROW(settle(viewer.connection->setRemoteDescription({SdpType::Offer, QStringLiteral("not sdp")})), Error);
    // An answer without an offer is out of order.
    auto channel = host.connection->createDataChannel(QStringLiteral("input"), ChannelOptions{});
    ASSERT_TRUE(channel);
    const SessionDescription offer = settle(host.connection->createOffer());
    EXPECT_THROW(settle(viewer.connection->setRemoteDescription({SdpType::Answer, offer.sdp})), Error);

    EXPECT_FALSE(host.connection->setIceServers({{{QStringLiteral("turn:relay.example:3479?transport=tls")},
                                                  QStringLiteral("u"), QStringLiteral("c")}}));
    EXPECT_TRUE(host.connection->setIceServers({{{QStringLiteral("turn:127.0.0.1:3478?transport=udp")},
                                                 QStringLiteral("u"), QStringLiteral("c")}}));
}

TEST_F(GstWebRtcTest, TheRegistryOffersTheStockFormatsWithoutAv1)
{
    // The test command's machine has x264, libvpx and libav installed.
    for (const auto direction : {CodecDirection::Send, CodecDirection::Receive}) {
        const std::vector<VideoCodec> expected{VideoCodec::h264(QStringLiteral("42e01f")),
                                               VideoCodec::h264(QStringLiteral("640c1f")),
                                               {QStringLiteral("VP8"), {}},
                                               {QStringLiteral("VP9"), {}}};
        EXPECT_EQ(library.videoCodecs(direction), expected);
    }
}

TEST_F(GstWebRtcTest, TheScreenTrackArrivesAsDecodedPictures)
{
    auto sender = host.connection->addVideoTrack(QStringLiteral("display"), QStringLiteral("molvik"));
    ASSERT_TRUE(sender);
    EXPECT_FALSE(host.connection->addVideoTrack(QStringLiteral("display"), QStringLiteral("molvik")));
    // The desktop High profile first: the answer holds one format.
    ASSERT_TRUE(host.connection->setCodecPreferences({VideoCodec::h264(QStringLiteral("640c34")),
                                                      {QStringLiteral("VP8"), {}}}));
    std::vector<VideoFrame> shown;
    viewer.connection->onVideoFrame = [&](const VideoFrame& frame) { shown.push_back(frame); };
    auto input = host.connection->createDataChannel(QStringLiteral("input"), ChannelOptions{});
    negotiate();
    // The answer leads with the preferred format (webrtcbin's answer leaves
    // out its profile-level-id; the host takes it from its own offer).
    const qsizetype video = answer.sdp.indexOf(u"m=video ");
    ASSERT_GE(video, 0);
    const QString mline = answer.sdp.mid(video).section(u'\n', 0, 0).trimmed();
    const QString payload = mline.section(u' ', 3, 3);
    EXPECT_TRUE(answer.sdp.contains(QStringLiteral("a=rtpmap:%1 H264/90000").arg(payload))) << mline.toStdString();

    VideoFrame frame{320, 240, QByteArray(320 * 240 * 3 / 2, char(0x80)), 0};
    ASSERT_TRUE(test::pumpUntil([&] {
        frame.timestampNs = captureStamp();
        sender->push(frame);
        return !shown.empty();
    }));
    EXPECT_EQ(shown.front().width, 320);
    EXPECT_EQ(shown.front().height, 240);
    EXPECT_EQ(shown.front().i420.size(), 320 * 240 * 3 / 2);
    EXPECT_NEAR(quint8(shown.front().i420[320 * 120 + 160]), 0x80, 8);

    // Half the size once the policy asks for it.
    sender->setEncoding(500'000, 30, 2.0);
    ASSERT_TRUE(test::pumpUntil([&] {
        frame.timestampNs = captureStamp();
        sender->push(frame);
        return shown.back().width == 160;
    }));
    EXPECT_EQ(shown.back().height, 120);

    const std::size_t before = shown.size();
    viewer.connection->close();
    test::pumpUntil([] { return false; }, 200);
    EXPECT_EQ(shown.size(), before);
}

namespace {

const Statistic* videoStream(const StatisticsReport& report, const char* type)
{
    for (const Statistic& statistic : report.statistics) {
        if (statistic.type == QLatin1String(type) && statistic.values.value(u"kind"_s) == u"video"_s
            && statistic.values.value(type[0] == 'o' ? u"packetsSent"_s : u"packetsReceived"_s).toDouble() > 0)
            return &statistic;
    }
    return nullptr;
}

const Statistic* linked(const StatisticsReport& report, const Statistic* from, const char* key)
{
    return from ? report.find(from->values.value(QLatin1String(key)).toString()) : nullptr;
}

// A flat picture of one brightness; the decoded one's centre tells which it was.
VideoFrame flat(char luma, std::int64_t stamp)
{
    QByteArray bytes(320 * 240 * 3 / 2, char(0x80));
    std::memset(bytes.data(), luma, 320 * 240);
    return VideoFrame{320, 240, bytes, stamp};
}

bool shows(const VideoFrame& frame, int luma)
{
    return frame.width > 0 && std::abs(quint8(frame.i420[frame.width * (frame.height / 2) + frame.width / 2]) - luma) <= 8;
}

// One format the host offers alone, its track negotiated and showing.
class GstVideoTrackTest : public GstWebRtcTest, public ::testing::WithParamInterface<VideoCodec> {
protected:
    void start()
    {
        negotiateTrack();
        ASSERT_TRUE(test::pumpUntil([&] {
            sender->push(flat(0x20, captureStamp()));
            return !shown.empty();
        }));
    }

    void negotiateTrack()
    {
        sender = host.connection->addVideoTrack(QStringLiteral("display"), QStringLiteral("molvik"));
        ASSERT_TRUE(sender);
        // As a host offers: more than one format (webrtcbin answers an offer
        // of H.264 alone with nothing to send), the answer takes the first.
        std::vector<VideoCodec> formats{GetParam()};
        if (GetParam().name != u"VP8")
            formats.push_back({QStringLiteral("VP8"), {}});
        ASSERT_TRUE(host.connection->setCodecPreferences(formats));
        viewer.connection->onVideoFrame = [this](const VideoFrame& frame) { shown.push_back(frame); };
        input = host.connection->createDataChannel(QStringLiteral("input"), ChannelOptions{});
        negotiate();
    }

    bool seen(int luma) const
    {
        return std::any_of(shown.begin(), shown.end(), [luma](const VideoFrame& f) { return shows(f, luma); });
    }

    std::shared_ptr<VideoSender> sender;
    std::shared_ptr<DataChannel> input;
    std::vector<VideoFrame> shown;
};

} // namespace

// Nothing on the way holds the last picture back for the next one: a still
// screen's one change is shown without another push.
TEST_P(GstVideoTrackTest, APicturePushedOnceArrivesWithoutAnother)
{
    start();
    sender->push(flat(char(0xc0), captureStamp()));
    EXPECT_TRUE(test::pumpUntil([&] { return seen(0xc0); })) << shown.size() << " pictures";
}

// The frame rate cap holds a picture that comes too soon and sends the
// newest such one once its turn has come on the clock, with no later push.
TEST_P(GstVideoTrackTest, APictureTooSoonAfterAnotherGoesAtItsTurn)
{
    start();
    sender->setEncoding(1'000'000, 30, std::nullopt); // 29 ms apart at least
    const std::int64_t at = captureStamp() + 100'000'000;
    sender->push(flat(0x40, at));
    sender->push(flat(char(0x90), at + 10'000'000));
    sender->push(flat(char(0xc0), at + 16'000'000));
    ASSERT_TRUE(test::pumpUntil([&] { return seen(0x40); }));
    EXPECT_FALSE(seen(0xc0));
    clock.advance(std::chrono::milliseconds(30)); // an interval and its slack after the first
    EXPECT_TRUE(test::pumpUntil([&] { return seen(0xc0); }));
    EXPECT_FALSE(seen(0x90)); // replaced by the newer one while it waited
}

// A viewer that missed the first picture, as one whose end was not ready
// when it went, asks for a keyframe: a still screen's next picture is shown
// with no further push, long before the encoder's scheduled keyframe.
TEST_P(GstVideoTrackTest, AViewerThatMissedTheFirstKeyframeAsksForOne)
{
    negotiateTrack();
    ASSERT_TRUE(GstWebRtc::blockInbound(*viewer.connection, true));
    sender->push(flat(0x20, captureStamp()));
    // Every packet of it lost on the way.
    ASSERT_TRUE(test::pumpUntil([&] {
        const StatisticsReport report = settle(host.connection->statistics());
        const Statistic* outbound = videoStream(report, "outbound-rtp");
        return outbound &&
               *GstWebRtc::droppedMediaPackets(*viewer.connection) >=
                   std::uint64_t(outbound->values.value(u"packetsSent"_s).toDouble());
    }));
    GstWebRtc::blockInbound(*viewer.connection, false);
    sender->push(flat(char(0xc0), captureStamp()));
    EXPECT_TRUE(test::pumpUntil([&] { return seen(0xc0); })) << shown.size() << " pictures";
    EXPECT_FALSE(seen(0x20));
}

INSTANTIATE_TEST_SUITE_P(Formats, GstVideoTrackTest,
                         ::testing::Values(VideoCodec::h264(QStringLiteral("640c34")), VideoCodec{QStringLiteral("VP8"), {}},
                                           VideoCodec{QStringLiteral("VP9"), {}}),
                         [](const ::testing::TestParamInfo<VideoCodec>& info) {
                             return info.param.name.toStdString();
                         });

TEST_F(GstWebRtcTest, InboundPacketsAreCountedAndABlockStopsThem)
{
    EXPECT_FALSE(host.connection->inboundPackets()); // no ICE source yet
    negotiatedChannels(host);
    negotiatedChannels(viewer);
    negotiate();
    const QString apps = QStringLiteral("molvik-apps-v1");
    // Both ends open: a viewer whose end is still connecting would drop what
    // it is asked to send.
    ASSERT_TRUE(test::pumpUntil([&] {
        return host.channels[apps]->state() == ChannelState::Open &&
               viewer.channels[apps]->state() == ChannelState::Open;
    }));
    const auto sendSome = [&](char fill) {
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(viewer.channels[apps]->sendBinary(QByteArray(8, fill)));
    };
    const std::uint64_t before = host.connection->inboundPackets().value_or(0);
    sendSome('p');
    ASSERT_TRUE(test::pumpUntil([&] { return host.connection->inboundPackets().value_or(0) > before; }));

    // Blocked: the viewer's packets stop counting and nothing reaches the
    // host, while the host's still get through to the viewer.
    ASSERT_TRUE(GstWebRtc::blockInbound(*host.connection, true));
    const std::uint64_t blocked = *host.connection->inboundPackets();
    sendSome('q');
    const QByteArray marker(8, 'm');
    ASSERT_TRUE(host.channels[apps]->sendBinary(marker));
    ASSERT_TRUE(test::pumpUntil([&] {
        return std::count(viewer.received.begin(), viewer.received.end(), std::make_pair(apps, marker)) > 0;
    }));
    EXPECT_EQ(*host.connection->inboundPackets(), blocked);
    EXPECT_EQ(std::count(host.received.begin(), host.received.end(), std::make_pair(apps, QByteArray(8, 'q'))), 0);

    GstWebRtc::blockInbound(*host.connection, false);
    sendSome('r');
    EXPECT_TRUE(test::pumpUntil([&] { return *host.connection->inboundPackets() > blocked; }));
}

TEST_F(GstWebRtcTest, StatisticsCarryOurOwnCountsAndTheReceiversReport)
{
    auto sender = host.connection->addVideoTrack(QStringLiteral("display"), QStringLiteral("molvik"));
    ASSERT_TRUE(sender);
    std::size_t shown = 0;
    viewer.connection->onVideoFrame = [&](const VideoFrame&) { ++shown; };
    auto input = host.connection->createDataChannel(QStringLiteral("input"), ChannelOptions{});
    negotiate();
    VideoFrame frame{320, 240, QByteArray(320 * 240 * 3 / 2, char(0x80)), 0};
    const auto pushOne = [&] {
        frame.timestampNs = captureStamp();
        sender->push(frame);
    };
    // Until the viewer's receiver report has come back to the host.
    StatisticsReport sent;
    ASSERT_TRUE(test::pumpUntil([&] {
        pushOne();
        if (shown < 10)
            return false;
        sent = settle(host.connection->statistics());
        return linked(sent, videoStream(sent, "outbound-rtp"), "remoteId") != nullptr;
    }));

    const Statistic* outbound = videoStream(sent, "outbound-rtp");
    EXPECT_GT(outbound->values.value(u"framesSent"_s).toDouble(), 0);
    EXPECT_EQ(linked(sent, outbound, "codecId")->values.value(u"mimeType"_s).toString().toLower(), u"video/h264"_s);
    const Statistic* source = linked(sent, outbound, "mediaSourceId");
    ASSERT_TRUE(source);
    EXPECT_GT(source->values.value(u"framesPerSecond"_s).toDouble(), 0);
    const Statistic* remote = linked(sent, outbound, "remoteId");
    EXPECT_EQ(remote->type, u"remote-inbound-rtp"_s);
    EXPECT_EQ(remote->values.value(u"roundTripTime"_s).typeId(), QMetaType::Double);
    EXPECT_EQ(remote->values.value(u"fractionLost"_s).typeId(), QMetaType::Double);
    // Milliseconds became microseconds.
    EXPECT_GT(outbound->timestampUs, 1e6);
    const Statistic* pair = linked(sent, linked(sent, outbound, "transportId"), "selectedCandidatePairId");
    ASSERT_TRUE(pair);
    EXPECT_EQ(linked(sent, pair, "localCandidateId")->values.value(u"candidateType"_s), u"host"_s);
    EXPECT_EQ(linked(sent, pair, "remoteCandidateId")->values.value(u"candidateType"_s), u"host"_s);

    const StatisticsReport received = settle(viewer.connection->statistics());
    const Statistic* inbound = videoStream(received, "inbound-rtp");
    ASSERT_TRUE(inbound);
    EXPECT_GT(inbound->values.value(u"framesDecoded"_s).toDouble(), 0);
    EXPECT_GT(inbound->values.value(u"totalDecodeTime"_s).toDouble(), 0);
    EXPECT_EQ(linked(received, inbound, "codecId")->values.value(u"mimeType"_s), u"video/H264"_s);

    // Once the viewer is gone its last report stays as it was: the time it
    // changed stands still while the collection time moves on.
    viewer.connection->close();
    const StatisticsReport first = settle(host.connection->statistics());
    const StatisticsReport second = settle(host.connection->statistics());
    const Statistic* before = linked(first, videoStream(first, "outbound-rtp"), "remoteId");
    const Statistic* after = linked(second, videoStream(second, "outbound-rtp"), "remoteId");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->timestampUs, before->timestampUs);
    EXPECT_GT(videoStream(second, "outbound-rtp")->timestampUs, videoStream(first, "outbound-rtp")->timestampUs);

    // A connection dropped while its statistics are on the way ends the
    // wait with an error, and a closed one refuses at once.
    QCoro::Task<StatisticsReport> waiting = host.connection->statistics();
    host.connection.reset();
    EXPECT_THROW(settle(std::move(waiting)), Error);
    EXPECT_THROW(settle(viewer.connection->statistics()), Error);
}

// A closed connection lets go of its pipeline and ICE agent, whatever it
// carried: an ended session must not leave sockets, threads and relay
// refreshes behind.
TEST_F(GstWebRtcTest, AClosedConnectionFreesItsPipelineAndAgent)
{
    negotiatedChannels(host);
    negotiatedChannels(viewer);
    auto input = host.connection->createDataChannel(QStringLiteral("input"), ChannelOptions{});
    ASSERT_TRUE(input);
    host.watch(input);
    auto sender = host.connection->addVideoTrack(QStringLiteral("display"), QStringLiteral("molvik"));
    ASSERT_TRUE(sender);
    std::vector<VideoFrame> shown;
    viewer.connection->onVideoFrame = [&](const VideoFrame& frame) { shown.push_back(frame); };
    negotiate();
    ASSERT_TRUE(test::pumpUntil([&] {
        return viewer.channels.count(QStringLiteral("input"))
            && viewer.channels[QStringLiteral("input")]->state() == ChannelState::Open;
    }));
    ASSERT_TRUE(viewer.channels[QStringLiteral("input")]->sendText("hello"));
    VideoFrame frame{320, 240, QByteArray(320 * 240 * 3 / 2, char(0x80)), 0};
    ASSERT_TRUE(test::pumpUntil([&] {
        frame.timestampNs = captureStamp();
        sender->push(frame);
        return !shown.empty() && !host.received.empty();
    }));

    // Shared: a late release may come after a failed wait.
    const auto released = std::make_shared<std::atomic<int>>(0);
    for (Side* side : {&host, &viewer})
        ASSERT_TRUE(GstWebRtc::watchRelease(*side->connection, [released] { ++*released; }));
    // As a session's peer lets go: its channels and track first, then the
    // connection, which the caller may keep a while.
    for (Side* side : {&host, &viewer}) {
        for (auto& [label, channel] : side->channels)
            channel->close();
        side->channels.clear();
    }
    input.reset();
    sender.reset();
    host.connection->close();
    viewer.connection->close();
    EXPECT_TRUE(test::pumpUntil([&] { return released->load() == 2; })) << released->load();
}
