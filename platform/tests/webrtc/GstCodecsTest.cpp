#include "platform/linux/GstCodecs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace molvik;
using webrtc::CodecDirection;
using webrtc::VideoCodec;

namespace {

QString describe(const std::vector<VideoCodec>& codecs)
{
    QStringList out;
    for (const auto& c : codecs)
        out << c.name + (c.parameters.contains(QStringLiteral("profile-level-id"))
                             ? QLatin1Char('/') + c.parameters.value(QStringLiteral("profile-level-id"))
                             : QString());
    return out.join(u' ');
}

VideoCodec h264(const char* id)
{
    return {QStringLiteral("H264"), {{QStringLiteral("profile-level-id"), QLatin1String(id)}}};
}

} // namespace

TEST(GstCodecs, StockOrderFollowsWhatIsInstalled)
{
    const std::set<std::string> all{"x264enc", "rtph264pay", "vp8enc", "rtpvp8pay", "vp9enc", "rtpvp9pay",
                                    "rtph264depay", "avdec_h264", "rtpvp8depay", "vp8dec", "rtpvp9depay", "vp9dec",
                                    "av1enc", "av1dec", "rtpav1pay", "rtpav1depay"};
    struct Case {
        CodecDirection direction;
        std::set<std::string> installed;
        const char* expected;
    } cases[] = {
        {CodecDirection::Send, all, "H264/42e01f H264/640c1f VP8 VP9"},
        {CodecDirection::Receive, all, "H264/42e01f H264/640c1f VP8 VP9"},
        {CodecDirection::Send, {"x264enc", "vp8enc", "rtpvp8pay"}, "VP8"},
        {CodecDirection::Receive, {"rtph264depay", "vp9dec", "rtpvp9depay"}, "VP9"},
        {CodecDirection::Send, {}, ""},
    };
    for (const Case& c : cases) {
        const auto has = [&](const char* name) { return c.installed.count(name) > 0; };
        EXPECT_EQ(describe(gst::stockCodecs(c.direction, has)), QLatin1String(c.expected));
    }
}

TEST(GstCodecs, EncoderFollowsTheProfileAndSavePower)
{
    struct Case {
        VideoCodec codec;
        bool savePower;
        const char* factory;
        const char* caps;
        const char* preset;
    } cases[] = {
        {h264("640c34"), false, "x264enc", "video/x-h264,profile=high,stream-format=byte-stream", "veryfast"},
        {h264("640c1f"), true, "x264enc", "video/x-h264,profile=high,stream-format=byte-stream", "ultrafast"},
        {h264("42e034"), false, "x264enc", "video/x-h264,profile=constrained-baseline,stream-format=byte-stream",
         "veryfast"},
        {h264("42e01f"), true, "x264enc", "video/x-h264,profile=constrained-baseline,stream-format=byte-stream",
         "ultrafast"},
        {{QStringLiteral("VP8"), {}}, false, "vp8enc", "video/x-vp8", nullptr},
        {{QStringLiteral("VP9"), {}}, true, "vp9enc", "video/x-vp9", nullptr},
    };
    for (const Case& c : cases) {
        const auto chain = gst::encoderFor(c.codec, c.savePower);
        ASSERT_TRUE(chain) << c.factory;
        EXPECT_EQ(chain->encoder.factory, QLatin1String(c.factory));
        EXPECT_EQ(chain->encodedCaps, QLatin1String(c.caps));
        if (c.preset) {
            EXPECT_TRUE(chain->encoder.properties.contains({QStringLiteral("tune"), QStringLiteral("zerolatency")}));
            EXPECT_TRUE(chain->encoder.properties.contains({QStringLiteral("speed-preset"), QLatin1String(c.preset)}));
        }
    }
    EXPECT_FALSE(gst::encoderFor({QStringLiteral("AV1"), {}}, false));
    EXPECT_FALSE(gst::encoderFor(h264("zz0c34"), false));
    EXPECT_EQ(gst::decoderFor(QStringLiteral("H264"))->decoder.factory, QStringLiteral("avdec_h264"));
    EXPECT_EQ(gst::decoderFor(QStringLiteral("vp9"))->depayloader.factory, QStringLiteral("rtpvp9depay"));
    EXPECT_FALSE(gst::decoderFor(QStringLiteral("AV1")));
}

TEST(GstCodecs, PreferencesKeepTheOrderAndNoForeignFields)
{
    const std::vector<VideoCodec> codecs{
        h264("640c34"),
        {QStringLiteral("AV1"), {}},
        {QStringLiteral("VP8"), {{QStringLiteral("x"), QStringLiteral("1, payload=(int)0")}}},
    };
    EXPECT_EQ(gst::preferenceCaps(codecs),
              QStringLiteral("application/x-rtp, media=(string)video, encoding-name=(string)H264, "
                             "clock-rate=(int)90000, payload=(int)96, profile-level-id=(string)640c34; "
                             "application/x-rtp, media=(string)video, encoding-name=(string)VP8, "
                             "clock-rate=(int)90000, payload=(int)97"));
    EXPECT_EQ(gst::preferenceCaps({}), QString());
}
