#pragma once

#include "platform/WebRtc.h"

#include <optional>
#include <vector>

namespace molvik::RemoteCodecs {

// The H.264 formats at level 5.2 for full-size screens, in this order.
inline constexpr const char* kDesktopH264[] = {"640c34", "42e034"};

// The stock list with the desktop H.264 formats it lacks put right before
// its first H.264 entry; a list without H.264 comes back unchanged.
std::vector<webrtc::VideoCodec> withDesktopH264(const std::vector<webrtc::VideoCodec>& codecs);

// The order a native peer asks for, or nothing to keep the library's: when
// saving power the desktop H.264 formats, then other H.264, then the rest;
// otherwise AV1 first (after H.264 when starting on a relay), if offered.
std::optional<std::vector<webrtc::VideoCodec>> nativeCodecs(const std::vector<webrtc::VideoCodec>& codecs,
                                                            bool startOnRelay, bool savePower);

} // namespace molvik::RemoteCodecs
