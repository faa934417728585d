/*
 * Reorders and extends lists of video codecs, where an earlier place means a stronger preference.
 * One function adds the desktop H264 formats that a list lacks; the other moves the codecs wanted
 * for a connection to the front, or returns nothing when a codec it depends on is absent. Inputs
 * are left untouched, and no entry is dropped from a returned list.
 */
#include "remote/protocol/RemoteCodecs.h"

#include <QSet>

#include <algorithm>

namespace molvik::RemoteCodecs {

std::vector<webrtc::VideoCodec> withDesktopH264(const std::vector<webrtc::VideoCodec>& codecs)
{
    const auto isH264 = [](const webrtc::VideoCodec& codec) { return codec.name == u"H264"; };
    const auto first = std::find_if(codecs.begin(), codecs.end(), isH264);
    if (first == codecs.end())
        return codecs;
    QSet<QString> offered;
    for (const auto& codec : codecs) {
        if (isH264(codec) && codec.parameters.contains(QStringLiteral("profile-level-id")))
            offered.insert(codec.parameters.value(QStringLiteral("profile-level-id")));
    }
    std::vector<webrtc::VideoCodec> added;
    // Missing formats go in just before the first H264 entry, in table order, so they come ahead
    // of the H264 entries already there while codecs listed earlier keep their lead. A list
    // without H264 was returned unchanged above.
    for (const char* format : kDesktopH264) {
        if (offered.contains(QLatin1String(format)))
            continue;
        added.push_back(webrtc::VideoCodec::h264(QLatin1String(format)));
    }
    std::vector<webrtc::VideoCodec> out(codecs.begin(), first);
    out.insert(out.end(), added.begin(), added.end());
    out.insert(out.end(), first, codecs.end());
    return out;
}

namespace {

bool desktopH264(const webrtc::VideoCodec& codec)
{
    if (codec.name != u"H264")
        return false;
    const QString id = codec.parameters.value(QStringLiteral("profile-level-id"));
    return std::find(std::begin(kDesktopH264), std::end(kDesktopH264), id) != std::end(kDesktopH264);
}

// The entries in groups, each group in input order.
template <typename... Tests>
std::vector<webrtc::VideoCodec> grouped(const std::vector<webrtc::VideoCodec>& codecs, Tests... tests)
{
    std::vector<webrtc::VideoCodec> out;
    // Marks entries already placed, so one that passes several tests lands only in the first
    // matching group. The final catch-all adds the rest: VP8, H264, AV1 grouped by H264 and then
    // AV1 gives H264, AV1, VP8.
    std::vector<bool> taken(codecs.size());
    const auto take = [&](auto test) {
        for (std::size_t i = 0; i < codecs.size(); ++i) {
            if (!taken[i] && test(codecs[i])) {
                taken[i] = true;
                out.push_back(codecs[i]);
            }
        }
    };
    (take(tests), ...);
    take([](const webrtc::VideoCodec&) { return true; });
    return out;
}

} // namespace

std::optional<std::vector<webrtc::VideoCodec>> nativeCodecs(const std::vector<webrtc::VideoCodec>& codecs,
                                                            bool startOnRelay, bool savePower)
{
    const auto named = [](const char* name) {
        return [name](const webrtc::VideoCodec& codec) { return codec.name == QLatin1String(name); };
    };
    const auto any = [&](auto test) { return std::any_of(codecs.begin(), codecs.end(), test); };
    // Saving power takes precedence: startOnRelay is not looked at, and AV1 need not be present.
    if (savePower) {
        if (!any(desktopH264))
            return std::nullopt;
        return grouped(codecs, desktopH264, named("H264"));
    }
    if (!any(named("AV1")))
        return std::nullopt;
    if (!startOnRelay)
        return grouped(codecs, named("AV1"));
    // Starting on a relay needs both codecs, with H264 placed first and AV1 kept next.
    if (!any(named("H264")))
        return std::nullopt;
    return grouped(codecs, named("H264"), named("AV1"));
}

} // namespace molvik::RemoteCodecs
