/*
 * Follows WebRTC statistics from a raw report to the quality shown to the user. A VideoSecond
 * describes one moment on the host or viewer side, sample() turns it into a RemoteVideoSample, and
 * quality() compares that with an earlier sample to get rates. Round trip, jitter, route and codec
 * need one sample only; the rest need two samples of the same stream a fitting time apart. Missing
 * or unusable input stays an empty optional instead of becoming zero, and health() grades whatever
 * values are present.
 */
#include "remote/protocol/RemoteVideoSample.h"
#include "remote/protocol/tests/VideoReports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace molvik;
using namespace molvik::remote;
using webrtc::Statistic;
using webrtc::StatisticsReport;
using Route = RemoteQuality::Route;
using Health = RemoteQuality::Health;
using Second = test::VideoSecond;
using test::values;

namespace {

// Only what needs no earlier sample.
RemoteQuality withoutRates(const RemoteQuality& q)
{
    // Fields not copied stay empty, so comparing a result with its own copy proves that it holds
    // no rates.
    RemoteQuality out;
    out.roundTripMilliseconds = q.roundTripMilliseconds;
    out.jitterMilliseconds = q.jitterMilliseconds;
    out.route = q.route;
    out.codec = q.codec;
    return out;
}

} // namespace

TEST(RemoteVideoSample, RoundTripComesFromThePairThenTheReceiversReport)
{
    Second host;
    host.pair = values({{"currentRoundTripTime", 0.08}});
    host.remote = values({{"roundTripTime", 0.05}});
    // The statistics are in seconds and the result in milliseconds, so 0.08 becomes 80. The pair's
    // value wins while it is present.
    EXPECT_EQ(host.sample().quality(std::nullopt).roundTripMilliseconds, 80.0);
    host.pair = {};
    EXPECT_EQ(host.sample().quality(std::nullopt).roundTripMilliseconds, 50.0);

    Second viewer;
    // A viewer does not fall back on the remote report: the same 0.05 that served the host gives
    // nothing here.
    viewer.host = false;
    viewer.remote = values({{"roundTripTime", 0.05}});
    EXPECT_EQ(viewer.sample().quality(std::nullopt).roundTripMilliseconds, std::nullopt);
    viewer.pair = values({{"currentRoundTripTime", 0.012}});
    EXPECT_EQ(viewer.sample().quality(std::nullopt).roundTripMilliseconds, 12.0);
}

TEST(RemoteVideoSample, ValuesOfTheWrongTypeOrNotFiniteStayAbsent)
{
    Second host;
    // A number sent as text, an infinity and a NaN are each treated as absent, so they cannot
    // spoil a later difference. The limitation reason is text by nature and is still read.
    host.video = values({{"bytesSent", QStringLiteral("5")},
                         {"framesSent", std::numeric_limits<double>::infinity()},
                         {"packetsSent", std::nan("")},
                         {"qualityLimitationReason", QStringLiteral("bandwidth")}});
    const RemoteVideoSample s = host.sample();
    EXPECT_EQ(s.bytes, std::nullopt);
    EXPECT_EQ(s.frames, std::nullopt);
    EXPECT_EQ(s.packets, std::nullopt);
    EXPECT_TRUE(s.bandwidthLimited);
    EXPECT_EQ(s.sourceFPS, 30.0);
    EXPECT_EQ(s.stream, u"video-1");
    EXPECT_EQ(s.seconds, 10.0);

    // Without a video stream of this side's direction there is no sample.
    EXPECT_FALSE(RemoteVideoSample::from(host.report(), false));
    EXPECT_FALSE(RemoteVideoSample::from(StatisticsReport{}, true));
}

