/*
 * Checks that withDesktopH264 puts H.264 entries with the profiles 640c34 and 42e034, in that
 * order, right before the first H264 of a codec list, skips one that is already offered, and
 * leaves a list without H264 as it was.
 */
#include "remote/protocol/RemoteCodecs.h"

#include <gtest/gtest.h>

using namespace molvik;
using webrtc::VideoCodec;

namespace {

VideoCodec h264(const char* id)
{
    return {QStringLiteral("H264"),
            {{QStringLiteral("profile-level-id"), QLatin1String(id)},
             {QStringLiteral("level-asymmetry-allowed"), QStringLiteral("1")},
             {QStringLiteral("packetization-mode"), QStringLiteral("1")}}};
}

// A codec without parameters. An H264 that has just its name still marks the place to insert.
VideoCodec named(const char* name)
{
    return {QLatin1String(name), {}};
}

} // namespace

TEST(RemoteCodecs, DesktopFormatsGoRightBeforeTheFirstH264)
{
    // In the second case 640c34 is already third, so 42e034 alone is added and the offered entry
    // keeps its place.
    struct Case {
        const char* what;
        std::vector<VideoCodec> stock;
        std::vector<VideoCodec> expected;
    } cases[] = {
        {"stock list",
         {named("VP8"), named("VP9"), h264("42e01f"), h264("42001f"), named("AV1")},
         {named("VP8"), named("VP9"), h264("640c34"), h264("42e034"), h264("42e01f"), h264("42001f"), named("AV1")}},
        {"one already offered",
         {named("VP8"), h264("42e01f"), h264("640c34")},
         {named("VP8"), h264("42e034"), h264("42e01f"), h264("640c34")}},
        {"both offered", {h264("42e034"), h264("640c34")}, {h264("42e034"), h264("640c34")}},
        {"no H.264", {named("VP8"), named("VP9")}, {named("VP8"), named("VP9")}},
        {"empty", {}, {}},
        {"H.264 without a profile", {named("H264")}, {h264("640c34"), h264("42e034"), named("H264")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteCodecs::withDesktopH264(c.stock), c.expected) << c.what;
}
