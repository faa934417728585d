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

} // namespace molvik::RemoteCodecs