TEST(RemoteVideoSample, HostRatesAndTheReceiversLoss)
{
    Second before;
    before.video = values({{"bytesSent", 1'000'000.0}, {"framesSent", 100.0}, {"packetsSent", 1000.0},
                           {"totalPacketSendDelay", 1.0}});
    before.remote = values({{"fractionLost", 0.0}});
    before.reportTimeUs = 9.5e6;

    Second after = before;
    after.seconds = 11;
    after.video = values({{"bytesSent", 2'250'000.0}, {"framesSent", 130.0}, {"packetsSent", 1020.0},
                          {"totalPacketSendDelay", 1.2}});
    after.remote = values({{"fractionLost", 0.02}});
    after.reportTimeUs = 10.5e6;
    // One second passes between the samples. 1,250,000 bytes are 10 megabits, 30 more frames give
    // 30 a second, and the fraction 0.02 is 2 percent. The send delay grew by 0.2 seconds over 20
    // packets, which is 10 milliseconds each.
    RemoteQuality q = after.sample().quality(before.sample());
    EXPECT_DOUBLE_EQ(*q.megabitsPerSecond, 10.0);
    EXPECT_DOUBLE_EQ(*q.framesPerSecond, 30.0);
    EXPECT_DOUBLE_EQ(*q.packetLossPercent, 2.0);
    EXPECT_NEAR(*q.sendQueueMilliseconds, 10.0, 1e-9);

    // The receiver's fraction only counts from a newer report and 20 packets.
    const struct {
        double packets;
        double reportTimeUs;
        std::optional<double> loss;
    } cases[] = {{1015, 10.5e6, std::nullopt}, {1020, 10.5e6, 2.0}, {1020, 9.5e6, std::nullopt}};
    for (const auto& c : cases) {
        Second s = after;
        s.video.insert(QStringLiteral("packetsSent"), c.packets);
        s.reportTimeUs = c.reportTimeUs;
        q = s.sample().quality(before.sample());
        ASSERT_EQ(q.packetLossPercent.has_value(), c.loss.has_value()) << c.packets << " " << c.reportTimeUs;
        if (c.loss) {
            EXPECT_DOUBLE_EQ(*q.packetLossPercent, *c.loss);
        }
    }

    // A packet counter that went backwards: no loss and no send queue.
    Second reset = after;
    // The counter falls from 1000 to 10, as after a restart. Only the figures built on packets are
    // dropped; the byte counter still rose, so the bit rate stays.
    reset.video.insert(QStringLiteral("packetsSent"), 10.0);
    q = reset.sample().quality(before.sample());
    EXPECT_EQ(q.packetLossPercent, std::nullopt);
    EXPECT_EQ(q.sendQueueMilliseconds, std::nullopt);
    EXPECT_TRUE(q.megabitsPerSecond);
}

TEST(RemoteVideoSample, ViewerLossDecodeAndBuffer)
{
    Second before;
    before.host = false;
    before.video = values({{"packetsReceived", 1000.0}, {"packetsLost", 10.0}, {"framesDecoded", 100.0},
                           {"totalDecodeTime", 1.0}, {"jitterBufferDelay", 2.0}, {"jitterBufferEmittedCount", 100.0},
                           {"framesDropped", 1.0}, {"jitter", 0.004}});
    Second after = before;
    after.seconds = 11;
    after.video = values({{"packetsReceived", 1095.0}, {"packetsLost", 15.0}, {"framesDecoded", 130.0},
                          {"totalDecodeTime", 1.15}, {"jitterBufferDelay", 9.5}, {"jitterBufferEmittedCount", 130.0},
                          {"framesDropped", 3.0}, {"jitter", 0.004}});
    // Five packets lost against 95 received is 5 of 100, or 5 percent. Decoding took 0.15 seconds
    // for 30 frames, 5 milliseconds each, and the buffer held 30 frames for 7.5 seconds in total,
    // 250 milliseconds each.
    const RemoteQuality q = after.sample().quality(before.sample());
    EXPECT_DOUBLE_EQ(*q.packetLossPercent, 5.0);
    EXPECT_EQ(q.health(), Health::poor);
    EXPECT_NEAR(*q.decodeMillisecondsPerFrame, 5.0, 1e-9);
    EXPECT_NEAR(*q.videoBufferMilliseconds, 250.0, 1e-9);
    EXPECT_TRUE(q.videoDelayed());
    EXPECT_DOUBLE_EQ(*q.droppedFramesPerSecond, 2.0);
    EXPECT_DOUBLE_EQ(*q.jitterMilliseconds, 4.0);
    EXPECT_EQ(q.sendQueueMilliseconds, std::nullopt);

    // Fewer than 20 packets in all: no loss figure.
    Second few = after;
    // 18 received and 1 lost make 19, one short of the 20 needed.
    few.video.insert(QStringLiteral("packetsReceived"), 1018.0);
    few.video.insert(QStringLiteral("packetsLost"), 11.0);
    EXPECT_EQ(few.sample().quality(before.sample()).packetLossPercent, std::nullopt);
}

