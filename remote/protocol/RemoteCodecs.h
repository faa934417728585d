#pragma once

#include "platform/WebRtc.h"

#include <vector>

namespace molvik::RemoteCodecs {

// The H.264 formats at level 5.2 for full-size screens, in this order.
inline constexpr const char* kDesktopH264[] = {"640c34", "42e034"};

// The stock list with the desktop H.264 formats it lacks put right before
// its first H.264 entry; a list without H.264 comes back unchanged.
std::vector<webrtc::VideoCodec> withDesktopH264(const std::vector<webrtc::VideoCodec>& codecs);

} // namespace molvik::RemoteCodecs