TEST(RemoteVideoSample, GapsAndOtherStreamsGiveNoRates)
{
    Second before;
    before.video = values({{"bytesSent", 0.0}, {"framesSent", 0.0}});
    before.pair = values({{"currentRoundTripTime", 0.03}});
    // The earlier sample is at second 10. Gaps of 0.25 and 4 seconds are both still accepted,
    // while 0.2 and 4.5 are not. A different stream or a clock that runs backwards also gives no
    // rates, because the counters cannot be compared.
    const struct {
        double seconds;
        const char* stream;
        bool rates;
    } cases[] = {{10.2, "video-1", false}, {10.25, "video-1", true}, {14.0, "video-1", true},
                 {14.5, "video-1", false}, {11.0, "video-2", false}, {9.0, "video-1", false}};
    for (const auto& c : cases) {
        Second after = before;
        after.seconds = c.seconds;
        after.stream = QLatin1String(c.stream);
        after.video = values({{"bytesSent", 125'000.0}, {"framesSent", 10.0}});
        const RemoteQuality q = after.sample().quality(before.sample());
        EXPECT_EQ(q.framesPerSecond.has_value(), c.rates) << c.seconds << " " << c.stream;
        EXPECT_EQ(q.megabitsPerSecond.has_value(), c.rates) << c.seconds << " " << c.stream;
        if (!c.rates) {
            EXPECT_EQ(q, withoutRates(q));
        }
        EXPECT_EQ(q.roundTripMilliseconds, 30.0);
        EXPECT_EQ(q.route, Route::direct);
        EXPECT_EQ(q.codec, u"H.264");
    }
}

TEST(RemoteQuality, HealthGrades)
{
    // The worst value present sets the grade, and a limit belongs to the worse side: 220 is poor
    // and 219.9 is fair. The buffer can only lower a grade. At 149 with nothing else known the
    // result stays unknown, whereas a round trip of 0 is a real measurement and gives good.
    const struct {
        std::optional<double> rtt, loss, buffer;
        Health health;
    } cases[] = {
        {219.9, std::nullopt, std::nullopt, Health::fair},
        {220, std::nullopt, std::nullopt, Health::poor},
        {99.9, 1.49, std::nullopt, Health::good},
        {std::nullopt, 1.5, std::nullopt, Health::fair},
        {std::nullopt, 5, std::nullopt, Health::poor},
        {10, 0, 250, Health::poor},
        {10, 0, 150, Health::fair},
        {std::nullopt, std::nullopt, 149, Health::unknown},
        {std::nullopt, std::nullopt, 150, Health::fair},
        {std::nullopt, std::nullopt, std::nullopt, Health::unknown},
        {0, std::nullopt, std::nullopt, Health::good},
    };
    for (const auto& c : cases) {
        RemoteQuality q;
        q.roundTripMilliseconds = c.rtt;
        q.packetLossPercent = c.loss;
        q.videoBufferMilliseconds = c.buffer;
        EXPECT_EQ(q.health(), c.health) << c.rtt.value_or(-1) << " " << c.loss.value_or(-1) << " "
                                        << c.buffer.value_or(-1);
        // An empty optional compares as less than any number, so a missing buffer value expects no
        // delay.
        EXPECT_EQ(q.videoDelayed(), c.buffer >= 250.0);
    }
}

TEST(RemoteQuality, RoutesAndCodecNames)
{
    const std::optional<QString> none;
    const auto type = [](const char* t) { return std::optional<QString>(QLatin1String(t)); };
    // One relay end is enough to call the route relayed, even when the other end is unknown.
    // Direct needs both ends to be known types other than relay, so an absent or unfamiliar type
    // leaves the route unknown.
    EXPECT_EQ(RemoteQuality::routeOf(type("host"), type("srflx")), Route::direct);
    EXPECT_EQ(RemoteQuality::routeOf(type("prflx"), type("host")), Route::direct);
    EXPECT_EQ(RemoteQuality::routeOf(type("relay"), type("host")), Route::relay);
    EXPECT_EQ(RemoteQuality::routeOf(type("host"), type("relay")), Route::relay);
    EXPECT_EQ(RemoteQuality::routeOf(none, type("relay")), Route::relay);
    EXPECT_EQ(RemoteQuality::routeOf(type("host"), none), Route::unknown);
    EXPECT_EQ(RemoteQuality::routeOf(type("host"), type("mdns")), Route::unknown);

    const struct {
        const char* mime;
        const char* name;
    } names[] = {{"VIDEO/H264", "H.264"}, {"video/h265", "H.265"}, {"video/VP8", "VP8"}, {"video/vp9", "VP9"},
                 {"video/AV1", "AV1"},    {"video/rtx", nullptr},  {"audio/opus", nullptr}};
    for (const auto& n : names) {
        // The MIME type is matched without regard to case. Retransmission streams (rtx) and audio
        // give no name, since neither is a video codec to show.
        const auto got = RemoteVideoSample::codecName(QLatin1String(n.mime));
        EXPECT_EQ(got, n.name ? std::optional<QString>(QLatin1String(n.name)) : std::nullopt) << n.mime;
    }
    EXPECT_EQ(RemoteVideoSample::codecName(std::nullopt), std::nullopt);
}
